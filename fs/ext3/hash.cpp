// fs/ext3/hash.cpp: the name hashes of the directory index. The values are
// on disk (index entries), so every bit of them, including the sign
// extension of bytes above 0x7F in the signed variants, must match what
// existing volumes were built with.
#include "ext3.h"
#include <orvane/cryptohash.h>
#include <orvane/string.h>

extern "C" {

static constexpr u32 TEA_DELTA = 0x9E3779B9u;

static void tea_transform(u32 buf[4], const u32 in[4])
{
	u32 sum = 0;
	u32 b0 = buf[0], b1 = buf[1];
	u32 a = in[0], b = in[1], c = in[2], d = in[3];

	for (int n = 0; n < 16; n++) {
		sum += TEA_DELTA;
		b0 += ((b1 << 4) + a) ^ (b1 + sum) ^ ((b1 >> 5) + b);
		b1 += ((b0 << 4) + c) ^ (b0 + sum) ^ ((b0 >> 5) + d);
	}
	buf[0] += b0;
	buf[1] += b1;
}

// Signed bytes go in as -128..127: a byte above 0x7F borrows from the
// word built so far, as the signed variant always did.
static inline u32 hash_byte(const char *p, bool unsigned_chars)
{
	if (unsigned_chars)
		return (u32)(unsigned char)*p;
	return (u32)(int)(signed char)*p;
}

static u32 dx_legacy_hash(const char *name, int len, bool unsigned_chars)
{
	u32 hash, hash0 = 0x12A3FE2Du, hash1 = 0x37ABE8F9u;

	while (len-- > 0) {
		hash = hash1 + (hash0 ^ (hash_byte(name++, unsigned_chars) * 7152373u));
		if (hash & 0x80000000u)
			hash -= 0x7FFFFFFFu;
		hash1 = hash0;
		hash0 = hash;
	}
	return hash0 << 1;
}

static void ext3_hash_pack(const char *msg, int len, u32 *buf, int num, bool unsigned_chars)
{
	u32 pad, val;
	int i;

	pad = (u32)len | ((u32)len << 8);
	pad |= pad << 16;
	val = pad;
	if (len > num * 4)
		len = num * 4;
	for (i = 0; i < len; i++) {
		val = hash_byte(msg + i, unsigned_chars) + (val << 8);
		if ((i % 4) == 3) {
			*buf++ = val;
			val = pad;
			num--;
		}
	}
	if (--num >= 0)
		*buf++ = val;
	while (--num >= 0)
		*buf++ = pad;
}

int ext3_name_hash(const char *name, int len, struct ext3_hash_info *hinfo)
{
	u32 hash, minor_hash = 0;
	u32 buf[4] = {0x67452301u, 0xEFCDAB89u, 0x98BADCFEu, 0x10325476u};
	u32 in[8];
	const char *p;
	bool uns = false;

	// An all-zero seed is the same as none: volumes made without one use the defaults.
	if (hinfo->seed) {
		int i;
		for (i = 0; i < 4; i++)
			if (hinfo->seed[i])
				break;
		if (i < 4)
			memcpy(buf, hinfo->seed, sizeof(buf));
	}

	switch (hinfo->hash_version) {
	case EXT3_HASH_LEGACY_UNSIGNED:
		uns = true;
		[[fallthrough]];
	case EXT3_HASH_LEGACY:
		hash = dx_legacy_hash(name, len, uns);
		break;
	case EXT3_HASH_HALF_MD4_UNSIGNED:
		uns = true;
		[[fallthrough]];
	case EXT3_HASH_HALF_MD4:
		p = name;
		while (len > 0) {
			ext3_hash_pack(p, len, in, 8, uns);
			half_md4_transform(buf, in);
			len -= 32;
			p += 32;
		}
		minor_hash = buf[2];
		hash = buf[1];
		break;
	case EXT3_HASH_TEA_UNSIGNED:
		uns = true;
		[[fallthrough]];
	case EXT3_HASH_TEA:
		p = name;
		while (len > 0) {
			ext3_hash_pack(p, len, in, 4, uns);
			tea_transform(buf, in);
			len -= 16;
			p += 16;
		}
		hash = buf[0];
		minor_hash = buf[1];
		break;
	default:
		hinfo->hash = 0;
		return -1;
	}
	// Bit 0 marks continuation blocks in the index, and 0xFFFFFFFE >> 1 is the end-of-directory position.
	hash &= ~1u;
	if (hash == (EXT3_HTREE_EOF << 1))
		hash = (EXT3_HTREE_EOF - 1) << 1;
	hinfo->hash = hash;
	hinfo->minor_hash = minor_hash;
	return 0;
}
}
