// Addresses from text, the checksum fix-up after a rewritten 32-bit field,
// and the network message rate limit.
#include <gtest/gtest.h>
#include <cstring>
#include <string>
#include <vector>
#include "kheaders_prep.h"
#include <orvane/inet.h>
#include <orvane/net.h>
#include <orvane/skbuff.h>
#include <orvane/jiffies.h>
#include <net/checksum.h>

namespace {

// Drives in_aton, in4_pton and in6_pton through tables of text, then inet_proto_csum_replace4 and
// net_ratelimit through buffers and counters set by hand. Parsed addresses are compared as bytes
// in memory order, so the expected values do not depend on the host's byte order. The checksum
// tests rewrite a field, call the incremental fix-up and compare the result with a sum taken
// afresh over the same bytes. The rate limit test writes the global jiffies and
// net_ratelimit_state, and must set both before its first call.
std::vector<u8> bytes_of(__be32 a)
{
	std::vector<u8> v(4);
	memcpy(v.data(), &a, 4);
	return v;
}

TEST(in_aton, parts_are_shifted_in_unchecked)
{
	// Parts fill from the left and absent ones stay 0. In the last case 260 is 0x104: the low byte
	// 4 lands in the last place and the 1 in the place before it, which held 0.
	struct {
		const char *text;
		std::vector<u8> want;
	} cases[] = {
		{ "10.1.2.3", { 10, 1, 2, 3 } },
		{ "10.1", { 10, 1, 0, 0 } },
		{ "", { 0, 0, 0, 0 } },
		{ "192.168.0.1\n", { 192, 168, 0, 1 } },
		{ "1.2.3.4.5", { 1, 2, 3, 4 } },   // a fifth part is not read
		{ "1.2.0.260", { 1, 2, 1, 4 } },   // 260 spills into the part before
	};
	for (auto &c : cases)
		EXPECT_EQ(bytes_of(in_aton(c.text)), c.want) << '"' << c.text << '"';
}

TEST(in4_pton, strict_dotted_quads)
{
	struct {
		const char *text;
		int len;
		int delim;
		int ok;
		std::vector<u8> want;
		int end; // offset of the stop
	} cases[] = {
		{ "1.2.3.4", -1, -1, 1, { 1, 2, 3, 4 }, 7 },
		{ "0.0.0.0", -1, -1, 1, { 0, 0, 0, 0 }, 7 },
		{ "255.255.255.255", -1, -1, 1, { 255, 255, 255, 255 }, 15 },
		{ "1.2.3.4 rest", -1, -1, 1, { 1, 2, 3, 4 }, 7 },   // anything ends it without a delimiter
		{ "1.2.3.4/24", -1, '/', 1, { 1, 2, 3, 4 }, 7 },
		{ "1.2.3.4:80", -1, '/', 1, { 1, 2, 3, 4 }, 7 },
		{ "1.2.3.45", 7, -1, 1, { 1, 2, 3, 4 }, 7 },        // the length ends it
		{ "1.2.3.4 ", -1, '/', 0, {}, 7 },                   // unknown with a delimiter
		{ "1.2.3", -1, -1, 0, {}, 5 },
		{ "1.2.3.256", -1, -1, 0, {}, 8 },
		{ "1..2.3", -1, -1, 0, {}, 2 },
		{ ".1.2.3", -1, -1, 0, {}, 0 },
		{ "1.2.3.4.5", -1, -1, 0, {}, 7 },
		{ "1.2.3.", -1, -1, 0, {}, 6 },
		{ "1:2.3.4", -1, -1, 0, {}, 1 },
		{ "", -1, -1, 0, {}, 0 },
	};
	for (auto &c : cases) {
		SCOPED_TRACE(c.text);
		// A fill that no table row expects as an address, so a refused text that still wrote part
		// of its result shows up.
		u8 out[4] = { 0xee, 0xee, 0xee, 0xee };
		const char *end = nullptr;
		EXPECT_EQ(in4_pton(c.text, c.len, out, c.delim, &end), c.ok);
		EXPECT_EQ(end - c.text, c.end);
		std::vector<u8> got(out, out + 4);
		EXPECT_EQ(got, c.ok ? c.want : std::vector<u8>(4, 0xee)) << "written only on success";
	}
	// A null end pointer is accepted, for callers that do not need the stop.
	u8 out[4];
	EXPECT_EQ(in4_pton("9.8.7.6", -1, out, -1, nullptr), 1);
}

// Each element becomes one byte, not a 16-bit group: 0x2001 is listed as 0x20, 0x01, and a value
// above 255 would lose its high bits.
std::vector<u8> v6(std::initializer_list<unsigned> groups_then_bytes)
{
	return std::vector<u8>(groups_then_bytes.begin(), groups_then_bytes.end());
}

TEST(in6_pton, groups_double_colon_and_dotted_tails)
{
	std::vector<u8> one(16, 0);
	one[15] = 1;
	std::vector<u8> mapped(16, 0);
	mapped[10] = mapped[11] = 0xff;
	mapped[12] = 1, mapped[13] = 2, mapped[14] = 3, mapped[15] = 4;
	std::vector<u8> full = v6({ 0x20, 0x01, 0x0d, 0xb8, 0, 0, 0, 0, 0, 0, 0xff, 0x00, 0, 0x42, 0x83, 0x29 });
	std::vector<u8> ends = v6({ 0, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 2 });
	std::vector<u8> head = v6({ 0xfe, 0x80, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0 });
	// Seven groups are written out, so the "::" after them stands for a single zero group, the
	// last two bytes.
	std::vector<u8> seven = v6({ 0, 1, 0, 2, 0, 3, 0, 4, 0, 5, 0, 6, 0, 7, 0, 0 });
	std::vector<u8> lead = v6({ 0, 0, 0, 2, 0, 3, 0, 4, 0, 5, 0, 6, 0, 7, 0, 8 });
	std::vector<u8> tail4 = v6({ 0, 1, 0, 2, 0, 3, 0, 4, 0, 5, 0, 6, 10, 0, 0, 1 });
	struct {
		const char *text;
		int delim;
		int ok;
		std::vector<u8> want;
		int end;
	} cases[] = {
		{ "::1", -1, 1, one, 3 },
		{ "::", -1, 1, std::vector<u8>(16, 0), 2 },
		{ "::ffff:1.2.3.4", -1, 1, mapped, 14 },
		{ "2001:db8:0:0:0:ff00:42:8329", -1, 1, full, 27 },
		{ "2001:DB8::FF00:42:8329", -1, 1, full, 22 },
		{ "1::2", -1, 1, ends, 4 },
		{ "fe80::", -1, 1, head, 6 },
		{ "fe80::%eth0", '%', 1, head, 6 },
		{ "1:2:3:4:5:6:7::", -1, 1, seven, 15 },
		{ "::2:3:4:5:6:7:8", -1, 1, lead, 15 },
		{ "1:2:3:4:5:6:10.0.0.1", -1, 1, tail4, 20 },
		{ "0001:2:3:4:5:6:7::", -1, 1, seven, 18 },   // leading zeros are not significant
		{ "1::2::3", -1, 0, {}, 5 },
		{ "1:2:3:4:5:6:7:8:9", -1, 0, {}, 16 },        // a ninth group
		{ "1:2:3:4:5:6:7:8::", -1, 0, {}, 16 },
		{ "1::2:3:4:5:6:7:8", -1, 0, {}, 15 },         // "::" must stand for a group
		{ "1:2:3:4:5:6:7", -1, 0, {}, 13 },            // short without "::"
		{ "12345::", -1, 0, {}, 4 },                   // a fifth significant digit
		{ ":1::", -1, 0, {}, 1 },
		{ "1:", -1, 0, {}, 2 },
		{ "1:::2", -1, 0, {}, 3 },
		{ "1::2:", -1, 0, {}, 5 },
		{ "", -1, 0, {}, 0 },
		{ "1.2.3.4", -1, 0, {}, 1 },                   // no room for a lone IPv4 part
		{ "1:2:3:4:5:1.2.3.4", -1, 0, {}, 11 },        // four bytes too few
		{ "::1.2.3", -1, 0, {}, 7 },
		{ "::g", '/', 0, {}, 2 },
	};
	for (auto &c : cases) {
		SCOPED_TRACE(c.text);
		u8 out[16];
		memset(out, 0xee, sizeof(out));
		const char *end = nullptr;
		EXPECT_EQ(in6_pton(c.text, -1, out, c.delim, &end), c.ok);
		EXPECT_EQ(end - c.text, c.end);
		std::vector<u8> got(out, out + 16);
		EXPECT_EQ(got, c.ok ? c.want : std::vector<u8>(16, 0xee));
	}
	// A length shorter than the text ends it.
	u8 out[16];
	// Three characters leave "::1"; reading the fourth would make the last byte 0x12.
	EXPECT_EQ(in6_pton("::12", 3, out, -1, nullptr), 1);
	EXPECT_EQ(out[15], 1);
}

// A datagram checksummed over a pseudo-header: source and destination
// address, then a 16-byte transport header with its checksum at offset 6.
struct segment {
	// Eight address bytes, then the 20 bytes that transport_sum() covers. The checksum sits at
	// offset 14, an even one, so it lines up with the 16-bit words being summed.
	u8 b[28];
	__sum16 *check() { return reinterpret_cast<__sum16 *>(b + 8 + 6); }
	void set_src(__be32 a) { memcpy(b, &a, 4); }
	__sum16 fresh_check()
	{
		// The field must count as zero while its own checksum is computed. The stored value is put
		// back so that a caller can compare it with the result.
		__sum16 saved = *check();
		*check() = 0;
		__sum16 s = csum_fold(csum_partial(b, sizeof(b), 0));
		*check() = saved;
		return s;
	}
	// Leaves out the addresses but includes the checksum field, so a new source address moves this
	// sum only through the corrected checksum.
	__wsum transport_sum() { return csum_partial(b + 8, 20, 0); }
};

// Gives the same bytes at each call, so tests use it to get the unmodified segment back. The cast
// wraps: byte 7 is 7 * 37 + 11 = 270, stored as 14.
segment make_segment()
{
	segment s;
	for (unsigned i = 0; i < sizeof(s.b); i++)
		s.b[i] = (u8)(i * 37 + 11);
	*s.check() = s.fresh_check();
	return s;
}

TEST(csum_replace4, incremental_update_matches_a_fresh_sum)
{
	__be32 old_addr, new_addr;
	segment s = make_segment();
	memcpy(&old_addr, s.b, 4);
	u8 na[4] = { 10, 0, 0, 99 };
	memcpy(&new_addr, na, 4);

	// CHECKSUM_PARTIAL is left out because its field holds a different kind of sum; the next test
	// covers it.
	for (int summed : { CHECKSUM_NONE, CHECKSUM_UNNECESSARY, CHECKSUM_COMPLETE }) {
		SCOPED_TRACE(summed);
		s = make_segment();
		skbuff skb = {};
		skb.ip_summed = summed;
		// Taken before the address and the checksum change, as the sum of the segment in its
		// received state.
		skb.csum = s.transport_sum();
		s.set_src(new_addr);
		inet_proto_csum_replace4(s.check(), &skb, old_addr, new_addr, 1);
		EXPECT_EQ(*s.check(), s.fresh_check());
		// Compared after folding, since different 32-bit partial sums can stand for the same
		// 16-bit one.
		if (summed == CHECKSUM_COMPLETE)
			EXPECT_EQ(csum_fold(skb.csum), csum_fold(s.transport_sum())) << "the receive sum follows the field";
		else
			EXPECT_EQ(skb.csum, make_segment().transport_sum());
	}

	// A field outside the pseudo-header leaves a full receive sum alone.
	s = make_segment();
	skbuff skb = {};
	skb.ip_summed = CHECKSUM_COMPLETE;
	skb.csum = 0x12345678;
	__be32 old_ports, new_ports = 0x01bb0050;
	memcpy(&old_ports, s.b + 8, 4);
	memcpy(s.b + 8, &new_ports, 4);
	// The ports and the checksum both lie inside the summed bytes, so their changes cancel out and
	// the full sum stays right as it is.
	inet_proto_csum_replace4(s.check(), &skb, old_ports, new_ports, 0);
	EXPECT_EQ(*s.check(), s.fresh_check());
	EXPECT_EQ(skb.csum, 0x12345678u);

	// The same value again changes nothing.
	s = make_segment();
	__sum16 before = *s.check();
	skb.ip_summed = CHECKSUM_NONE;
	inet_proto_csum_replace4(s.check(), &skb, old_addr, old_addr, 1);
	EXPECT_EQ(*s.check(), before);
}

TEST(csum_replace4, hardware_checksum_keeps_the_pseudo_header_sum)
{
	u8 pseudo[12];
	for (unsigned i = 0; i < sizeof(pseudo); i++)
		pseudo[i] = (u8)(i * 53 + 7);
	// What the device is left to finish: the folded pseudo-header sum,
	// not complemented.
	auto partial = [&] { return (__sum16)~csum_fold(csum_partial(pseudo, sizeof(pseudo), 0)); };
	__sum16 field = partial();
	__be32 from, to;
	memcpy(&from, pseudo + 4, 4);
	u8 na[4] = { 172, 16, 1, 2 };
	memcpy(&to, na, 4);
	memcpy(pseudo + 4, &to, 4);
	skbuff skb = {};
	skb.ip_summed = CHECKSUM_PARTIAL;
	inet_proto_csum_replace4(&field, &skb, from, to, 1);
	EXPECT_EQ(field, partial());
	__sum16 kept = field;
	inet_proto_csum_replace4(&field, &skb, to, from, 0);
	EXPECT_EQ(field, kept) << "a field the device sums itself";
}

TEST(net_ratelimit, ten_per_five_seconds)
{
	// Clears whatever an earlier call left behind, so that the first call below opens the window.
	net_ratelimit_state.begin = 0;
	net_ratelimit_state.printed = net_ratelimit_state.missed = 0;
	jiffies = 50000;
	for (int i = 0; i < 10; i++)
		EXPECT_TRUE(net_ratelimit()) << i;
	EXPECT_FALSE(net_ratelimit()) << "the eleventh";
	// The window opened at 50000: 4999 ticks later it still refuses, 5001 ticks later it allows
	// again.
	jiffies = 54999;
	EXPECT_FALSE(net_ratelimit());
	jiffies = 55001;
	EXPECT_TRUE(net_ratelimit()) << "a new window";
}

} // namespace
