// include/orvane/mutex.h: the sleeping lock with one owner. Waiters queue
// in arrival order; the checks cost one compare on the free and sound
// path, and the checked slow path runs for everything else.
#pragma once
#include <orvane/types.h>
#include <orvane/atomic.h>
#include <orvane/list.h>
#include <orvane/spinlock.h>

extern "C" {
struct thread_info;
struct task_struct;
struct lock_class_key;

struct CAPABILITY("mutex") mutex {
	atomic_t lock_count; // 1 free, 0 held, -1 held with waiters possible
	spinlock_t wait_lock;
	struct list_head waiters;
	struct thread_info *holder; // base of the holder's kernel stack
	void *self_check;           // the mutex itself while valid
};

// On the waiting task's stack while it is queued.
struct mutex_wait_record {
	struct list_head link;
	struct task_struct *task;
	void *magic; // the record's own address
};
static_assert(sizeof(struct mutex_wait_record) == 4 * sizeof(void *));

void __mutex_init(struct mutex *lock, const char *name, struct lock_class_key *key);
void mutex_lock(struct mutex *lock) ACQUIRE(lock);
// 0, or -EINTR when a signal is pending.
[[nodiscard]] int mutex_lock_interruptible(struct mutex *lock) TRY_ACQUIRE(0, lock);
// 0, or -EINTR when SIGKILL is pending.
[[nodiscard]] int mutex_lock_killable(struct mutex *lock) TRY_ACQUIRE(0, lock);
// 1 when taken, 0 when the mutex is held; never sleeps.
[[nodiscard]] int mutex_trylock(struct mutex *lock) TRY_ACQUIRE(1, lock);
void mutex_unlock(struct mutex *lock) RELEASE(lock);
// Releases without waking the first waiter (a wake-up needs the run-queue
// lock, which the caller may hold); 1 when a waiter is left for
// mutex_wake_waiter, called later from a context that may wake.
int mutex_unlock_nowake(struct mutex *lock) RELEASE(lock);
void mutex_wake_waiter(struct mutex *lock);
// Checks the mutex is free and makes it invalid.
void mutex_destroy(struct mutex *lock);
// 1 with the mutex held when the counter dropped to 0, else 0.
int atomic_dec_and_mutex_lock(atomic_t *cnt, struct mutex *lock) TRY_ACQUIRE(1, lock);
}

#define __MUTEX_INITIALIZER(name) \
	{ {1}, __SPIN_LOCK_UNLOCKED(name.wait_lock), LIST_HEAD_INIT((name).waiters), nullptr, &(name) }
#define DEFINE_MUTEX(name) struct mutex name = __MUTEX_INITIALIZER(name)
// What __mutex_init stores, in line for the many records (inodes,
// devices) that set up a mutex each.
static inline void mutex_init_state(struct mutex *lock)
{
	atomic_set(&lock->lock_count, 1);
	raw_spin_lock_init_state(&lock->wait_lock.rlock);
	INIT_LIST_HEAD(&lock->waiters);
	lock->holder = nullptr;
	lock->self_check = lock;
}
#define mutex_init(m, name) mutex_init_state(m)

static inline bool mutex_is_locked(struct mutex *lock) { return atomic_read(&lock->lock_count) != 1; }

// Scoped form: held from construction to the end of the scope.
struct SCOPED_CAPABILITY mutex_guard {
	struct mutex *lock;
	explicit mutex_guard(struct mutex *m) ACQUIRE(m) : lock(m) { mutex_lock(m); }
	// Scoped release: the analysis matches it to the constructor, not to the body.
	~mutex_guard() RELEASE() NO_THREAD_SAFETY_ANALYSIS { mutex_unlock(lock); }
	mutex_guard(const mutex_guard &) = delete;
	mutex_guard &operator=(const mutex_guard &) = delete;
};
