// Message framing: walking a buffer of messages, parsing a message's
// attributes after its fixed header, and building messages and nests at a
// buffer's tail.
#include <gtest/gtest.h>
#include <cstring>
#include <string>
#include <vector>
#include "nl_fixture.h"

namespace {

// Appends one message: its header claims hdr_len bytes (or the true length),
// payload bytes follow, padded to 4.
struct msgbuf {
	std::vector<unsigned char> b;
	// Any negative hdr_len means the true length, so 0 stays usable as a false claim. Returning
	// *this lets a case chain several messages in one expression.
	msgbuf &add(u16 type, const std::string &payload, int hdr_len = -1, bool pad = true)
	{
		size_t at = b.size();
		size_t n = 16 + payload.size();
		// The resize zero-fills the padding and may move the buffer, so addresses into b are taken
		// only after it. A payload of "abcde" gives n = 21 and grows b by 24, or by 21 without
		// pad.
		b.resize(at + (pad ? NLMSG_ALIGN(n) : n));
		netlink_msg_header h{(u32)(hdr_len >= 0 ? hdr_len : (int)n), type, NLM_F_REQUEST, 1, 0};
		memcpy(&b[at], &h, 16);
		memcpy(&b[at + 16], payload.data(), payload.size());
		return *this;
	}
	msgbuf &raw(const std::string &bytes)
	{
		b.insert(b.end(), bytes.begin(), bytes.end());
		return *this;
	}
	// The lengths nlmsg_ok / nlmsg_next accept, in order.
	std::vector<u32> walk() const
	{
		std::vector<u32> lens;
		// Signed, because stepping over a last message that lacks its padding can take the count
		// below zero: 19 bytes left less 20 is -1.
		int rem = (int)b.size();
		auto *nlh = (const netlink_msg_header *)b.data();
		while (nlmsg_ok(nlh, rem)) {
			lens.push_back(nlh->nlmsg_len);
			nlh = nlmsg_next(nlh, &rem);
		}
		return lens;
	}
};

// len changes only the length the header claims, never the bytes laid down: attr(2, "ab", 40)
// claims 40 but occupies 8.
std::string attr(u16 type, const std::string &data, int len = -1)
{
	std::string s(NLA_ALIGN(4 + data.size()), '\0');
	nla h{(u16)(len >= 0 ? len : 4 + (int)data.size()), type};
	memcpy(&s[0], &h, 4);
	memcpy(&s[4], data.data(), data.size());
	return s;
}

TEST(nlmsg, walk_accepts_only_messages_inside_the_buffer)
{
	struct wcase {
		const char *what;
		msgbuf m;
		// Expected header lengths, which leave out padding: five payload bytes give 21, though the
		// next message starts 24 bytes on.
		std::vector<u32> lens;
	};
	wcase cases[] = {
		{"two messages", msgbuf().add(16, "abcd").add(17, ""), {20, 16}},
		{"unaligned tail is padded", msgbuf().add(16, "abcde").add(16, ""), {21, 16}},
		{"last message without its padding", msgbuf().add(16, "").add(16, "abc", -1, false), {16, 19}},
		{"length below the header", msgbuf().add(16, "abcd", 15), {}},
		{"length 0 cannot loop", msgbuf().add(16, "", 0).add(16, ""), {}},
		{"length past the buffer", msgbuf().add(16, "").add(16, "abcd", 64), {16}},
		{"a partial header at the end", msgbuf().add(16, "").raw(std::string(12, 'x')), {16}},
		{"empty buffer", msgbuf(), {}},
	};
	for (auto &c : cases)
		EXPECT_EQ(c.m.walk(), c.lens) << c.what;
}

struct fixed_hdr {
	u32 a;
	u8 b;
}; // 5 bytes: attributes start at 16 + 8

// Indexed by attribute type. The string limit of 8 lets "eth0" through and refuses the 16
// characters of "a very long name"; type 9 lies beyond the table.
constexpr nla_policy policy[4] = {{}, {NLA_U32, 0}, {NLA_STRING, 8}, {NLA_NESTED, 0}};

TEST(nlmsg, parse_attributes_after_the_fixed_header)
{
	struct pcase {
		const char *what;
		std::string payload;
		int hdrlen;
		int err;
		std::vector<int> present; // attribute types found
	};
	const std::string hdr(8, '\0');
	// A malformed attribute ends the walk without an error and keeps what came before it. A
	// claimed length of 2 is below the 4-byte header, so the valid attribute 2 behind it is not
	// found either. Only a policy refusal or a message too short for its fixed header gives an
	// error.
	const pcase cases[] = {
		{"well formed", hdr + attr(1, std::string(4, '\1')) + attr(2, "eth0"), 5, 0, {1, 2}},
		{"no attributes", hdr, 5, 0, {}},
		{"shorter than the fixed header", std::string(4, '\0'), 5, -EINVAL, {}},
		{"fixed header without its padding", std::string(5, '\0'), 5, 0, {}},
		{"attribute overruns its message", hdr + attr(1, std::string(4, '\1')) + attr(2, "ab", 40), 5, 0, {1}},
		{"attribute header cut short", hdr + attr(1, std::string(4, '\1')) + std::string(2, '\3'), 5, 0, {1}},
		{"attribute shorter than its header", hdr + attr(1, "", 2) + attr(2, "x"), 5, 0, {}},
		{"policy refuses a short u32", hdr + attr(1, std::string(2, '\1')), 5, -ERANGE, {}},
		{"policy refuses a long string", hdr + attr(2, "a very long name"), 5, -ERANGE, {}},
		{"unknown types are skipped", hdr + attr(9, "zz") + attr(1, std::string(4, '\1')), 5, 0, {1}},
	};
	for (const auto &c : cases) {
		msgbuf m;
		m.add(20, c.payload);
		// One slot per type from 0 to the maximum of 3. The array starts uninitialised, so the
		// checks below depend on nlmsg_parse clearing the slots of types it did not find.
		nla *tb[4];
		int err = nlmsg_parse((netlink_msg_header *)m.b.data(), c.hdrlen, tb, 3, policy);
		EXPECT_EQ(err, c.err) << c.what;
		if (err)
			continue;
		std::vector<int> found;
		for (int t = 1; t <= 3; t++) {
			if (tb[t]) {
				found.push_back(t);
				// Whatever was found lies inside the message.
				auto *end = m.b.data() + ((netlink_msg_header *)m.b.data())->nlmsg_len;
				EXPECT_LE((unsigned char *)tb[t] + tb[t]->nla_len, end) << c.what;
			}
		}
		EXPECT_EQ(found, c.present) << c.what;
	}
}

TEST(nlmsg, put_end_and_cancel_at_the_tail)
{
	nl_boot_once();
	skbuff *skb = alloc_skb(64, GFP_KERNEL);
	ASSERT_NE(skb, nullptr);
	// A non-zero fill, so that the zero padding checked below must have been written by nlmsg_put.
	memset(skb->data, 0xee, skb_tailroom(skb));

	netlink_msg_header *nlh = nlmsg_put(skb, 77, 5, 20, 5, NLM_F_MULTI);
	ASSERT_NE(nlh, nullptr);
	EXPECT_EQ(nlh->nlmsg_len, 21u);
	EXPECT_EQ(skb->len, 24u);
	EXPECT_EQ(nlh->nlmsg_pid, 77u);
	EXPECT_EQ(nlh->nlmsg_seq, 5u);
	EXPECT_EQ(nlh->nlmsg_flags, NLM_F_MULTI);
	const unsigned char *pad = (unsigned char *)nlmsg_data(nlh) + 5;
	EXPECT_EQ(pad[0] | pad[1] | pad[2], 0) << "padding is zeroed";

	// A message built by parts: header, then attributes, then its length.
	netlink_msg_header *second = nlmsg_put(skb, 77, 6, 21, 0, 0);
	ASSERT_NE(second, nullptr);
	ASSERT_EQ(nla_put_u32(skb, 1, 0x01020304), 0);
	// The return value counts the whole buffer, while nlmsg_len covers this message alone: 16 for
	// the header plus 8 for the u32 attribute.
	EXPECT_EQ(nlmsg_end(skb, second), 24 + 24);
	EXPECT_EQ(second->nlmsg_len, 24u);

	// No room: nothing is written.
	EXPECT_EQ(nlmsg_put(skb, 0, 0, 22, 64, 0), nullptr);
	EXPECT_EQ(skb->len, 48u);
	EXPECT_EQ(nlmsg_put(skb, 0, 0, 22, -1, 0), nullptr);

	// Cancelling cuts the buffer back to where second began, from 48 to 24, so second must not be
	// used afterwards.
	nlmsg_cancel(skb, second);
	EXPECT_EQ(skb->len, 24u);
	kfree_skb(skb);
}

TEST(nlattr, nests_strings_and_u64)
{
	nl_boot_once();
	skbuff *skb = alloc_skb(128, GFP_KERNEL);
	ASSERT_NE(skb, nullptr);

	nla *nest = nla_nest_start(skb, 3);
	ASSERT_NE(nest, nullptr);
	ASSERT_EQ(nla_put_string(skb, 2, "eth0"), 0);
	ASSERT_EQ(nla_put_u64(skb, 1, 0x1122334455667788ull), 0);
	EXPECT_EQ(nla_nest_end(skb, nest), (int)skb->len);
	// The nest's own header is 4, the string 4 + 5 padded to 12, and the u64 4 + 8 = 12.
	EXPECT_EQ(nest->nla_len, 4 + 12 + 12);

	nla *tb[4];
	ASSERT_EQ(nla_parse_nested(tb, 3, nest, nullptr), 0);
	ASSERT_NE(tb[2], nullptr);
	EXPECT_EQ(nla_len(tb[2]), 5) << "the terminator is carried";
	EXPECT_EQ(nla_strcmp(tb[2], "eth0"), 0);
	ASSERT_NE(tb[1], nullptr);
	EXPECT_EQ(nla_get_u64(tb[1]), 0x1122334455667788ull);

	// A short attribute reads as far as it goes.
	nla *u = nla_reserve(skb, 5, 2);
	ASSERT_NE(u, nullptr);
	memset(nla_data(u), 0xff, 2);
	EXPECT_NE(nla_get_u64(u), ~0ull);

	u32 before = (u32)((unsigned char *)nest - skb->data);
	nla *open = nla_nest_start(skb, 4);
	ASSERT_NE(open, nullptr);
	ASSERT_EQ(nla_put_u32(skb, 1, 9), 0);
	nla_nest_cancel(skb, open);
	// The closed nest takes 28 bytes and the 2-byte attribute 4 + 2 padded to 8. The cancelled
	// nest's header and its inner attribute are both gone.
	EXPECT_EQ(skb->len, before + nest->nla_len + 8);

	// A string with no room is refused and leaves the buffer alone.
	u32 len = skb->len;
	EXPECT_EQ(nla_put_string(skb, 2, std::string(200, 'x').c_str()), -EMSGSIZE);
	EXPECT_EQ(skb->len, len);
	kfree_skb(skb);
}

} // namespace
