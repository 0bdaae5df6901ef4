// Host stand-in for mutexes and grace periods: one task, so a mutex only
// has to notice being taken twice or released while free.
#include <cstdio>
#include <cstdlib>
#include "kheaders_prep.h"
#include <orvane/mutex.h>

int fake_grace_periods;

extern "C" {

__attribute__((weak)) void __mutex_init(struct mutex *lock, const char *, struct lock_class_key *)
{
	atomic_set(&lock->lock_count, 1);
	spin_lock_init(&lock->wait_lock);
	INIT_LIST_HEAD(&lock->waiters);
	lock->holder = nullptr;
	lock->self_check = lock;
}

__attribute__((weak)) void mutex_lock(struct mutex *lock)
{
	if (lock->self_check != lock || atomic_dec_return(&lock->lock_count) != 0) {
		std::fprintf(stderr, "fake mutex_lock: uninitialised or already held\n");
		std::abort();
	}
}

__attribute__((weak)) int mutex_trylock(struct mutex *lock)
{
	if (lock->self_check != lock) {
		std::fprintf(stderr, "fake mutex_trylock: uninitialised\n");
		std::abort();
	}
	return atomic_cmpxchg(&lock->lock_count, 1, 0) == 1;
}

__attribute__((weak)) void mutex_unlock(struct mutex *lock)
{
	if (atomic_inc_return(&lock->lock_count) != 1) {
		std::fprintf(stderr, "fake mutex_unlock: not held\n");
		std::abort();
	}
}

__attribute__((weak)) void synchronize_sched(void) { fake_grace_periods++; }

}
