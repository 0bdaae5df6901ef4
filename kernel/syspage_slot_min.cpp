// No system page: no time slot can be given out.
#include <orvane/syspage.h>

extern "C" int start_export_task_ustime(void) { return -1; }
