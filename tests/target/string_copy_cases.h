// string_copy_cases.h: cases for the string, copy, checksum and division
// routines, shared by the host tests and the in-kernel check, with a
// byte-wise checksum reference. Freestanding: kernel types only.
#pragma once
#include <orvane/types.h>

struct div64_case {
	u64 dividend;
	u32 divisor;
	u64 quotient;
	u32 remainder;
};

static constexpr div64_case div64_cases[] = {
	{0, 1, 0, 0},
	{1, 1, 1, 0},
	{0x100000000ull, 3, 1431655765, 1},
	{0xffffffffull, 0xffffffffu, 1, 0},
	{0xffffffffffffffffull, 1, 0xffffffffffffffffull, 0},
	{0xffffffffffffffffull, 2, 0x7fffffffffffffffull, 1},
	{0xffffffffffffffffull, 0xffffffffu, 0x100000001ull, 0},
	{0xfffffffffffffffeull, 0xffffffffu, 0x100000000ull, 0xfffffffeu},
	{0x123456789abcdef0ull, 10, 0x1d208a5a912e318ull, 0},
	{0x123456789abcdef7ull, 10, 0x1d208a5a912e318ull, 7},
	{0x123456789abcdef0ull, 0x80000000u, 0x2468acf1ull, 0x1abcdef0u},
	{0x123456789abcdef0ull, 0x80000001u, 0x2468acf0ull, 0x76543200u},
	{0x00000001ffffffffull, 0x80000001u, 3, 0x7ffffffcu},
	{0x8000000000000000ull, 0x80000001u, 0xfffffffeull, 2},
	{1000000000000ull, 1000000000u, 1000, 0},
	{1000000000123ull, 1000000000u, 1000, 123},
	{0x7fffffffffffffffull, 7, 0x1249249249249249ull, 0},
};

// Internet checksum of data as big-endian 16-bit words, with an initial
// 16-bit sum; folded, not complemented.
static inline u16 ref_csum_be(const u8 *p, unsigned len, u32 start)
{
	u64 s = start;
	for (unsigned i = 0; i + 1 < len; i += 2)
		s += (u32)p[i] << 8 | p[i + 1];
	if (len & 1)
		s += (u32)p[len - 1] << 8;
	while (s >> 16)
		s = (s & 0xffff) + (s >> 16);
	return (u16)s;
}

// Folds a partial sum as the kernel's callers do (no complement).
static inline u16 fold16(u32 sum)
{
	u32 s = (sum & 0xffff) + (sum >> 16);
	s = (s & 0xffff) + (s >> 16);
	return (u16)s;
}

// Whether a 16-bit value stored by the kernel has the bytes of the
// big-endian reference in memory.
static inline bool same_bytes(u16 kernel_value, u16 be_value)
{
	const u8 *b = (const u8 *)&kernel_value;
	return b[0] == (u8)(be_value >> 8) && b[1] == (u8)be_value;
}

// A deterministic byte pattern with carries in every position.
static inline u8 pattern_byte(unsigned i)
{
	return (u8)(i * 157u + 0xa5u + (i >> 3) * 31u);
}

// An IPv4 header whose checksum field (bytes 10-11) holds 0xb861.
static constexpr u8 ipv4_header[20] = {0x45, 0x00, 0x00, 0x73, 0x00, 0x00, 0x40, 0x00, 0x40, 0x11,
				       0xb8, 0x61, 0xc0, 0xa8, 0x00, 0x01, 0xc0, 0xa8, 0x00, 0xc7};

// UDP from 192.168.0.1:1234 to 192.168.0.199:53, 12 bytes with 4 of data
// and no checksum yet, with the addresses as they lie in the IPv4 header.
struct udp_case {
	u8 datagram[12];
	__be32 saddr, daddr;
	u16 expected; // big-endian value of the finished checksum
};

static inline udp_case make_udp_case()
{
	udp_case c = {{0x04, 0xd2, 0x00, 0x35, 0x00, 0x0c, 0x00, 0x00, 'a', 'b', 'c', 'd'}, 0, 0, 0};
	const u8 src[4] = {192, 168, 0, 1}, dst[4] = {192, 168, 0, 199};
	__builtin_memcpy(&c.saddr, src, 4);
	__builtin_memcpy(&c.daddr, dst, 4);
	u8 pseudo[24] = {192, 168, 0, 1, 192, 168, 0, 199, 0, 17, 0, 12};
	__builtin_memcpy(pseudo + 12, c.datagram, 12);
	c.expected = (u16)~ref_csum_be(pseudo, 24, 0);
	return c;
}

struct cmp_case {
	const char *a;
	const char *b;
	unsigned n;   // for strncmp and memcmp
	int sign;     // of strcmp
	int nsign;    // of strncmp / memcmp over n
};

static constexpr cmp_case cmp_cases[] = {
	{"", "", 1, 0, 0},
	{"abc", "abc", 4, 0, 0},
	{"abc", "abd", 3, -1, -1},
	{"abd", "abc", 2, 1, 0},
	{"ab", "abc", 3, -1, -1},
	{"abc", "ab", 3, 1, 1},
	{"\xff", "\x01", 1, 1, 1},   // bytes compare unsigned
	{"a\x80", "a\x7f", 2, 1, 1},
};
