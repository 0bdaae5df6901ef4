// lib/sha1.cpp: the SHA-1 compression function. The caller's work area
// holds the whole 80-word message schedule.
#include <orvane/cryptohash.h>
#include <orvane/byteorder.h>
#include <orvane/bitops.h>
#include <orvane/export.h>

static constexpr u32 K1 = 0x5a827999, K2 = 0x6ed9eba1, K3 = 0x8f1bbcdc, K4 = 0xca62c1d6;

extern "C" {

void sha_transform(u32 *digest, const char *data, u32 *W)
{
	for (int i = 0; i < 16; i++)
		W[i] = get_unaligned_be32(data + 4 * i);
	for (int i = 16; i < 80; i++)
		W[i] = rol32(W[i - 3] ^ W[i - 8] ^ W[i - 14] ^ W[i - 16], 1);

	u32 a = digest[0], b = digest[1], c = digest[2], d = digest[3], e = digest[4];
	for (int i = 0; i < 80; i++) {
		u32 f, k;
		if (i < 20) {
			f = d ^ (b & (c ^ d));
			k = K1;
		} else if (i < 40) {
			f = b ^ c ^ d;
			k = K2;
		} else if (i < 60) {
			f = (b & c) | (d & (b | c));
			k = K3;
		} else {
			f = b ^ c ^ d;
			k = K4;
		}
		u32 t = rol32(a, 5) + f + e + k + W[i];
		e = d;
		d = c;
		c = rol32(b, 30);
		b = a;
		a = t;
	}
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
