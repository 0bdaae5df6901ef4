// lib/sha1.cpp: the SHA-1 compression function. The caller's work area
// holds the whole 80-word message schedule.
#include <orvane/cryptohash.h>
#include <orvane/byteorder.h>
#include <orvane/bitops.h>
#include <orvane/export.h>

static constexpr u32 K1 = 0x5a827999, K2 = 0x6ed9eba1, K3 = 0x8f1bbcdc, K4 = 0xca62c1d6;

namespace {

// One round, I known at compile time: the schedule word is made (and left
// in the work area) in the round that uses it, and the round function and
// constant are chosen without a test. The callers pass the five words
// renamed, so nothing is moved between rounds.
template <int I>
[[gnu::always_inline]] inline void sha1_round(u32 *W, const char *data, u32 a, u32 &b, u32 c, u32 d, u32 &e)
{
	u32 w;
	if constexpr (I < 16)
		w = get_unaligned_be32(data + 4 * I);
	else
		w = rol32(W[I - 3] ^ W[I - 8] ^ W[I - 14] ^ W[I - 16], 1);
	W[I] = w;
	u32 f, k;
	if constexpr (I < 20) {
		f = d ^ (b & (c ^ d));
		k = K1;
	} else if constexpr (I < 40) {
		f = b ^ c ^ d;
		k = K2;
	} else if constexpr (I < 60) {
		f = (b & c) | (d & (b | c));
		k = K3;
	} else {
		f = b ^ c ^ d;
		k = K4;
	}
	e += rol32(a, 5) + f + k + w;
	b = rol32(b, 30);
}

template <int I>
[[gnu::always_inline]] inline void sha1_rounds(u32 *W, const char *data, u32 &a, u32 &b, u32 &c, u32 &d, u32 &e)
{
	if constexpr (I < 80) {
		sha1_round<I>(W, data, a, b, c, d, e);
		sha1_rounds<I + 1>(W, data, e, a, b, c, d);
	}
}

} // namespace

extern "C" {

void sha_transform(u32 *digest, const char *data, u32 *W)
{
	u32 a = digest[0], b = digest[1], c = digest[2], d = digest[3], e = digest[4];
	// 80 rounds rotate the names 16 times round, so each ends where it began.
	sha1_rounds<0>(W, data, a, b, c, d, e);
	digest[0] += a;
	digest[1] += b;
	digest[2] += c;
	digest[3] += d;
	digest[4] += e;
}
EXPORT_SYMBOL(sha_transform);

void sha1_state_init(u32 *digest)
{
	digest[0] = 0x67452301;
	digest[1] = 0xefcdab89;
	digest[2] = 0x98badcfe;
	digest[3] = 0x10325476;
	digest[4] = 0xc3d2e1f0;
}
EXPORT_SYMBOL(sha1_state_init);

}
