// The scheduler clock of the host tests: it moves only when a test moves it.
// Apart from the task harness, so a program that links the e500 time base
// can take that one instead and no scheduler with it.
#include "host_tasks.h"

u64 host_clock_ns;

void host_clock_advance(u64 ns) { host_clock_ns += ns; }

extern "C" u64 timebase_clock_ns(void) { return host_clock_ns; }
