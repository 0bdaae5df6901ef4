// include/orvane/posix-timers.h: CPU-time timers and limits of tasks and
// thread groups.
#pragma once
#include <orvane/types.h>

extern "C" {
struct task_struct;

// Charges ns of run time to the group's CPU timer when one runs.
void group_cputimer_charge(struct task_struct *p, u64 ns);
// RLIMIT_RTTIME, soft and hard, in microseconds; all ones for no limit.
void task_rttime_limits(struct task_struct *p, u32 *soft, u32 *hard);
// The running task's CPU-time timers, at each tick.
void cpu_timers_tick(struct task_struct *tsk);
}
