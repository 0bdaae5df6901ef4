// No pending performance-event work at the tick.
#include <orvane/perf_event.h>

extern "C" void perf_run_pending_work(void) {}
