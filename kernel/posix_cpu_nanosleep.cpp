// kernel/posix_cpu_nanosleep.cpp: sleeping until a CPU clock reaches a
// time, on a private timer without a signal entry that wakes the sleeper.
#include "posix_cpu_internal.h"
#include <orvane/spinlock.h>
#include <orvane/errno.h>
#include <orvane/uaccess.h>
#include <orvane/string.h>
#include <asm/thread_info.h>

extern "C" {

// Sleeps on a private timer until it fires; *rq becomes the absolute
// expiry and *left what remains when a signal ends the sleep.
static int cpu_nanosleep_wait(s32 clock, int flags, struct timespec *rq, struct timespec *left)
{
	struct posix_timer timer;
	memset(&timer, 0, sizeof(timer));
	spin_lock_init(&timer.it_lock);
	timer.it_clock = clock;
	timer.sleeper = current;
	int err = cpu_timer_create(&timer);
	if (err)
		return err;
	struct itimerspec it = {{0, 0}, *rq}, old;
	spin_lock_irq(&timer.it_lock);
	err = cpu_timer_set(&timer, flags, &it, nullptr);
	if (err) {
		spin_unlock_irq(&timer.it_lock);
		cpu_timer_del(&timer);
		return err;
	}
	while (!signal_pending(current)) {
		if (!timer.it.cpu.expires)
			break;
		set_current_state(TASK_INTERRUPTIBLE);
		spin_unlock_irq(&timer.it_lock);
		schedule();
		spin_lock_irq(&timer.it_lock);
	}
	set_current_state(TASK_RUNNING);
	if (!timer.it.cpu.expires) {
		spin_unlock_irq(&timer.it_lock);
		cpu_timer_del(&timer);
		return 0;
	}
	*rq = cpu_sample_to_timespec(cpuclock_kind(clock), timer.it.cpu.expires);
	struct itimerspec zero = {};
	while (cpu_timer_set(&timer, TIMER_ABSTIME, &zero, &old) == 1) {
		spin_unlock_irq(&timer.it_lock);
		spin_lock_irq(&timer.it_lock);
	}
	spin_unlock_irq(&timer.it_lock);
	cpu_timer_del(&timer);
	*left = old.it_value;
	if (!left->tv_sec && !left->tv_nsec)
		return 0;
	return -ERESTART_RESTARTBLOCK;
}

// A restart sleeps to the absolute expiry but reports like the relative
// sleep it continues.
static long cpu_nanosleep_finish(s32 clock, int flags, struct timespec *rq, struct timespec __user *rmtp,
				 bool restart)
{
	struct timespec left;
	int err = cpu_nanosleep_wait(clock, restart ? TIMER_ABSTIME : flags, rq, &left);
	if (err != -ERESTART_RESTARTBLOCK)
		return err;
	if (!restart && (flags & TIMER_ABSTIME))
		return -ERESTARTNOHAND;
	if (rmtp && copy_to_user(rmtp, &left, sizeof(left)))
		return -EFAULT;
	struct restart_record *r = &task_stack_info_of(current)->restart;
	r->fn = clock_nanosleep_restart_dispatch;
	r->arg[0] = (unsigned long)clock;
	r->arg[1] = (unsigned long)rmtp;
	r->arg[2] = (unsigned long)rq->tv_sec;
	r->arg[3] = (unsigned long)rq->tv_nsec;
	return err;
}

int cpu_clock_nanosleep(s32 clock, int flags, struct timespec *rq, struct timespec __user *rmtp)
{
	// Sleeping on one's own thread clock would never end.
	if (cpuclock_thread(clock)) {
		s32 pid = cpuclock_pid(clock);
		if (!pid || pid == current->thread_id)
			return -EINVAL;
	}
	return (int)cpu_nanosleep_finish(clock, flags, rq, rmtp, false);
}

long cpu_clock_nanosleep_restart(struct restart_record *r)
{
	struct timespec t = {(s32)r->arg[2], (s32)r->arg[3]};
	return cpu_nanosleep_finish((s32)r->arg[0], TIMER_ABSTIME, &t, (struct timespec __user *)r->arg[1], true);
}

}
