// The keyed numbers: each of the six functions against the definition
// (state, block and result word) computed with an independent MD5, the
// 64 ns clock of the sequence numbers, and the secret drawn once.
#include <gtest/gtest.h>
#include "peer_fixture.h"
#include <orvane/ktime.h>
#include <orvane/time.h>
#include <orvane/timekeeping.h>

using namespace peer_test;

namespace {

// The empty message's one padded block gives the published digest: the
// oracle itself is right.
TEST(keyed_numbers, oracle_is_md5)
{
	uint32_t st[4] = {0x67452301, 0xefcdab89, 0x98badcfe, 0x10325476};
	uint32_t m[16] = {0x80};
	md5_compress(st, m);
	const uint8_t want[16] = {0xd4, 0x1d, 0x8c, 0xd9, 0x8f, 0x00, 0xb2, 0x04,
				  0xe9, 0x80, 0x09, 0x98, 0xec, 0xf8, 0x42, 0x7e};
	for (int i = 0; i < 16; i++)
		EXPECT_EQ((st[i / 4] >> (8 * (i % 4))) & 0xff, want[i]) << "digest byte " << i;
}

struct v4_case {
	uint32_t saddr, daddr;
	uint16_t sport, dport;
};
const v4_case v4_cases[] = {
	{0x0a000001, 0x0a000002, 0x1234, 0x0050},
	{0xc0a80101, 0x08080808, 0xffff, 0x0000},
	{0, 0, 0, 0},
	{0xffffffff, 0x7f000001, 0x8000, 0x01bb},
};

uint32_t port_pair(uint16_t s, uint16_t d) { return ((uint32_t)s << 16) + d; }

// The clock term of a call made between two readings of real time.
struct clock_window {
	uint32_t lo, hi;
	static uint32_t now() { return (uint32_t)((uint64_t)ktime_to_ns(ktime_get_real()) >> 6); }
};

TEST(keyed_numbers, ipv4_functions_follow_their_definition)
{
	secret_ready();
	const uint32_t *s = secret();
	for (const auto &c : v4_cases) {
		EXPECT_EQ(secure_ipv4_ident(c.daddr), first_word(c.daddr, s[13], s[14], s[15], s)) << std::hex << c.daddr;
		EXPECT_EQ(secure_ipv4_port_ephemeral(c.saddr, c.daddr, c.dport),
			  first_word(c.saddr, c.daddr, c.dport ^ s[14], s[15], s))
			<< std::hex << c.saddr << " " << c.daddr << " " << c.dport;

		uint32_t lo = clock_window::now();
		uint32_t isn = secure_tcpv4_isn(c.saddr, c.daddr, c.sport, c.dport);
		uint32_t hi = clock_window::now();
		uint32_t clock = isn - first_word(c.saddr, c.daddr, port_pair(c.sport, c.dport), s[15], s);
		EXPECT_LE(clock - lo, hi - lo) << "clock term outside the call's window, " << std::hex << c.saddr;
	}
}

TEST(keyed_numbers, ipv6_functions_follow_their_definition)
{
	secret_ready();
	const uint32_t *s = secret();
	const uint32_t src[4] = {0x20010db8, 0, 0x11, 0xfffffffe};
	const uint32_t dst[4] = {0xfe800000, 0x1, 0xffffffff, 0x12345678};
	const uint16_t sport = 0x0400, dport = 0xc350;

	uint32_t block[16];
	for (int i = 0; i < 16; i++)
		block[i] = s[i] + (i < 4 ? dst[i] : 0);
	block[4] = s[4] + dport;
	EXPECT_EQ(secure_ipv6_ephemeral_offset(src, dst, dport), first_word(src[0], src[1], src[2], src[3], block));

	block[4] = s[4] + port_pair(sport, dport);
	uint32_t lo = clock_window::now();
	uint32_t isn = secure_tcpv6_sequence_number(src, dst, sport, dport);
	uint32_t hi = clock_window::now();
	EXPECT_LE(isn - first_word(src[0], src[1], src[2], src[3], block) - lo, hi - lo);

	EXPECT_EQ(secure_ipv6_ident(dst), first_word(dst[0], dst[1], dst[2], dst[3], s));
}

// The first use (secret_ready) drew the whole secret and nothing draws
// again: every number matches the first bytes the pool gave.
TEST(keyed_numbers, secret_is_drawn_once)
{
	secret_ready();
	EXPECT_EQ(fake_random_pool_len, 0u) << "the first use drew less than 64 bytes";
	memset(fake_random_pool, 0x3c, 64);
	fake_random_pool_len = 64;
	const uint32_t a[4] = {1, 2, 3, 4};
	(void)secure_tcpv4_isn(1, 2, 3, 4);
	(void)secure_ipv4_port_ephemeral(1, 2, 3);
	(void)secure_tcpv6_sequence_number(a, a, 3, 4);
	(void)secure_ipv6_ephemeral_offset(a, a, 3);
	(void)secure_ipv6_ident(a);
	EXPECT_EQ(fake_random_pool_len, 64u) << "drawn again";
	fake_random_pool_len = 0;
	EXPECT_EQ(secure_ipv4_ident(0x01020304), ident_v4(0x01020304));
}

// A sequence number is the keyed word plus the real time in 64 ns units
// at the call, modulo 2^32: two of one identity differ by the time between
// them. Set on both sides of the clock term's wrap at 2^38 ns.
TEST(keyed_numbers, sequence_numbers_move_with_the_clock)
{
	secret_ready();
	const uint32_t *s = secret();
	const uint32_t a6[4] = {1, 2, 3, 4}, b6[4] = {5, 6, 7, 8};
	uint32_t v6_block[16];
	for (int i = 0; i < 16; i++)
		v6_block[i] = s[i] + (i < 4 ? b6[i] : 0);
	v6_block[4] = s[4] + port_pair(80, 1024);
	const uint32_t v4_hash = first_word(0x0a000001, 0x0a000002, port_pair(80, 1024), s[15], s);
	const uint32_t v6_hash = first_word(a6[0], a6[1], a6[2], a6[3], v6_block);

	const struct {
		long sec, nsec;
	} times[] = {{274, 800000000}, {274, 877906900}, {274, 877906944}, {300, 0}};
	for (unsigned i = 0; i < sizeof(times) / sizeof(times[0]); i++) {
		struct timespec ts = {times[i].sec, times[i].nsec};
		ASSERT_EQ(do_settimeofday(&ts), 0);
		uint32_t lo = clock_window::now();
		uint32_t isn = secure_tcpv4_isn(0x0a000001, 0x0a000002, 80, 1024);
		uint32_t v6 = secure_tcpv6_sequence_number(a6, b6, 80, 1024);
		uint32_t hi = clock_window::now();
		EXPECT_LE(isn - v4_hash - lo, hi - lo) << times[i].sec << "." << times[i].nsec;
		EXPECT_LE(v6 - v6_hash - lo, hi - lo) << times[i].sec << "." << times[i].nsec;
	}
}

// Stable for one identity; any change of address, port or direction moves
// the number.
TEST(keyed_numbers, inputs_are_all_keyed)
{
	secret_ready();
	uint32_t a = 0x0a000001, b = 0xc0a80001;
	uint32_t base = secure_ipv4_port_ephemeral(a, b, 80);
	for (int i = 0; i < 3; i++)
		EXPECT_EQ(secure_ipv4_port_ephemeral(a, b, 80), base);
	EXPECT_NE(secure_ipv4_port_ephemeral(b, a, 80), base) << "swapped addresses";
	EXPECT_NE(secure_ipv4_port_ephemeral(a + 1, b, 80), base) << "other source";
	EXPECT_NE(secure_ipv4_port_ephemeral(a, b, 81), base) << "other port";

	EXPECT_NE(secure_tcpv4_isn(a, b, 1000, 80) - secure_tcpv4_isn(b, a, 80, 1000), 0u) << "swapped direction";
	EXPECT_NE(secure_ipv4_ident(a), secure_ipv4_ident(b));

	const uint32_t x[4] = {1, 2, 3, 4}, y[4] = {1, 2, 3, 5};
	EXPECT_NE(secure_ipv6_ephemeral_offset(x, y, 80), secure_ipv6_ephemeral_offset(y, x, 80));
	EXPECT_NE(secure_ipv6_ident(x), secure_ipv6_ident(y));
}

} // namespace
