// include/orvane/semaphore.h: counting semaphores. No owner is recorded;
// up() hands its unit straight to the longest waiter.
#pragma once
#include <orvane/types.h>
#include <orvane/list.h>
#include <orvane/spinlock.h>

extern "C" {
struct task_struct;

struct counting_semaphore {
	spinlock_t guard; // always taken with interrupts saved and disabled
	u32 units;
	struct list_head waiters;
};

// On the waiting task's stack while it waits.
struct semaphore_wait_record {
	struct list_head link;
	struct task_struct *task;
	int granted; // set by up() when the unit is handed over
};

void down(struct counting_semaphore *sem);
// 0, or -EINTR when a signal is pending.
[[nodiscard]] int down_interruptible(struct counting_semaphore *sem);
// 0, or -EINTR when SIGKILL is pending.
[[nodiscard]] int down_killable(struct counting_semaphore *sem);
// 0, or -ETIME when the ticks ran out first; the wait is uninterruptible.
[[nodiscard]] int down_timeout(struct counting_semaphore *sem, long jiffies);
// 0 when a unit was taken, 1 when none was available.
[[nodiscard]] int down_trylock(struct counting_semaphore *sem);
void up(struct counting_semaphore *sem);
}

#define __COUNTING_SEMAPHORE_INITIALIZER(name, n) \
	{ __SPIN_LOCK_UNLOCKED((name).guard), (n), LIST_HEAD_INIT((name).waiters) }
#define DEFINE_SEMAPHORE(name, n) struct counting_semaphore name = __COUNTING_SEMAPHORE_INITIALIZER(name, n)

static inline void sema_init(struct counting_semaphore *sem, u32 units)
{
	spin_lock_init(&sem->guard);
	sem->units = units;
	INIT_LIST_HEAD(&sem->waiters);
}
