// The per-tick charge and idle time, apart from the accounting routines
// so that the host programs with a fake tick keep theirs.
#include "sched/sched.h"
#include <orvane/kernel_stat.h>
#include <orvane/hardirq.h>

extern "C" {

void cpustat_account_idle(u64 t)
{
	if (atomic_read(&runqueue.iowait_count) > 0)
		cpustat.iowait += t;
	else
		cpustat.idle += t;
}
void cpustat_account_idle_ticks(unsigned long ticks) { cpustat_account_idle(ticks); }
void cpustat_account_steal(u64 t) { cpustat.steal += t; }
void cpustat_account_steal_ticks(unsigned long ticks) { cpustat_account_steal(ticks); }

// A tick that interrupted the idle task itself is idle time; one that
// interrupted an interrupt or softirq running inside it is system time.
void tick_account_process_time(struct task_struct *p, int user_tick)
{
	if (user_tick)
		task_account_user_time(p, 1, 1);
	else if (p == runqueue.idle_task && (preempt_count() & IN_INTERRUPT_MASK) == HARDIRQ_OFFSET)
		cpustat_account_idle(1);
	else
		task_account_system_time(p, HARDIRQ_OFFSET, 1, 1);
}

}
