// Mutexes. One processor: no spinning on a running owner. Every operation
// here takes the wait lock and makes its checks one by one; the entry
// points take a free mutex and release a sound one without it
// (kernel/fastpath/mutex.cpp) and come here for the rest. An unlock does not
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

// Sets the holder on success.
static __always_inline int mutex_lock_wait(struct mutex *lock, long state)
{
	mutex_debug_warn(in_interrupt());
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

// The operations in full, every check one by one, for any state of the
// mutex: the reference the fast entries (kernel/fastpath/mutex.cpp) fall
// back to, and are tested against.
// Opt-out: takes the caller's mutex for it, which mutex_lock's ACQUIRE states.
extern "C" void mutex_lock_slowpath(struct mutex *lock) NO_THREAD_SAFETY_ANALYSIS
{
	mutex_lock_wait(lock, TASK_UNINTERRUPTIBLE);
}
// Opt-out: takes the mutex only on 0, which the entry point's TRY_ACQUIRE states.
extern "C" int mutex_lock_interruptible_slowpath(struct mutex *lock) NO_THREAD_SAFETY_ANALYSIS
{
	return mutex_lock_wait(lock, TASK_INTERRUPTIBLE);
}
// Opt-out: takes the mutex only on 0, which the entry point's TRY_ACQUIRE states.
extern "C" int mutex_lock_killable_slowpath(struct mutex *lock) NO_THREAD_SAFETY_ANALYSIS
{
	return mutex_lock_wait(lock, TASK_KILLABLE);
}

// Opt-out: the mutex is taken by its count, which the analysis does not model.
extern "C" int mutex_trylock(struct mutex *lock) NO_THREAD_SAFETY_ANALYSIS
{
	unsigned long flags = mutex_wait_lock_take(lock);
	int prev = atomic_xchg(&lock->lock_count, -1);
	if (prev == 1)
		lock->holder = current_ti();
	if (list_empty(&lock->waiters))
		atomic_set(&lock->lock_count, 0);
	mutex_wait_lock_release(lock, flags);
	return prev == 1;
}
EXPORT_SYMBOL(mutex_trylock);

// Opt-out: releases the caller's mutex for it, which mutex_unlock's RELEASE states.
extern "C" void mutex_unlock_slowpath(struct mutex *lock) NO_THREAD_SAFETY_ANALYSIS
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

// Opt-out: the mutex is released by its count, which the analysis does not model.
extern "C" int mutex_unlock_nowake(struct mutex *lock) NO_THREAD_SAFETY_ANALYSIS
{
	unsigned long flags = mutex_wait_lock_take(lock);
	mutex_debug_unlock(lock);
	lock->holder = nullptr;
	atomic_set(&lock->lock_count, 1);
	int waiters = !list_empty(&lock->waiters);
	mutex_wait_lock_release(lock, flags);
	return waiters;
}

extern "C" void mutex_wake_waiter(struct mutex *lock)
{
	unsigned long flags = mutex_wait_lock_take(lock);
	if (!list_empty(&lock->waiters))
		wake_up_process(list_first_entry(&lock->waiters, struct mutex_wait_record, link)->task);
	mutex_wait_lock_release(lock, flags);
}

extern "C" void mutex_destroy(struct mutex *lock)
{
	mutex_debug_warn(atomic_read(&lock->lock_count) != 1);
	lock->self_check = nullptr;
}
EXPORT_SYMBOL(mutex_destroy);

// Opt-out: holds the mutex on return 1 only, a branch the analysis cannot follow.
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
