// Checksums against a byte-wise reference, and 64-by-32 division.
#include <gtest/gtest.h>
#include "ktypes.h"
#include <asm/checksum.h>
#include <asm/div64.h>
#include <asm/host-user.h>
#include "../target/string_copy_cases.h"
#include <random>

TEST(csum_partial, matches_the_reference_for_every_length_and_alignment)
{
	// The buffer is 8-byte aligned, so start values 0 to 3 are the real misalignments within a
	// word.
	alignas(8) u8 buf[80];
	for (unsigned i = 0; i < sizeof(buf); i++)
		buf[i] = pattern_byte(i);
	for (unsigned start = 0; start < 4; start++)
		for (unsigned len = 0; start + len <= sizeof(buf); len++)
			for (u32 sum : {0u, 0x1234u, 0xffffffffu}) {
				u32 got = csum_partial(buf + start, (int)len, sum);
				// The initial sum enters in memory order, like the data.
				u8 sb[2];
				// The folded sum is split into bytes as they lie in memory and rebuilt high byte
				// first for the reference. On a little-endian host 0x1234 enters as 0x3412.
				u16 s16 = fold16(sum);
				__builtin_memcpy(sb, &s16, 2);
				u16 want = ref_csum_be(buf + start, len, (u32)sb[0] << 8 | sb[1]);
				EXPECT_TRUE(same_bytes(fold16(got), want))
					<< "start " << start << " len " << len << " sum " << sum << std::hex << " got "
					<< got << " want " << want;
			}
}

TEST(csum_partial, trailing_byte_is_the_high_byte_of_a_word)
{
	const u8 three[3] = {0x12, 0x34, 0x56};
	// 0x1234 + 0x5600
	EXPECT_TRUE(same_bytes(fold16(csum_partial(three, 3, 0)), 0x6834));
}

TEST(ip_fast_csum, header_with_its_checksum_sums_to_zero)
{
	alignas(4) u8 h[20];
	__builtin_memcpy(h, ipv4_header, 20);
	// The second argument counts 32-bit words, so 5 covers the 20 bytes.
	EXPECT_EQ(ip_fast_csum(h, 5), 0);
	// Bytes 10 and 11 hold the checksum itself and must be zero while it is computed.
	h[10] = h[11] = 0;
	EXPECT_TRUE(same_bytes(ip_fast_csum(h, 5), 0xb861));
	// Longer headers (options) are summed whole.
	alignas(4) u8 opt[24] = {};
	__builtin_memcpy(opt, ipv4_header, 20);
	// Version 4 with a header length of 6 words, which agrees with the 24 bytes summed below.
	opt[0] = 0x46;
	opt[10] = opt[11] = 0;
	opt[20] = 0x94;
	opt[21] = 0x04;
	EXPECT_TRUE(same_bytes(ip_fast_csum(opt, 6), (u16)~ref_csum_be(opt, 24, 0)));
}

TEST(csum_tcpudp_magic, pseudo_header_over_a_udp_datagram)
{
	udp_case c = make_udp_case();
	// 12 is the UDP length, 8 bytes of header and 4 of data, and 17 is the protocol number; both
	// are part of the pseudo header.
	u16 got = csum_tcpudp_magic(c.saddr, c.daddr, 12, 17, csum_partial(c.datagram, 12, 0));
	EXPECT_TRUE(same_bytes(got, c.expected)) << std::hex << got << " " << c.expected;
	// Stored in the header, the datagram verifies.
	__builtin_memcpy(c.datagram + 6, &got, 2);
	EXPECT_EQ(csum_tcpudp_magic(c.saddr, c.daddr, 12, 17, csum_partial(c.datagram, 12, 0)), 0);
}

class csum_copy : public ::testing::Test {
protected:
	// Two pages let a test place a buffer across the boundary and make just the second page fault.
	void SetUp() override { user = (u8 *)host_user_map(2 * HOST_USER_PAGE); }
	void TearDown() override { host_user_unmap(); }
	u8 *user;
};

TEST_F(csum_copy, copies_and_sums)
{
	// The source starts at an odd address and crosses the pages: 7 bytes lie in the first and 23
	// in the second.
	u8 *src = user + HOST_USER_PAGE - 7;
	for (int i = 0; i < 30; i++)
		src[i] = pattern_byte(i);
	u8 dst[30];
	int serr = 0, derr = 0;
	u32 sum = csum_partial_copy_generic(src, dst, 30, 0, &serr, &derr);
	EXPECT_EQ(serr, 0);
	EXPECT_EQ(derr, 0);
	EXPECT_EQ(memcmp(dst, src, 30), 0);
	EXPECT_TRUE(same_bytes(fold16(sum), ref_csum_be(dst, 30, 0)));
}

TEST_F(csum_copy, source_fault_zeroes_the_rest_and_reports)
{
	u8 *src = user + HOST_USER_PAGE - 8;
	for (int i = 0; i < 8; i++)
		src[i] = pattern_byte(i);
	host_user_set_fault((unsigned long)user + HOST_USER_PAGE, HOST_USER_PAGE, 1);
	u8 dst[20];
	// The filler differs from zero, so the zeros checked below must have been written by the copy.
	memset(dst, 0xee, sizeof(dst));
	int serr = 0, derr = 0;
	u32 sum = csum_partial_copy_generic(src, dst, 20, 0, &serr, &derr);
	// -14 is -EFAULT.
	EXPECT_EQ(serr, -14);
	EXPECT_EQ(derr, 0);
	EXPECT_EQ(memcmp(dst, src, 8), 0);
	for (int i = 8; i < 20; i++)
		EXPECT_EQ(dst[i], 0) << i;
	EXPECT_TRUE(same_bytes(fold16(sum), ref_csum_be(dst, 8, 0))) << "the sum covers what was copied";
	// Error pointers are optional.
	csum_partial_copy_generic(src, dst, 20, 0, nullptr, nullptr);
}

TEST_F(csum_copy, destination_fault_reports_on_the_destination)
{
	host_user_set_fault((unsigned long)user + HOST_USER_PAGE, HOST_USER_PAGE, 1);
	u8 src[16];
	for (int i = 0; i < 16; i++)
		src[i] = pattern_byte(i);
	int serr = 0, derr = 0;
	csum_partial_copy_generic(src, user + HOST_USER_PAGE - 4, 16, 0, &serr, &derr);
	EXPECT_EQ(serr, 0);
	EXPECT_EQ(derr, -14);
	// The 4 bytes before the boundary were stored before the fault and stay in place.
	EXPECT_EQ(memcmp(user + HOST_USER_PAGE - 4, src, 4), 0);
}

TEST(div64_32, table_and_native_division)
{
	for (const auto &c : div64_cases) {
		u64 n = c.dividend;
		// The dividend is replaced by the quotient in place, and the remainder is the return
		// value.
		EXPECT_EQ(__div64_32(&n, c.divisor), c.remainder) << c.dividend << " / " << c.divisor;
		EXPECT_EQ(n, c.quotient) << c.dividend << " / " << c.divisor;
	}
	std::mt19937_64 rng(7);
	for (int i = 0; i < 2000; i++) {
		// The random shift varies the size of the operands, so small dividends turn up as well as
		// full 64-bit ones.
		u64 n = rng() >> (rng() % 64);
		u32 d = (u32)(rng() >> (32 + rng() % 32));
		// A large shift can leave a divisor of zero, for which the native division is undefined.
		if (!d)
			continue;
		u64 q = n;
		u32 r = __div64_32(&q, d);
		ASSERT_EQ(q, n / d);
		ASSERT_EQ(r, n % d);
	}
}
