// kernel/itimer.cpp: the interval timers of a process. ITIMER_REAL runs on
// the group's high-resolution timer; ITIMER_VIRTUAL and ITIMER_PROF are
// process-wide CPU-time expiries that the per-tick CPU-timer pass checks.
#include <orvane/itimer.h>
#include <orvane/posix-timers.h>
#include <orvane/sched.h>
#include <orvane/sched_signal.h>
#include <orvane/signal.h>
#include <orvane/pid.h>
#include <orvane/hrtimer.h>
#include <orvane/ktime.h>
#include <orvane/jiffies.h>
#include <orvane/errno.h>
#include <orvane/uaccess.h>

extern "C" {

// Length of a tick, used to measure rounding. The microsecond conversions below count 1000
// microseconds per tick.
static constexpr u64 TICK_NSEC = NSEC_PER_SEC / HZ;
// Past this many seconds a CPU-time value saturates, as for any tick count.
static constexpr u32 TICK_SEC_LIMIT = 1073741;

// Whole ticks, rounded up, of a valid timeval.
static u32 tv_to_ticks(const struct timeval *tv)
{
	// Saturating before the multiplication keeps the result within 32 bits.
	if ((u32)tv->tv_sec >= TICK_SEC_LIMIT)
		return TICK_SEC_LIMIT * HZ;
	// Rounds up so that a timer does not fire early: with 1000 ticks per second, 1 s and 500 us
	// gives 1000 + 1499 / 1000 = 1001 ticks.
	return (u32)tv->tv_sec * HZ + ((u32)tv->tv_usec + 999u) / 1000u;
}

static struct timeval ticks_to_tv(u64 ticks)
{
	return timeval{(s32)(ticks / HZ), (s32)(ticks % HZ * 1000u)};
}

// Call with siglock held. A timer that is not active reads as 0, which means disarmed.
static struct timeval itimer_real_remaining(const struct signal_cache *sig)
{
	struct timeval tv = {0, 0};
	if (!hrtimer_active(&sig->real_timer))
		return tv;
	s64 ns = ktime_to_ns(hrtimer_get_remaining(&sig->real_timer));
	// Queued or running with nothing left: still pending, never 0.
	if (ns <= 0)
		return timeval{0, 1};
	tv.tv_sec = (s32)(ns / NSEC_PER_SEC);
	tv.tv_usec = (s32)(ns % NSEC_PER_SEC / NSEC_PER_USEC);
	return tv;
}

static struct timeval ktime_to_tv(ktime_t kt)
{
	return timeval{kt.sec, (s32)(kt.nsec / NSEC_PER_USEC)};
}

static void itimer_cpu_get(struct task_struct *tsk, int which, struct itimerval *value)
{
	struct sighand_cache *sh = tsk->handlers;
	struct cpu_itimer *it = &tsk->group_signals->it[which == ITIMER_PROF ? CPUCLOCK_PROF : CPUCLOCK_VIRT];
	spin_lock_irq(&sh->siglock);
	u64 expires = it->expires, incr = it->incr, left = 0;
	if (expires) {
		struct task_cputime t;
		group_cputimer_read(tsk, &t);
		u64 now = which == ITIMER_PROF ? t.utime + t.stime : t.utime;
		// The expiry has passed but has not been handled yet. One tick is reported, as 0 would
		// look like a disarmed timer.
		left = expires > now ? expires - now : 1;
	}
	spin_unlock_irq(&sh->siglock);
	value->it_value = ticks_to_tv(left);
	value->it_interval = ticks_to_tv(incr);
}

int itimer_get(int which, struct itimerval *value)
{
	struct task_struct *tsk = current;
	switch (which) {
	case ITIMER_REAL: {
		struct signal_cache *sig = tsk->group_signals;
		// Held over both reads, so the remaining time and the interval belong to the same setting.
		spin_lock_irq(&tsk->handlers->siglock);
		value->it_value = itimer_real_remaining(sig);
		value->it_interval = ktime_to_tv(sig->it_real_incr);
		spin_unlock_irq(&tsk->handlers->siglock);
		return 0;
	}
	case ITIMER_VIRTUAL:
	case ITIMER_PROF:
		itimer_cpu_get(tsk, which, value);
		return 0;
	default:
		return -EINVAL;
	}
}

// Sends SIGALRM to the process. It does not restart the timer even when it_real_incr is set, so
// the next period is not started here.
enum hrtimer_restart itimer_real_expire(struct hrtimer *timer)
{
	struct signal_cache *sig = container_of(timer, struct signal_cache, real_timer);
	if (sig->leader_pid)
		kill_pid(sig->leader_pid, SIGALRM, 1);
	return HRTIMER_NORESTART;
}

// The cast makes a negative tv_usec huge (-1 becomes 4294967295), so one comparison checks both
// ends.
static bool timeval_ok(const struct timeval *tv) { return tv->tv_sec >= 0 && (u32)tv->tv_usec < USEC_PER_SEC; }

// How much longer the rounded ticks are than the time asked for: 1500 us becomes 2 ticks of 1 ms,
// an error of 500000 ns. A saturated value gives a negative difference, reported as 0.
static u32 timeval_error_ns(const struct timeval *tv, u32 ticks)
{
	s64 ns = (s64)tv->tv_sec * NSEC_PER_SEC + (s64)tv->tv_usec * NSEC_PER_USEC;
	s64 err = (s64)ticks * (s64)TICK_NSEC - ns;
	return err > 0 ? (u32)err : 0;
}

// Installs a CPU-time timer and returns the old one through ovalue, if given. All conversions
// happen outside siglock; only the exchange with the shared state is inside.
static void itimer_cpu_set(struct task_struct *tsk, int which, const struct itimerval *value,
			   struct itimerval *ovalue)
{
	unsigned int kind = which == ITIMER_PROF ? CPUCLOCK_PROF : CPUCLOCK_VIRT;
	struct cpu_itimer *it = &tsk->group_signals->it[kind];
	u32 nval_t = tv_to_ticks(&value->it_value);
	u32 ninc_t = tv_to_ticks(&value->it_interval);
	u64 nval = nval_t, ninc = ninc_t;
	// Taken from the plain rounded value, before the extra tick is added below.
	u32 err = timeval_error_ns(&value->it_value, nval_t);
	u32 err_incr = timeval_error_ns(&value->it_interval, ninc_t);

	spin_lock_irq(&tsk->handlers->siglock);
	u64 oval = it->expires, oinc = it->incr;
	if (oval || nval) {
		// At least one whole tick elapses before the first expiry.
		if (nval)
			nval += 1;
		// Both values go in by pointer: what the call leaves in nval is stored as the expiry, and
		// what it leaves in oval is reported as the old time.
		process_cpu_expiry_set(tsk, kind, &nval, &oval);
	}
	it->expires = nval;
	it->incr = ninc;
	it->error = err;
	it->incr_error = err_incr;
	spin_unlock_irq(&tsk->handlers->siglock);
	if (ovalue) {
		ovalue->it_value = ticks_to_tv(oval);
		ovalue->it_interval = ticks_to_tv(oinc);
	}
}

int itimer_set(int which, const struct itimerval *value, struct itimerval *ovalue)
{
	struct task_struct *tsk = current;
	// Checked before anything is touched, so a bad request leaves the running timer alone.
	if (!timeval_ok(&value->it_value) || !timeval_ok(&value->it_interval))
		return -EINVAL;
	switch (which) {
	case ITIMER_REAL: {
		struct signal_cache *sig = tsk->group_signals;
		struct hrtimer *timer = &sig->real_timer;
		for (;;) {
			spin_lock_irq(&tsk->handlers->siglock);
			// Must come before the cancel, after which the timer would read as disarmed. It is
			// repeated on each pass because the callback may have changed the state meanwhile.
			if (ovalue) {
				ovalue->it_value = itimer_real_remaining(sig);
				ovalue->it_interval = ktime_to_tv(sig->it_real_incr);
			}
			if (hrtimer_try_to_cancel(timer) >= 0)
				break;
			// The callback is running: wait for it rather than spin.
			spin_unlock_irq(&tsk->handlers->siglock);
			// Waits with siglock released, so the callback can finish its signal work; the loop
			// then starts over with fresh values.
			hrtimer_wait_callback_done(timer);
		}
		const struct timeval &v = value->it_value;
		if (v.tv_sec || v.tv_usec) {
			const struct timeval &i = value->it_interval;
			// Fits in 32 bits, as tv_usec is at most 999999 and the product 999999000.
			sig->it_real_incr = ktime_set(i.tv_sec, i.tv_usec * (s32)NSEC_PER_USEC);
			hrtimer_start(timer, ktime_set(v.tv_sec, v.tv_usec * (s32)NSEC_PER_USEC), HRTIMER_MODE_REL);
		} else {
			// A zero value disarms the timer, and the requested interval is ignored.
			sig->it_real_incr = ktime_set(0, 0);
		}
		spin_unlock_irq(&tsk->handlers->siglock);
		return 0;
	}
	case ITIMER_VIRTUAL:
	case ITIMER_PROF:
		itimer_cpu_set(tsk, which, value, ovalue);
		return 0;
	default:
		return -EINVAL;
	}
}

// One-shot, since the interval stays zero; 0 seconds cancels a pending alarm. The old time is
// rounded to the nearest second but not down to 0: 2.4 s gives 2, 2.5 s gives 3 and 0.2 s gives 1.
u32 alarm_set_seconds(u32 seconds)
{
	struct itimerval it_new = {}, it_old = {};
	// A larger value would turn negative in the signed tv_sec and be refused by timeval_ok.
	if (seconds > (u32)TIME_SEC_MAX)
		seconds = (u32)TIME_SEC_MAX;
	it_new.it_value.tv_sec = (s32)seconds;
	(void)itimer_set(ITIMER_REAL, &it_new, &it_old);
	u32 left = (u32)it_old.it_value.tv_sec;
	// A pending alarm never reports 0.
	if ((!left && it_old.it_value.tv_usec) || it_old.it_value.tv_usec >= 500000)
		left++;
	return left;
}

long sys_setitimer(int which, const struct itimerval __user *value, struct itimerval __user *ovalue)
{
	struct itimerval set = {}, old = {};
	// With a null value, set stays all zero and the call disarms the timer.
	if (value && copy_from_user(&set, value, sizeof(set)))
		return -EFAULT;
	int ret = itimer_set(which, &set, ovalue ? &old : nullptr);
	if (ret)
		return ret;
	// The new timer is already in force here, so -EFAULT does not mean that nothing changed.
	if (ovalue && copy_to_user(ovalue, &old, sizeof(old)))
		return -EFAULT;
	return 0;
}

long sys_getitimer(int which, struct itimerval __user *value)
{
	if (!value)
		return -EFAULT;
	struct itimerval get;
	int ret = itimer_get(which, &get);
	// get is filled in only on success, so it must not be copied out before this check.
	if (ret)
		return ret;
	if (copy_to_user(value, &get, sizeof(get)))
		return -EFAULT;
	return 0;
}

long sys_alarm(u32 seconds) { return (long)alarm_set_seconds(seconds); }

}
