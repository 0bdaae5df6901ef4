// The run time of a task or its group up to this moment, for the CPU-time
// clocks and timers: the scheduler's total plus the running slice.
#include "sched/sched.h"
#include <orvane/kernel_stat.h>
#include <orvane/sched_signal.h>
#include <orvane/posix-timers.h>

extern "C" {

u64 task_slice_delta(struct task_struct *p, struct run_queue *rq) REQUIRES(runqueue.lock)
{
	if (!task_is_current(p))
		return 0;
	runqueue_clock_update(rq);
	s64 d = (s64)(rq->clock - p->se.exec_start);
	return d < 0 ? 0 : (u64)d;
}

u64 task_slice_runtime_now(struct task_struct *p)
{
	unsigned long flags;
	struct run_queue *rq = task_runqueue_lock(p, &flags);
	u64 d = task_slice_delta(p, rq);
	spin_unlock_irqrestore(&runqueue.lock, flags);
	return d;
}

u64 task_sched_runtime_now(struct task_struct *p)
{
	unsigned long flags;
	struct run_queue *rq = task_runqueue_lock(p, &flags);
	u64 ns = p->se.sum_exec_runtime + task_slice_delta(p, rq);
	spin_unlock_irqrestore(&runqueue.lock, flags);
	return ns;
}

u64 group_sched_runtime_now(struct task_struct *p)
{
	struct task_cputime c;
	group_cpu_times_total(p, &c);
	unsigned long flags;
	struct run_queue *rq = task_runqueue_lock(p, &flags);
	u64 ns = c.sum_exec_runtime + task_slice_delta(p, rq);
	spin_unlock_irqrestore(&runqueue.lock, flags);
	return ns;
}

}
