// No pending performance-event work at the tick.
#include <orvane/perf_event.h>

extern "C" void perf_pending_run(void) {}
