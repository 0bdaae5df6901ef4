// kernel/posix_cpu_timers.cpp: the CPU time of a process and the checks
// the tick makes against it: the PROF and VIRT interval timers reload with
// their error carried, RLIMIT_CPU sends SIGXCPU each second past the soft
// limit and SIGKILL at the hard one. The group's running totals start when something needs them
// and stop when nothing is armed.
#include <orvane/posix-timers.h>
#include <orvane/sched.h>
#include <orvane/sched_signal.h>
#include <orvane/signal.h>
#include <orvane/spinlock.h>
#include <orvane/jiffies.h>
#include <orvane/time.h>
#include <orvane/bug.h>

extern "C" {

static constexpr u64 TICK_NSEC = NSEC_PER_SEC / HZ;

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
		out->utime += t->utime;
		out->stime += t->stime;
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

static u64 *process_cached_expiry(struct signal_cache *sig, unsigned int kind)
{
	return kind == CPUCLOCK_PROF ? &sig->cputime_expires.stime : &sig->cputime_expires.utime;
}

void process_cpu_expiry_set(struct task_struct *tsk, unsigned int kind, u64 *newval, u64 *oldval)
{
	BUG_ON(kind != CPUCLOCK_PROF && kind != CPUCLOCK_VIRT);
	struct signal_cache *sig = tsk->group_signals;
	struct task_cputime t;
	group_cputimer_read(tsk, &t);
	u64 now = kind == CPUCLOCK_PROF ? t.utime + t.stime : t.utime;
	if (oldval) {
		if (*oldval)
			*oldval = *oldval > now ? *oldval - now : 1;
		if (!*newval)
			return;
		*newval += now;
	}
	// A CPU limit due first already makes the tick look earlier.
	u32 soft = sig->rlimits[RLIMIT_CPU].rlim_cur;
	if (kind == CPUCLOCK_PROF && soft != RLIM_INFINITY && (u64)soft < *newval / HZ)
		return;
	u64 *cached = process_cached_expiry(sig, kind);
	struct list_head *l = &sig->cpu_timers[kind];
	if (list_empty(l) || !*cached || *newval < *cached)
		*cached = *newval;
}

void cpu_rlimit_rearm(u32 seconds)
{
	struct task_struct *tsk = current;
	u64 value = (u64)seconds * HZ;
	spin_lock_irq(&tsk->handlers->siglock);
	u64 prof = tsk->group_signals->it[CPUCLOCK_PROF].expires;
	if (!prof || prof > value)
		process_cpu_expiry_set(tsk, CPUCLOCK_PROF, &value, nullptr);
	spin_unlock_irq(&tsk->handlers->siglock);
}

static u64 rlimit_cpu_ticks(const struct signal_cache *sig)
{
	u32 soft = sig->rlimits[RLIMIT_CPU].rlim_cur;
	return soft == RLIM_INFINITY ? 0 : (u64)soft * HZ;
}

// Reloads a periodic interval timer; a period that is not whole ticks
// gives one tick back whenever its error adds up to one.
static void cpu_itimer_check(struct task_struct *tsk, struct cpu_itimer *it, u64 *next, u64 now, int signo)
{
	if (!it->expires)
		return;
	if (now >= it->expires) {
		if (it->incr) {
			it->expires += it->incr;
			it->error += it->incr_error;
			if (it->error >= TICK_NSEC) {
				it->expires -= 1;
				it->error -= (u32)TICK_NSEC;
			}
		} else {
			it->expires = 0;
		}
		group_signal_send_locked(signo, SIG_INFO_PRIVATE, tsk);
	}
	if (it->expires && (!*next || it->expires < *next))
		*next = it->expires;
}

static bool process_due(const struct signal_cache *sig, const struct task_cputime *t)
{
	u64 prof = sig->cputime_expires.stime, virt = sig->cputime_expires.utime;
	return (prof && t->utime + t->stime >= prof) || (virt && t->utime >= virt);
}

void run_cpu_timers(struct task_struct *tsk)
{
	struct signal_cache *sig = tsk->group_signals;
	if (!sig || !tsk->handlers || (tsk->process_flags & PF_EXITING) || !sig->cputimer.running)
		return;
	struct task_cputime t;
	group_cputimer_read(tsk, &t);
	if (!process_due(sig, &t) && sig->rlimits[RLIMIT_CPU].rlim_cur == RLIM_INFINITY)
		return;

	spin_lock(&tsk->handlers->siglock);
	u64 prof = t.utime + t.stime, virt = t.utime;
	u64 prof_next = 0, virt_next = 0;
	cpu_itimer_check(tsk, &sig->it[CPUCLOCK_PROF], &prof_next, prof, SIGPROF);
	cpu_itimer_check(tsk, &sig->it[CPUCLOCK_VIRT], &virt_next, virt, SIGVTALRM);
	struct rlimit *lim = &sig->rlimits[RLIMIT_CPU];
	bool killed = false;
	if (lim->rlim_cur != RLIM_INFINITY) {
		u64 secs = prof / HZ;
		if (lim->rlim_max != RLIM_INFINITY && secs >= lim->rlim_max) {
			group_signal_send_locked(SIGKILL, SIG_INFO_PRIVATE, tsk);
			killed = true;
		} else if (secs >= lim->rlim_cur) {
			group_signal_send_locked(SIGXCPU, SIG_INFO_PRIVATE, tsk);
			if (lim->rlim_cur < lim->rlim_max)
				lim->rlim_cur++;
		}
		u64 limit = rlimit_cpu_ticks(sig);
		if (!killed && limit && (!prof_next || limit < prof_next))
			prof_next = limit;
	}
	if (!killed) {
		sig->cputime_expires.stime = prof_next;
		sig->cputime_expires.utime = virt_next;
	}
	bool idle = !prof_next && !virt_next && !sig->cputime_expires.sum_exec_runtime &&
		    lim->rlim_cur == RLIM_INFINITY && list_empty(&sig->cpu_timers[0]) &&
		    list_empty(&sig->cpu_timers[1]) && list_empty(&sig->cpu_timers[2]);
	spin_unlock(&tsk->handlers->siglock);
	if (idle) {
		spin_lock(&sig->cputimer.lock);
		sig->cputimer.running = 0;
		spin_unlock(&sig->cputimer.lock);
	}
}

}
