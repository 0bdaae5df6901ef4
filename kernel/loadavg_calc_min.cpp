// No averages are computed from the active count.
#include <orvane/loadavg.h>

extern "C" void loadavg_update_global(void) {}
