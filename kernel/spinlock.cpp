// The out-of-line lock entry points. One processor and no kernel
// preemption, so a form is its interrupt or bottom-half action around the
// checking acquire or release, nothing more. The entry points lie together,
// in their own text range, so a return address can be recognised as being
// inside a lock operation (the wait-channel report skips those frames).
#include <orvane/spinlock.h>
#include <orvane/spinlock_debug.h>
#include <orvane/hardirq.h>
#include <orvane/export.h>

#include <asm/sections.h>

// The entry points implement the lock operations the analysis trusts.
#define __lockfunc __lock_text noinline NO_THREAD_SAFETY_ANALYSIS

// The caller of the entry point, for the softirq accounting of the enable.
#define caller_ip() ((unsigned long)__builtin_return_address(0))

namespace {

// The three kinds of lock, by their checking calls: the fast paths
// inline (true when they did the whole operation), the full checks out of
// line.
struct spin_kind {
	using lock_type = raw_spinlock_t;
	static __always_inline bool acquire_fast(lock_type *l) { return spinlock_debug_acquire_fast(l); }
	static __always_inline bool release_fast(lock_type *l) { return spinlock_debug_release_fast(l); }
	static void acquire_checked(lock_type *l) { spinlock_acquire_checked(l); }
	static void release_checked(lock_type *l) { spinlock_release_checked(l); }
	static __always_inline int try_acquire(lock_type *l) { return spinlock_debug_try_acquire(l); }
};
struct read_kind {
	using lock_type = rwlock_t;
	static __always_inline bool acquire_fast(lock_type *l) { return rwlock_debug_read_fast(l); }
	static __always_inline bool release_fast(lock_type *l) { return rwlock_debug_read_fast(l); }
	static void acquire_checked(lock_type *l) { rwlock_debug_read_acquire(l); }
	static void release_checked(lock_type *l) { rwlock_debug_read_release(l); }
	static __always_inline int try_acquire(lock_type *l) { return rwlock_debug_read_try_acquire(l); }
};
struct write_kind {
	using lock_type = rwlock_t;
	static __always_inline bool acquire_fast(lock_type *l) { return rwlock_debug_write_acquire_fast(l); }
	static __always_inline bool release_fast(lock_type *l) { return rwlock_debug_write_release_fast(l); }
	static void acquire_checked(lock_type *l) { rwlock_debug_write_acquire(l); }
	static void release_checked(lock_type *l) { rwlock_debug_write_release(l); }
	static __always_inline int try_acquire(lock_type *l) { return rwlock_debug_write_try_acquire(l); }
};

// What a form does to interrupts or bottom halves: disabling comes before
// the acquire, enabling after the release.
enum class lock_form { plain, irq, irqsave, bh };

// The slow paths: the full checks, then what the form does after them.
// The saved flags pass through, so the entry point's branch to them
// leaves it nothing to do afterwards.
template <typename Kind> noinline u32 lock_slow(typename Kind::lock_type *lock, u32 flags)
{
	Kind::acquire_checked(lock);
	return flags;
}

template <typename Kind, lock_form Form> noinline void unlock_slow(typename Kind::lock_type *lock, u32 flags)
{
	Kind::release_checked(lock);
	if constexpr (Form == lock_form::irq)
		local_irq_enable();
	else if constexpr (Form == lock_form::irqsave)
		local_irq_restore(flags);
}

// Always inlined: the work must lie inside the entry point, in the lock
// text, and the bottom-half enable is given the entry point's caller. The
// bottom-half forms call the softirq code on their fast path anyway, so
// they have a frame and call their checks; the others branch to them.
template <typename Kind, lock_form Form> __always_inline u32 lock_as(typename Kind::lock_type *lock)
{
	unsigned long flags = 0;
	if constexpr (Form == lock_form::irq)
		local_irq_disable();
	else if constexpr (Form == lock_form::irqsave)
		local_irq_save(flags);
	else if constexpr (Form == lock_form::bh)
		local_bh_disable();
	if constexpr (Form == lock_form::bh) {
		if (!Kind::acquire_fast(lock))
			Kind::acquire_checked(lock);
		return 0;
	} else {
		if (likely(Kind::acquire_fast(lock)))
			return (u32)flags;
		return lock_slow<Kind>(lock, (u32)flags);
	}
}

template <typename Kind, lock_form Form>
__always_inline void unlock_as(typename Kind::lock_type *lock, u32 flags = 0, unsigned long ip = 0)
{
	if constexpr (Form == lock_form::bh) {
		if (!Kind::release_fast(lock))
			Kind::release_checked(lock);
		local_bh_enable_ip(ip);
	} else {
		if (unlikely(!Kind::release_fast(lock))) {
			unlock_slow<Kind, Form>(lock, flags);
			return;
		}
		if constexpr (Form == lock_form::irq)
			local_irq_enable();
		else if constexpr (Form == lock_form::irqsave)
			local_irq_restore(flags);
	}
}

// Bottom halves stay disabled only when the lock was taken.
template <typename Kind, lock_form Form>
__always_inline int trylock_as(typename Kind::lock_type *lock, unsigned long ip = 0)
{
	static_assert(Form == lock_form::plain || Form == lock_form::bh);
	if constexpr (Form == lock_form::bh)
		local_bh_disable();
	if (Kind::try_acquire(lock))
		return 1;
	if constexpr (Form == lock_form::bh)
		local_bh_enable_ip(ip);
	return 0;
}

using F = lock_form;

} // namespace

extern "C" {

// Keep the definitions in this order: it is the order of the lock text.
__lockfunc void _raw_write_unlock_irq(rwlock_t *lock) { unlock_as<write_kind, F::irq>(lock); }
__lockfunc void _raw_write_unlock_irqrestore(rwlock_t *lock, u32 flags)
{
	unlock_as<write_kind, F::irqsave>(lock, flags);
}
__lockfunc void _raw_write_unlock(rwlock_t *lock) { unlock_as<write_kind, F::plain>(lock); }
__lockfunc void _raw_write_unlock_bh(rwlock_t *lock) { unlock_as<write_kind, F::bh>(lock, 0, caller_ip()); }
__lockfunc void _raw_write_lock_bh(rwlock_t *lock) { lock_as<write_kind, F::bh>(lock); }
__lockfunc void _raw_write_lock_irq(rwlock_t *lock) { lock_as<write_kind, F::irq>(lock); }
__lockfunc u32 _raw_write_lock_irqsave(rwlock_t *lock) { return lock_as<write_kind, F::irqsave>(lock); }
__lockfunc void _raw_write_lock(rwlock_t *lock) { lock_as<write_kind, F::plain>(lock); }
__lockfunc int _raw_write_trylock(rwlock_t *lock) { return trylock_as<write_kind, F::plain>(lock); }

__lockfunc void _raw_read_unlock_bh(rwlock_t *lock) { unlock_as<read_kind, F::bh>(lock, 0, caller_ip()); }
__lockfunc void _raw_read_unlock_irq(rwlock_t *lock) { unlock_as<read_kind, F::irq>(lock); }
__lockfunc void _raw_read_unlock_irqrestore(rwlock_t *lock, u32 flags)
{
	unlock_as<read_kind, F::irqsave>(lock, flags);
}
__lockfunc void _raw_read_unlock(rwlock_t *lock) { unlock_as<read_kind, F::plain>(lock); }
__lockfunc void _raw_read_lock_bh(rwlock_t *lock) { lock_as<read_kind, F::bh>(lock); }
__lockfunc void _raw_read_lock_irq(rwlock_t *lock) { lock_as<read_kind, F::irq>(lock); }
__lockfunc u32 _raw_read_lock_irqsave(rwlock_t *lock) { return lock_as<read_kind, F::irqsave>(lock); }
__lockfunc void _raw_read_lock(rwlock_t *lock) { lock_as<read_kind, F::plain>(lock); }
__lockfunc int _raw_read_trylock(rwlock_t *lock) { return trylock_as<read_kind, F::plain>(lock); }

__lockfunc void _raw_spin_unlock_bh(raw_spinlock_t *lock) { unlock_as<spin_kind, F::bh>(lock, 0, caller_ip()); }
__lockfunc void _raw_spin_unlock_irq(raw_spinlock_t *lock) { unlock_as<spin_kind, F::irq>(lock); }
__lockfunc void _raw_spin_unlock_irqrestore(raw_spinlock_t *lock, u32 flags)
{
	unlock_as<spin_kind, F::irqsave>(lock, flags);
}
__lockfunc void _raw_spin_unlock(raw_spinlock_t *lock) { unlock_as<spin_kind, F::plain>(lock); }
__lockfunc void _raw_spin_lock_bh(raw_spinlock_t *lock) { lock_as<spin_kind, F::bh>(lock); }
__lockfunc void _raw_spin_lock_irq(raw_spinlock_t *lock) { lock_as<spin_kind, F::irq>(lock); }
__lockfunc u32 _raw_spin_lock_irqsave(raw_spinlock_t *lock) { return lock_as<spin_kind, F::irqsave>(lock); }
__lockfunc void _raw_spin_lock(raw_spinlock_t *lock) { lock_as<spin_kind, F::plain>(lock); }
__lockfunc int _raw_spin_trylock_bh(raw_spinlock_t *lock) { return trylock_as<spin_kind, F::bh>(lock, caller_ip()); }
__lockfunc int _raw_spin_trylock(raw_spinlock_t *lock) { return trylock_as<spin_kind, F::plain>(lock); }

int in_lock_functions(unsigned long addr)
{
	return addr >= (unsigned long)__lock_text_start && addr < (unsigned long)__lock_text_end;
}

// Takes the inner raw lock only when the count reaches 0.
int _atomic_dec_and_lock(atomic_t *atomic, spinlock_t *lock) NO_THREAD_SAFETY_ANALYSIS
{
	// The common case, a count above 1, needs no lock.
	if (atomic_add_unless(atomic, -1, 1))
		return 0;
	_raw_spin_lock(&lock->rlock);
	if (atomic_dec_and_test(atomic))
		return 1;
	_raw_spin_unlock(&lock->rlock);
	return 0;
}

} // extern "C"

EXPORT_SYMBOL(_raw_write_unlock_irq);
EXPORT_SYMBOL(_raw_write_unlock_irqrestore);
EXPORT_SYMBOL(_raw_write_unlock);
EXPORT_SYMBOL(_raw_write_unlock_bh);
EXPORT_SYMBOL(_raw_write_lock_bh);
EXPORT_SYMBOL(_raw_write_lock_irq);
EXPORT_SYMBOL(_raw_write_lock_irqsave);
EXPORT_SYMBOL(_raw_write_lock);
EXPORT_SYMBOL(_raw_write_trylock);
EXPORT_SYMBOL(_raw_read_unlock_bh);
EXPORT_SYMBOL(_raw_read_unlock_irq);
EXPORT_SYMBOL(_raw_read_unlock_irqrestore);
EXPORT_SYMBOL(_raw_read_unlock);
EXPORT_SYMBOL(_raw_read_lock_bh);
EXPORT_SYMBOL(_raw_read_lock_irq);
EXPORT_SYMBOL(_raw_read_lock_irqsave);
EXPORT_SYMBOL(_raw_read_lock);
EXPORT_SYMBOL(_raw_read_trylock);
EXPORT_SYMBOL(_raw_spin_unlock_bh);
EXPORT_SYMBOL(_raw_spin_unlock_irq);
EXPORT_SYMBOL(_raw_spin_unlock_irqrestore);
EXPORT_SYMBOL(_raw_spin_unlock);
EXPORT_SYMBOL(_raw_spin_lock_bh);
EXPORT_SYMBOL(_raw_spin_lock_irq);
EXPORT_SYMBOL(_raw_spin_lock_irqsave);
EXPORT_SYMBOL(_raw_spin_lock);
EXPORT_SYMBOL(_raw_spin_trylock_bh);
EXPORT_SYMBOL(_raw_spin_trylock);
EXPORT_SYMBOL(_atomic_dec_and_lock);
