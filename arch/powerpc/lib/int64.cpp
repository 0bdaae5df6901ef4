// arch/powerpc/lib/int64.cpp: the 64-bit helpers that clang calls on 32-bit
// PowerPC: it has no 64-bit divide instruction, and at some optimisation
// levels it calls out for shifts, multiplies and compares. The host
// compiler has its own; the host tests compile this file into themselves.
#include <orvane/types.h>


extern "C" {

u64 __udivmoddi4(u64 n, u64 d, u64 *rem);
u64 __udivdi3(u64 n, u64 d);
u64 __umoddi3(u64 n, u64 d);
s64 __divdi3(s64 n, s64 d);
s64 __moddi3(s64 n, s64 d);
s64 __ashldi3(s64 v, int shift);
s64 __ashrdi3(s64 v, int shift);
s64 __lshrdi3(s64 v, int shift);
s64 __muldi3(s64 a, s64 b);
int __cmpdi2(s64 a, s64 b);
int __ucmpdi2(u64 a, u64 b);

// Shift-subtract division, starting at the divisor's leading bit so that
// small quotients take few steps. Division by zero gives an all-ones
// quotient and the dividend as remainder rather than trapping: the caller's
// bug, but not a reason to hang in the loop.
u64 __udivmoddi4(u64 n, u64 d, u64 *rem)
{
	u64 q = 0;
	if (d == 0) {
		if (rem)
			*rem = n;
		return ~0ULL;
	}
	if ((n >> 32) == 0 && (d >> 32) == 0) {
		u32 n32 = (u32)n, d32 = (u32)d;
		if (rem)
			*rem = n32 % d32;
		return n32 / d32;
	}
	if (d <= n) {
		int shift = __builtin_clzll(d) - __builtin_clzll(n);
		d <<= shift;
		for (; shift >= 0; shift--) {
			q <<= 1;
			if (n >= d) {
				n -= d;
				q |= 1;
			}
			d >>= 1;
		}
	}
	if (rem)
		*rem = n;
	return q;
}

u64 __udivdi3(u64 n, u64 d) { return __udivmoddi4(n, d, nullptr); }

u64 __umoddi3(u64 n, u64 d)
{
	u64 r;
	__udivmoddi4(n, d, &r);
	return r;
}

static u64 magnitude(s64 v) { return v < 0 ? 0 - (u64)v : (u64)v; }

// Truncating division: the quotient is negative when the signs differ, the
// remainder takes the dividend's sign.
s64 __divdi3(s64 n, s64 d)
{
	u64 q = __udivmoddi4(magnitude(n), magnitude(d), nullptr);
	return (s64)(((n < 0) != (d < 0)) ? 0 - q : q);
}

s64 __moddi3(s64 n, s64 d)
{
	u64 r;
	__udivmoddi4(magnitude(n), magnitude(d), &r);
	return (s64)(n < 0 ? 0 - r : r);
}

// The shifts work on the two halves so that they cannot call themselves.
s64 __ashldi3(s64 v, int shift)
{
	u32 hi = (u32)((u64)v >> 32), lo = (u32)v;
	shift &= 63;
	if (shift == 0)
		return v;
	if (shift >= 32) {
		hi = lo << (shift - 32);
		lo = 0;
	} else {
		hi = (hi << shift) | (lo >> (32 - shift));
		lo <<= shift;
	}
	return (s64)(((u64)hi << 32) | lo);
}

s64 __lshrdi3(s64 v, int shift)
{
	u32 hi = (u32)((u64)v >> 32), lo = (u32)v;
	shift &= 63;
	if (shift == 0)
		return v;
	if (shift >= 32) {
		lo = hi >> (shift - 32);
		hi = 0;
	} else {
		lo = (lo >> shift) | (hi << (32 - shift));
		hi >>= shift;
	}
	return (s64)(((u64)hi << 32) | lo);
}

s64 __ashrdi3(s64 v, int shift)
{
	u32 hi = (u32)((u64)v >> 32), lo = (u32)v;
	u32 sign = (hi & 0x80000000u) ? ~0u : 0;
	shift &= 63;
	if (shift == 0)
		return v;
	if (shift >= 32) {
		lo = (u32)((s32)hi >> (shift - 32));
		hi = sign;
	} else {
		lo = (lo >> shift) | (hi << (32 - shift));
		hi = (u32)((s32)hi >> shift);
	}
	return (s64)(((u64)hi << 32) | lo);
}

// Low 64 bits of the product from 32x32->64 partial products.
s64 __muldi3(s64 a, s64 b)
{
	u32 al = (u32)a, ah = (u32)((u64)a >> 32);
	u32 bl = (u32)b, bh = (u32)((u64)b >> 32);
	u64 r = (u64)al * bl;
	r += (u64)(al * bh + ah * bl) << 32;
	return (s64)r;
}

// 0, 1, 2 for less, equal, greater.
int __cmpdi2(s64 a, s64 b) { return a < b ? 0 : (a > b ? 2 : 1); }
int __ucmpdi2(u64 a, u64 b) { return a < b ? 0 : (a > b ? 2 : 1); }

}
