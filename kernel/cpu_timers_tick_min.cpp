// No CPU-time timers of the running task to expire at the tick.
#include <orvane/posix-timers.h>

extern "C" void cpu_timers_tick(struct task_struct *) {}
