// include/orvane/mutex.h: sleeping locks. Declarations only, until the
// mutex code is built.
#pragma once
#include <orvane/types.h>
#include <orvane/atomic.h>
#include <orvane/list.h>
#include <orvane/spinlock.h>

extern "C" {
struct thread_info;
struct lock_class_key;

struct mutex {
	atomic_t lock_count; // 1 free, 0 held, -1 held with waiters possible
	spinlock_t wait_lock;
	struct list_head waiters;
	struct thread_info *holder;
	void *self_check;
};

void __mutex_init(struct mutex *lock, const char *name, struct lock_class_key *key);
void mutex_lock(struct mutex *lock);
// 1 when taken, 0 when the mutex is held.
int mutex_trylock(struct mutex *lock);
void mutex_unlock(struct mutex *lock);
}

#define mutex_init(m, name) __mutex_init((m), (name), nullptr)
