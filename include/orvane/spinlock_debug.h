// include/orvane/spinlock_debug.h: the fast paths of the checking spinlock
// acquire and release, inline in the lock entry points (kernel/spinlock.cpp)
// and behind spinlock_debug_acquire and spinlock_debug_release. A sound,
// free lock costs a few compares; anything else goes out of line to the
// full checks and their reports (lib/spinlock_debug.cpp).
#pragma once
#include <orvane/spinlock.h>
#include <asm/current.h>
// lock_check_xor, lock_check_reuse: the architecture's forms of two steps.
#include <asm/lock-check.h>

// Every check in its order, with its report; then takes the lock, waiting
// for it when it is held.
void spinlock_acquire_checked(raw_spinlock_t *lock);
// Reports each release check that fails, then lets the lock go.
void spinlock_release_checked(raw_spinlock_t *lock);

// One try: take the word and see whether it was free.
static __always_inline bool spinlock_debug_try(raw_spinlock_t *lock)
{
	volatile u32 *w = &lock->lock_word;
	u32 old = *w;
	*w = 0;
	barrier();
	return (old & 0xff) != 0;
}

// A lock's magic against the constant: zero when it matches.
static __always_inline u32 spinlock_magic_diff(u32 m) { return lock_check_xor(m, SPINLOCK_MAGIC); }

// The owner word by its own type, not through the record's union: the
// compiler then knows that the pointer and byte stores of a hold (list
// links, say) leave it alone, and can carry what the take stored to the
// release's check.
static __always_inline unsigned long *spinlock_owner_slot(raw_spinlock_t *lock)
{
	return (unsigned long *)((char *)lock + __builtin_offsetof(raw_spinlock_t, owner_word));
}
static __always_inline unsigned long spinlock_owner_word(const raw_spinlock_t *lock)
{
	return *spinlock_owner_slot(const_cast<raw_spinlock_t *>(lock));
}

// The held state of the record: the word, the owner and the processor.
// zero is 0, from a register the caller has. The compiler barrier after
// the stores is the acquire's order, as the try has: without it the
// compiler may move the protected accesses of an in-line hold above the
// take, out of the lock.
static __always_inline void spinlock_debug_take(raw_spinlock_t *lock, const struct task_struct *self, u32 zero = 0)
{
	lock->lock_word = zero;
	*spinlock_owner_slot(lock) = (unsigned long)self;
	lock->owner_cpu = (s32)zero;
	barrier();
}

// A sound free lock has its magic, no owner, no processor and its word
// free (the release and the initialisers leave it so): one combined test
// for the four, then the take. The word's bit 0 stands in for bit 0 of the
// owner record's and, so a record of -2 passes too: neither a task nor
// processor 0, which the full checks would pass quietly as well. A word
// free by another bit, and a lock in any other state, a recursion
// included, take the full checks. The combined value, 0 when the test
// passes, is what the take stores as the held word and processor.
static __always_inline bool spinlock_debug_acquire_fast(raw_spinlock_t *lock, const struct task_struct *self)
{
	unsigned long none = (unsigned long)(long)lock->owner_cpu & spinlock_owner_word(lock);
	none = (none & ~1ul) | (lock->lock_word & 1u);
	unsigned long bad = spinlock_magic_diff(lock->magic) | ~none;
	unsigned long zero = lock_check_reuse(bad);
	if (likely(bad == 0)) {
		spinlock_debug_take(lock, self, (u32)zero);
		return true;
	}
	return false;
}
static __always_inline bool spinlock_debug_acquire_fast(raw_spinlock_t *lock)
{
	return spinlock_debug_acquire_fast(lock, current);
}

// The full checks leave the lock in the held state too: stated again after
// their call, so the hold's code sees one state on both paths.
static __always_inline void spinlock_debug_acquire_inline(raw_spinlock_t *lock, const struct task_struct *self)
{
	if (!spinlock_debug_acquire_fast(lock, self)) {
		spinlock_acquire_checked(lock);
		spinlock_debug_take(lock, self);
	}
}
static __always_inline void spinlock_debug_acquire_inline(raw_spinlock_t *lock)
{
	spinlock_debug_acquire_inline(lock, current);
}

// The free state stored back; none is LOCK_OWNER_NONE, which is -1 as the
// processor too, from a register the caller has.
static __always_inline void spinlock_debug_release_store(raw_spinlock_t *lock, unsigned long none)
{
	lock->owner_cpu = (s32)none;
	barrier();
	lock->lock_word = 1;
	lock->owner_word = none;
}
static __always_inline void spinlock_debug_release_store(raw_spinlock_t *lock)
{
	spinlock_debug_release_store(lock, LOCK_OWNER_NONE);
}

// The four checks (magic, held, owner, processor) as one combined compare;
// true when they passed and the lock is released. The failing case
// releases out of line too, in spinlock_release_checked.
// self is the running task: a caller that has it already passes it, since
// each read of current is a read of r2 of its own, which the compiler does
// not merge with another.
// The word and the processor are tested as the complement of their or,
// all ones when both are 0: the value the stores of the free owner and
// processor want, so they take it instead of a constant formed again.
static __always_inline bool spinlock_debug_release_fast(raw_spinlock_t *lock, const struct task_struct *self)
{
	unsigned long none = lock_check_reuse(~(unsigned long)(lock->lock_word | (u32)lock->owner_cpu));
	unsigned long bad = spinlock_magic_diff(lock->magic) | (spinlock_owner_word(lock) ^ (unsigned long)self) | ~none;
	if (unlikely(bad != 0))
		return false;
	spinlock_debug_release_store(lock, none);
	return true;
}
static __always_inline bool spinlock_debug_release_fast(raw_spinlock_t *lock)
{
	return spinlock_debug_release_fast(lock, current);
}

static __always_inline void spinlock_debug_release_inline(raw_spinlock_t *lock, const struct task_struct *self)
{
	if (!spinlock_debug_release_fast(lock, self))
		spinlock_release_checked(lock);
}
static __always_inline void spinlock_debug_release_inline(raw_spinlock_t *lock)
{
	spinlock_debug_release_inline(lock, current);
}

// The read-write forms: a sound lock costs the compares inline (true);
// otherwise the full checking call, which reports and then does the same.
static __always_inline bool rwlock_debug_read_fast(const rwlock_t *lock) { return likely(lock->magic == RWLOCK_MAGIC); }

// The same combined test: no writer recorded, the magic sound.
static __always_inline bool rwlock_debug_write_acquire_fast(rwlock_t *lock)
{
	unsigned long none = (unsigned long)(long)lock->owner_cpu & lock->owner_word;
	if (unlikely(((lock->magic ^ RWLOCK_MAGIC) | ~none) != 0))
		return false;
	lock->owner = current;
	lock->owner_cpu = 0;
	barrier(); // the acquire's order, as the spinlock's take
	return true;
}

// Magic, owner and processor in one compare.
static __always_inline bool rwlock_debug_write_release_fast(rwlock_t *lock)
{
	unsigned long bad = (lock->magic ^ RWLOCK_MAGIC) | (lock->owner_word ^ (unsigned long)current) |
			    (u32)lock->owner_cpu;
	if (unlikely(bad != 0))
		return false;
	barrier(); // the release's order: the hold's accesses stay before it
	lock->owner_cpu = -1;
	lock->owner_word = LOCK_OWNER_NONE;
	return true;
}


// The checking lock and unlock of a spinlock_t in line, for the hot paths
// of the scheduler and the completions, whose own frames are there anyway:
// the same checks and state as the entry points, without their call and
// frame. Interrupts are the caller's business, as in the entry points'
// order: disabled before the lock, enabled after the unlock.
static __always_inline void spin_lock_inline(spinlock_t *l) ACQUIRE(l) NO_THREAD_SAFETY_ANALYSIS
{
	spinlock_debug_acquire_inline(&l->rlock);
}
// Releases the inner raw lock.
static __always_inline void spin_unlock_inline(spinlock_t *l) RELEASE(l) NO_THREAD_SAFETY_ANALYSIS
{
	spinlock_debug_release_inline(&l->rlock);
}
// The same by a caller holding the running task in self.
static __always_inline void spin_lock_inline(spinlock_t *l, const struct task_struct *self) ACQUIRE(l)
	// takes the inner raw lock
	NO_THREAD_SAFETY_ANALYSIS
{
	spinlock_debug_acquire_inline(&l->rlock, self);
}
static __always_inline void spin_unlock_inline(spinlock_t *l, const struct task_struct *self) RELEASE(l)
	// releases the inner raw lock
	NO_THREAD_SAFETY_ANALYSIS
{
	spinlock_debug_release_inline(&l->rlock, self);
}

// The write side of a read-write lock in line, for the same kind of path.
static __always_inline void write_lock_inline(rwlock_t *l) ACQUIRE(l) NO_THREAD_SAFETY_ANALYSIS
{
	if (!rwlock_debug_write_acquire_fast(l))
		rwlock_debug_write_acquire(l);
}
// The lock word is changed by the checking helpers.
static __always_inline void write_unlock_inline(rwlock_t *l) RELEASE(l) NO_THREAD_SAFETY_ANALYSIS
{
	if (!rwlock_debug_write_release_fast(l))
		rwlock_debug_write_release(l);
}

// Scoped form of the in-line pair, for short holds on paths taken
// thousands of times (sysfs and /proc registration).
struct SCOPED_CAPABILITY spin_guard_inline {
	spinlock_t *lock;
	explicit __always_inline spin_guard_inline(spinlock_t *l) ACQUIRE(l) : lock(l) { spin_lock_inline(l); }
	// Scoped release: the analysis matches it to the constructor, not to the body.
	__always_inline ~spin_guard_inline() RELEASE() NO_THREAD_SAFETY_ANALYSIS { spin_unlock_inline(lock); }
	spin_guard_inline(const spin_guard_inline &) = delete;
	spin_guard_inline &operator=(const spin_guard_inline &) = delete;
};
