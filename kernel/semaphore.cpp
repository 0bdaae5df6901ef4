// Counting semaphores. A unit given back while tasks wait never shows in
// the count: up() takes the first waiter off the list, marks it granted and
// wakes it, so a later down() cannot overtake it.
#include <orvane/semaphore.h>
#include <orvane/sched.h>
#include <orvane/timer.h>
#include <orvane/errno.h>
#include <orvane/export.h>

// Called and returns with the guard held and interrupts disabled.
static int semaphore_wait(struct counting_semaphore *sem, long state, long timeout) REQUIRES(sem->guard)
{
	// The record lives in this stack frame, so it has to be off the list before the function
	// returns. up() unlinks it when it grants the unit, and the two failure exits share the
	// unlinking below the loop.
	struct semaphore_wait_record w;
	w.task = current;
	w.granted = 0;
	list_add_tail(&w.link, &sem->waiters);

	int ret;
	for (;;) {
		if (sched_signal_abandons_sleep(current, state)) {
			ret = -EINTR;
			break;
		}
		// A timeout of zero or less fails here without sleeping.
		if (timeout <= 0) {
			ret = -ETIME;
			break;
		}
		// The state is set before the guard is dropped, so an up() that runs between the unlock
		// and the sleep still finds a task to wake.
		set_task_state(current, state);
		spin_unlock_irq(&sem->guard);
		timeout = schedule_timeout(timeout);
		spin_lock_irq(&sem->guard);
		// Tested before the loop looks at signals and the timeout again: a unit granted just as
		// either of them struck is kept, not lost.
		if (w.granted)
			return 0;
	}
	__list_del_entry(&w.link);
	return ret;
}

static int semaphore_down(struct counting_semaphore *sem, long state, long timeout)
{
	unsigned long flags;
	spin_lock_irqsave(&sem->guard, flags);
	int ret = 0;
	if (sem->units > 0)
		sem->units--;
	else
		ret = semaphore_wait(sem, state, timeout);
	spin_unlock_irqrestore(&sem->guard, flags);
	return ret;
}

extern "C" void down(struct counting_semaphore *sem)
{
	semaphore_down(sem, TASK_UNINTERRUPTIBLE, MAX_SCHEDULE_TIMEOUT);
}
EXPORT_SYMBOL(down);

extern "C" int down_interruptible(struct counting_semaphore *sem)
{
	return semaphore_down(sem, TASK_INTERRUPTIBLE, MAX_SCHEDULE_TIMEOUT);
}
EXPORT_SYMBOL(down_interruptible);

extern "C" int down_killable(struct counting_semaphore *sem)
{
	return semaphore_down(sem, TASK_KILLABLE, MAX_SCHEDULE_TIMEOUT);
}
EXPORT_SYMBOL(down_killable);

extern "C" int down_timeout(struct counting_semaphore *sem, long jiffies)
{
	return semaphore_down(sem, TASK_UNINTERRUPTIBLE, jiffies);
}
EXPORT_SYMBOL(down_timeout);

extern "C" int down_trylock(struct counting_semaphore *sem)
{
	unsigned long flags;
	spin_lock_irqsave(&sem->guard, flags);
	// With 3 units left is 2, which is stored, and the answer is 0. With none left is -1, the
	// count stays and the answer is 1, so nonzero means the unit was not taken.
	s64 left = (s64)sem->units - 1;
	if (left >= 0)
		sem->units = (u32)left;
	spin_unlock_irqrestore(&sem->guard, flags);
	return left < 0;
}
EXPORT_SYMBOL(down_trylock);

extern "C" void up(struct counting_semaphore *sem)
{
	unsigned long flags;
	spin_lock_irqsave(&sem->guard, flags);
	if (list_empty(&sem->waiters)) {
		sem->units++;
	} else {
		struct semaphore_wait_record *w = list_first_entry(&sem->waiters, struct semaphore_wait_record, link);
		list_del(&w->link);
		w->granted = 1;
		wake_up_process(w->task);
	}
	spin_unlock_irqrestore(&sem->guard, flags);
}
EXPORT_SYMBOL(up);
