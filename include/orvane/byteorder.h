// include/orvane/byteorder.h: conversions between CPU order and fixed orders.
#pragma once
#include <orvane/types.h>

static constexpr u16 swab16(u16 x) { return (u16)((x << 8) | (x >> 8)); }
static constexpr u32 swab32(u32 x) { return __builtin_bswap32(x); }
static constexpr u64 swab64(u64 x) { return __builtin_bswap64(x); }

#if __BYTE_ORDER__ == __ORDER_BIG_ENDIAN__
#define __ORVANE_BIG_ENDIAN 1
static constexpr u16 cpu_to_be16(u16 x) { return x; }
static constexpr u32 cpu_to_be32(u32 x) { return x; }
static constexpr u64 cpu_to_be64(u64 x) { return x; }
static constexpr u16 cpu_to_le16(u16 x) { return swab16(x); }
static constexpr u32 cpu_to_le32(u32 x) { return swab32(x); }
static constexpr u64 cpu_to_le64(u64 x) { return swab64(x); }
#else
static constexpr u16 cpu_to_be16(u16 x) { return swab16(x); }
static constexpr u32 cpu_to_be32(u32 x) { return swab32(x); }
static constexpr u64 cpu_to_be64(u64 x) { return swab64(x); }
static constexpr u16 cpu_to_le16(u16 x) { return x; }
static constexpr u32 cpu_to_le32(u32 x) { return x; }
static constexpr u64 cpu_to_le64(u64 x) { return x; }
#endif
static constexpr u16 be16_to_cpu(u16 x) { return cpu_to_be16(x); }
static constexpr u32 be32_to_cpu(u32 x) { return cpu_to_be32(x); }
static constexpr u64 be64_to_cpu(u64 x) { return cpu_to_be64(x); }
static constexpr u16 le16_to_cpu(u16 x) { return cpu_to_le16(x); }
static constexpr u32 le32_to_cpu(u32 x) { return cpu_to_le32(x); }
static constexpr u64 le64_to_cpu(u64 x) { return cpu_to_le64(x); }

// Unaligned big-endian reads, for device-tree blobs and wire formats.
static inline u32 get_unaligned_be32(const void *p)
{
	const u8 *b = (const u8 *)p;
	return (u32)b[0] << 24 | (u32)b[1] << 16 | (u32)b[2] << 8 | b[3];
}
static inline u16 get_unaligned_be16(const void *p)
{
	const u8 *b = (const u8 *)p;
	return (u16)(b[0] << 8 | b[1]);
}
static inline u64 get_unaligned_be64(const void *p)
{
	return (u64)get_unaligned_be32(p) << 32 | get_unaligned_be32((const u8 *)p + 4);
}
static inline void put_unaligned_be32(u32 v, void *p)
{
	u8 *b = (u8 *)p;
	b[0] = v >> 24; b[1] = v >> 16; b[2] = v >> 8; b[3] = v;
}
