// lib/atomic64.cpp: 64-bit atomics under hashed spinlocks. Sixteen locks
// spread unrelated counters over different locks; each lock has a 32-byte
// cache line to itself.
#include <orvane/atomic64.h>
#include <orvane/spinlock.h>
#include <orvane/init.h>
#include <orvane/export.h>

extern "C" {

// Makes each operation on a 64-bit counter atomic by running it under a spinlock picked from the
// counter's address. lock_addr hashes the address to a slot, atomic64_guard holds that slot's lock
// with interrupts off until the operation returns, and the exported functions do plain arithmetic
// inside that scope. The scheme holds only if other code also reaches a live counter through these
// functions, since a direct load or store ignores the lock.
union atomic64_lock_slot {
	spinlock_t lock;
	char pad[32];
};
static_assert(sizeof(atomic64_lock_slot) == 32);

// Usable before the start-up call runs: early code takes them too.
#define ATOMIC64_SLOT { __SPIN_LOCK_UNLOCKED(atomic64_lock) }
constinit union atomic64_lock_slot atomic64_lock[16] __aligned(32) = {
	ATOMIC64_SLOT, ATOMIC64_SLOT, ATOMIC64_SLOT, ATOMIC64_SLOT, ATOMIC64_SLOT, ATOMIC64_SLOT,
	ATOMIC64_SLOT, ATOMIC64_SLOT, ATOMIC64_SLOT, ATOMIC64_SLOT, ATOMIC64_SLOT, ATOMIC64_SLOT,
	ATOMIC64_SLOT, ATOMIC64_SLOT, ATOMIC64_SLOT, ATOMIC64_SLOT,
};

}

static spinlock_t *lock_addr(const atomic64_t *v)
{
	// The low five bits are dropped, so counters in one 32-byte block share a lock. Address 0x2040
	// gives 0x102 ^ 1 = 0x103, hence slot 3.
	unsigned long a = (unsigned long)v;
	a = (a >> 5) ^ (a >> 13) ^ (a >> 21);
	return &atomic64_lock[a & 15].lock;
}

// The counter's lock, interrupts off, for one scope.
struct atomic64_guard {
	spinlock_t *lock;
	unsigned long flags;
	// Different counters can hash to one lock, so code holding one guard must not take a second.
	explicit atomic64_guard(const atomic64_t *v) : lock(lock_addr(v)) { spin_lock_irqsave(lock, flags); }
	~atomic64_guard() { spin_unlock_irqrestore(lock, flags); }
	atomic64_guard(const atomic64_guard &) = delete;
	atomic64_guard &operator=(const atomic64_guard &) = delete;
};

extern "C" {

s64 atomic64_read(const atomic64_t *v)
{
	// Reads lock too: where a 64-bit load takes two instructions, a bare read could mix halves of
	// two values.
	atomic64_guard g(v);
	return v->counter;
}
EXPORT_SYMBOL(atomic64_read);

void atomic64_set(atomic64_t *v, s64 i)
{
	atomic64_guard g(v);
	v->counter = i;
}
EXPORT_SYMBOL(atomic64_set);

// Wrapping arithmetic, as the 32-bit counters wrap: computed unsigned so the
// overflow is defined.
static inline s64 wrap_add(s64 a, s64 b) { return (s64)((u64)a + (u64)b); }

void atomic64_add(s64 a, atomic64_t *v)
{
	atomic64_guard g(v);
	v->counter = wrap_add(v->counter, a);
}
EXPORT_SYMBOL(atomic64_add);

s64 atomic64_add_return(s64 a, atomic64_t *v)
{
	atomic64_guard g(v);
	return v->counter = wrap_add(v->counter, a);
}
EXPORT_SYMBOL(atomic64_add_return);

void atomic64_sub(s64 a, atomic64_t *v)
{
	atomic64_guard g(v);
	// Negated as unsigned, because -a would overflow for the smallest s64.
	v->counter = wrap_add(v->counter, (s64)(0 - (u64)a));
}
EXPORT_SYMBOL(atomic64_sub);

s64 atomic64_sub_return(s64 a, atomic64_t *v)
{
	atomic64_guard g(v);
	return v->counter = wrap_add(v->counter, (s64)(0 - (u64)a));
}
EXPORT_SYMBOL(atomic64_sub_return);

s64 atomic64_xchg(atomic64_t *v, s64 n)
{
	atomic64_guard g(v);
	s64 old = v->counter;
	v->counter = n;
	return old;
}
EXPORT_SYMBOL(atomic64_xchg);

s64 atomic64_cmpxchg(atomic64_t *v, s64 o, s64 n)
{
	atomic64_guard g(v);
	s64 old = v->counter;
	// The caller knows the store happened when the returned value equals o.
	if (old == o)
		v->counter = n;
	return old;
}
EXPORT_SYMBOL(atomic64_cmpxchg);

s64 atomic64_dec_if_positive(atomic64_t *v)
{
	atomic64_guard g(v);
	// The result is returned even when not stored: 1 becomes 0, while 0 stays 0 and returns -1.
	s64 r = wrap_add(v->counter, -1);
	if (r >= 0)
		v->counter = r;
	return r;
}
EXPORT_SYMBOL(atomic64_dec_if_positive);

int atomic64_add_unless(atomic64_t *v, s64 a, s64 u)
{
	atomic64_guard g(v);
	if (v->counter == u)
		return 0;
	v->counter = wrap_add(v->counter, a);
	return 1;
}
EXPORT_SYMBOL(atomic64_add_unless);

static int atomic64_lock_init(void)
{
	for (auto &slot : atomic64_lock)
		spin_lock_init(&slot.lock);
	return 0;
}
pure_initcall(atomic64_lock_init);

}
