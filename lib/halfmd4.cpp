// lib/halfmd4.cpp: three rounds of MD4 over eight words, the directory-index
// hash of ext3.
#include <orvane/cryptohash.h>
#include <orvane/bitops.h>
#include <orvane/export.h>

// Mixes eight input words into a four-word state that the caller carries from one call to the
// next. F, G and H are the bitwise mixers of the three rounds, applied through ROUND, and each
// round uses every input word once in its own order.
static constexpr u32 F(u32 x, u32 y, u32 z) { return z ^ (x & (y ^ z)); }
// Majority of the three bits. The two terms never share a set bit, so the addition cannot carry.
static constexpr u32 G(u32 x, u32 y, u32 z) { return (x & y) + ((x ^ y) & z); }
static constexpr u32 H(u32 x, u32 y, u32 z) { return x ^ y ^ z; }

// Changes just its a argument; the calls rotate the variable names instead of moving values.
#define ROUND(f, a, b, c, d, x, s) (a += f(b, c, d) + (x), a = rol32(a, s))
static constexpr u32 K2 = 0x5a827999, K3 = 0x6ed9eba1;

extern "C" u32 half_md4_transform(u32 buf[4], const u32 in[8])
{
	u32 a = buf[0], b = buf[1], c = buf[2], d = buf[3];

	ROUND(F, a, b, c, d, in[0], 3);
	ROUND(F, d, a, b, c, in[1], 7);
	ROUND(F, c, d, a, b, in[2], 11);
	ROUND(F, b, c, d, a, in[3], 19);
	ROUND(F, a, b, c, d, in[4], 3);
	ROUND(F, d, a, b, c, in[5], 7);
	ROUND(F, c, d, a, b, in[6], 11);
	ROUND(F, b, c, d, a, in[7], 19);

	ROUND(G, a, b, c, d, in[1] + K2, 3);
	ROUND(G, d, a, b, c, in[3] + K2, 5);
	ROUND(G, c, d, a, b, in[5] + K2, 9);
	ROUND(G, b, c, d, a, in[7] + K2, 13);
	ROUND(G, a, b, c, d, in[0] + K2, 3);
	ROUND(G, d, a, b, c, in[2] + K2, 5);
	ROUND(G, c, d, a, b, in[4] + K2, 9);
	ROUND(G, b, c, d, a, in[6] + K2, 13);

	ROUND(H, a, b, c, d, in[3] + K3, 3);
	ROUND(H, d, a, b, c, in[7] + K3, 9);
	ROUND(H, c, d, a, b, in[2] + K3, 11);
	ROUND(H, b, c, d, a, in[6] + K3, 15);
	ROUND(H, a, b, c, d, in[1] + K3, 3);
	ROUND(H, d, a, b, c, in[5] + K3, 9);
	ROUND(H, c, d, a, b, in[0] + K3, 11);
	ROUND(H, b, c, d, a, in[4] + K3, 15);

	// Adding to the old state, not replacing it, chains successive blocks.
	buf[0] += a;
	buf[1] += b;
	buf[2] += c;
	buf[3] += d;
	return buf[1];
}
EXPORT_SYMBOL(half_md4_transform);
