// asm/checksum.h: Internet checksums. A partial sum (__wsum) is a 32-bit
// ones'-complement accumulator; a finished checksum (__sum16) is folded to
// 16 bits and complemented. Values are in the order of the data in memory,
// so a finished checksum is stored into a header as it stands.
#pragma once
#include <orvane/types.h>

extern "C" {
__wsum csum_partial(const void *buff, int len, __wsum sum);
// Copies and sums at once. A fault on the source zeroes the rest of the
// destination and stores -EFAULT through src_err; a fault on the destination
// stores -EFAULT through dst_err (either pointer may be null). Returns the
// partial sum of what was copied.
__wsum csum_partial_copy_generic(const void *src, void *dst, int len, __wsum sum, int *src_err,
				 int *dst_err);
// Header of ihl 32-bit words (at least 5).
__sum16 ip_fast_csum(const void *iph, unsigned int ihl);
__sum16 csum_tcpudp_magic(__be32 saddr, __be32 daddr, u32 len, u32 proto, __wsum sum);
}

static inline __sum16 csum_fold(__wsum sum)
{
	u32 s = sum + ((sum << 16) | (sum >> 16));
	return (__sum16)(~s >> 16);
}

// Partial sums with end-around carry.
static inline __wsum csum_add(__wsum a, __wsum b)
{
	u32 res = a + b;
	return res + (res < b);
}
static inline __wsum csum_sub(__wsum a, __wsum b) { return csum_add(a, ~b); }
// The sum of a piece that starts at offset of the whole: a piece at an odd
// offset is byte-swapped (rotated by 8) before it is added.
static inline __wsum csum_block_add(__wsum sum, __wsum piece, int offset)
{
	if (offset & 1)
		piece = (piece << 8) | (piece >> 24);
	return csum_add(sum, piece);
}
static inline __wsum csum_block_sub(__wsum sum, __wsum piece, int offset)
{
	if (offset & 1)
		piece = (piece << 8) | (piece >> 24);
	return csum_sub(sum, piece);
}
