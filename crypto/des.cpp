// crypto/des.cpp: DES and triple DES (EDE), single-block ciphers.
//
// Bits are numbered as the standard numbers them: 1 is the most significant
// bit of the first (big-endian) byte. The combined S-box and P tables are
// computed at compile time from the standard's tables, so no hand-expanded
// table can disagree with them.
#include <orvane/crypto/des.h>
#include <orvane/crypto.h>
#include <orvane/crypto/algapi.h>
#include <orvane/byteorder.h>
#include <orvane/errno.h>
#include <orvane/init.h>
#include <orvane/export.h>
#include <orvane/string.h>
#include "algs_internal.h"

namespace {

constexpr u8 ip_tbl[64] = {
	58, 50, 42, 34, 26, 18, 10, 2, 60, 52, 44, 36, 28, 20, 12, 4,
	62, 54, 46, 38, 30, 22, 14, 6, 64, 56, 48, 40, 32, 24, 16, 8,
	57, 49, 41, 33, 25, 17, 9,  1, 59, 51, 43, 35, 27, 19, 11, 3,
	61, 53, 45, 37, 29, 21, 13, 5, 63, 55, 47, 39, 31, 23, 15, 7,
};

constexpr u8 p_tbl[32] = {
	16, 7, 20, 21, 29, 12, 28, 17, 1, 15, 23, 26, 5, 18, 31, 10,
	2, 8, 24, 14, 32, 27, 3, 9, 19, 13, 30, 6, 22, 11, 4, 25,
};

constexpr u8 pc1_tbl[56] = {
	57, 49, 41, 33, 25, 17, 9, 1, 58, 50, 42, 34, 26, 18,
	10, 2, 59, 51, 43, 35, 27, 19, 11, 3, 60, 52, 44, 36,
	63, 55, 47, 39, 31, 23, 15, 7, 62, 54, 46, 38, 30, 22,
	14, 6, 61, 53, 45, 37, 29, 21, 13, 5, 28, 20, 12, 4,
};

constexpr u8 pc2_tbl[48] = {
	14, 17, 11, 24, 1, 5, 3, 28, 15, 6, 21, 10,
	23, 19, 12, 4, 26, 8, 16, 7, 27, 20, 13, 2,
	41, 52, 31, 37, 47, 55, 30, 40, 51, 45, 33, 48,
	44, 49, 39, 56, 34, 53, 46, 42, 50, 36, 29, 32,
};

constexpr u8 key_shifts[16] = { 1, 1, 2, 2, 2, 2, 2, 2, 1, 2, 2, 2, 2, 2, 2, 1 };

constexpr u8 sbox[8][4][16] = {
	{ { 14, 4, 13, 1, 2, 15, 11, 8, 3, 10, 6, 12, 5, 9, 0, 7 },
	  { 0, 15, 7, 4, 14, 2, 13, 1, 10, 6, 12, 11, 9, 5, 3, 8 },
	  { 4, 1, 14, 8, 13, 6, 2, 11, 15, 12, 9, 7, 3, 10, 5, 0 },
	  { 15, 12, 8, 2, 4, 9, 1, 7, 5, 11, 3, 14, 10, 0, 6, 13 } },
	{ { 15, 1, 8, 14, 6, 11, 3, 4, 9, 7, 2, 13, 12, 0, 5, 10 },
	  { 3, 13, 4, 7, 15, 2, 8, 14, 12, 0, 1, 10, 6, 9, 11, 5 },
	  { 0, 14, 7, 11, 10, 4, 13, 1, 5, 8, 12, 6, 9, 3, 2, 15 },
	  { 13, 8, 10, 1, 3, 15, 4, 2, 11, 6, 7, 12, 0, 5, 14, 9 } },
	{ { 10, 0, 9, 14, 6, 3, 15, 5, 1, 13, 12, 7, 11, 4, 2, 8 },
	  { 13, 7, 0, 9, 3, 4, 6, 10, 2, 8, 5, 14, 12, 11, 15, 1 },
	  { 13, 6, 4, 9, 8, 15, 3, 0, 11, 1, 2, 12, 5, 10, 14, 7 },
	  { 1, 10, 13, 0, 6, 9, 8, 7, 4, 15, 14, 3, 11, 5, 2, 12 } },
	{ { 7, 13, 14, 3, 0, 6, 9, 10, 1, 2, 8, 5, 11, 12, 4, 15 },
	  { 13, 8, 11, 5, 6, 15, 0, 3, 4, 7, 2, 12, 1, 10, 14, 9 },
	  { 10, 6, 9, 0, 12, 11, 7, 13, 15, 1, 3, 14, 5, 2, 8, 4 },
	  { 3, 15, 0, 6, 10, 1, 13, 8, 9, 4, 5, 11, 12, 7, 2, 14 } },
	{ { 2, 12, 4, 1, 7, 10, 11, 6, 8, 5, 3, 15, 13, 0, 14, 9 },
	  { 14, 11, 2, 12, 4, 7, 13, 1, 5, 0, 15, 10, 3, 9, 8, 6 },
	  { 4, 2, 1, 11, 10, 13, 7, 8, 15, 9, 12, 5, 6, 3, 0, 14 },
	  { 11, 8, 12, 7, 1, 14, 2, 13, 6, 15, 0, 9, 10, 4, 5, 3 } },
	{ { 12, 1, 10, 15, 9, 2, 6, 8, 0, 13, 3, 4, 14, 7, 5, 11 },
	  { 10, 15, 4, 2, 7, 12, 9, 5, 6, 1, 13, 14, 0, 11, 3, 8 },
	  { 9, 14, 15, 5, 2, 8, 12, 3, 7, 0, 4, 10, 1, 13, 11, 6 },
	  { 4, 3, 2, 12, 9, 5, 15, 10, 11, 14, 1, 7, 6, 0, 8, 13 } },
	{ { 4, 11, 2, 14, 15, 0, 8, 13, 3, 12, 9, 7, 5, 10, 6, 1 },
	  { 13, 0, 11, 7, 4, 9, 1, 10, 14, 3, 5, 12, 2, 15, 8, 6 },
	  { 1, 4, 11, 13, 12, 3, 7, 14, 10, 15, 6, 8, 0, 5, 9, 2 },
	  { 6, 11, 13, 8, 1, 4, 10, 7, 9, 5, 0, 15, 14, 2, 3, 12 } },
	{ { 13, 2, 8, 4, 6, 15, 11, 1, 10, 9, 3, 14, 5, 0, 12, 7 },
	  { 1, 15, 13, 8, 10, 3, 7, 4, 12, 5, 6, 11, 0, 14, 9, 2 },
	  { 7, 11, 4, 1, 9, 12, 14, 2, 0, 6, 10, 13, 15, 3, 5, 8 },
	  { 2, 1, 14, 7, 4, 10, 8, 13, 15, 12, 9, 0, 3, 5, 6, 11 } },
};

// Output bit k (of n_out, 1 = most significant) is input bit tbl[k - 1] (of n_in).
constexpr u64 permute(u64 in, const u8 *tbl, int n_out, int n_in)
{
	u64 out = 0;
	for (int k = 0; k < n_out; k++)
		out = out << 1 | ((in >> (n_in - tbl[k])) & 1);
	return out;
}

// A 64-bit permutation by lookup, as PC2 below: each 4-bit group of the
// input gives its share of the output (a permutation of an OR is the OR of
// the permutations), 16 look-ups where the bit loop takes 64 steps.
struct perm64_table {
	u32 hi[16][16];
	u32 lo[16][16];
};

constexpr perm64_table make_perm64(const u8 *tbl, int n_out)
{
	perm64_table t{};
	for (int j = 0; j < 16; j++)
		for (u64 b = 0; b < 16; b++) {
			u64 out = permute(b << (60 - 4 * j), tbl, n_out, 64);
			t.hi[j][b] = (u32)(out >> 32);
			t.lo[j][b] = (u32)out;
		}
	return t;
}
constexpr perm64_table pc1_perm = make_perm64(pc1_tbl, 56);

inline u64 perm64(const perm64_table &t, u64 in)
{
	u32 a = (u32)(in >> 32), b = (u32)in, hi = 0, lo = 0;
	for (int j = 0; j < 8; j++) {
		u32 x = a >> (28 - 4 * j) & 0xf, y = b >> (28 - 4 * j) & 0xf;
		hi |= t.hi[j][x] | t.hi[j + 8][y];
		lo |= t.lo[j][x] | t.lo[j + 8][y];
	}
	return (u64)hi << 32 | lo;
}

// sp[i][b]: S-box i on the 6 input bits b, placed at its nibble and sent through P.
struct sp_table {
	u32 v[8][64];
};

constexpr sp_table make_sp()
{
	sp_table t{};
	for (int i = 0; i < 8; i++)
		for (int b = 0; b < 64; b++) {
			int row = (b >> 4 & 2) | (b & 1);
			int col = b >> 1 & 0xf;
			u32 s = (u32)sbox[i][row][col] << (28 - 4 * i);
			t.v[i][b] = (u32)permute(s, p_tbl, 32, 32);
		}
	return t;
}
constexpr sp_table sp = make_sp();

// Each S-box's row as a table of its own: separate objects, so a look-up
// is an indexed load from a base kept in a register, not an add to one
// shared base and a load at the box's offset.
struct sp_box {
	u32 v[64];
};
constexpr sp_box make_box(int i)
{
	sp_box b{};
	for (int j = 0; j < 64; j++)
		b.v[j] = sp.v[i][j];
	return b;
}
constexpr sp_box sp0 = make_box(0), sp1 = make_box(1), sp2 = make_box(2), sp3 = make_box(3), sp4 = make_box(4),
		 sp5 = make_box(5), sp6 = make_box(6), sp7 = make_box(7);

// PC2 by lookup: C gives the first 24 subkey bits and D the last 24, and
// each 4-bit group of a half gives its share, since a permutation of an OR
// is the OR of the permutations. The tables hold the shares already spread
// into 6-bit groups, one per byte, in the order 1 3 2 4 (C) and 5 7 6 8
// (D), so a round's two words (groups 1 3 5 7 and 2 4 6 8, the round
// function's two rotations of R) are a half of each.
struct pc2_table {
	u32 c[7][16];
	u32 d[7][16];
};
constexpr u32 spread24(u32 v)
{
	constexpr int byte_of[4] = {0, 2, 1, 3};
	u32 w = 0;
	for (int i = 0; i < 4; i++)
		w |= (v >> (18 - 6 * i) & 0x3f) << (24 - 8 * byte_of[i]);
	return w;
}
constexpr pc2_table make_pc2()
{
	pc2_table t{};
	for (int j = 0; j < 7; j++)
		for (u64 b = 0; b < 16; b++) {
			t.c[j][b] = spread24((u32)(permute(b << (52 - 4 * j), pc2_tbl, 48, 56) >> 24));
			t.d[j][b] = spread24((u32)(permute(b << (24 - 4 * j), pc2_tbl, 48, 56) & 0xffffff));
		}
	return t;
}
constexpr pc2_table pc2 = make_pc2();

// The nibble tables merged by pairs: bytes 1-3 of a 28-bit half (from its
// top) and its last nibble, four look-ups a half.
struct pc2_byte_table {
	u32 c[3][256], c_last[16];
	u32 d[3][256], d_last[16];
};
constexpr pc2_byte_table make_pc2_bytes()
{
	pc2_byte_table t{};
	for (int j = 0; j < 3; j++)
		for (int b = 0; b < 256; b++) {
			t.c[j][b] = pc2.c[2 * j][b >> 4] | pc2.c[2 * j + 1][b & 0xf];
			t.d[j][b] = pc2.d[2 * j][b >> 4] | pc2.d[2 * j + 1][b & 0xf];
		}
	for (int b = 0; b < 16; b++) {
		t.c_last[b] = pc2.c[6][b];
		t.d_last[b] = pc2.d[6][b];
	}
	return t;
}
constexpr pc2_byte_table pc2b = make_pc2_bytes();

// The same tables as objects of their own, for indexed loads from bases
// kept in registers (as the S-boxes below).
template <int n> struct pc2_part {
	u32 v[n];
};
template <int n> constexpr pc2_part<n> pc2_copy(const u32 *t)
{
	pc2_part<n> p{};
	for (int i = 0; i < n; i++)
		p.v[i] = t[i];
	return p;
}
constexpr pc2_part<256> pc2c0 = pc2_copy<256>(pc2b.c[0]), pc2c1 = pc2_copy<256>(pc2b.c[1]),
			pc2c2 = pc2_copy<256>(pc2b.c[2]), pc2d0 = pc2_copy<256>(pc2b.d[0]),
			pc2d1 = pc2_copy<256>(pc2b.d[1]), pc2d2 = pc2_copy<256>(pc2b.d[2]);
constexpr pc2_part<16> pc2c3 = pc2_copy<16>(pc2b.c_last), pc2d3 = pc2_copy<16>(pc2b.d_last);

// One round's subkey in the round function's form.
inline void pc2_permute(u32 c, u32 d, u32 *w)
{
	u32 hi = pc2c0.v[c >> 20 & 0xff] | pc2c1.v[c >> 12 & 0xff] | pc2c2.v[c >> 4 & 0xff] | pc2c3.v[c & 0xf];
	u32 lo = pc2d0.v[d >> 20 & 0xff] | pc2d1.v[d >> 12 & 0xff] | pc2d2.v[d >> 4 & 0xff] | pc2d3.v[d & 0xf];
	w[0] = (hi & 0xffff0000) | lo >> 16;
	w[1] = hi << 16 | (lo & 0xffff);
}

constexpr u32 rotl32(u32 x, unsigned n)
{
	n &= 31;
	return n ? x << n | x >> (32 - n) : x;
}

constexpr u32 rotl28(u32 x, unsigned n) { return (x << n | x >> (28 - n)) & 0x0fffffff; }

// The round function on R with one round's subkey. The expansion's odd
// groups (1 3 5 7) lie 8 bits apart, as do the even ones, so R rotated
// right by 3 has the odd groups in the low 6 bits of its bytes and R
// rotated left by 1 the even ones; each is XORed with its subkey word at
// once.
inline u32 des_f(u32 r, const u32 *k)
{
	u32 a = rotl32(r, 29) ^ k[0];
	u32 b = rotl32(r, 1) ^ k[1];
	return sp0.v[a >> 24 & 0x3f] | sp2.v[a >> 16 & 0x3f] | sp4.v[a >> 8 & 0x3f] | sp6.v[a & 0x3f] |
	       sp1.v[b >> 24 & 0x3f] | sp3.v[b >> 16 & 0x3f] | sp5.v[b >> 8 & 0x3f] | sp7.v[b & 0x3f];
}

// Exchanges the bits of a selected by m, moved down by n, with those of b.
// Each exchange undoes itself.
constexpr void swap_bits(u32 &a, u32 &b, unsigned n, u32 m)
{
	u32 t = ((a >> n) ^ b) & m;
	b ^= t;
	a ^= t << n;
}

// The initial permutation as five such exchanges between the halves, and
// the final one (its inverse) as the same five in reverse order.
constexpr void initial_perm(u32 &l, u32 &r)
{
	swap_bits(l, r, 4, 0x0f0f0f0f);
	swap_bits(l, r, 16, 0x0000ffff);
	swap_bits(r, l, 2, 0x33333333);
	swap_bits(r, l, 8, 0x00ff00ff);
	swap_bits(l, r, 1, 0x55555555);
}

constexpr void final_perm(u32 &l, u32 &r)
{
	swap_bits(l, r, 1, 0x55555555);
	swap_bits(r, l, 8, 0x00ff00ff);
	swap_bits(r, l, 2, 0x33333333);
	swap_bits(l, r, 16, 0x0000ffff);
	swap_bits(l, r, 4, 0x0f0f0f0f);
}

// Both agree with the standard's table on every single input bit, and so
// (being linear) on every input.
constexpr bool perms_match_table()
{
	for (int k = 0; k < 64; k++) {
		u64 in = 1ull << k;
		u32 l = (u32)(in >> 32), r = (u32)in;
		initial_perm(l, r);
		u64 want = permute(in, ip_tbl, 64, 64);
		if (((u64)l << 32 | r) != want)
			return false;
		final_perm(l, r);
		if (((u64)l << 32 | r) != in)
			return false;
	}
	return true;
}
static_assert(perms_match_table());

// Sixteen rounds on halves already through the initial permutation, with
// the subkeys in array order (forward) or reversed; the halves come back
// exchanged (R16 in l), ready for the final permutation or the next pass.
__always_inline void des_rounds(const u32 *ks, bool reverse, u32 &l, u32 &r)
{
	const u32 *k = reverse ? ks + 30 : ks;
	int step = reverse ? -2 : 2;
	// Two rounds a step, so L and R trade places by name.
	for (int round = 0; round < 16; round += 2) {
		l ^= des_f(r, k);
		r ^= des_f(l, k + step);
		k += 2 * step;
	}
	u32 t = l;
	l = r;
	r = t;
}

// Passes of DES back to back on one block, each with its schedule and
// direction. Between two passes the final permutation and the next initial
// one cancel, so only the first and the last are done.
template <int passes> void des_passes(const u32 *const *ks, const bool *reverse, u8 *dst, const u8 *src)
{
	u32 l = get_unaligned_be32(src), r = get_unaligned_be32(src + 4);
	initial_perm(l, r);
	for (int p = 0; p < passes; p++)
		des_rounds(ks[p], reverse[p], l, r);
	final_perm(l, r);
	put_unaligned_be32(l, dst);
	put_unaligned_be32(r, dst + 4);
}

// One DES pass with the subkeys in array order (forward) or reversed.
void des_crypt(const u32 *ks, bool reverse, u8 *dst, const u8 *src)
{
	des_passes<1>(&ks, &reverse, dst, src);
}

// Every weak and semi-weak key has halves C and D that repeat with period
// one or two bits: all zeros, all ones, 0101... or 1010...; the 16
// combinations are exactly the 4 weak and 12 semi-weak keys.
constexpr bool weak_half(u32 h)
{
	return h == 0 || h == 0x0fffffff || h == 0x05555555 || h == 0x0aaaaaaa;
}

} // namespace

extern "C" int des_ekey(u32 *pe, const u8 *k)
{
	u64 cd = perm64(pc1_perm, get_unaligned_be64(k));
	u32 c = (u32)(cd >> 28) & 0x0fffffff, d = (u32)cd & 0x0fffffff;
	int not_weak = !(weak_half(c) && weak_half(d));

	for (int round = 0; round < 16; round++) {
		c = rotl28(c, key_shifts[round]);
		d = rotl28(d, key_shifts[round]);
		pc2_permute(c, d, pe + 2 * round);
	}
	return not_weak;
}
EXPORT_SYMBOL(des_ekey);

namespace {

struct des_ctx {
	u32 expkey[DES_EXPKEY_WORDS];
};

struct des3_ede_ctx {
	u32 expkey[DES3_EDE_EXPKEY_WORDS];
};

int des_setkey(struct crypto_tfm *tfm, const u8 *key, unsigned int keylen)
{
	des_ctx *ctx = (des_ctx *)crypto_tfm_ctx(tfm);
	u32 tmp[DES_EXPKEY_WORDS];
	int not_weak = des_ekey(tmp, key);

	if (!not_weak && (tfm->crt_flags & CRYPTO_REQ_WEAK_KEY_CHECK)) {
		tfm->crt_flags |= CRYPTO_RES_WEAK_KEY;
		memzero_explicit(tmp, sizeof(tmp));
		return -EINVAL;
	}
	memcpy(ctx->expkey, tmp, sizeof(tmp));
	memzero_explicit(tmp, sizeof(tmp));
	return 0;
}

void des_encrypt(struct crypto_tfm *tfm, u8 *dst, const u8 *src)
{
	des_crypt(((des_ctx *)crypto_tfm_ctx(tfm))->expkey, false, dst, src);
}

void des_decrypt(struct crypto_tfm *tfm, u8 *dst, const u8 *src)
{
	des_crypt(((des_ctx *)crypto_tfm_ctx(tfm))->expkey, true, dst, src);
}

int des3_ede_setkey(struct crypto_tfm *tfm, const u8 *key, unsigned int keylen)
{
	des3_ede_ctx *ctx = (des3_ede_ctx *)crypto_tfm_ctx(tfm);
	u32 *k = ctx->expkey;

	// Equal neighbouring keys collapse the cipher to single DES.
	bool same12 = !memcmp(key, key + DES_KEY_SIZE, DES_KEY_SIZE);
	bool same23 = !memcmp(key + DES_KEY_SIZE, key + 2 * DES_KEY_SIZE, DES_KEY_SIZE);
	if ((same12 || same23) && (tfm->crt_flags & CRYPTO_REQ_WEAK_KEY_CHECK)) {
		tfm->crt_flags |= CRYPTO_RES_WEAK_KEY;
		return -EINVAL;
	}
	// Each schedule is kept forward (the middle pass runs it reversed); a
	// key equal to its neighbour takes the neighbour's schedule.
	u32 *k2 = k + DES_EXPKEY_WORDS, *k3 = k + 2 * DES_EXPKEY_WORDS;
	des_ekey(k, key);
	if (same12)
		memcpy(k2, k, DES_EXPKEY_WORDS * sizeof(u32));
	else
		des_ekey(k2, key + DES_KEY_SIZE);
	if (same23)
		memcpy(k3, k2, DES_EXPKEY_WORDS * sizeof(u32));
	else
		des_ekey(k3, key + 2 * DES_KEY_SIZE);
	return 0;
}

// Encryption is E(k1) D(k2) E(k3); decryption undoes it as D(k3) E(k2) D(k1).
void des3_ede_encrypt(struct crypto_tfm *tfm, u8 *dst, const u8 *src)
{
	const u32 *k = ((des3_ede_ctx *)crypto_tfm_ctx(tfm))->expkey;
	const u32 *ks[3] = {k, k + DES_EXPKEY_WORDS, k + 2 * DES_EXPKEY_WORDS};
	static constexpr bool dir[3] = {false, true, false};
	des_passes<3>(ks, dir, dst, src);
}

void des3_ede_decrypt(struct crypto_tfm *tfm, u8 *dst, const u8 *src)
{
	const u32 *k = ((des3_ede_ctx *)crypto_tfm_ctx(tfm))->expkey;
	const u32 *ks[3] = {k + 2 * DES_EXPKEY_WORDS, k + DES_EXPKEY_WORDS, k};
	static constexpr bool dir[3] = {true, false, true};
	des_passes<3>(ks, dir, dst, src);
}

} // namespace

static constinit struct crypto_alg des_alg = {
	.alg_list_link = LIST_HEAD_INIT(des_alg.alg_list_link),
	.alg_users = LIST_HEAD_INIT(des_alg.alg_users),
	.alg_flags = CRYPTO_KIND_CIPHER,
	.alg_block_size = DES_BLOCK_SIZE,
	.alg_ctx_size = sizeof(des_ctx),
	.alg_align_mask = 3,
	.alg_name = "des",
	.alg_u = { .cipher = {
		.min_keysize = DES_KEY_SIZE,
		.max_keysize = DES_KEY_SIZE,
		.setkey = des_setkey,
		.encrypt = des_encrypt,
		.decrypt = des_decrypt,
	} },
};

static constinit struct crypto_alg des3_ede_alg = {
	.alg_list_link = LIST_HEAD_INIT(des3_ede_alg.alg_list_link),
	.alg_users = LIST_HEAD_INIT(des3_ede_alg.alg_users),
	.alg_flags = CRYPTO_KIND_CIPHER,
	.alg_block_size = DES3_EDE_BLOCK_SIZE,
	.alg_ctx_size = sizeof(des3_ede_ctx),
	.alg_align_mask = 3,
	.alg_name = "des3_ede",
	.alg_u = { .cipher = {
		.min_keysize = DES3_EDE_KEY_SIZE,
		.max_keysize = DES3_EDE_KEY_SIZE,
		.setkey = des3_ede_setkey,
		.encrypt = des3_ede_encrypt,
		.decrypt = des3_ede_decrypt,
	} },
};

static_assert(sizeof(des_ctx) == 128 && sizeof(des3_ede_ctx) == 384);

int des_mod_init(void)
{
	int err = crypto_register_alg(&des_alg);
	if (err)
		return err;
	err = crypto_register_alg(&des3_ede_alg);
	if (err)
		crypto_unregister_alg(&des_alg);
	return err;
}

void des_mod_fini(void)
{
	crypto_unregister_alg(&des3_ede_alg);
	crypto_unregister_alg(&des_alg);
}
