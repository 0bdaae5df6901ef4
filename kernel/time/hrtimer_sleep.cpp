// kernel/time/hrtimer_sleep.cpp: sleeping until a high-resolution time.
// nanosleep and its restart, the sleep core the clock sleeps share, and
// the nanosecond timeout for kernel waiters. Each sleep is an on-stack
// sleeper on the monotonic or real-time clock.
#include <orvane/hrtimer.h>
#include <orvane/ktime.h>
#include <orvane/sched.h>
#include <orvane/time.h>
#include <orvane/errno.h>
#include <orvane/uaccess.h>
#include <orvane/export.h>
#include <asm/thread_info.h>

extern "C" {

// A timed sleep starts a sleeper's timer and gives up the CPU. The timer's callback clears
// sl->task, so a pointer still set afterwards means something else woke the task. The timer is
// cancelled before returning, because it lives on the stack being left. sys_nanosleep goes through
// hrtimer_nanosleep_core to hrtimer_sleep_until; when a signal cuts a relative sleep short, the
// core saves the hard expiry, and nanosleep_restart_resume sleeps on to that same time.
static inline ktime_t sleeper_soft(const struct hrtimer_sleeper *sl) { return sl->timer.softexpires; }

// Returns 1 once the timer has expired and 0 if a signal came first. The caller fills in both
// expiries beforehand, and their difference becomes the slack.
int hrtimer_sleep_until(struct hrtimer_sleeper *sl, enum hrtimer_mode mode)
{
	hrtimer_init_sleeper(sl, current);
	do {
		// Set before the timer starts, so a callback that fires before schedule() makes the task
		// runnable again and the wake-up is not lost.
		set_current_state(TASK_INTERRUPTIBLE);
		ktime_t soft = sleeper_soft(sl);
		unsigned long slack = (unsigned long)ktime_to_ns(ktime_sub(sl->timer.expires, soft));
		hrtimer_start_range_ns(&sl->timer, soft, slack, mode);
		// Already expired when started: the callback ran (or will not).
		if (!(sl->timer.state & HRTIMER_STATE_ENQUEUED))
			sl->task = nullptr;
		if (sl->task)
			schedule();
		hrtimer_cancel(&sl->timer);
		// Starting the timer turned a relative time into an absolute one; another relative round
		// would add the current time twice.
		mode = HRTIMER_MODE_ABS;
	} while (sl->task && !signal_pending(current));
	set_current_state(TASK_RUNNING);
	return sl->task == nullptr;
}

// Returns 1 when time was left and copied, 0 when none was left, which callers pass on as a
// finished sleep, or -EFAULT.
int nanosleep_copy_remaining(struct hrtimer *timer, struct timespec __user *rmtp)
{
	ktime_t rem = ktime_sub(timer->expires, timer->base->get_time());
	if (ktime_to_ns(rem) <= 0)
		return 0;
	struct timespec ts = {rem.sec, rem.nsec};
	if (copy_to_user(rmtp, &ts, sizeof(ts)))
		return -EFAULT;
	return 1;
}

// The restart record: clock index, remaining-time pointer, hard expiry.
long nanosleep_restart_resume(struct restart_record *r)
{
	struct hrtimer_sleeper sl;
	hrtimer_init(&sl.timer, (int)r->arg[0], HRTIMER_MODE_ABS);
	ktime_t expiry = ktime_set((s32)r->arg[2], (s32)r->arg[3]);
	// Both expiries are equal, so a resumed sleep has no slack.
	sl.timer.expires = sl.timer.softexpires = expiry;
	if (hrtimer_sleep_until(&sl, HRTIMER_MODE_ABS))
		return 0;
	auto *rmtp = (struct timespec __user *)r->arg[1];
	if (rmtp) {
		int ret = nanosleep_copy_remaining(&sl.timer, rmtp);
		if (ret <= 0)
			return ret;
	}
	// The record still holds the same end time, so repeated signals do not lengthen the sleep.
	return -ERESTART_RESTARTBLOCK;
}

long hrtimer_nanosleep_core(const struct timespec *rqtp, struct timespec __user *rmtp, enum hrtimer_mode mode,
			    int clock)
{
	unsigned long slack = rt_prio(current->prio) ? 0 : current->inherited.timer_slack_ns;
	struct hrtimer_sleeper sl;
	hrtimer_init(&sl.timer, clock, mode);
	ktime_t req = ktime_set(rqtp->tv_sec, rqtp->tv_nsec);
	sl.timer.softexpires = req;
	sl.timer.expires = ktime_add_safe(req, ns_to_ktime((s64)slack));
	if (hrtimer_sleep_until(&sl, mode))
		return 0;
	// An absolute sleep can be repeated with its original arguments, so it needs no restart
	// record.
	if (mode == HRTIMER_MODE_ABS)
		return -ERESTARTNOHAND;
	if (rmtp) {
		int ret = nanosleep_copy_remaining(&sl.timer, rmtp);
		if (ret <= 0)
			return ret;
	}
	struct restart_record *r = &task_stack_info_of(current)->restart;
	r->fn = nanosleep_restart_resume;
	r->arg[0] = (unsigned long)sl.timer.base->index;
	r->arg[1] = (unsigned long)rmtp;
	r->arg[2] = (unsigned long)sl.timer.expires.sec;
	r->arg[3] = (unsigned long)sl.timer.expires.nsec;
	return -ERESTART_RESTARTBLOCK;
}

long sys_nanosleep(const struct timespec __user *rqtp, struct timespec __user *rmtp)
{
	struct timespec tu;
	if (copy_from_user(&tu, rqtp, sizeof(tu)))
		return -EFAULT;
	if (!timespec_valid(&tu))
		return -EINVAL;
	return hrtimer_nanosleep_core(&tu, rmtp, HRTIMER_MODE_REL, CLOCK_MONOTONIC);
}

// Returns 0 on expiry and -EINTR after another wake-up. A null expires sleeps without a timeout, a
// zero one returns at once. It sleeps only once and leaves setting the sleeping task state to the
// caller.
int schedule_hrtimeout_range(ktime_t *expires, unsigned long delta, int mode)
{
	if (!expires) {
		schedule();
		set_current_state(TASK_RUNNING);
		return -EINTR;
	}
	if (!expires->sec && !expires->nsec) {
		set_current_state(TASK_RUNNING);
		return 0;
	}
	struct hrtimer_sleeper sl;
	hrtimer_init(&sl.timer, CLOCK_MONOTONIC, (enum hrtimer_mode)mode);
	hrtimer_init_sleeper(&sl, current);
	hrtimer_start_range_ns(&sl.timer, *expires, delta, (enum hrtimer_mode)mode);
	if (!(sl.timer.state & HRTIMER_STATE_ENQUEUED))
		sl.task = nullptr;
	if (sl.task)
		schedule();
	hrtimer_cancel(&sl.timer);
	set_current_state(TASK_RUNNING);
	return sl.task ? -EINTR : 0;
}
EXPORT_SYMBOL(schedule_hrtimeout_range);

int schedule_hrtimeout(ktime_t *expires, int mode) { return schedule_hrtimeout_range(expires, 0, mode); }
EXPORT_SYMBOL(schedule_hrtimeout);

}
