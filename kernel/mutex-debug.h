// kernel/mutex-debug.h: the checks every mutex operation makes. They report
// through the lock-debugging switch, at most once per run, and never change
// what the operation does.
#pragma once
#include <orvane/mutex.h>
#include <orvane/bug.h>
#include <orvane/irqflags.h>
#include <orvane/sched.h>
#include <orvane/printk.h>

// A warning trap when cond holds, unless an oops is being reported or an
// earlier report switched debugging off.
static inline void mutex_debug_warn(bool cond)
{
	if (oops_in_progress || !cond)
		return;
	if (lock_debugging_disable() && !lock_debugging_silent)
		WARN_ON(true);
}

// The wait lock is taken without the spinlock checks: interrupts off and
// the lock word marked, nothing else.
static inline unsigned long mutex_wait_lock_take(struct mutex *lock)
{
	unsigned long flags;
	local_irq_save(flags);
	lock->wait_lock.rlock.lock_word = 0;
	barrier();
	mutex_debug_warn(lock->self_check != lock);
	return flags;
}

static inline void mutex_wait_lock_release(struct mutex *lock, unsigned long flags)
{
	barrier();
	lock->wait_lock.rlock.lock_word = 1;
	local_irq_restore(flags);
}

void mutex_wait_record_prepare(struct mutex_wait_record *w);
void mutex_wait_record_remove(struct mutex *lock, struct mutex_wait_record *w);
void mutex_wait_record_finish(struct mutex_wait_record *w);
// The operations in full, for a mutex in any state: what the entry points
// (kernel/fastpath/mutex.cpp) do when their preconditions fail, and the
// reference they are tested against.
extern "C" {
void mutex_lock_slowpath(struct mutex *lock) ACQUIRE(lock);
[[nodiscard]] int mutex_lock_interruptible_slowpath(struct mutex *lock) TRY_ACQUIRE(0, lock);
[[nodiscard]] int mutex_lock_killable_slowpath(struct mutex *lock) TRY_ACQUIRE(0, lock);
void mutex_unlock_slowpath(struct mutex *lock) RELEASE(lock);
}
// Checks before an unlock; clears the holder while debugging is on.
// Inline: every unlock makes them.
static inline void mutex_debug_unlock(struct mutex *lock)
{
	if (!lock_debugging_enabled)
		return;
	mutex_debug_warn(lock->self_check != lock);
	mutex_debug_warn(lock->holder != (struct thread_info *)current->kernel_stack);
	mutex_debug_warn(!lock->waiters.next && !lock->waiters.prev);
	lock->holder = nullptr;
}
