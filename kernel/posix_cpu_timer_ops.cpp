// kernel/posix_cpu_timer_ops.cpp: POSIX timers and sleeps on CPU clocks.
// An armed timer sits in its target's list of that kind, sorted by expiry;
// the tick moves due entries to a firing list and fires them after the
// signal-handler lock is dropped.
#include "posix_cpu_internal.h"
#include <orvane/signal.h>
#include <orvane/pid.h>
#include <orvane/kernel_stat.h>
#include <orvane/spinlock.h>
#include <orvane/errno.h>
#include <orvane/string.h>
#include <orvane/bug.h>

extern "C" {

atomic_t cpu_timers_queued = ATOMIC_INIT(0);

// Off its list, counted when it was queued there: an entry on a tick's
// firing list was let go from the count when it moved.
static void cpu_timer_unqueue(struct cpu_timer_entry *e)
{
	if (list_empty(&e->entry))
		return;
	bool queued = !e->firing;
	list_del_init(&e->entry);
	if (queued)
		atomic_dec(&cpu_timers_queued);
}

u64 cpu_thread_sample(unsigned int kind, struct task_struct *p)
{
	if (kind == CPUCLOCK_SCHED)
		return task_sched_runtime_now(p);
	return kind == CPUCLOCK_PROF ? p->acct.utime + p->acct.stime : p->acct.utime;
}

u64 cpu_group_timer_sample(unsigned int kind, struct task_struct *p)
{
	struct task_cputime t;
	group_cputimer_read(p, &t);
	struct task_struct *me = current;
	// The running thread's period not yet charged to the totals.
	if (kind == CPUCLOCK_SCHED && me->group_signals == p->group_signals)
		t.sum_exec_runtime += task_sched_runtime_now(me) - me->se.sum_exec_runtime;
	return cputime_pick(kind, &t);
}

static u64 timer_sample(struct posix_timer *t)
{
	unsigned int kind = cpuclock_kind(t->it_clock);
	struct task_struct *p = t->it.cpu.task;
	return cpuclock_thread(t->it_clock) ? cpu_thread_sample(kind, p) : cpu_group_timer_sample(kind, p);
}

// A reaped target can no longer be sampled: the timer keeps what remained
// when the target left (its expiry was made relative then) and lets the
// task go.
static bool timer_target_gone(struct posix_timer *t)
{
	struct task_struct *p = t->it.cpu.task;
	if (!p)
		return true;
	if (p->handlers)
		return false;
	t->it.cpu.task = nullptr;
	put_task_struct(p);
	return true;
}

int cpu_timer_create(struct posix_timer *t)
{
	s32 clock = t->it_clock;
	if (cpuclock_kind(clock) == 3)
		return -EINVAL;
	memset(&t->it.cpu, 0, sizeof(t->it.cpu));
	INIT_LIST_HEAD(&t->it.cpu.entry);
	s32 pid = cpuclock_pid(clock);
	struct task_struct *me = current, *p = nullptr;
	read_lock(&tasklist_lock);
	if (cpuclock_thread(clock)) {
		if (!pid) {
			p = me;
		} else {
			p = find_task_by_vpid(pid);
			if (p && p->thread_group_leader != me->thread_group_leader)
				p = nullptr;
		}
	} else {
		if (!pid) {
			p = me->thread_group_leader;
		} else {
			p = find_task_by_vpid(pid);
			if (p && !thread_group_leader(p))
				p = nullptr;
		}
	}
	if (p)
		get_task_struct(p);
	read_unlock(&tasklist_lock);
	if (!p)
		return -EINVAL;
	t->it.cpu.task = p;
	return 0;
}

static u64 *process_cached(struct signal_cache *sig, unsigned int kind)
{
	switch (kind) {
	case CPUCLOCK_PROF:
		return &sig->cputime_expires.stime;
	case CPUCLOCK_VIRT:
		return &sig->cputime_expires.utime;
	default:
		return &sig->cputime_expires.sum_exec_runtime;
	}
}

static u64 *thread_cached(struct task_struct *p, unsigned int kind)
{
	switch (kind) {
	case CPUCLOCK_PROF:
		return &p->acct.cputime_expires.prof_exp;
	case CPUCLOCK_VIRT:
		return &p->acct.cputime_expires.virt_exp;
	default:
		return &p->acct.cputime_expires.sched_exp;
	}
}

// Interrupts off, the target's siglock held.
static void cpu_timer_arm(struct posix_timer *t)
{
	struct task_struct *p = t->it.cpu.task;
	unsigned int kind = cpuclock_kind(t->it_clock);
	bool thread = cpuclock_thread(t->it_clock);
	struct list_head *head = thread ? &p->cpu_timers[kind] : &p->group_signals->cpu_timers[kind];
	u64 exp = t->it.cpu.expires;
	struct list_head *pos = head;
	struct cpu_timer_entry *e;
	list_for_each_entry(e, head, entry) {
		if (e->expires > exp)
			break;
		pos = &e->entry;
	}
	list_add(&t->it.cpu.entry, pos);
	atomic_inc(&cpu_timers_queued);
	if (head->next != &t->it.cpu.entry)
		return;
	if (thread) {
		u64 *c = thread_cached(p, kind);
		if (!*c || exp < *c)
			*c = exp;
		return;
	}
	struct signal_cache *sig = p->group_signals;
	u64 *c = process_cached(sig, kind);
	if (kind == CPUCLOCK_SCHED) {
		*c = exp;
		return;
	}
	if (*c && *c <= exp)
		return;
	u32 soft = sig->rlimits[RLIMIT_CPU].rlim_cur;
	// A CPU limit due first makes the tick look earlier anyway.
	if (kind == CPUCLOCK_PROF && soft != RLIM_INFINITY && (u64)soft <= exp / HZ)
		return;
	*c = exp;
}

// Moves a periodic timer's expiry past now, counting the periods skipped
// in doubling steps.
void cpu_timer_bump(struct posix_timer *t, u64 now)
{
	struct cpu_timer_entry *c = &t->it.cpu;
	if (!c->incr || now < c->expires)
		return;
	u64 incr = c->incr, delta = now + incr - c->expires;
	int i;
	for (i = 0; incr < delta - incr; i++)
		incr <<= 1;
	for (; i >= 0; incr >>= 1, i--) {
		if (delta < incr)
			continue;
		c->expires += incr;
		t->it_overrun += 1 << i;
		delta -= incr;
	}
}

static struct timespec remaining_of(struct posix_timer *t, u64 now)
{
	unsigned int kind = cpuclock_kind(t->it_clock);
	u64 exp = t->it.cpu.expires;
	// An armed timer that is due still reads as one unit away.
	return cpu_sample_to_timespec(kind, now < exp ? exp - now : 1);
}

int cpu_timer_set(struct posix_timer *t, int flags, struct itimerspec *nval, struct itimerspec *oval)
{
	struct task_struct *p = t->it.cpu.task;
	unsigned int kind = cpuclock_kind(t->it_clock);
	read_lock(&tasklist_lock);
	if (timer_target_gone(t)) {
		read_unlock(&tasklist_lock);
		return -ESRCH;
	}
	u64 new_exp = cpu_timespec_to_sample(kind, &nval->it_value);
	spin_lock(&p->handlers->siglock);
	u64 old_incr = t->it.cpu.incr, old_exp = t->it.cpu.expires;
	if (t->it.cpu.firing) {
		// The tick took it: it fires first, then this set goes again.
		t->it.cpu.firing = -1;
		spin_unlock(&p->handlers->siglock);
		read_unlock(&tasklist_lock);
		return 1;
	}
	cpu_timer_unqueue(&t->it.cpu);
	u64 now = timer_sample(t);
	if (oval) {
		if (!old_exp) {
			oval->it_value = timespec{0, 0};
		} else {
			cpu_timer_bump(t, now);
			oval->it_value = remaining_of(t, now);
		}
	}
	if (new_exp && !(flags & TIMER_ABSTIME))
		new_exp += now;
	t->it.cpu.expires = new_exp;
	bool none = (t->it_sigev_notify & ~SIGEV_THREAD_ID) == SIGEV_NONE;
	if (new_exp && !none && now < new_exp)
		cpu_timer_arm(t);
	spin_unlock(&p->handlers->siglock);
	read_unlock(&tasklist_lock);

	t->it.cpu.incr = cpu_timespec_to_sample(kind, &nval->it_interval);
	t->it_requeue_pending = (t->it_requeue_pending + 2) & ~1;
	t->it_overrun_last = 0;
	t->it_overrun = -1;
	if (oval)
		oval->it_interval = cpu_sample_to_timespec(kind, old_incr);
	if (new_exp && !none && now >= new_exp)
		cpu_timer_deliver(t);
	return 0;
}

void cpu_timer_get(struct posix_timer *t, struct itimerspec *cur)
{
	unsigned int kind = cpuclock_kind(t->it_clock);
	cur->it_interval = cpu_sample_to_timespec(kind, t->it.cpu.incr);
	cur->it_value = timespec{0, 0};
	if (!t->it.cpu.expires)
		return;
	read_lock(&tasklist_lock);
	if (timer_target_gone(t)) {
		read_unlock(&tasklist_lock);
		// What remained when the target left; it never fires.
		cur->it_value = cpu_sample_to_timespec(kind, t->it.cpu.expires);
		return;
	}
	u64 now = timer_sample(t);
	read_unlock(&tasklist_lock);
	if ((t->it_sigev_notify & ~SIGEV_THREAD_ID) == SIGEV_NONE) {
		if (!t->it.cpu.incr && now >= t->it.cpu.expires) {
			t->it.cpu.expires = 0;
			return;
		}
		cpu_timer_bump(t, now);
	}
	cur->it_value = remaining_of(t, now);
}

int cpu_timer_del(struct posix_timer *t)
{
	struct task_struct *p = t->it.cpu.task;
	if (!p)
		return 0;
	read_lock(&tasklist_lock);
	if (p->handlers) {
		spin_lock(&p->handlers->siglock);
		if (t->it.cpu.firing) {
			spin_unlock(&p->handlers->siglock);
			read_unlock(&tasklist_lock);
			return 1;
		}
		cpu_timer_unqueue(&t->it.cpu);
		spin_unlock(&p->handlers->siglock);
	}
	read_unlock(&tasklist_lock);
	t->it.cpu.task = nullptr;
	put_task_struct(p);
	return 0;
}

void cpu_timer_reschedule(struct posix_timer *t)
{
	read_lock(&tasklist_lock);
	if (!timer_target_gone(t)) {
		struct task_struct *p = t->it.cpu.task;
		cpu_timer_bump(t, timer_sample(t));
		spin_lock(&p->handlers->siglock);
		cpu_timer_unqueue(&t->it.cpu);
		cpu_timer_arm(t);
		spin_unlock(&p->handlers->siglock);
	} else if (!cpuclock_thread(t->it_clock)) {
		t->it.cpu.expires = 0;
	}
	read_unlock(&tasklist_lock);
	t->it_overrun_last = t->it_overrun;
	t->it_overrun = -1;
	t->it_requeue_pending++;
}

void cpu_timer_deliver(struct posix_timer *t)
{
	if (!t->sigq) {
		t->it.cpu.expires = 0;
		if (t->sleeper)
			wake_up_process(t->sleeper);
	} else if (!t->it.cpu.incr) {
		posix_timer_event(t, 0);
		t->it.cpu.expires = 0;
	} else if (posix_timer_event(t, ++t->it_requeue_pending)) {
		// Ignored: nobody will take the signal to re-arm it.
		cpu_timer_reschedule(t);
	}
}

// Takes every timer off the lists; what remains is kept relative.
static void detach_lists(struct list_head *lists, const u64 now[3])
{
	for (unsigned int kind = 0; kind < 3; kind++) {
		struct cpu_timer_entry *e, *n;
		list_for_each_entry_safe(e, n, &lists[kind], entry) {
			list_del_init(&e->entry);
			atomic_dec(&cpu_timers_queued);
			e->expires = e->expires <= now[kind] ? 0 : e->expires - now[kind];
		}
	}
}

void cpu_timers_detach_thread(struct task_struct *tsk)
{
	u64 now[3] = {tsk->acct.utime + tsk->acct.stime, tsk->acct.utime, tsk->se.sum_exec_runtime};
	detach_lists(tsk->cpu_timers, now);
}

void cpu_timers_detach_group(struct task_struct *tsk)
{
	struct task_cputime t;
	group_cpu_times_total(tsk, &t);
	u64 now[3] = {t.utime + t.stime, t.utime, t.sum_exec_runtime};
	detach_lists(tsk->group_signals->cpu_timers, now);
}

}
