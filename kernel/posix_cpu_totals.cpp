// kernel/posix_cpu_totals.cpp: the CPU time of a whole process: the sum
// over its threads, and the running totals that process timers read,
// which the scheduler charges as run time is consumed.
#include <orvane/posix-timers.h>
#include <orvane/sched.h>
#include <orvane/sched_signal.h>
#include <orvane/spinlock.h>

extern "C" {

void group_cputimer_charge(struct task_struct *p, u64 ns)
{
	struct signal_cache *sig = p->group_signals;
	if (!sig || !sig->cputimer.running)
		return;
	spin_lock(&sig->cputimer.lock);
	sig->cputimer.cputime.sum_exec_runtime += ns;
	spin_unlock(&sig->cputimer.lock);
}

void group_cpu_times_total(struct task_struct *tsk, struct task_cputime *out)
{
	struct signal_cache *sig = tsk->group_signals;
	out->utime = sig->utime;
	out->stime = sig->stime;
	out->sum_exec_runtime = sig->sum_sched_runtime;
	struct task_struct *t = tsk;
	do {
		out->utime += t->acct.utime;
		out->stime += t->acct.stime;
		out->sum_exec_runtime += t->se.sum_exec_runtime;
		if (!t->thread_link.next)
			break;
		t = list_entry(t->thread_link.next, struct task_struct, thread_link);
	} while (t != tsk);
}

static inline void raise_to(u64 *total, u64 v)
{
	if (*total < v)
		*total = v;
}

void group_cputimer_read(struct task_struct *tsk, struct task_cputime *out)
{
	struct thread_group_cputimer *ct = &tsk->group_signals->cputimer;
	// The tick accounts user and system time per thread only, so the
	// totals are raised to the threads' sum at every read, not just at
	// the start; run time is charged as it is consumed.
	struct task_cputime sum;
	group_cpu_times_total(tsk, &sum);
	u32 flags;
	spin_lock_irqsave(&ct->lock, flags);
	if (!ct->running) {
		ct->running = 1;
		raise_to(&ct->cputime.sum_exec_runtime, sum.sum_exec_runtime);
	}
	raise_to(&ct->cputime.utime, sum.utime);
	raise_to(&ct->cputime.stime, sum.stime);
	*out = ct->cputime;
	spin_unlock_irqrestore(&ct->lock, flags);
}

}
