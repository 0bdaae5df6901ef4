// The scheduler clock of the host tests: it moves only when a test moves it.
// Apart from the task harness, and weak, so a program that links the e500
// time base gets that one instead and no scheduler with it.
#include "host_tasks.h"

u64 host_clock_ns;

void host_clock_advance(u64 ns) { host_clock_ns += ns; }

extern "C" __attribute__((weak)) u64 timebase_clock_ns(void) { return host_clock_ns; }
