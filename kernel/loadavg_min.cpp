// The load average's active count, which the run queues fold their
// changes into.
#include <orvane/loadavg.h>

extern "C" {
atomic_t load_active_total;
u32 load_global_due;
}
