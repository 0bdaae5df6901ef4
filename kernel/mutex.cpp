// Mutexes. One processor: no lock-free fast path and no spinning on a
// running owner, every operation takes the wait lock. An unlock does not
// hand the mutex over; it wakes the first waiter, which competes again
// through the count exchange (so a newcomer may win, and the waiter keeps
// its place at the head).
#include <orvane/mutex.h>
#include <orvane/sched.h>
#include <orvane/hardirq.h>
#include <orvane/errno.h>
#include <orvane/export.h>
#include "mutex-debug.h"

static inline struct thread_info *current_ti(void) { return (struct thread_info *)current->kernel_stack; }

extern "C" void __mutex_init(struct mutex *lock, const char *, struct lock_class_key *)
{
	mutex_init_state(lock);
}
EXPORT_SYMBOL(__mutex_init);

// Free and no one queued: taken at once, with the state the queued path
// would leave. A wait record only matters to a task that waits, so this
// case stays inline in the entry points and the slow path's frame is built
// only for a mutex that is held.
static inline bool mutex_take_free(struct mutex *lock)
{
	mutex_debug_warn(in_interrupt());
	unsigned long flags = mutex_wait_lock_take(lock);
	bool free = atomic_read(&lock->lock_count) == 1 && list_empty(&lock->waiters);
	if (free) {
		atomic_set(&lock->lock_count, 0);
		lock->holder = current_ti();
	}
	mutex_wait_lock_release(lock, flags);
	return free;
}

static noinline int mutex_lock_slowpath(struct mutex *lock, long state)
{
	unsigned long flags = mutex_wait_lock_take(lock);
	if (atomic_read(&lock->lock_count) == 1 && list_empty(&lock->waiters)) {
		atomic_set(&lock->lock_count, 0);
		lock->holder = current_ti();
		mutex_wait_lock_release(lock, flags);
		return 0;
	}

	struct mutex_wait_record w;
	mutex_wait_record_prepare(&w);
	list_add_tail(&w.link, &lock->waiters);
	w.task = current;

	if (atomic_xchg(&lock->lock_count, -1) != 1) {
		for (;;) {
			if (atomic_xchg(&lock->lock_count, -1) == 1)
				break;
			if (sched_signal_abandons_sleep(current, state)) {
				mutex_wait_record_remove(lock, &w);
				mutex_wait_lock_release(lock, flags);
				mutex_wait_record_finish(&w);
				return -EINTR;
			}
			set_task_state(current, state);
			mutex_wait_lock_release(lock, flags);
			local_irq_disable();
			sched_run_pass();
			local_irq_enable();
			flags = mutex_wait_lock_take(lock);
		}
	}

	mutex_wait_record_remove(lock, &w);
	lock->holder = current_ti();
	if (list_empty(&lock->waiters))
		atomic_set(&lock->lock_count, 0);
	mutex_wait_lock_release(lock, flags);
	mutex_wait_record_finish(&w);
	return 0;
}

extern "C" void mutex_lock(struct mutex *lock) NO_THREAD_SAFETY_ANALYSIS
{
	if (!mutex_take_free(lock))
		mutex_lock_slowpath(lock, TASK_UNINTERRUPTIBLE);
	lock->holder = current_ti();
}
EXPORT_SYMBOL(mutex_lock);

extern "C" int mutex_lock_interruptible(struct mutex *lock) NO_THREAD_SAFETY_ANALYSIS
{
	if (mutex_take_free(lock))
		return 0;
	int ret = mutex_lock_slowpath(lock, TASK_INTERRUPTIBLE);
	if (!ret)
		lock->holder = current_ti();
	return ret;
}
EXPORT_SYMBOL(mutex_lock_interruptible);

extern "C" int mutex_lock_killable(struct mutex *lock) NO_THREAD_SAFETY_ANALYSIS
{
	if (mutex_take_free(lock))
		return 0;
	int ret = mutex_lock_slowpath(lock, TASK_KILLABLE);
	if (!ret)
		lock->holder = current_ti();
	return ret;
}
EXPORT_SYMBOL(mutex_lock_killable);

extern "C" int mutex_trylock(struct mutex *lock) NO_THREAD_SAFETY_ANALYSIS
{
	unsigned long flags = mutex_wait_lock_take(lock);
	int prev = atomic_xchg(&lock->lock_count, -1);
	if (prev == 1)
		lock->holder = current_ti();
	if (list_empty(&lock->waiters))
		atomic_set(&lock->lock_count, 0);
	mutex_wait_lock_release(lock, flags);
	if (prev != 1)
		return 0;
	lock->holder = current_ti();
	return 1;
}
EXPORT_SYMBOL(mutex_trylock);

extern "C" void mutex_unlock(struct mutex *lock) NO_THREAD_SAFETY_ANALYSIS
{
	unsigned long flags = mutex_wait_lock_take(lock);
	mutex_debug_unlock(lock);
	atomic_set(&lock->lock_count, 1);
	if (!list_empty(&lock->waiters)) {
		struct mutex_wait_record *w = list_first_entry(&lock->waiters, struct mutex_wait_record, link);
		mutex_debug_warn(list_empty(&lock->waiters) || w->magic != w || list_empty(&w->link));
		wake_up_process(w->task);
	}
	mutex_wait_lock_release(lock, flags);
}
EXPORT_SYMBOL(mutex_unlock);

extern "C" void mutex_destroy(struct mutex *lock)
{
	mutex_debug_warn(atomic_read(&lock->lock_count) != 1);
	lock->self_check = nullptr;
}
EXPORT_SYMBOL(mutex_destroy);

extern "C" int atomic_dec_and_mutex_lock(atomic_t *cnt, struct mutex *lock) NO_THREAD_SAFETY_ANALYSIS
{
	if (atomic_add_unless(cnt, -1, 1))
		return 0;
	mutex_lock(lock);
	if (!atomic_dec_and_test(cnt)) {
		mutex_unlock(lock);
		return 0;
	}
	return 1;
}
EXPORT_SYMBOL(atomic_dec_and_mutex_lock);
