// No counter model for the profiler yet: it samples from the timer tick.
#include <orvane/profiler.h>
#include <orvane/errno.h>

extern "C" {
int ppc_profiler_arch_init(struct profiler_ops *) { return -ENODEV; }
void ppc_profiler_arch_exit(void) {}
}
