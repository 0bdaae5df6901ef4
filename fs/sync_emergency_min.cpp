// No filesystem writes back yet: an emergency sync has nothing to do.
#include <orvane/fs.h>

extern "C" void schedule_emergency_sync(void) {}
