// asm/lock-check.h: the e500's forms of two steps of the checking locks'
// combined tests (orvane/spinlock_debug.h), tuned to what clang makes of
// them for this processor.
#pragma once
#include <orvane/types.h>
#include <orvane/compiler.h>

// m ^ k, by k's two halves as immediates (xori, xoris): the compiler would
// form the whole constant once in a register for a function's several
// locks and keep it in a saved one through their calls, which costs more
// than the one xor each saves.
static __always_inline u32 lock_check_xor(u32 m, u32 k)
{
	m ^= k & 0xffffu;
	__asm__("" : "+r"(m));
	return m ^ (k & 0xffff0000u);
}

// v, as a value the compiler must take from the register it is in: the
// stores of the held and free states then reuse the tested value (0, or
// all ones) instead of forming the constant again.
static __always_inline unsigned long lock_check_reuse(unsigned long v)
{
	__asm__("" : "+r"(v));
	return v;
}
