// arch/powerpc/lib/atomic64.cpp: what clang calls for 8-byte __atomic
// builtins on this 32-bit processor, which has no 64-bit atomic
// instructions. One processor: with interrupts off nothing else can run,
// so no lock.
#include <orvane/types.h>
#include <orvane/irqflags.h>

extern "C" {

u64 __atomic_load_8(const volatile void *p, int order)
{
	irqsave_scope s;
	return *(const volatile u64 *)p;
}

void __atomic_store_8(volatile void *p, u64 v, int order)
{
	irqsave_scope s;
	*(volatile u64 *)p = v;
}

u64 __atomic_exchange_8(volatile void *p, u64 v, int order)
{
	irqsave_scope s;
	u64 old = *(volatile u64 *)p;
	*(volatile u64 *)p = v;
	return old;
}

bool __atomic_compare_exchange_8(volatile void *p, void *expected, u64 desired, int success, int failure)
{
	irqsave_scope s;
	u64 cur = *(volatile u64 *)p;
	if (cur == *(u64 *)expected) {
		*(volatile u64 *)p = desired;
		return true;
	}
	*(u64 *)expected = cur;
	return false;
}

#define ATOMIC_FETCH_8(name, expr)                                      \
	u64 __atomic_fetch_##name##_8(volatile void *p, u64 v, int order) \
	{                                                               \
		irqsave_scope s;                                        \
		u64 old = *(volatile u64 *)p;                           \
		*(volatile u64 *)p = (expr);                            \
		return old;                                             \
	}
ATOMIC_FETCH_8(add, old + v)
ATOMIC_FETCH_8(sub, old - v)
ATOMIC_FETCH_8(and, old & v)
ATOMIC_FETCH_8(or, old | v)
ATOMIC_FETCH_8(xor, old ^ v)
ATOMIC_FETCH_8(nand, ~(old & v))
#undef ATOMIC_FETCH_8

}
