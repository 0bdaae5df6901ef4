// include/orvane/jhash.h: the 32-bit lookup2 hash: the mixing of three
// words, shared by the hashes that key on a few words, and the hash of a
// word array.
#pragma once
#include <orvane/types.h>

#define JHASH_GOLDEN_RATIO 0x9e3779b9u

// Mixes a, b and c in place.
static inline void jhash_mix(u32 &a, u32 &b, u32 &c)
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
}

// Mixes a, b and c; the result is the mixed c.
static inline u32 jhash_mix3(u32 a, u32 b, u32 c)
{
	jhash_mix(a, b, c);
	return c;
}

// length words, three per round, seeded with initval; the byte length is
// added before the last round.
static inline u32 jhash2(const u32 *k, u32 length, u32 initval)
{
	u32 a = JHASH_GOLDEN_RATIO, b = JHASH_GOLDEN_RATIO, c = initval;
	u32 len = length;
	for (; len >= 3; len -= 3, k += 3) {
		a += k[0];
		b += k[1];
		c += k[2];
		jhash_mix(a, b, c);
	}
	c += length * 4;
	if (len == 2)
		b += k[1];
	if (len >= 1)
		a += k[0];
	jhash_mix(a, b, c);
	return c;
}

// Three words, seeded with initval.
static inline u32 jhash_3words(u32 a, u32 b, u32 c, u32 initval)
{
	return jhash_mix3(a + JHASH_GOLDEN_RATIO, b + JHASH_GOLDEN_RATIO, c + initval);
}

// One word, seeded with initval.
static inline u32 jhash_1word(u32 a, u32 initval)
{
	return jhash_mix3(a + JHASH_GOLDEN_RATIO, JHASH_GOLDEN_RATIO, initval);
}
