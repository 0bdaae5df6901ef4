// lib/sha1.cpp: the SHA-1 compression function. The message schedule is a
// ring of 16 words: with every index known at compile time the ring lives
// in registers, and no 80-word array is written or wiped.
#include <orvane/cryptohash.h>
#include <orvane/byteorder.h>
#include <orvane/bitops.h>
#include <orvane/export.h>

static constexpr u32 K1 = 0x5a827999, K2 = 0x6ed9eba1, K3 = 0x8f1bbcdc, K4 = 0xca62c1d6;

namespace {

// One round, I known at compile time, so the round function and constant
// are chosen without a test. The callers pass the five words renamed, so
// nothing is moved between rounds.
template <int I>
[[gnu::always_inline]] inline void sha1_round(u32 *w, u32 a, u32 &b, u32 c, u32 d, u32 &e)
{
	if constexpr (I >= 16)
		w[I & 15] = rol32(w[(I - 3) & 15] ^ w[(I - 8) & 15] ^ w[(I - 14) & 15] ^ w[I & 15], 1);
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
	e += rol32(a, 5) + f + k + w[I & 15];
	b = rol32(b, 30);
}

template <int I>
[[gnu::always_inline]] inline void sha1_rounds(u32 *w, u32 &a, u32 &b, u32 &c, u32 &d, u32 &e)
{
	if constexpr (I < 80) {
		sha1_round<I>(w, a, b, c, d, e);
		sha1_rounds<I + 1>(w, e, a, b, c, d);
	}
}

[[gnu::always_inline]] inline void sha1_compress(u32 *digest, u32 *w)
{
	u32 a = digest[0], b = digest[1], c = digest[2], d = digest[3], e = digest[4];
	// 80 rounds rotate the names 16 times round, so each ends where it began.
	sha1_rounds<0>(w, a, b, c, d, e);
	digest[0] += a;
	digest[1] += b;
	digest[2] += c;
	digest[3] += d;
	digest[4] += e;
}

} // namespace

extern "C" {

void sha1_block_words(u32 *digest, const u32 *in)
{
	u32 w[16];
	for (int i = 0; i < 16; i++)
		w[i] = in[i];
	sha1_compress(digest, w);
}
EXPORT_SYMBOL(sha1_block_words);

void sha_transform(u32 *digest, const char *data, u32 *W)
{
	for (int i = 0; i < 16; i++)
		W[i] = get_unaligned_be32(data + 4 * i);
	sha1_block_words(digest, W);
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
