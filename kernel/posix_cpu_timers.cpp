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
#include <orvane/printk.h>
#include <orvane/kernel.h>
#include <orvane/resource.h>

extern "C" {

static constexpr u64 TICK_NSEC = NSEC_PER_SEC / HZ;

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
	if (list_empty(l) || list_first_entry(l, struct cpu_timer_entry, entry)->expires >= *newval)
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

// Due entries of one list move to the firing list, at most 19 a tick;
// the first one left is the next expiry (0: none).
static u64 collect_due(struct list_head *head, u64 now, struct list_head *firing)
{
	int maxfire = 20;
	while (!list_empty(head)) {
		struct cpu_timer_entry *e = list_first_entry(head, struct cpu_timer_entry, entry);
		if (!--maxfire || now < e->expires)
			return e->expires;
		e->firing = 1;
		list_move_tail(&e->entry, firing);
		atomic_dec(&cpu_timers_queued);
	}
	return 0;
}

static bool thread_due(const struct task_struct *tsk)
{
	const struct task_cputime_expires *c = &tsk->acct.cputime_expires;
	return (c->prof_exp && tsk->acct.utime + tsk->acct.stime >= c->prof_exp) ||
	       (c->virt_exp && tsk->acct.utime >= c->virt_exp) || (c->sched_exp && tsk->se.sum_exec_runtime >= c->sched_exp);
}

static bool process_due(const struct signal_cache *sig, const struct task_cputime *t)
{
	u64 prof = sig->cputime_expires.stime, virt = sig->cputime_expires.utime,
	    sched = sig->cputime_expires.sum_exec_runtime;
	return (prof && t->utime + t->stime >= prof) || (virt && t->utime >= virt) ||
	       (sched && t->sum_exec_runtime >= sched);
}

static void check_thread_timers(struct task_struct *tsk, struct list_head *firing)
{
	struct task_cputime_expires *c = &tsk->acct.cputime_expires;
	c->prof_exp = collect_due(&tsk->cpu_timers[CPUCLOCK_PROF], tsk->acct.utime + tsk->acct.stime, firing);
	c->virt_exp = collect_due(&tsk->cpu_timers[CPUCLOCK_VIRT], tsk->acct.utime, firing);
	c->sched_exp = collect_due(&tsk->cpu_timers[CPUCLOCK_SCHED], tsk->se.sum_exec_runtime, firing);

	// The real-time watchdog: a real-time task that runs past its limit
	// without sleeping.
	struct rlimit *rt = &tsk->group_signals->rlimits[RLIMIT_RTTIME];
	if (rt->rlim_cur == RLIM_INFINITY)
		return;
	u64 ticks = tsk->rt.rt_watchdog_ticks;
	u32 hard = rt->rlim_max;
	if (hard != RLIM_INFINITY && ticks > DIV_ROUND_UP((u64)hard, 1000ull)) {
		group_signal_send_locked(SIGKILL, SIG_INFO_PRIVATE, tsk);
		return;
	}
	if (ticks > DIV_ROUND_UP((u64)rt->rlim_cur, 1000ull)) {
		if (rt->rlim_cur < hard)
			rt->rlim_cur += 1000000;
		printk("<6>RT Watchdog Timeout: %s[%d]\n", tsk->comm, tsk->thread_id);
		group_signal_send_locked(SIGXCPU, SIG_INFO_PRIVATE, tsk);
	}
}

static void check_process_timers(struct task_struct *tsk, struct list_head *firing)
{
	struct signal_cache *sig = tsk->group_signals;
	struct rlimit *lim = &sig->rlimits[RLIMIT_CPU];
	bool lists_empty = list_empty(&sig->cpu_timers[0]) && list_empty(&sig->cpu_timers[1]) &&
			   list_empty(&sig->cpu_timers[2]);
	if (lists_empty && !sig->it[CPUCLOCK_PROF].expires && !sig->it[CPUCLOCK_VIRT].expires &&
	    lim->rlim_cur == RLIM_INFINITY) {
		// Nothing needs the running totals any more.
		sig->cputime_expires = {};
		spin_lock(&sig->cputimer.lock);
		sig->cputimer.running = 0;
		spin_unlock(&sig->cputimer.lock);
		return;
	}
	struct task_cputime t;
	group_cputimer_read(tsk, &t);
	u64 prof = t.utime + t.stime, virt = t.utime;
	u64 prof_next = collect_due(&sig->cpu_timers[CPUCLOCK_PROF], prof, firing);
	u64 virt_next = collect_due(&sig->cpu_timers[CPUCLOCK_VIRT], virt, firing);
	u64 sched_next = collect_due(&sig->cpu_timers[CPUCLOCK_SCHED], t.sum_exec_runtime, firing);
	cpu_itimer_check(tsk, &sig->it[CPUCLOCK_PROF], &prof_next, prof, SIGPROF);
	cpu_itimer_check(tsk, &sig->it[CPUCLOCK_VIRT], &virt_next, virt, SIGVTALRM);
	if (lim->rlim_cur != RLIM_INFINITY) {
		u64 secs = prof / HZ;
		if (lim->rlim_max != RLIM_INFINITY && secs >= lim->rlim_max) {
			group_signal_send_locked(SIGKILL, SIG_INFO_PRIVATE, tsk);
			return;
		}
		if (secs >= lim->rlim_cur) {
			group_signal_send_locked(SIGXCPU, SIG_INFO_PRIVATE, tsk);
			if (lim->rlim_cur < lim->rlim_max)
				lim->rlim_cur++;
		}
		u64 limit = rlimit_cpu_ticks(sig);
		if (!prof_next || limit < prof_next)
			prof_next = limit;
	}
	// The pass saw every source of an expiry: what it found replaces the
	// cached values, so a passed one does not keep the slow path running.
	sig->cputime_expires.stime = prof_next;
	sig->cputime_expires.utime = virt_next;
	sig->cputime_expires.sum_exec_runtime = sched_next;
}

void run_cpu_timers(struct task_struct *tsk)
{
	struct signal_cache *sig = tsk->group_signals;
	if (!sig || !tsk->handlers || (tsk->process_flags & PF_EXITING))
		return;
	bool group = sig->cputimer.running;
	bool due = thread_due(tsk) || sig->rlimits[RLIMIT_CPU].rlim_cur != RLIM_INFINITY;
	if (!due && group) {
		struct task_cputime t;
		group_cputimer_read(tsk, &t);
		due = process_due(sig, &t);
	}
	if (!due)
		return;

	LIST_HEAD(firing);
	spin_lock(&tsk->handlers->siglock);
	check_thread_timers(tsk, &firing);
	if (group)
		check_process_timers(tsk, &firing);
	spin_unlock(&tsk->handlers->siglock);

	// Each timer fires under its own lock, unless a set or delete that
	// met it on this list has taken it over.
	struct cpu_timer_entry *e, *n;
	list_for_each_entry_safe(e, n, &firing, entry) {
		struct posix_timer *t = container_of(e, struct posix_timer, it.cpu);
		spin_lock(&t->it_lock);
		list_del_init(&e->entry);
		int state = e->firing;
		e->firing = 0;
		if (state >= 0)
			cpu_timer_deliver(t);
		spin_unlock(&t->it_lock);
	}
}


}
