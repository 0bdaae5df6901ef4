// include/orvane/div64.h: 64-bit division on a processor without a 64-bit
// divide instruction. Every result is the exact integer quotient.
#pragma once
#include <orvane/types.h>
#include <orvane/compiler.h>
#include <asm/div64.h> // __div64_32, the architecture's own division

extern "C" {
// Divides *n by base in place and returns the remainder, by shift and
// subtract; the architecture's __div64_32 does the same faster.
u32 div64_32_generic(u64 *n, u32 base);
// Repeated subtraction, for quotients known to be small.
u32 iter_div_u64_rem(u64 dividend, u32 divisor, u64 *remainder);
u64 div64_u64_rem(u64 dividend, u64 divisor, u64 *remainder);
s64 div64_s64(s64 dividend, s64 divisor);
// The remainder takes the dividend's sign.
s64 div_s64_rem(s64 dividend, s32 divisor, s32 *remainder);
}

// n /= base in place; evaluates to the remainder. n must be a u64 lvalue.
// An architecture may bring its own; otherwise the generic division serves.
#ifndef do_div
#define do_div(n, base)                                             \
	({                                                          \
		u32 __base = (base);                                \
		u32 __rem;                                          \
		if (likely(((n) >> 32) == 0)) {                     \
			__rem = (u32)(n) % __base;                  \
			(n) = (u32)(n) / __base;                    \
		} else {                                            \
			__rem = div64_32_generic(&(n), __base);     \
		}                                                   \
		__rem;                                              \
	})
#endif

static inline u64 div_u64_rem(u64 dividend, u32 divisor, u32 *remainder)
{
	*remainder = do_div(dividend, divisor);
	return dividend;
}
static inline u64 div_u64(u64 dividend, u32 divisor)
{
	u32 r;
	return div_u64_rem(dividend, divisor, &r);
}
static inline s64 div_s64(s64 dividend, s32 divisor)
{
	s32 r;
	return div_s64_rem(dividend, divisor, &r);
}
static inline u64 div64_u64(u64 dividend, u64 divisor)
{
	u64 r;
	return div64_u64_rem(dividend, divisor, &r);
}
