// kernel/posix_cpu_timers_tick.cpp: the tick's entry to the CPU-time
// checks of the running task.
#include <orvane/posix-timers.h>

extern "C" void cpu_timers_tick(struct task_struct *tsk) { run_cpu_timers(tsk); }
