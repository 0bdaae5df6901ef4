// include/orvane/jhash.h: the 32-bit lookup2 hash's mixing of three
// words, shared by the hashes that key on a few words.
#pragma once
#include <orvane/types.h>

#define JHASH_GOLDEN_RATIO 0x9e3779b9u

// Mixes a, b and c; the result is the mixed c.
static inline u32 jhash_mix3(u32 a, u32 b, u32 c)
{
	a -= b; a -= c; a ^= c >> 13;
	b -= c; b -= a; b ^= a << 8;
	c -= a; c -= b; c ^= b >> 13;
	a -= b; a -= c; a ^= c >> 12;
	b -= c; b -= a; b ^= a << 16;
	c -= a; c -= b; c ^= b >> 5;
	a -= b; a -= c; a ^= c >> 3;
	b -= c; b -= a; b ^= a << 10;
	c -= a; c -= b; c ^= b >> 15;
	return c;
}

// One word, seeded with initval.
static inline u32 jhash_1word(u32 a, u32 initval)
{
	return jhash_mix3(a + JHASH_GOLDEN_RATIO, JHASH_GOLDEN_RATIO, initval);
}
