// Charging ticks to tasks and to the processor's time counters (the
// per-tick charge, idle and steal time among them), and scaling a task's
// tick samples to the run time the scheduler measured.
#include "sched/sched.h"
#include <orvane/sched.h>
#include <orvane/kernel_stat.h>
#include <orvane/sched_signal.h>
#include <orvane/posix-timers.h>
#include <orvane/hardirq.h>
#include <orvane/export.h>

extern "C" {

struct cpu_times cpustat;

static void group_time_add(struct task_struct *p, u64 *(*field)(struct thread_group_cputimer *), u64 t)
{
	struct signal_cache *sig = p->group_signals;
	if (p->exit_phase || !sig)
		return;
	struct thread_group_cputimer *ct = &sig->cputimer;
	if (!ct->running)
		return;
	unsigned long flags;
	spin_lock_irqsave(&ct->lock, flags);
	*field(ct) += t;
	spin_unlock_irqrestore(&ct->lock, flags);
}
static u64 *group_utime(struct thread_group_cputimer *ct) { return &ct->cputime.utime; }
static u64 *group_stime(struct thread_group_cputimer *ct) { return &ct->cputime.stime; }

void task_account_user_time(struct task_struct *p, u64 t, u64 scaled)
{
	p->acct.utime += t;
	p->acct.utimescaled += scaled;
	group_time_add(p, group_utime, t);
	if (PRIO_TO_NICE(p->static_nice_prio) > 0)
		cpustat.nice += t;
	else
		cpustat.user += t;
}

void task_account_system_time(struct task_struct *p, u32 offset, u64 t, u64 scaled)
{
	u32 count = preempt_count();
	// A guest's time is user time of the task that runs it.
	if ((p->process_flags & PF_VCPU) && (count & IN_INTERRUPT_MASK) == offset) {
		p->acct.utime += t;
		p->acct.utimescaled += scaled;
		p->acct.gtime += t;
		group_time_add(p, group_utime, t);
		cpustat.user += t;
		cpustat.guest += t;
		return;
	}
	p->acct.stime += t;
	p->acct.stimescaled += scaled;
	group_time_add(p, group_stime, t);
	if ((count & HARDIRQ_MASK) != offset || (p->extra_flags & XF_IRQ_THREAD))
		cpustat.irq += t;
	else if ((count & SOFTIRQ_MASK) || (p->extra_flags & XF_DEFERRED_OR_SOFTIRQ))
		cpustat.softirq += t;
	else
		cpustat.system += t;
}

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

u64 mul_div_u64(u64 s, u64 r, u64 t)
{
	for (;;) {
		if (s > r) {
			u64 x = s;
			s = r;
			r = x;
		}
		if (t >> 32) {
			r >>= 1;
			t >>= 1;
			continue;
		}
		if (!(r >> 32))
			break;
		if (s >= 0x80000000ull) {
			r >>= 1;
			t >>= 1;
			continue;
		}
		s <<= 1;
		r >>= 1;
	}
	return (u64)(u32)s * (u32)r / (u32)t;
}

// Splits rtime between user and system in the samples' proportion; the
// reported values only ever grow.
static void times_scale(u64 ut, u64 st, u64 runtime_ns, u64 *prev_ut, u64 *prev_st, u64 *out_ut, u64 *out_st)
{
	u64 rtime = (u32)(runtime_ns / 1000000);
	if (*prev_ut + *prev_st < rtime) {
		u64 total = ut + st;
		u64 s = total ? mul_div_u64(st, rtime, total) : rtime;
		u64 u = rtime - s;
		if (s > *prev_st)
			*prev_st = s;
		if (u > *prev_ut)
			*prev_ut = u;
	}
	*out_ut = *prev_ut;
	*out_st = *prev_st;
}

void task_times_scaled(struct task_struct *p, u64 *ut, u64 *st)
{
	times_scale(p->acct.utime, p->acct.stime, p->se.sum_exec_runtime, &p->acct.prev_utime, &p->acct.prev_stime, ut, st);
}

u64 task_utime_scaled(struct task_struct *p)
{
	u64 ut, st;
	task_times_scaled(p, &ut, &st);
	return ut;
}

u64 task_stime_scaled(struct task_struct *p)
{
	u64 ut, st;
	task_times_scaled(p, &ut, &st);
	return st;
}

void signal_times_scaled(struct task_struct *p, u64 *ut, u64 *st)
{
	struct signal_cache *sig = p->group_signals;
	struct task_cputime c;
	group_cpu_times_total(p, &c);
	times_scale(c.utime, c.stime, c.sum_exec_runtime, &sig->prev_utime, &sig->prev_stime, ut, st);
}

u64 task_guest_time(struct task_struct *p) { return p->acct.gtime; }

}
