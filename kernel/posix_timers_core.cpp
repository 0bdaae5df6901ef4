// kernel/posix_timers_core.cpp: the per-process POSIX timers. Each timer
// owns a preallocated signal entry; an expiry while that entry is still
// queued counts as an overrun. Periodic timers on the wall and monotonic
// clocks are re-armed when their signal is taken, not in the callback, so
// a process that does not take its signals costs no more expiries.
#include <orvane/posix-timers.h>
#include <orvane/sched.h>
#include <orvane/sched_signal.h>
#include <orvane/signal.h>
#include <orvane/pid.h>
#include <orvane/idr.h>
#include <orvane/slab.h>
#include <orvane/errno.h>
#include <orvane/uaccess.h>
#include <orvane/string.h>
#include <orvane/bug.h>
#include <orvane/init.h>
#include <orvane/export.h>
#include <orvane/jiffies.h>
#include <orvane/printk.h>

extern "C" {

static struct posix_clock posix_clock_table[MAX_CLOCKS];

// The record is copied into the table, so later changes to the caller's copy have no effect.
// Registering the same id again replaces the earlier record.
void register_posix_clock(s32 clock, const struct posix_clock *rec)
{
	// The cast turns a negative id into a huge unsigned value, so one comparison refuses both
	// ends: -1 becomes 4294967295.
	if ((u32)clock >= MAX_CLOCKS) {
		printk("POSIX clock register failed for clock_id %d\n", clock);
		return;
	}
	posix_clock_table[clock] = *rec;
}

int do_posix_clock_nosettime(s32, const struct timespec *) { return -EINVAL; }

int do_posix_clock_nonanosleep(s32, int, struct timespec *, struct timespec __user *) { return -EOPNOTSUPP; }
EXPORT_SYMBOL(do_posix_clock_nonanosleep);

const struct posix_clock *posix_clock_lookup(s32 clock) { return &posix_clock_table[clock]; }

// Negative ids pass here because they denote CPU clocks, which sys_timer_create hands to
// cpu_timer_create. For the table's own ids, a slot counts as registered only if it has a getres
// function or a nonzero res, so a clock record needs at least one of them.
bool posix_clock_invalid(s32 clock)
{
	if (clock < 0)
		return false;
	if (clock >= MAX_CLOCKS)
		return true;
	const struct posix_clock *c = &posix_clock_table[clock];
	return !c->getres && !c->res;
}

static struct kmem_cache *posix_timers_cache;
// The ids of every timer of the system and the lock they are found under.
static struct idr posix_timer_ids;
// Lock order: this lock is taken before a timer's it_lock, as posix_timer_lock does.
// posix_timer_release takes it too, so it must be called with the it_lock dropped.
static DEFINE_SPINLOCK(posix_timer_ids_lock);

// Operations of the timer's clock: CPU clocks have their own, the others
// the common ones unless their record names one.
static inline bool timer_on_cpu_clock(const struct posix_timer *t)
{
	return t->it_clock < 0 || t->it_clock == CLOCK_PROCESS_CPUTIME_ID || t->it_clock == CLOCK_THREAD_CPUTIME_ID;
}

// The fixed CPU ids name the caller's SCHED clocks.
static inline s32 cpu_clock_of(s32 clock)
{
	// Both replacements are negative, so timer_on_cpu_clock still holds once the new id is stored
	// in it_clock, and later operations keep going to the CPU timer code.
	if (clock == CLOCK_PROCESS_CPUTIME_ID)
		return -6;
	if (clock == CLOCK_THREAD_CPUTIME_ID)
		return -2;
	return clock;
}

static int common_timer_create(struct posix_timer *t)
{
	hrtimer_init(&t->it.real.timer, t->it_clock, HRTIMER_MODE_ABS);
	return 0;
}

// Bit sig - 1 of the mask stands for signal sig, so SIGKILL (9) is bit 8. Signals from 32 up skip
// the mask test, since shifting a 32-bit value that far would be undefined.
static bool sig_refused(int sig)
{
	constexpr u32 refused = (1u << (SIGQUIT - 1)) | (1u << (SIGILL - 1)) | (1u << (SIGTRAP - 1)) |
				(1u << (SIGABRT - 1)) | (1u << (SIGBUS - 1)) | (1u << (SIGFPE - 1)) |
				(1u << (SIGKILL - 1)) | (1u << (SIGSEGV - 1)) | (1u << (SIGALRM - 1)) |
				(1u << (SIGSTOP - 1)) | (1u << (SIGXCPU - 1)) | (1u << (SIGXFSZ - 1)) |
				(1u << (SIGSYS - 1));
	if (sig < 1 || sig > _NSIG)
		return true;
	return sig < 32 && (refused & (1u << (sig - 1)));
}

// The task a sigevent names, or null when it is refused.
static struct task_struct *sigevent_target(const struct timer_sigevent *ev)
{
	struct task_struct *me = current, *rtn = me->thread_group_leader;
	// A thread may be named only if it belongs to the caller's own thread group, and only together
	// with SIGEV_SIGNAL. Without SIGEV_THREAD_ID the group leader stands for the whole process.
	if (ev->sigev_notify & SIGEV_THREAD_ID) {
		rtn = find_task_by_vpid(ev->sigev_tid);
		if (!rtn || rtn->thread_group_leader != me->thread_group_leader ||
		    (ev->sigev_notify & ~SIGEV_THREAD_ID) != SIGEV_SIGNAL)
			return nullptr;
	}
	if (ev->sigev_notify != SIGEV_NONE && sig_refused(ev->sigev_signo))
		return nullptr;
	return rtn;
}

// Frees what the timer owns. has_id is false while no id has been allocated; otherwise the id
// leaves the table before the memory is freed, so no lookup can reach a freed timer.
static void posix_timer_release(struct posix_timer *t, bool has_id)
{
	if (has_id) {
		u32 flags;
		spin_lock_irqsave(&posix_timer_ids_lock, flags);
		idr_remove(&posix_timer_ids, t->it_id);
		spin_unlock_irqrestore(&posix_timer_ids_lock, flags);
	}
	put_pid(t->it_pid);
	if (t->sigq)
		sigqueue_release_prealloc(t->sigq);
	kmem_cache_free(posix_timers_cache, t);
}

long sys_timer_create(s32 clock, struct timer_sigevent __user *uev, s32 __user *created)
{
	if (posix_clock_invalid(clock))
		return -EINVAL;
	auto *t = (struct posix_timer *)kmem_cache_zalloc(posix_timers_cache, GFP_KERNEL);
	if (!t)
		return -EAGAIN;
	t->sigq = sigqueue_alloc_prealloc();
	if (!t->sigq) {
		kmem_cache_free(posix_timers_cache, t);
		return -EAGAIN;
	}
	// Only the signal number, the code and some of the timer fields are filled in below; the rest
	// of the info must read as zero.
	memset(&t->sigq->info, 0, sizeof(t->sigq->info));
	spin_lock_init(&t->it_lock);
	INIT_LIST_HEAD(&t->list);

	int id, err;
	// idr_pre_get may sleep, so it runs outside the spinlock. Another creator can use up the
	// preloaded memory before the lock is taken; idr_get_new then gives -EAGAIN and the preload is
	// repeated.
	for (;;) {
		if (!idr_pre_get(&posix_timer_ids, GFP_KERNEL)) {
			posix_timer_release(t, false);
			return -EAGAIN;
		}
		spin_lock_irq(&posix_timer_ids_lock);
		// From here the id can be found in the table, but it_signal is still null, so
		// posix_timer_lock turns the half-built timer away.
		err = idr_get_new(&posix_timer_ids, t, &id);
		spin_unlock_irq(&posix_timer_ids_lock);
		if (err != -EAGAIN)
			break;
	}
	if (err) {
		posix_timer_release(t, false);
		return -EAGAIN;
	}
	t->it_id = id;
	t->it_clock = clock;
	t->it_overrun = -1;
	if (put_user(id, created)) {
		posix_timer_release(t, true);
		return -EFAULT;
	}

	struct timer_sigevent ev;
	if (uev) {
		if (copy_from_user(&ev, uev, sizeof(ev))) {
			posix_timer_release(t, true);
			return -EFAULT;
		}
		// The lock keeps the target task from going away between finding it and taking the
		// reference on its pid. The timer holds the pid, not the task, so the task may exit later.
		read_lock(&tasklist_lock);
		struct task_struct *target = sigevent_target(&ev);
		if (target && task_pid(target))
			t->it_pid = get_pid(task_pid(target));
		read_unlock(&tasklist_lock);
		if (!t->it_pid) {
			posix_timer_release(t, true);
			return -EINVAL;
		}
	} else {
		memset(&ev, 0, sizeof(ev));
		ev.sigev_notify = SIGEV_SIGNAL;
		ev.sigev_signo = SIGALRM;
		// Without a sigevent from the caller the signal carries the timer's own id as its value.
		ev.sigev_value = id;
		t->it_pid = get_pid(task_pid(current->thread_group_leader));
	}
	t->it_sigev_notify = ev.sigev_notify;
	t->sigq->info.si_signo = ev.sigev_signo;
	t->sigq->info.si_code = KSI_TIMER;
	t->sigq->info.fields.timer.tid = id;
	t->sigq->info.fields.timer.value = ev.sigev_value;

	if (timer_on_cpu_clock(t)) {
		t->it_clock = cpu_clock_of(clock);
		err = cpu_timer_create(t);
	} else {
		const struct posix_clock *c = posix_clock_lookup(clock);
		err = c->timer_create ? c->timer_create(t) : common_timer_create(t);
	}
	if (err) {
		posix_timer_release(t, true);
		return err;
	}

	struct task_struct *me = current;
	spin_lock_irq(&me->handlers->siglock);
	// Setting it_signal is what makes the timer visible to the other timer calls, so it comes
	// last, when nothing can fail any more.
	t->it_signal = me->group_signals;
	list_add(&t->list, &me->group_signals->posix_timers);
	spin_unlock_irq(&me->handlers->siglock);
	return 0;
}

// The caller's timer of that id, locked, with the interrupt state in
// *flags; null when it is not the caller's process's.
static struct posix_timer *posix_timer_lock(s32 id, u32 *flags)
	// returns the timer it finds locked, or null
	NO_THREAD_SAFETY_ANALYSIS
{
	if (id < 0)
		return nullptr;
	spin_lock_irqsave(&posix_timer_ids_lock, *flags);
	auto *t = (struct posix_timer *)idr_find(&posix_timer_ids, id);
	if (t) {
		// The timer is locked before the table lock is dropped. A deleter has to take the table
		// lock to remove the id before it frees the timer, so the timer cannot vanish between the
		// lookup and this lock.
		spin_lock(&t->it_lock);
		if (t->it_signal != current->group_signals) {
			spin_unlock(&t->it_lock);
			t = nullptr;
		}
	}
	// Interrupts stay off here: the saved state passes on to the timer's lock and is restored by
	// posix_timer_unlock, or just below when nothing was found.
	spin_unlock(&posix_timer_ids_lock);
	if (!t)
		local_irq_restore(*flags);
	return t;
}

static void posix_timer_unlock(struct posix_timer *t, u32 flags)
	// releases the lock of the timer its caller looked up and locked
	NO_THREAD_SAFETY_ANALYSIS
{
	spin_unlock_irqrestore(&t->it_lock, flags);
}

enum hrtimer_restart posix_timer_expire_fn(struct hrtimer *timer)
{
	struct posix_timer *t = container_of(timer, struct posix_timer, it.real.timer);
	u32 flags;
	enum hrtimer_restart ret = HRTIMER_NORESTART;
	spin_lock_irqsave(&t->it_lock, flags);
	int priv = 0;
	// For a periodic timer the count becomes odd, meaning a signal is out and the re-arm is owed.
	// The signal carries the same number, so posix_timer_rearm_on_dequeue can tell it from an
	// outdated one. A one-shot timer sends 0.
	if (ktime_to_ns(t->it.real.interval))
		priv = ++t->it_requeue_pending;
	if (posix_timer_event(t, priv) && ktime_to_ns(t->it.real.interval)) {
		// Nobody takes the signal: the timer goes on by itself, at
		// least a tick apart so a tiny period cannot starve the softirq.
		ktime_t now = timer->base->get_time();
		if (ktime_to_ns(t->it.real.interval) < (s64)(NSEC_PER_SEC / HZ))
			now = ktime_add_ns(now, NSEC_PER_SEC / HZ);
		// The skipped periods count as overruns. With a 1 ms tick and a 100 us period, the expiry
		// moves past now + 1 ms, so at least ten periods are added. The increment below makes the
		// count even again, as no re-arm is owed.
		t->it_overrun += (s32)hrtimer_forward(timer, now, t->it.real.interval);
		t->it_requeue_pending++;
		ret = HRTIMER_RESTART;
	}
	spin_unlock_irqrestore(&t->it_lock, flags);
	return ret;
}

// Returns nonzero only when the send reports a positive result, which the expiry callback treats
// as a signal nobody takes. If the target task is gone it returns 0, so the callback does not
// restart the timer.
int posix_timer_event(struct posix_timer *t, int priv)
{
	t->sigq->info.fields.timer.sys_private = priv;
	struct task_struct *p = pid_task(t->it_pid, PIDTYPE_PID);
	if (!p)
		return 0;
	int shared = !(t->it_sigev_notify & SIGEV_THREAD_ID);
	return sigqueue_send_timer(t->sigq, p, shared) > 0;
}

static void posix_timer_common_get(struct posix_timer *t, struct itimerspec *cur)
{
	memset(cur, 0, sizeof(*cur));
	struct hrtimer *timer = &t->it.real.timer;
	ktime_t iv = t->it.real.interval;
	if (ktime_to_ns(iv))
		cur->it_interval = timespec{iv.sec, iv.nsec};
	else if (!hrtimer_active(timer) && t->it_sigev_notify != SIGEV_NONE)
		return;
	if (!timer->base)
		return;
	ktime_t now = timer->base->get_time();
	// While a signal waits to be taken, or for SIGEV_NONE, the timer is not running and its expiry
	// may be long past. Moving it forward gives the time to the next period; the periods passed
	// are added to it_overrun, so the later re-arm does not lose them.
	if (ktime_to_ns(iv) && ((t->it_requeue_pending & 1) || t->it_sigev_notify == SIGEV_NONE))
		t->it_overrun += (s32)hrtimer_forward(timer, now, iv);
	s64 rem = ktime_to_ns(ktime_sub(timer->expires, now));
	if (rem <= 0) {
		// An armed timer never reads as disarmed.
		if (t->it_sigev_notify != SIGEV_NONE)
			cur->it_value.tv_nsec = 1;
		return;
	}
	cur->it_value = timespec{(s32)((u64)rem / NSEC_PER_SEC), (s32)((u64)rem % NSEC_PER_SEC)};
}

static int common_timer_set(struct posix_timer *t, int flags, struct itimerspec *nval, struct itimerspec *oval)
{
	struct hrtimer *timer = &t->it.real.timer;
	// The old setting must be read before the interval is cleared below, or it would report a
	// one-shot timer.
	if (oval)
		posix_timer_common_get(t, oval);
	// Cleared before the cancel: if the callback is already running and waiting for it_lock, it
	// will then see no interval and will not restart the timer. The return value 1 tells the
	// caller to wait and try again.
	t->it.real.interval = ktime_set(0, 0);
	if (hrtimer_try_to_cancel(timer) < 0)
		return 1;
	// Moves to a new even number, so a signal queued under the old setting no longer matches: 3
	// becomes 4, and 4 becomes 6.
	t->it_requeue_pending = (t->it_requeue_pending + 2) & ~1;
	t->it_overrun_last = 0;
	if (!nval->it_value.tv_sec && !nval->it_value.tv_nsec) {
		// Disarmed: a SIGEV_NONE timer must not go on reading its old
		// expiry.
		timer->expires = timer->softexpires = ktime_set(0, 0);
		return 0;
	}
	enum hrtimer_mode mode = (flags & TIMER_ABSTIME) ? HRTIMER_MODE_ABS : HRTIMER_MODE_REL;
	// Initialised again because the mode may differ from the absolute one used at creation.
	hrtimer_init(timer, t->it_clock, mode);
	timer->function = posix_timer_expire_fn;
	ktime_t exp = ktime_set(nval->it_value.tv_sec, nval->it_value.tv_nsec);
	timer->expires = timer->softexpires = exp;
	t->it.real.interval = ktime_set(nval->it_interval.tv_sec, nval->it_interval.tv_nsec);
	if (t->it_sigev_notify == SIGEV_NONE) {
		// Never queued: the expiry is kept for timer_gettime only.
		if (mode == HRTIMER_MODE_REL)
			timer->expires = timer->softexpires = ktime_add_safe(exp, timer->base->get_time());
		return 0;
	}
	hrtimer_start_range_ns(timer, exp, 0, mode);
	return 0;
}

static int common_timer_del(struct posix_timer *t)
{
	t->it.real.interval = ktime_set(0, 0);
	return hrtimer_try_to_cancel(&t->it.real.timer) < 0 ? 1 : 0;
}

static int timer_set_op(struct posix_timer *t, int flags, struct itimerspec *nval, struct itimerspec *oval)
{
	if (timer_on_cpu_clock(t))
		return cpu_timer_set(t, flags, nval, oval);
	const struct posix_clock *c = posix_clock_lookup(t->it_clock);
	return c->timer_set ? c->timer_set(t, flags, nval, oval) : common_timer_set(t, flags, nval, oval);
}

static int timer_del_op(struct posix_timer *t)
{
	if (timer_on_cpu_clock(t))
		return cpu_timer_del(t);
	const struct posix_clock *c = posix_clock_lookup(t->it_clock);
	return c->timer_del ? c->timer_del(t) : common_timer_del(t);
}

// Call this with it_lock dropped, since the callback being waited for needs that lock. For CPU
// clocks it returns at once and the caller simply retries.
static void timer_wait_running(struct posix_timer *t)
{
	if (!timer_on_cpu_clock(t))
		hrtimer_wait_callback_done(&t->it.real.timer);
}

long sys_timer_settime(s32 id, int flags, const struct itimerspec __user *unew, struct itimerspec __user *uold)
{
	if (!unew)
		return -EINVAL;
	struct itimerspec nval, oval;
	if (copy_from_user(&nval, unew, sizeof(nval)))
		return -EFAULT;
	if (!timespec_valid(&nval.it_interval) || !timespec_valid(&nval.it_value))
		return -EINVAL;
	struct itimerspec *want_old = uold ? &oval : nullptr;
	int err;
	for (;;) {
		u32 irqf;
		// The timer is looked up again on each pass, because another thread may delete it while
		// the lock is dropped.
		struct posix_timer *t = posix_timer_lock(id, &irqf);
		if (!t)
			return -EINVAL;
		err = timer_set_op(t, flags, &nval, want_old);
		posix_timer_unlock(t, irqf);
		if (err != 1)
			break;
		// The callback runs: wait for it, then try again; the old
		// setting was read the first time.
		timer_wait_running(t);
		want_old = nullptr;
	}
	if (!err && uold && copy_to_user(uold, &oval, sizeof(oval)))
		return -EFAULT;
	return err;
}

long sys_timer_gettime(s32 id, struct itimerspec __user *ucur)
{
	u32 irqf;
	struct posix_timer *t = posix_timer_lock(id, &irqf);
	if (!t)
		return -EINVAL;
	struct itimerspec cur;
	if (timer_on_cpu_clock(t)) {
		cpu_timer_get(t, &cur);
	} else {
		const struct posix_clock *c = posix_clock_lookup(t->it_clock);
		if (c->timer_get)
			c->timer_get(t, &cur);
		else
			posix_timer_common_get(t, &cur);
	}
	posix_timer_unlock(t, irqf);
	return copy_to_user(ucur, &cur, sizeof(cur)) ? -EFAULT : 0;
}

long sys_timer_getoverrun(s32 id)
{
	u32 irqf;
	struct posix_timer *t = posix_timer_lock(id, &irqf);
	if (!t)
		return -EINVAL;
	// This is the count fixed when the last signal was taken, not the one still building up in
	// it_overrun.
	long n = t->it_overrun_last;
	posix_timer_unlock(t, irqf);
	return n;
}

// Unlinks a locked timer whose expiry is stopped and frees it.
static void timer_unlink_release(struct posix_timer *t, u32 irqf)
{
	struct task_struct *me = current;
	spin_lock(&me->handlers->siglock);
	list_del(&t->list);
	spin_unlock(&me->handlers->siglock);
	// With it_signal null, lookups refuse the timer even though its id stays in the table until
	// posix_timer_release removes it.
	t->it_signal = nullptr;
	posix_timer_unlock(t, irqf);
	posix_timer_release(t, true);
}

long sys_timer_delete(s32 id)
{
	u32 irqf;
	struct posix_timer *t = posix_timer_lock(id, &irqf);
	if (!t)
		return -EINVAL;
	while (timer_del_op(t) == 1) {
		posix_timer_unlock(t, irqf);
		timer_wait_running(t);
		t = posix_timer_lock(id, &irqf);
		if (!t)
			return -EINVAL;
	}
	timer_unlink_release(t, irqf);
	return 0;
}

void posix_timer_rearm_on_dequeue(struct siginfo *info)
{
	u32 irqf;
	struct posix_timer *t = posix_timer_lock(info->fields.timer.tid, &irqf);
	if (!t)
		return;
	// A mismatch means the timer was set again after this signal was queued, so the signal must
	// neither re-arm it nor report its overruns.
	if (t->it_requeue_pending == info->fields.timer.sys_private) {
		if (timer_on_cpu_clock(t)) {
			cpu_timer_reschedule(t);
		} else if (ktime_to_ns(t->it.real.interval)) {
			struct hrtimer *timer = &t->it.real.timer;
			// The count starts at -1 because the expiry being delivered is not an overrun. With a
			// 10 ms period, an expiry at 100 ms and the signal taken at 135 ms, the timer moves
			// four periods to 140 ms, and -1 + 4 gives 3 overruns: 110, 120 and 130 ms.
			t->it_overrun += (s32)hrtimer_forward(timer, timer->base->get_time(), t->it.real.interval);
			t->it_overrun_last = t->it_overrun;
			t->it_overrun = -1;
			t->it_requeue_pending++;
			// Starts from the soft expiry and passes the distance to the hard one as the range, so
			// the timer keeps its slack.
			hrtimer_start_range_ns(timer, timer->softexpires,
					       (unsigned long)ktime_to_ns(ktime_sub(timer->expires, timer->softexpires)),
					       HRTIMER_MODE_ABS);
		}
		info->fields.timer.overrun += t->it_overrun_last;
	}
	posix_timer_unlock(t, irqf);
}

void posix_timers_delete_all(struct signal_cache *sig)
{
	// Takes the first timer until the list is empty, so no saved next pointer can go stale while
	// locks are dropped. The timers come from the list, not through their ids, so no ownership
	// check is made.
	while (!list_empty(&sig->posix_timers)) {
		struct posix_timer *t = list_first_entry(&sig->posix_timers, struct posix_timer, list);
		u32 irqf;
		spin_lock_irqsave(&t->it_lock, irqf);
		while (timer_del_op(t) == 1) {
			spin_unlock_irqrestore(&t->it_lock, irqf);
			timer_wait_running(t);
			spin_lock_irqsave(&t->it_lock, irqf);
		}
		struct task_struct *me = current;
		spin_lock(&me->handlers->siglock);
		list_del(&t->list);
		spin_unlock(&me->handlers->siglock);
		t->it_signal = nullptr;
		spin_unlock_irqrestore(&t->it_lock, irqf);
		posix_timer_release(t, true);
	}
}

void posix_timer_objects_init(void)
{
	// SLAB_PANIC stops the boot if the cache cannot be created, so the result needs no check.
	posix_timers_cache = kmem_cache_create("posix_timers_cache", sizeof(struct posix_timer), 0, SLAB_PANIC,
					       nullptr);
	idr_init(&posix_timer_ids);
}

}
