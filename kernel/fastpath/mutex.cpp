// The mutex entry points, tuned: a free, sound mutex is taken, and a sound
// one its caller holds with nobody waiting is released, by the count and
// holder stores alone, without the wait lock and without a frame. Anything
// else (a held mutex, waiters, a bad self-check, an interrupt context,
// lock debugging switched off) branches to the full operation in
// kernel/mutex.cpp, which makes the checks one by one and reports; that
// code is the reference this path is tested against (tests/fastpath).
// With one processor and no kernel preemption only an interrupt handler
// could run in between, and a handler never takes a mutex (the full path's
// in-interrupt check says so when one does).
#include <orvane/mutex.h>
#include <orvane/sched.h>
#include <orvane/hardirq.h>
#include <orvane/export.h>
#include <asm/tail_branch.h>
#include "../mutex-debug.h"
#include "fastpath.h"

static __always_inline struct thread_info *current_ti(void) { return (struct thread_info *)current->kernel_stack; }

// Every precondition folded into one compare.
static __always_inline bool mutex_free_for_caller(const struct mutex *lock)
{
	unsigned long bad = ((unsigned long)lock->self_check ^ (unsigned long)lock) |
			    (unsigned long)(atomic_read(&lock->lock_count) ^ 1) |
			    ((unsigned long)lock->waiters.next ^ (unsigned long)&lock->waiters) |
			    (preempt_count() & IN_INTERRUPT_MASK);
	return bad == 0;
}

static __always_inline bool mutex_sound_unlock(const struct mutex *lock)
{
	unsigned long bad = ((unsigned long)lock->self_check ^ (unsigned long)lock) |
			    ((unsigned long)lock->holder ^ (unsigned long)current_ti()) |
			    ((unsigned long)lock->waiters.next ^ (unsigned long)&lock->waiters) |
			    (unsigned long)(lock_debugging_enabled ^ 1);
	return bad == 0;
}

extern "C" bool mutex_lock_fast_applies(const struct mutex *lock) { return mutex_free_for_caller(lock); }
extern "C" bool mutex_unlock_fast_applies(const struct mutex *lock) { return mutex_sound_unlock(lock); }

// Takes a free, sound mutex for the caller; false leaves it untouched.
static __always_inline bool mutex_take_fast(struct mutex *lock)
{
	if (!mutex_free_for_caller(lock))
		return false;
	atomic_set(&lock->lock_count, 0);
	lock->holder = current_ti();
	return true;
}

// Frameless leaves: the fast path makes no call, the rest is a branch.
// Opt-out: the mutex is taken by its count, which the analysis does not model.
extern "C" noinline void mutex_lock(struct mutex *lock) NO_THREAD_SAFETY_ANALYSIS
{
	if (likely(mutex_take_fast(lock)))
		return;
	tail_branch1(mutex_lock_slowpath, lock);
}
EXPORT_SYMBOL(mutex_lock);

// Opt-out: the mutex is taken by its count, which the analysis does not model.
extern "C" noinline int mutex_lock_interruptible(struct mutex *lock) NO_THREAD_SAFETY_ANALYSIS
{
	if (likely(mutex_take_fast(lock)))
		return 0;
	tail_branch1(mutex_lock_interruptible_slowpath, lock);
}
EXPORT_SYMBOL(mutex_lock_interruptible);

// Opt-out: the mutex is taken by its count, which the analysis does not model.
extern "C" noinline int mutex_lock_killable(struct mutex *lock) NO_THREAD_SAFETY_ANALYSIS
{
	if (likely(mutex_take_fast(lock)))
		return 0;
	tail_branch1(mutex_lock_killable_slowpath, lock);
}
EXPORT_SYMBOL(mutex_lock_killable);

// The two stores the full release makes when nobody waits.
// Opt-out: the mutex is released by its count, which the analysis does not model.
extern "C" noinline void mutex_unlock(struct mutex *lock) NO_THREAD_SAFETY_ANALYSIS
{
	if (likely(mutex_sound_unlock(lock))) {
		lock->holder = nullptr;
		atomic_set(&lock->lock_count, 1);
		return;
	}
	tail_branch1(mutex_unlock_slowpath, lock);
}
EXPORT_SYMBOL(mutex_unlock);
