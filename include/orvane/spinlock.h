// include/orvane/spinlock.h: busy-wait locks. One processor and no kernel
// preemption: a lock only has to keep out interrupt handlers (the irqsave
// forms) and record that it is held.
#pragma once
#include <orvane/types.h>
#include <orvane/compiler.h>
#include <orvane/irqflags.h>

extern "C" {
struct spinlock {
	volatile unsigned int slock;
};
typedef struct spinlock spinlock_t;

struct rwlock {
	volatile int readers; // -1 while a writer holds it
};
typedef struct rwlock rwlock_t;
}

#define __SPIN_LOCK_UNLOCKED(name) { 0 }
#define DEFINE_SPINLOCK(name) spinlock_t name = __SPIN_LOCK_UNLOCKED(name)
#define __RW_LOCK_UNLOCKED(name) { 0 }
#define DEFINE_RWLOCK(name) rwlock_t name = __RW_LOCK_UNLOCKED(name)

static inline void spin_lock_init(spinlock_t *l) { l->slock = 0; }
static inline void spin_lock(spinlock_t *l) { l->slock = 1; barrier(); }
static inline void spin_unlock(spinlock_t *l) { barrier(); l->slock = 0; }
static inline int spin_trylock(spinlock_t *l)
{
	if (l->slock)
		return 0;
	l->slock = 1;
	barrier();
	return 1;
}
static inline bool spin_is_locked(const spinlock_t *l) { return l->slock != 0; }
#define spin_lock_irqsave(l, flags) do { local_irq_save(flags); spin_lock(l); } while (0)
#define spin_unlock_irqrestore(l, flags) do { spin_unlock(l); local_irq_restore(flags); } while (0)
static inline void spin_lock_irq(spinlock_t *l) { local_irq_disable(); spin_lock(l); }
static inline void spin_unlock_irq(spinlock_t *l) { spin_unlock(l); local_irq_enable(); }
static inline void spin_lock_bh(spinlock_t *l) { spin_lock(l); }
static inline void spin_unlock_bh(spinlock_t *l) { spin_unlock(l); }

static inline void rwlock_init(rwlock_t *l) { l->readers = 0; }
static inline void read_lock(rwlock_t *l) { l->readers = l->readers + 1; barrier(); }
static inline void read_unlock(rwlock_t *l) { barrier(); l->readers = l->readers - 1; }
static inline void write_lock(rwlock_t *l) { l->readers = -1; barrier(); }
static inline void write_unlock(rwlock_t *l) { barrier(); l->readers = 0; }
#define read_lock_irqsave(l, flags) do { local_irq_save(flags); read_lock(l); } while (0)
#define read_unlock_irqrestore(l, flags) do { read_unlock(l); local_irq_restore(flags); } while (0)
#define write_lock_irqsave(l, flags) do { local_irq_save(flags); write_lock(l); } while (0)
#define write_unlock_irqrestore(l, flags) do { write_unlock(l); local_irq_restore(flags); } while (0)

// Scoped forms: the guard's type says which lock operation it pairs.
struct spin_guard {
	spinlock_t *lock;
	explicit spin_guard(spinlock_t *l) : lock(l) { spin_lock(l); }
	~spin_guard() { spin_unlock(lock); }
	spin_guard(const spin_guard &) = delete;
	spin_guard &operator=(const spin_guard &) = delete;
};
struct spin_irqsave_guard {
	spinlock_t *lock;
	unsigned long flags;
	explicit spin_irqsave_guard(spinlock_t *l) : lock(l) { spin_lock_irqsave(l, flags); }
	~spin_irqsave_guard() { spin_unlock_irqrestore(lock, flags); }
	spin_irqsave_guard(const spin_irqsave_guard &) = delete;
	spin_irqsave_guard &operator=(const spin_irqsave_guard &) = delete;
};
