/*
 * Checks the reading and writing of netlink attributes: a 4-byte header with length and type, then
 * a payload padded to 4 bytes. For reading, stream lays attributes out in a byte vector, bad
 * lengths included, and validation, parsing, lookup and the copy and compare helpers run over it.
 * For writing, the put helpers append to a fake socket buffer of fixed size, and the cases check
 * the bytes, the padding and the refusals.
 */
#include <gtest/gtest.h>
#include <cstring>
#include <string>
#include <vector>
#include "fake_skbuff.h"
#include "fake_sysfs.h"
#include "kheaders_prep.h"
#include <orvane/nlattr.h>

namespace {

// Builds a stream of attributes with padding, as a sender would.
struct stream {
	std::vector<unsigned char> b;
	// len_override writes a length that does not match the payload; the bytes laid down stay the
	// same.
	stream &add(u16 type, const void *data, size_t n, int len_override = -1)
	{
		size_t at = b.size();
		// Padding is reserved but not counted in the header: n = 5 gives a length of 9 in 12
		// bytes, the last 3 zeroed by resize.
		b.resize(at + NLA_ALIGN(4 + n));
		nla h{(u16)(len_override >= 0 ? len_override : 4 + n), type};
		memcpy(&b[at], &h, 4);
		memcpy(&b[at + 4], data, n);
		return *this;
	}
	stream &add(u16 type, const std::string &s) { return add(type, s.data(), s.size()); }
	const nla *head() const { return (const nla *)b.data(); }
	int len() const { return (int)b.size(); }
};

struct vcase {
	// plen is the policy's length: an upper bound for strings and binary data, a minimum of its
	// own for integers when not 0, and the size of the leading structure for the compat type.
	u16 ptype, plen;
	std::string payload;
	int err;
};

const std::string z(size_t n) { return std::string(n, '\0'); }

TEST(nlattr, validation_by_policy_type)
{
	// In the compat rows 6 rounds up to 8 and a nested header adds 4, so 12 bytes is the least
	// that carries one. Of 16 bytes the nested part has 8: a length of 8 fits, 9 does not.
	const vcase cases[] = {
		{NLA_U8, 0, z(1), 0},
		{NLA_U8, 0, "", -ERANGE},
		{NLA_U16, 0, z(1), -ERANGE},
		{NLA_U32, 0, z(2), -ERANGE},
		{NLA_U32, 0, z(8), 0},
		{NLA_U64, 0, z(7), -ERANGE},
		{NLA_MSECS, 0, z(8), 0},
		{NLA_U32, 6, z(4), -ERANGE}, // the entry's length overrides the minimum
		{NLA_UNSPEC, 0, "", 0},
		{NLA_STRING, 0, "", -ERANGE},
		{NLA_STRING, 4, std::string("abc\0", 4), 0},
		{NLA_STRING, 4, "abcd", 0},
		{NLA_STRING, 4, "abcde", -ERANGE},
		{NLA_STRING, 0, "anything long", 0},
		{NLA_FLAG, 0, "", 0},
		{NLA_FLAG, 0, "x", -ERANGE},
		{NLA_NESTED, 0, "", 0},
		{NLA_NESTED, 0, z(3), -ERANGE},
		{NLA_NESTED, 0, z(4), 0},
		{NLA_NUL_STRING, 0, "abc", -EINVAL},
		{NLA_NUL_STRING, 0, std::string("abc\0", 4), 0},
		{NLA_NUL_STRING, 0, "", -EINVAL},
		{NLA_NUL_STRING, 2, std::string("abc\0", 4), -EINVAL}, // no NUL in 3 bytes
		{NLA_NUL_STRING, 3, std::string("abc\0", 4), 0},
		{NLA_BINARY, 3, "abc", 0},
		{NLA_BINARY, 3, "abcd", -ERANGE},
		{NLA_BINARY, 0, std::string(300, 'x'), 0},
		{NLA_NESTED_COMPAT, 6, z(5), -ERANGE},
		{NLA_NESTED_COMPAT, 6, z(6), 0},   // shorter than the aligned structure
		{NLA_NESTED_COMPAT, 6, z(10), -ERANGE}, // room for part of a header
		{NLA_NESTED_COMPAT, 6, z(8) + std::string("\x08\0\0\x01", 4) + z(4), 0},
		{NLA_NESTED_COMPAT, 6, z(8) + std::string("\x09\0\0\x01", 4) + z(4), -ERANGE},
		{NLA_NESTED_COMPAT, 6, z(8) + std::string("\x02\0\0\x01", 4), -ERANGE}, // header below 4
	};
	for (const auto &c : cases) {
		// The policy table is indexed by attribute type, so entry 0 is a filler and type 1 gets
		// the rule under test.
		nla_policy pol[2] = {{}, {c.ptype, c.plen}};
		stream s;
		std::string payload = c.payload;
		if (c.ptype == NLA_NESTED_COMPAT && payload.size() >= 12) {
			// Byte 8 of these payloads gives the inner header's length; store it in host order.
			nla inner{(u16)(unsigned char)payload[8], 1};
			memcpy(&payload[8], &inner, 4);
		}
		s.add(1, payload);
		std::string what = "type " + std::to_string(c.ptype) + " len " + std::to_string(c.plen) +
				   " payload " + std::to_string(c.payload.size());
		EXPECT_EQ(nla_validate(s.head(), s.len(), 1, pol), c.err) << what;
		nla *tb[2];
		// Parsing with a policy must reach the same verdict as validation alone.
		EXPECT_EQ(nla_parse(tb, 1, s.head(), s.len(), pol), c.err) << what;
	}
}

TEST(nlattr, types_outside_the_policy_are_not_checked)
{
	nla_policy pol[2] = {{}, {NLA_U32, 0}};
	stream s;
	// With a maximum type of 1, types 0 and 5 both fall outside the table.
	s.add(0, "", 0).add(5, "x", 1);
	EXPECT_EQ(nla_validate(s.head(), s.len(), 1, pol), 0);
}

TEST(nlattr, parse_fills_table_and_reports_leftover)
{
	nla_policy pol[4] = {{}, {NLA_U32, 0}, {NLA_STRING, 0}, {NLA_NESTED, 0}};
	stream s;
	u32 one = 1, two = 2;
	// 0x8003 is type 3 with the nested flag; 9 is above the maximum of 3 and is passed over.
	s.add(1, &one, 4).add(2, "name").add(1, &two, 4).add(0x8003, "", 0).add(9, "zz");
	nla *tb[4];
	unsigned prints = fake_printk_count;
	ASSERT_EQ(nla_parse(tb, 3, s.head(), s.len(), pol), 0);
	EXPECT_EQ(tb[0], nullptr);
	ASSERT_NE(tb[1], nullptr);
	EXPECT_EQ(*(u32 *)nla_data(tb[1]), 2u) << "a later attribute replaces an earlier one";
	// Lengths are compared first: 4 bytes of payload against 5 with the terminator gives -1.
	EXPECT_EQ(nla_strcmp(tb[2], "name"), -1) << "payload has no terminator";
	EXPECT_EQ(nla_memcmp(tb[2], "name", 4), 0);
	ASSERT_NE(tb[3], nullptr) << "the nested flag is masked off the type";
	EXPECT_EQ(fake_printk_count, prints) << "nothing left over";

	// 10 bytes: one attribute of 8 and two bytes that cannot be a header.
	stream t;
	t.add(1, &one, 4);
	t.b.resize(10);
	ASSERT_EQ(nla_parse(tb, 3, t.head(), t.len(), nullptr), 0);
	EXPECT_NE(tb[1], nullptr);
	EXPECT_EQ(fake_printk_count, prints + 1);
	EXPECT_STREQ(fake_printk_last, "<4>netlink: 2 bytes leftover after parsing attributes.\n");
}

TEST(nlattr, walk_stops_at_bad_lengths_and_buffer_end)
{
	u32 v = 7;
	// The stream is one attribute of 8 bytes, 4 of header and 4 of payload, so each row breaks one
	// limit of that layout.
	struct {
		const char *what;
		int len_override;
		int stream_len;
	} cases[] = {
		{"length below the header", 3, 8},
		{"length past the end", 12, 8},
		{"stream shorter than a header", 8, 3},
	};
	for (auto &c : cases) {
		stream s;
		s.add(1, &v, 4, c.len_override);
		nla_policy pol[2] = {{}, {NLA_U64, 0}}; // would fail if it were looked at
		nla *tb[2];
		// Cleared so that each case has to print a message of its own.
		fake_printk_last[0] = 0;
		EXPECT_EQ(nla_parse(tb, 1, s.head(), c.stream_len, pol), 0) << c.what;
		EXPECT_EQ(tb[1], nullptr) << c.what;
		EXPECT_NE(strstr(fake_printk_last, "bytes leftover"), nullptr) << c.what;
		EXPECT_EQ(nla_validate(s.head(), c.stream_len, 1, pol), 0) << c.what;
		EXPECT_EQ(nla_find(s.head(), c.stream_len, 1), nullptr) << c.what;
	}
	// The last attribute may end without its padding.
	stream s;
	s.add(2, "abc").add(1, "x", 1);
	// "abc" takes 7 bytes padded to 8, so the second attribute starts at 8. It needs 5 bytes, and
	// 16 - 3 = 13 ends exactly there.
	EXPECT_EQ(nla_find(s.head(), s.len() - 3, 1), (const nla *)(s.b.data() + 8));
}

TEST(nlattr, copies_and_compares)
{
	stream s;
	s.add(1, std::string("0123456789\0", 11));
	const nla *a = s.head();
	char buf[4];
	memset(buf, 'x', sizeof(buf));
	// The result is the text length without the NUL, 10, though 3 characters and a terminator are
	// all that fit; a caller sees truncation when the result is not below the size.
	EXPECT_EQ(nla_strlcpy(buf, a, sizeof(buf)), 10u);
	EXPECT_STREQ(buf, "012");
	EXPECT_EQ(nla_strlcpy(buf, a, 0), 10u);
	EXPECT_EQ(nla_strcmp(a, "0123456789"), 0);
	EXPECT_NE(nla_strcmp(a, "0123456788"), 0);
	EXPECT_EQ(nla_strcmp(a, "01"), 11 - 3);
	char big[32];
	EXPECT_EQ(nla_memcpy(big, a, sizeof(big)), 11);
	EXPECT_EQ(nla_memcpy(big, a, 2), 2);
	// Length decides first: 11 - 10 = 1, though the first 10 bytes agree.
	EXPECT_EQ(nla_memcmp(a, "0123456789", 10), 1);

	nla_policy pol[] = {{NLA_U32, 0}, {NLA_STRING, 10}, {NLA_FLAG, 0}, {NLA_NESTED, 0}, {NLA_STRING, 0}};
	// An entry counts as header plus length, padded: the u32 is 4 + 4 = 8, the string 4 + 10
	// rounded to 16, the nested one 4 + 4 = 8. The flag and the string without a length add
	// nothing.
	EXPECT_EQ(nla_policy_len(pol, 5), 8 + 16 + 0 + 8 + 0);
}

TEST(nlattr, put_helpers_pad_and_check_room)
{
	skbuff *skb = fake_skb_alloc(16);
	EXPECT_EQ(nla_put(skb, 3, 5, "abcde"), 0);
	ASSERT_EQ(skb->tail - skb->head, 12);
	const nla *a = (const nla *)skb->head;
	EXPECT_EQ(a->nla_len, 9);
	EXPECT_EQ(a->nla_type, 3);
	EXPECT_EQ(memcmp(skb->head + 4, "abcde\0\0\0", 8), 0) << "padding is zeroed";

	EXPECT_EQ(nla_put(skb, 4, 1, "z"), -EMSGSIZE) << "8 bytes needed, 4 left";
	EXPECT_EQ(nla_reserve(skb, 4, 1), nullptr);
	EXPECT_EQ(skb->tail - skb->head, 12) << "a refused append leaves the buffer";
	// 3 bytes round up to 4 and fill the 16 exactly, so even one more byte is refused below.
	EXPECT_EQ(nla_put_nohdr(skb, 3, "xyz"), 0);
	EXPECT_EQ(memcmp(skb->head + 12, "xyz\0", 4), 0);
	EXPECT_EQ(nla_append(skb, 1, "q"), -EMSGSIZE);
	fake_skb_free(skb);

	skb = fake_skb_alloc(8);
	EXPECT_EQ(nla_append(skb, 3, "abc"), 0);
	EXPECT_EQ(skb->tail - skb->head, 3) << "append adds no padding";
	skb->data_len = 100;
	EXPECT_EQ(nla_put(skb, 1, 0, ""), -EMSGSIZE) << "paged data leaves no tail room";
	EXPECT_EQ(nla_reserve_nohdr(skb, 1), nullptr);
	skb->data_len = 0;
	// 3 of 8 bytes are used, so 2 rounded up to 4 still fit; reserved bytes and padding alike come
	// back zeroed.
	void *p = nla_reserve_nohdr(skb, 2);
	ASSERT_NE(p, nullptr);
	EXPECT_EQ(memcmp(p, "\0\0\0\0", 4), 0);
	fake_skb_free(skb);

	// A header length has 16 bits: longer payloads are refused, not truncated.
	skb = fake_skb_alloc(70000);
	std::vector<char> big(65600);
	// 65600 + 4 exceeds 65535, and with 70000 bytes of room the refusal can come only from the
	// length limit.
	EXPECT_EQ(nla_put(skb, 1, (int)big.size(), big.data()), -EMSGSIZE);
	EXPECT_EQ(nla_reserve(skb, 1, -8), nullptr);
	// 65531 + 4 = 65535, the longest the field holds.
	EXPECT_EQ(nla_put(skb, 1, 65531, big.data()), 0);
	EXPECT_EQ(((const nla *)skb->head)->nla_len, 65535);
	fake_skb_free(skb);
}

TEST(nlattr, nested_attributes_parse_inside_their_parent)
{
	stream inner;
	u8 b = 9;
	inner.add(1, &b, 1).add(2, "in");
	stream outer;
	outer.add(NLA_F_NESTED | 1, inner.b.data(), inner.b.size()).add(2, "tail");
	nla_policy pol[2] = {{}, {NLA_NESTED, 0}};
	nla *tb[3];
	ASSERT_EQ(nla_parse(tb, 1, outer.head(), outer.len(), pol), 0);
	ASSERT_NE(tb[1], nullptr);
	nla *itb[3];
	nla_policy ipol[3] = {{}, {NLA_U8, 0}, {NLA_STRING, 2}};
	// The payload is a stream of its own, with its own types and policy. nla_len bounds it to the
	// 16 inner bytes, so the outer "tail" is not read as part of it.
	ASSERT_EQ(nla_parse(itb, 2, (nla *)nla_data(tb[1]), nla_len(tb[1]), ipol), 0);
	EXPECT_EQ(*(u8 *)nla_data(itb[1]), 9);
	EXPECT_EQ(nla_memcmp(itb[2], "in", 2), 0);
}

} // namespace
