// peer_fixture.h: an MD5 compression written from the algorithm's
// definition (constants from the sine, the four round functions, the
// message orders), independent of lib/md5.cpp, and the known secret every
// test of this program runs with.
#pragma once
#include <cmath>
#include <cstdint>
#include <cstring>
#include "kheaders_prep.h"
#include <net/secure_seq.h>

extern "C" {
extern unsigned char fake_random_pool[64];
extern unsigned fake_random_pool_len;
}

namespace peer_test {

inline uint32_t rotl(uint32_t x, int s) { return x << s | x >> (32 - s); }

// One compression: the new state's words, feed-forward included.
inline void md5_compress(uint32_t st[4], const uint32_t m[16])
{
	static const int shift[4][4] = {{7, 12, 17, 22}, {5, 9, 14, 20}, {4, 11, 16, 23}, {6, 10, 15, 21}};
	uint32_t a = st[0], b = st[1], c = st[2], d = st[3];
	for (int i = 0; i < 64; i++) {
		uint32_t f;
		int g;
		switch (i / 16) {
		case 0: f = (b & c) | (~b & d); g = i; break;
		case 1: f = (d & b) | (~d & c); g = (5 * i + 1) % 16; break;
		case 2: f = b ^ c ^ d; g = (3 * i + 5) % 16; break;
		default: f = c ^ (b | ~d); g = (7 * i) % 16; break;
		}
		uint32_t k = (uint32_t)(std::floor(std::fabs(std::sin((double)(i + 1))) * 4294967296.0));
		uint32_t t = d;
		d = c;
		c = b;
		b = b + rotl(a + f + k + m[g], shift[i / 16][i % 4]);
		a = t;
	}
	st[0] += a;
	st[1] += b;
	st[2] += c;
	st[3] += d;
}

inline uint32_t first_word(uint32_t a, uint32_t b, uint32_t c, uint32_t d, const uint32_t m[16])
{
	uint32_t st[4] = {a, b, c, d};
	md5_compress(st, m);
	return st[0];
}

// The secret the pool hands out first: what every keyed number here is
// computed with.
inline const uint32_t *secret()
{
	static uint32_t words[16];
	static bool filled;
	if (!filled) {
		for (int i = 0; i < 16; i++)
			words[i] = 0x9e3779b9u * (uint32_t)(i + 1) ^ 0x5bd1e995u;
		filled = true;
	}
	return words;
}

// Hands secret() to the kernel's first use, which draws exactly its 64
// bytes. Every test calls it, so the order is the same whichever runs first.
inline void secret_ready()
{
	static bool done;
	if (done)
		return;
	done = true;
	memcpy(fake_random_pool, secret(), 64);
	fake_random_pool_len = 64;
	(void)secure_ipv4_ident(0);
}

// secure_ipv4_ident as defined, for the peers' starting counters.
inline uint32_t ident_v4(uint32_t daddr)
{
	const uint32_t *s = secret();
	return first_word(daddr, s[13], s[14], s[15], s);
}

} // namespace peer_test
