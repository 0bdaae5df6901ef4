// include/orvane/rtmutex.h: sleeping locks whose waiters lend their
// priority to the owner, along the chain of owners that wait themselves.
#pragma once
#include <orvane/types.h>
#include <orvane/spinlock.h>
#include <orvane/plist.h>

extern "C" {
struct task_struct;
struct hrtimer_sleeper;

// owner_word: the owner task, bit 0 pending owner (woken, not yet taken),
// bit 1 has waiters (the fast paths must fail). All zero is a free lock,
// and a zero-filled lock is valid.
struct rt_mutex {
	spinlock_t wait_lock;
	struct prio_list_head waiters; // highest priority first, FIFO among equals
	unsigned long owner_word;
};

#define RT_MUTEX_PENDING_OWNER 1UL
#define RT_MUTEX_HAS_WAITERS 2UL
#define RT_MUTEX_OWNER_MASK (~3UL)

// One blocked task: on its kernel stack, or in the futex layer's record for
// a lock queued on another task's behalf.
struct pi_waiter {
	struct prio_list_node lock_node;  // in the lock's waiters
	struct prio_list_node owner_node; // in the owner's pi_waiters while top of its lock
	struct task_struct *task;         // null once woken as pending owner or removed
	struct rt_mutex *lock;
};

extern int max_lock_depth;

void __rt_mutex_init(struct rt_mutex *lock, const char *name);
void rt_mutex_destroy(struct rt_mutex *lock);
void rt_mutex_lock(struct rt_mutex *lock);
int rt_mutex_lock_interruptible(struct rt_mutex *lock, int detect_deadlock);
// 0, -EDEADLK, or -EINTR once SIGKILL is pending.
int rt_mutex_lock_killable(struct rt_mutex *lock, int detect_deadlock);
int rt_mutex_timed_lock(struct rt_mutex *lock, struct hrtimer_sleeper *timeout, int detect_deadlock);
int rt_mutex_trylock(struct rt_mutex *lock);
void rt_mutex_unlock(struct rt_mutex *lock);

// For the futex layer and the scheduler.
void rt_mutex_proxy_init_locked(struct rt_mutex *lock, struct task_struct *owner);
int rt_mutex_proxy_lock_start(struct rt_mutex *lock, struct pi_waiter *waiter, struct task_struct *task,
			      int detect_deadlock);
int rt_mutex_proxy_lock_finish(struct rt_mutex *lock, struct hrtimer_sleeper *timeout, struct pi_waiter *waiter,
			       int detect_deadlock);
// Clears the owner, keeping the has-waiters bit while waiters remain.
void rt_mutex_proxy_release(struct rt_mutex *lock);
// The task of the lock's top waiter, or null.
struct task_struct *rt_mutex_top_waiter_task(struct rt_mutex *lock);
void rt_mutex_reprioritise_blocked(struct task_struct *task);
void task_pi_prio_refresh(struct task_struct *task);
void task_pi_prio_refresh_held(struct task_struct *task);
// The normal priority, or the top pi waiter's when that is more urgent.
int rt_mutex_effective_prio(struct task_struct *task);
}

static inline struct task_struct *rt_mutex_owner(const struct rt_mutex *lock)
{
	return (struct task_struct *)(lock->owner_word & RT_MUTEX_OWNER_MASK);
}
static inline bool rt_mutex_is_locked(const struct rt_mutex *lock) { return rt_mutex_owner(lock) != nullptr; }
