// include/orvane/spinlock.h: busy-wait locks. One processor and no kernel
// preemption: a plain lock keeps out other tasks only because its holder
// never gives up the processor; data shared with interrupt handlers takes
// the irq forms, data shared with softirqs the bh forms. Every form is an
// out-of-line entry point (kernel/spinlock.cpp) around the checking acquire
// or release (lib/spinlock_debug.cpp), which records the owner and reports
// misuse once per run.
#pragma once
#include <orvane/types.h>
#include <orvane/compiler.h>
#include <orvane/atomic.h>
#include <orvane/irqflags.h>
#include <orvane/spinlock_types.h>

extern "C" {
void __raw_spin_lock_init(raw_spinlock_t *lock, const char *name, struct lock_class_key *key);
void __rwlock_init(rwlock_t *lock, const char *name, struct lock_class_key *key);

// The entry points, in the order they lie in the lock text. The saved
// flags are the whole machine state; restoring writes back only its
// external-interrupt enable.
void _raw_write_unlock_irq(rwlock_t *lock) RELEASE(lock);
void _raw_write_unlock_irqrestore(rwlock_t *lock, u32 flags) RELEASE(lock);
void _raw_write_unlock(rwlock_t *lock) RELEASE(lock);
void _raw_write_unlock_bh(rwlock_t *lock) RELEASE(lock);
void _raw_write_lock_bh(rwlock_t *lock) ACQUIRE(lock);
void _raw_write_lock_irq(rwlock_t *lock) ACQUIRE(lock);
u32 _raw_write_lock_irqsave(rwlock_t *lock) ACQUIRE(lock);
void _raw_write_lock(rwlock_t *lock) ACQUIRE(lock);
[[nodiscard]] int _raw_write_trylock(rwlock_t *lock) TRY_ACQUIRE(1, lock);
void _raw_read_unlock_bh(rwlock_t *lock) RELEASE_SHARED(lock);
void _raw_read_unlock_irq(rwlock_t *lock) RELEASE_SHARED(lock);
void _raw_read_unlock_irqrestore(rwlock_t *lock, u32 flags) RELEASE_SHARED(lock);
void _raw_read_unlock(rwlock_t *lock) RELEASE_SHARED(lock);
void _raw_read_lock_bh(rwlock_t *lock) ACQUIRE_SHARED(lock);
void _raw_read_lock_irq(rwlock_t *lock) ACQUIRE_SHARED(lock);
u32 _raw_read_lock_irqsave(rwlock_t *lock) ACQUIRE_SHARED(lock);
void _raw_read_lock(rwlock_t *lock) ACQUIRE_SHARED(lock);
[[nodiscard]] int _raw_read_trylock(rwlock_t *lock) TRY_ACQUIRE_SHARED(1, lock);
void _raw_spin_unlock_bh(raw_spinlock_t *lock) RELEASE(lock);
void _raw_spin_unlock_irq(raw_spinlock_t *lock) RELEASE(lock);
void _raw_spin_unlock_irqrestore(raw_spinlock_t *lock, u32 flags) RELEASE(lock);
void _raw_spin_unlock(raw_spinlock_t *lock) RELEASE(lock);
void _raw_spin_lock_bh(raw_spinlock_t *lock) ACQUIRE(lock);
void _raw_spin_lock_irq(raw_spinlock_t *lock) ACQUIRE(lock);
u32 _raw_spin_lock_irqsave(raw_spinlock_t *lock) ACQUIRE(lock);
void _raw_spin_lock(raw_spinlock_t *lock) ACQUIRE(lock);
// Bottom halves stay disabled only when the lock was taken.
[[nodiscard]] int _raw_spin_trylock_bh(raw_spinlock_t *lock) TRY_ACQUIRE(1, lock);
[[nodiscard]] int _raw_spin_trylock(raw_spinlock_t *lock) TRY_ACQUIRE(1, lock);

// 1 when addr lies inside one of the entry points above.
int in_lock_functions(unsigned long addr);

// Decrements the counter; when that takes it to 0, returns 1 with the lock
// held. Otherwise returns 0 with the lock not held.
[[nodiscard]] int _atomic_dec_and_lock(atomic_t *atomic, spinlock_t *lock) TRY_ACQUIRE(1, lock);

// The checking operations behind the entry points; the callers do the
// interrupt and bottom-half part.
void spinlock_debug_acquire(raw_spinlock_t *lock);
[[nodiscard]] int spinlock_debug_try_acquire(raw_spinlock_t *lock);
void spinlock_debug_release(raw_spinlock_t *lock);
void rwlock_debug_read_acquire(rwlock_t *lock);
void rwlock_debug_read_release(rwlock_t *lock);
[[nodiscard]] int rwlock_debug_read_try_acquire(rwlock_t *lock);
void rwlock_debug_write_acquire(rwlock_t *lock);
void rwlock_debug_write_release(rwlock_t *lock);
[[nodiscard]] int rwlock_debug_write_try_acquire(rwlock_t *lock);
void spinlock_bug_report(raw_spinlock_t *lock, const char *msg);
void rwlock_bug_report(rwlock_t *lock, const char *msg);

// Lock debugging reports once per run: the first report (of a lock, a
// mutex or an oops) switches it off. 1 when this call did so and the
// report may print.
int lock_debugging_disable(void);
extern int lock_debugging_enabled;
extern int lock_debugging_silent;

// Raises (yes) or lowers the oops state around a fatal report; lowering
// unblanks the screen and the consoles and wakes log readers at the end.
void console_lock_bust(int yes);
}

// The free state the checking operations expect, stored in line: lock
// records are set up by the thousand at boot, and the four stores are
// cheaper than the call. __raw_spin_lock_init is the same for callers
// that pass a name.
static inline void raw_spin_lock_init_state(raw_spinlock_t *lock)
{
	lock->lock_word = 1;
	lock->magic = SPINLOCK_MAGIC;
	lock->owner_cpu = -1;
	lock->owner_word = LOCK_OWNER_NONE;
}

#define raw_spin_lock_init(l) raw_spin_lock_init_state(l)
#define spin_lock_init(l) raw_spin_lock_init(&(l)->rlock)
#define rwlock_init(l) __rwlock_init((l), #l, nullptr)

// The spinlock_t forms are the capability the analysis tracks; taking the
// inner raw lock is their business.
static inline void spin_lock(spinlock_t *l) ACQUIRE(l) NO_THREAD_SAFETY_ANALYSIS { _raw_spin_lock(&l->rlock); }
// Releases the inner raw lock.
static inline void spin_unlock(spinlock_t *l) RELEASE(l) NO_THREAD_SAFETY_ANALYSIS { _raw_spin_unlock(&l->rlock); }
// Tries the inner raw lock.
[[nodiscard]] static inline int spin_trylock(spinlock_t *l) TRY_ACQUIRE(1, l) NO_THREAD_SAFETY_ANALYSIS
{
	return _raw_spin_trylock(&l->rlock);
}
// Takes the inner raw lock.
static inline void spin_lock_irq(spinlock_t *l) ACQUIRE(l) NO_THREAD_SAFETY_ANALYSIS { _raw_spin_lock_irq(&l->rlock); }
// Releases the inner raw lock.
static inline void spin_unlock_irq(spinlock_t *l) RELEASE(l) NO_THREAD_SAFETY_ANALYSIS
{
	_raw_spin_unlock_irq(&l->rlock);
}
// Takes the inner raw lock.
static inline void spin_lock_bh(spinlock_t *l) ACQUIRE(l) NO_THREAD_SAFETY_ANALYSIS { _raw_spin_lock_bh(&l->rlock); }
// Releases the inner raw lock.
static inline void spin_unlock_bh(spinlock_t *l) RELEASE(l) NO_THREAD_SAFETY_ANALYSIS { _raw_spin_unlock_bh(&l->rlock); }
// Tries the inner raw lock.
[[nodiscard]] static inline int spin_trylock_bh(spinlock_t *l) TRY_ACQUIRE(1, l) NO_THREAD_SAFETY_ANALYSIS
{
	return _raw_spin_trylock_bh(&l->rlock);
}
static inline bool spin_is_locked(const spinlock_t *l) { return (l->rlock.lock_word & 0xff) == 0; }
// Takes the inner raw lock.
static inline u32 __spin_lock_irqsave(spinlock_t *l) ACQUIRE(l) NO_THREAD_SAFETY_ANALYSIS
{
	return _raw_spin_lock_irqsave(&l->rlock);
}
// Releases the inner raw lock.
static inline void __spin_unlock_irqrestore(spinlock_t *l, u32 flags) RELEASE(l) NO_THREAD_SAFETY_ANALYSIS
{
	_raw_spin_unlock_irqrestore(&l->rlock, flags);
}
#define spin_lock_irqsave(l, flags) ((flags) = __spin_lock_irqsave(l))
#define spin_unlock_irqrestore(l, flags) __spin_unlock_irqrestore((l), (flags))

static inline void read_lock(rwlock_t *l) ACQUIRE_SHARED(l) { _raw_read_lock(l); }
static inline void read_unlock(rwlock_t *l) RELEASE_SHARED(l) { _raw_read_unlock(l); }
[[nodiscard]] static inline int read_trylock(rwlock_t *l) TRY_ACQUIRE_SHARED(1, l) { return _raw_read_trylock(l); }
static inline void read_lock_irq(rwlock_t *l) ACQUIRE_SHARED(l) { _raw_read_lock_irq(l); }
static inline void read_unlock_irq(rwlock_t *l) RELEASE_SHARED(l) { _raw_read_unlock_irq(l); }
static inline void read_lock_bh(rwlock_t *l) ACQUIRE_SHARED(l) { _raw_read_lock_bh(l); }
static inline void read_unlock_bh(rwlock_t *l) RELEASE_SHARED(l) { _raw_read_unlock_bh(l); }
static inline void write_lock(rwlock_t *l) ACQUIRE(l) { _raw_write_lock(l); }
static inline void write_unlock(rwlock_t *l) RELEASE(l) { _raw_write_unlock(l); }
[[nodiscard]] static inline int write_trylock(rwlock_t *l) TRY_ACQUIRE(1, l) { return _raw_write_trylock(l); }
static inline void write_lock_irq(rwlock_t *l) ACQUIRE(l) { _raw_write_lock_irq(l); }
static inline void write_unlock_irq(rwlock_t *l) RELEASE(l) { _raw_write_unlock_irq(l); }
static inline void write_lock_bh(rwlock_t *l) ACQUIRE(l) { _raw_write_lock_bh(l); }
static inline void write_unlock_bh(rwlock_t *l) RELEASE(l) { _raw_write_unlock_bh(l); }
#define read_lock_irqsave(l, flags) ((flags) = _raw_read_lock_irqsave(l))
#define read_unlock_irqrestore(l, flags) _raw_read_unlock_irqrestore((l), (flags))
#define write_lock_irqsave(l, flags) ((flags) = _raw_write_lock_irqsave(l))
#define write_unlock_irqrestore(l, flags) _raw_write_unlock_irqrestore((l), (flags))

// Scoped forms: the guard's type says which lock operation it pairs.
struct SCOPED_CAPABILITY spin_guard {
	spinlock_t *lock;
	explicit spin_guard(spinlock_t *l) ACQUIRE(l) : lock(l) { spin_lock(l); }
	// Scoped release: the analysis matches it to the constructor, not to the body.
	~spin_guard() RELEASE() NO_THREAD_SAFETY_ANALYSIS { spin_unlock(lock); }
	spin_guard(const spin_guard &) = delete;
	spin_guard &operator=(const spin_guard &) = delete;
};
struct SCOPED_CAPABILITY spin_irqsave_guard {
	spinlock_t *lock;
	unsigned long flags;
	explicit spin_irqsave_guard(spinlock_t *l) ACQUIRE(l) : lock(l) { spin_lock_irqsave(l, flags); }
	// Scoped release: the analysis matches it to the constructor, not to the body.
	~spin_irqsave_guard() RELEASE() NO_THREAD_SAFETY_ANALYSIS { spin_unlock_irqrestore(lock, flags); }
	spin_irqsave_guard(const spin_irqsave_guard &) = delete;
	spin_irqsave_guard &operator=(const spin_irqsave_guard &) = delete;
};
