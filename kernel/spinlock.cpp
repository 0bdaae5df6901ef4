// The out-of-line lock entry points. One processor and no kernel
// preemption, so a form is its interrupt or bottom-half action around the
// checking acquire or release, nothing more. The entry points lie together,
// in their own text range, so a return address can be recognised as being
// inside a lock operation (the wait-channel report skips those frames).
#include <orvane/spinlock.h>
#include <orvane/hardirq.h>
#include <orvane/export.h>

#ifdef ORVANE_TARGET
#define __lockfunc __section(".spinlock.text") noinline
extern "C" char __lock_text_start[], __lock_text_end[];
#else
// The host linker bounds a section named like an identifier by itself.
#define __lockfunc __section("lock_text") noinline
extern "C" char __start_lock_text[], __stop_lock_text[];
#define __lock_text_start __start_lock_text
#define __lock_text_end __stop_lock_text
#endif

// The caller of the entry point, for the softirq accounting of the enable.
#define caller_ip() ((unsigned long)__builtin_return_address(0))

extern "C" {

// Keep the definitions in this order: it is the order of the lock text.

__lockfunc void _raw_write_unlock_irq(rwlock_t *lock)
{
	rwlock_debug_write_release(lock);
	local_irq_enable();
}

__lockfunc void _raw_write_unlock_irqrestore(rwlock_t *lock, u32 flags)
{
	rwlock_debug_write_release(lock);
	local_irq_restore(flags);
}

__lockfunc void _raw_write_unlock(rwlock_t *lock) { rwlock_debug_write_release(lock); }

__lockfunc void _raw_write_unlock_bh(rwlock_t *lock)
{
	rwlock_debug_write_release(lock);
	local_bh_enable_ip(caller_ip());
}

__lockfunc void _raw_write_lock_bh(rwlock_t *lock)
{
	local_bh_disable();
	rwlock_debug_write_acquire(lock);
}

__lockfunc void _raw_write_lock_irq(rwlock_t *lock)
{
	local_irq_disable();
	rwlock_debug_write_acquire(lock);
}

__lockfunc u32 _raw_write_lock_irqsave(rwlock_t *lock)
{
	unsigned long flags;
	local_irq_save(flags);
	rwlock_debug_write_acquire(lock);
	return (u32)flags;
}

__lockfunc void _raw_write_lock(rwlock_t *lock) { rwlock_debug_write_acquire(lock); }

__lockfunc int _raw_write_trylock(rwlock_t *lock) { return rwlock_debug_write_try_acquire(lock) != 0; }

__lockfunc void _raw_read_unlock_bh(rwlock_t *lock)
{
	rwlock_debug_read_release(lock);
	local_bh_enable_ip(caller_ip());
}

__lockfunc void _raw_read_unlock_irq(rwlock_t *lock)
{
	rwlock_debug_read_release(lock);
	local_irq_enable();
}

__lockfunc void _raw_read_unlock_irqrestore(rwlock_t *lock, u32 flags)
{
	rwlock_debug_read_release(lock);
	local_irq_restore(flags);
}

__lockfunc void _raw_read_unlock(rwlock_t *lock) { rwlock_debug_read_release(lock); }

__lockfunc void _raw_read_lock_bh(rwlock_t *lock)
{
	local_bh_disable();
	rwlock_debug_read_acquire(lock);
}

__lockfunc void _raw_read_lock_irq(rwlock_t *lock)
{
	local_irq_disable();
	rwlock_debug_read_acquire(lock);
}

__lockfunc u32 _raw_read_lock_irqsave(rwlock_t *lock)
{
	unsigned long flags;
	local_irq_save(flags);
	rwlock_debug_read_acquire(lock);
	return (u32)flags;
}

__lockfunc void _raw_read_lock(rwlock_t *lock) { rwlock_debug_read_acquire(lock); }

__lockfunc int _raw_read_trylock(rwlock_t *lock) { return rwlock_debug_read_try_acquire(lock) != 0; }

__lockfunc void _raw_spin_unlock_bh(raw_spinlock_t *lock)
{
	spinlock_debug_release(lock);
	local_bh_enable_ip(caller_ip());
}

__lockfunc void _raw_spin_unlock_irq(raw_spinlock_t *lock)
{
	spinlock_debug_release(lock);
	local_irq_enable();
}

__lockfunc void _raw_spin_unlock_irqrestore(raw_spinlock_t *lock, u32 flags)
{
	spinlock_debug_release(lock);
	local_irq_restore(flags);
}

__lockfunc void _raw_spin_unlock(raw_spinlock_t *lock) { spinlock_debug_release(lock); }

__lockfunc void _raw_spin_lock_bh(raw_spinlock_t *lock)
{
	local_bh_disable();
	spinlock_debug_acquire(lock);
}

__lockfunc void _raw_spin_lock_irq(raw_spinlock_t *lock)
{
	local_irq_disable();
	spinlock_debug_acquire(lock);
}

__lockfunc u32 _raw_spin_lock_irqsave(raw_spinlock_t *lock)
{
	unsigned long flags;
	local_irq_save(flags);
	spinlock_debug_acquire(lock);
	return (u32)flags;
}

__lockfunc void _raw_spin_lock(raw_spinlock_t *lock) { spinlock_debug_acquire(lock); }

__lockfunc int _raw_spin_trylock_bh(raw_spinlock_t *lock)
{
	local_bh_disable();
	if (spinlock_debug_try_acquire(lock))
		return 1;
	local_bh_enable_ip(caller_ip());
	return 0;
}

__lockfunc int _raw_spin_trylock(raw_spinlock_t *lock) { return spinlock_debug_try_acquire(lock) != 0; }

int in_lock_functions(unsigned long addr)
{
	return addr >= (unsigned long)__lock_text_start && addr < (unsigned long)__lock_text_end;
}

int _atomic_dec_and_lock(atomic_t *atomic, spinlock_t *lock)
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
