// include/orvane/rwsem.h: sleeping reader/writer semaphores. Any number of
// readers or one writer; waiters queue strictly in arrival order, so a
// queued writer is never overtaken by later readers.
#pragma once
#include <orvane/types.h>
#include <orvane/list.h>
#include <orvane/spinlock.h>

extern "C" {
struct lock_class_key;
struct task_struct;

struct CAPABILITY("rwsem") anon_rwsem {
	s32 holders; // readers holding it, -1 while a writer does
	spinlock_t wait_lock;
	struct list_head waiters;
};

#define RWSEM_WAITING_FOR_READ 1
#define RWSEM_WAITING_FOR_WRITE 2

// On the waiting task's stack; task is cleared by the waker on the grant.
struct rwsem_wait_record {
	struct list_head link;
	struct task_struct *task;
	u32 flags;
};

void __init_anon_rwsem(struct anon_rwsem *sem, const char *name, struct lock_class_key *key);
// 1 when held (or when that cannot be told right now), 0 when free.
int anon_rwsem_is_locked(struct anon_rwsem *sem);

// The implementation the entry points below call.
void __down_read(struct anon_rwsem *sem) ACQUIRE_SHARED(sem);
void __down_write(struct anon_rwsem *sem) ACQUIRE(sem);
void __down_write_nested(struct anon_rwsem *sem, int subclass) ACQUIRE(sem);
[[nodiscard]] int __down_read_trylock(struct anon_rwsem *sem) TRY_ACQUIRE_SHARED(1, sem);
[[nodiscard]] int __down_write_trylock(struct anon_rwsem *sem) TRY_ACQUIRE(1, sem);
void __up_read(struct anon_rwsem *sem) RELEASE_SHARED(sem);
void __up_write(struct anon_rwsem *sem) RELEASE(sem);
void __downgrade_write(struct anon_rwsem *sem);

void anon_down_read(struct anon_rwsem *sem) ACQUIRE_SHARED(sem);
void anon_up_read(struct anon_rwsem *sem) RELEASE_SHARED(sem);
void anon_down_write(struct anon_rwsem *sem) ACQUIRE(sem);
void anon_up_write(struct anon_rwsem *sem) RELEASE(sem);
// Not annotated: the analysis cannot turn a held write side into a read
// side, so a caller that downgrades opts out of it.
void anon_downgrade_write(struct anon_rwsem *sem);
// 1 when taken, 0 when not; never sleep.
[[nodiscard]] int anon_down_read_trylock(struct anon_rwsem *sem) TRY_ACQUIRE_SHARED(1, sem);
[[nodiscard]] int anon_down_write_trylock(struct anon_rwsem *sem) TRY_ACQUIRE(1, sem);
}

// The uncontended ways in and out, in line for the page fault and the
// entry points built from them: the same steps as the entry points' first
// tries. One comes in with one exchange while nobody waits: a reader while
// readers (or nobody) hold it, a writer while nobody does; false sends the
// caller the locked way. One exchange only: if the count moved, a writer
// may have queued since the queue test, and the locked way keeps the
// newcomer behind it.
static inline __attribute__((always_inline)) bool rwsem_enter_quick(struct anon_rwsem *sem, bool write)
	// the capability is the rwsem; the body works on its unannotated count
	NO_THREAD_SAFETY_ANALYSIS
{
	if (__atomic_load_n(&sem->waiters.next, __ATOMIC_RELAXED) != &sem->waiters)
		return false;
	s32 v = write ? 0 : __atomic_load_n(&sem->holders, __ATOMIC_RELAXED);
	return v >= 0 && __atomic_compare_exchange_n(&sem->holders, &v, write ? -1 : v + 1, false, __ATOMIC_ACQUIRE, __ATOMIC_RELAXED);
}

static inline __attribute__((always_inline)) bool rwsem_read_enter_quick(struct anon_rwsem *sem)
	// the capability is the rwsem; the shared steps work on its count
	TRY_ACQUIRE_SHARED(true, sem) NO_THREAD_SAFETY_ANALYSIS
{
	return rwsem_enter_quick(sem, false);
}

static inline __attribute__((always_inline)) bool rwsem_write_enter_quick(struct anon_rwsem *sem)
	// the capability is the rwsem; the shared steps work on its count
	TRY_ACQUIRE(true, sem) NO_THREAD_SAFETY_ANALYSIS
{
	return rwsem_enter_quick(sem, true);
}

// The hand-on when the semaphore comes free with a queue behind it.
extern "C" void rwsem_leave_slow(struct anon_rwsem *sem);

// A holder leaves with one atomic step (a reader takes one off the count,
// the writer brings -1 back to 0); the one that frees it, finding a queue,
// hands the semaphore on under wait_lock. The fence pairs with the queueing
// waiter's: it sees the count at 0, or this test sees it queued.
static inline __attribute__((always_inline)) void rwsem_leave_quick(struct anon_rwsem *sem, s32 step)
	// as above: the body works on the unannotated count
	NO_THREAD_SAFETY_ANALYSIS
{
	if (__atomic_add_fetch(&sem->holders, step, __ATOMIC_RELEASE) != 0)
		return;
	__atomic_thread_fence(__ATOMIC_SEQ_CST);
	if (__atomic_load_n(&sem->waiters.next, __ATOMIC_RELAXED) != &sem->waiters)
		rwsem_leave_slow(sem);
}

static inline __attribute__((always_inline)) void rwsem_read_leave_quick(struct anon_rwsem *sem)
	// the capability is the rwsem; the shared steps work on its count
	RELEASE_SHARED(sem) NO_THREAD_SAFETY_ANALYSIS
{
	rwsem_leave_quick(sem, -1);
}

static inline __attribute__((always_inline)) void rwsem_write_leave_quick(struct anon_rwsem *sem)
	// the capability is the rwsem; the shared steps work on its count
	RELEASE(sem) NO_THREAD_SAFETY_ANALYSIS
{
	rwsem_leave_quick(sem, 1);
}

#define __ANON_RWSEM_INITIALIZER(name) { 0, __SPIN_LOCK_UNLOCKED(name.wait_lock), LIST_HEAD_INIT((name).waiters) }
#define DECLARE_ANON_RWSEM(name) struct anon_rwsem name = __ANON_RWSEM_INITIALIZER(name)
#define init_anon_rwsem(sem) __init_anon_rwsem((sem), #sem, nullptr)

// Scoped forms of the two sides.
struct SCOPED_CAPABILITY rwsem_read_guard {
	struct anon_rwsem *sem;
	explicit rwsem_read_guard(struct anon_rwsem *s) ACQUIRE_SHARED(s) : sem(s) { anon_down_read(s); }
	// Scoped release: the analysis matches it to the constructor, not to the body.
	~rwsem_read_guard() RELEASE() NO_THREAD_SAFETY_ANALYSIS { anon_up_read(sem); }
	rwsem_read_guard(const rwsem_read_guard &) = delete;
	rwsem_read_guard &operator=(const rwsem_read_guard &) = delete;
};
struct SCOPED_CAPABILITY rwsem_write_guard {
	struct anon_rwsem *sem;
	explicit rwsem_write_guard(struct anon_rwsem *s) ACQUIRE(s) : sem(s) { anon_down_write(s); }
	// Scoped release: the analysis matches it to the constructor, not to the body.
	~rwsem_write_guard() RELEASE() NO_THREAD_SAFETY_ANALYSIS { anon_up_write(sem); }
	rwsem_write_guard(const rwsem_write_guard &) = delete;
	rwsem_write_guard &operator=(const rwsem_write_guard &) = delete;
};
