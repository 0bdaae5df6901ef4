// fs/fd_wait.h: the sleep of the event-file reads and writes, whose state
// is guarded by the lock they sleep under.
#pragma once
#include <orvane/wait.h>
#include <orvane/sched.h>
#include <orvane/spinlock.h>
#include <orvane/errno.h>

// Called with lock held and interrupts off: joins q and sleeps until
// ready() holds (0) or a signal is waiting (-ERESTARTSYS). The lock is
// dropped only while asleep, so a waker that changes the state under it
// cannot slip between the test and the sleep.
template <typename Ready>
int fd_wait_locked(struct waitqueue_head *q, spinlock_t *lock, Ready ready) REQUIRES(lock)
{
	struct task_struct *me = get_current();
	DECLARE_WAITQUEUE(wait, me);
	int ret = 0;
	list_add(&wait.link, &q->waiter_list);
	for (;;) {
		set_current_state(TASK_INTERRUPTIBLE);
		if (ready())
			break;
		if (signal_pending(me)) {
			ret = -ERESTARTSYS;
			break;
		}
		spin_unlock_irq(lock);
		schedule();
		spin_lock_irq(lock);
	}
	list_del(&wait.link);
	set_current_state(TASK_RUNNING);
	return ret;
}

// The same, unless ready() holds already or the caller may not wait
// (-EAGAIN).
template <typename Ready>
int fd_wait_unless_ready(struct waitqueue_head *q, spinlock_t *lock, bool nonblock, Ready ready) REQUIRES(lock)
{
	if (ready())
		return 0;
	if (nonblock)
		return -EAGAIN;
	return fd_wait_locked(q, lock, ready);
}
