// Payload replacement, sequence offsets and their application, and the
// binding of expected connections.
#include "nat_fixture.h"

namespace {
std::vector<u8> bytes(const char *s) { return std::vector<u8>(s, s + strlen(s)); }
std::vector<u8> payload_of(const skbuff *skb)
{
	const u8 *ip = skb->data;
	unsigned int off = 20 + (ip[9] == IPPROTO_TCP ? (ip[32] >> 4) * 4 : 8);
	return std::vector<u8>(ip + off, ip + skb->len);
}
void expect_sums(const skbuff *skb)
{
	const u8 *ip = skb->data;
	EXPECT_EQ(rd16(ip + 2), skb->len);
	EXPECT_TRUE(ip_sum_ok(ip));
	EXPECT_TRUE(l4_sum_ok(ip, skb->len - 20));
}
} // namespace

struct nat_helper_test : nat_test {
	// A source-translated connection of s, confirmed.
	nf_conn *conn(seg s = {}) { return bound(s, snat_range(N, N)); }
	skbuff *keep(skbuff *skb)
	{
		held.push_back(skb);
		return skb;
	}
	void TearDown() override
	{
		nf_nat_tftp_fini();
		if (tftp_on)
			nf_conntrack_tftp_fini();
		nat_test::TearDown();
	}
	bool tftp_on = false;
};

TEST_F(nat_helper_test, GrowthStopsAtTheLargestPacket)
{
	nf_conn *ct = conn();
	struct {
		unsigned int total;
		int tailroom;
		const char *rep;
		int ret;
	} cases[] = {
		{65534, 2, "XXXXXX", 0}, // 65,536 bytes: refused even with the room there
		{65533, 3, "XXXXXX", 1},
		{1002, 2, "XXXXXXXXXX", 1}, // the tail is enlarged
	};
	for (auto &c : cases) {
		SCOPED_TRACE(c.total);
		seg s;
		s.payload.assign(c.total - 40, 'a');
		skbuff *skb = keep(build(s, c.tailroom));
		ASSERT_EQ(skb_tailroom(skb), c.tailroom);
		unsigned int rep_len = (unsigned int)strlen(c.rep);
		int ok = nf_nat_mangle_tcp_packet(skb, ct, CTINFO_ESTABLISHED, 0, 4, c.rep, rep_len);
		ASSERT_EQ(ok, c.ret);
		if (!ok) {
			EXPECT_EQ(skb->len, c.total);
			continue;
		}
		EXPECT_EQ(skb->len, c.total + rep_len - 4);
		expect_sums(skb);
		std::vector<u8> p = payload_of(skb);
		EXPECT_EQ(std::vector<u8>(p.begin(), p.begin() + rep_len + 1), bytes((std::string(c.rep) + "a").c_str()));
	}
}

TEST_F(nat_helper_test, EqualLengthLeavesTheSequenceAlone)
{
	nf_conn *ct = conn();
	seg s;
	s.payload = bytes("PORT 1,2,3,4,5,6");
	skbuff *skb = keep(build(s));
	ASSERT_EQ(nf_nat_mangle_tcp_packet(skb, ct, CTINFO_ESTABLISHED, 5, 7, "9,8,7,6", 7), 1);
	EXPECT_EQ(payload_of(skb), bytes("PORT 9,8,7,6,5,6"));
	expect_sums(skb);
	EXPECT_FALSE(ct->status & CT_SEQ_ADJUST);
	const nf_nat_seq &q = nfct_nat(ct)->seq[IP_CT_DIR_ORIGINAL];
	EXPECT_EQ(q.correction_pos, 0u);
	EXPECT_EQ(q.offset_before, 0);
	EXPECT_EQ(q.offset_after, 0);
}

TEST_F(nat_helper_test, MatchPastTheSegmentIsRefused)
{
	nf_conn *ct = conn();
	seg s;
	s.payload = bytes("abcd");
	skbuff *skb = keep(build(s));
	std::vector<u8> before(skb->data, skb->data + skb->len);
	EXPECT_EQ(nf_nat_mangle_tcp_packet(skb, ct, CTINFO_ESTABLISHED, 2, 4, "xy", 2), 0);
	EXPECT_EQ(std::vector<u8>(skb->data, skb->data + skb->len), before);
}

// Two growing replacements in one direction, a retransmission of the
// first, and the later segments of both directions shifted by them.
TEST_F(nat_helper_test, TwoChangesAndARetransmission)
{
	nf_conn *ct = conn();
	auto change = [&](u32 seq, unsigned int match_len, const char *rep) {
		seg s;
		s.seq = seq;
		s.payload = bytes("0123456789");
		skbuff *skb = keep(build(s));
		EXPECT_EQ(nf_nat_mangle_tcp_packet(skb, ct, CTINFO_ESTABLISHED, 0, match_len, rep,
						   (unsigned int)strlen(rep)), 1);
		expect_sums(skb);
		return skb;
	};
	skbuff *first = change(1000, 2, "abcd");
	EXPECT_EQ(payload_of(first), bytes("abcd23456789"));
	EXPECT_TRUE(ct->status & CT_SEQ_ADJUST);
	change(2000, 1, "wxyz");
	change(1000, 2, "abcd"); // retransmitted: the record stays

	EXPECT_EQ(nf_nat_get_offset(ct, IP_CT_DIR_ORIGINAL, 1500), 2);
	EXPECT_EQ(nf_nat_get_offset(ct, IP_CT_DIR_ORIGINAL, 2000), 2);
	EXPECT_EQ(nf_nat_get_offset(ct, IP_CT_DIR_ORIGINAL, 2001), 5);
	EXPECT_EQ(nf_nat_get_offset(ct, IP_CT_DIR_REPLY, 2001), 0);

	struct {
		u32 seq, ack;
		bool reply;
		u32 want_seq, want_ack;
	} cases[] = {
		{1000, 0, false, 1002, 0}, {1500, 0, false, 1502, 0}, {2500, 0, false, 2505, 0},
		{7000, 1502, true, 7000, 1500}, {7000, 2505, true, 7000, 2500}, {7000, 2002, true, 7000, 2000},
	};
	for (auto &c : cases) {
		SCOPED_TRACE(c.seq + c.ack);
		seg s = c.reply ? reverse(seg{}) : seg{};
		s.seq = c.seq, s.ack = c.ack;
		skbuff *skb = keep(build(s));
		ASSERT_EQ(nat_seq_adjust(skb, ct, c.reply ? CTINFO_ESTABLISHED_REPLY : CTINFO_ESTABLISHED), 1);
		EXPECT_EQ(rd32(skb->data + 24), c.want_seq);
		EXPECT_EQ(rd32(skb->data + 28), c.want_ack);
		expect_sums(skb);
	}
}

// An ICMP error about a shifted connection holds no segment of it: its
// bytes where a TCP header would be are not sequence numbers.
TEST_F(nat_helper_test, IcmpOfAShiftedConnectionIsLeftAlone)
{
	nf_conn *ct = conn();
	seg s;
	s.payload = bytes("0123");
	ASSERT_EQ(nf_nat_mangle_tcp_packet(keep(build(s)), ct, CTINFO_ESTABLISHED, 0, 1, "abc", 3), 1);
	ASSERT_TRUE(ct->status & CT_SEQ_ADJUST);

	seg quoted;
	quoted.seq = 1500;
	skbuff *q = build(quoted);
	seg err = reverse(seg{});
	err.proto = IPPROTO_ICMP;
	err.icmp_type = 3;
	err.icmp_id = 0;
	err.payload.assign(q->data, q->data + 28);
	kfree_skb(q);
	skbuff *skb = keep(build(err));
	std::vector<u8> before(skb->data, skb->data + skb->len);
	EXPECT_EQ(nat_seq_adjust(skb, ct, CTINFO_RELATED_REPLY), 1);
	EXPECT_EQ(std::vector<u8>(skb->data, skb->data + skb->len), before);
}

TEST_F(nat_helper_test, SackBlocksFollowTheOtherDirection)
{
	nf_conn *ct = conn();
	seg s;
	s.payload = bytes("0123");
	ASSERT_EQ(nf_nat_mangle_tcp_packet(keep(build(s)), ct, CTINFO_ESTABLISHED, 0, 1, "abc", 3), 1);

	auto be = [](u32 v) { return std::vector<u8>{(u8)(v >> 24), (u8)(v >> 16), (u8)(v >> 8), (u8)v}; };
	auto cat = [](std::initializer_list<std::vector<u8>> parts) {
		std::vector<u8> v;
		for (auto &p : parts)
			v.insert(v.end(), p.begin(), p.end());
		return v;
	};
	std::vector<u8> sack18 = cat({{1, 1, 5, 18}, be(1500), be(1600), be(900), be(1000)});
	std::vector<u8> want18 = cat({{1, 1, 5, 18}, be(1498), be(1598), be(900), be(1000)});
	std::vector<u8> sack9 = cat({{5, 9}, be(1500), {0, 0, 0}, {1, 1, 1}});
	struct {
		const char *name;
		std::vector<u8> opts, want;
		int ret;
	} cases[] = {
		{"sack 18", sack18, want18, 1},
		{"sack 9", sack9, sack9, 1},
		{"length 1", {8, 1, 0, 0}, {8, 1, 0, 0}, 0},
		{"past the end", {1, 1, 8, 10}, {1, 1, 8, 10}, 0},
		{"end of list", cat({{0, 5, 18, 0}, be(1500)}), cat({{0, 5, 18, 0}, be(1500)}), 1},
	};
	for (auto &c : cases) {
		SCOPED_TRACE(c.name);
		seg r = reverse(seg{});
		r.seq = 5000, r.ack = 1500;
		r.opts = c.opts;
		skbuff *skb = keep(build(r));
		ASSERT_EQ(nat_seq_adjust(skb, ct, CTINFO_ESTABLISHED_REPLY), c.ret);
		EXPECT_EQ(std::vector<u8>(skb->data + 40, skb->data + 40 + c.opts.size()), c.want);
		EXPECT_EQ(rd32(skb->data + 28), 1498u);
		expect_sums(skb);
	}
}

TEST_F(nat_helper_test, UdpReplacement)
{
	struct {
		const char *name;
		bool nosum;
		unsigned int off, len;
		int ret;
		const char *want;
	} cases[] = {
		{"grows", false, 1, 2, 1, "aXYZWd"},
		{"shrinks", false, 0, 3, 1, "XYZWd"},
		{"no checksum", true, 1, 2, 1, "aXYZWd"},
		{"past the end", false, 2, 4, 0, "abcd"},
	};
	u16 port = 2000;
	for (auto &c : cases) {
		SCOPED_TRACE(c.name);
		seg s;
		s.proto = IPPROTO_UDP;
		s.sport = port++;
		s.udp_nosum = c.nosum;
		s.payload = bytes("abcd");
		nf_conn *ct = conn(s);
		skbuff *skb = keep(build(s));
		std::vector<u8> before(skb->data, skb->data + skb->len);
		ASSERT_EQ(nf_nat_mangle_udp_packet(skb, ct, CTINFO_ESTABLISHED, c.off, c.len, "XYZW", 4), c.ret);
		EXPECT_EQ(payload_of(skb), bytes(c.want));
		if (!c.ret) {
			EXPECT_EQ(std::vector<u8>(skb->data, skb->data + skb->len), before);
			continue;
		}
		const u8 *ip = skb->data;
		EXPECT_EQ(rd16(ip + 24), skb->len - 20);
		EXPECT_EQ(rd16(ip + 2), skb->len);
		EXPECT_TRUE(ip_sum_ok(ip));
		if (c.nosum)
			EXPECT_EQ(rd16(ip + 26), 0);
		else
			EXPECT_TRUE(l4_sum_ok(ip, skb->len - 20));
		EXPECT_FALSE(ct->status & CT_SEQ_ADJUST);
	}
}

// A TFTP read request from A, translated to N:4000, makes the helper
// expect the server's answer from a new port; that answer must reach A at
// its own port.
TEST_F(nat_helper_test, TftpDataConnectionFollowsItsMaster)
{
	ASSERT_EQ(nf_conntrack_tftp_init(), 0);
	tftp_on = true;
	ASSERT_EQ(nf_nat_tftp_init(), 0);
	ASSERT_NE(nf_nat_tftp_hook, nullptr);
	seg s;
	s.proto = IPPROTO_UDP;
	s.dport = 69;
	s.payload = {0, 1, 'f', 0, 'o', 'c', 't', 'e', 't', 0};
	skbuff *req = track(s);
	nf_conn *master = ct_of(req);
	ASSERT_NE(master, nullptr);
	nat_range r = snat_range(N, N, NAT_RANGE_MAP_IPS | NAT_RANGE_PROTO_SPECIFIED, 4000, 4000);
	ASSERT_EQ(nf_nat_setup_info(master, &r, IP_NAT_MANIP_SRC), VERDICT_ACCEPT);
	// As on the way out: the helper sees the request, then it is confirmed.
	nf_conn_helper_ext *help = nfct_help(master);
	ASSERT_TRUE(help && help->helper);
	EXPECT_EQ(help->helper->help(req, 20, master, CTINFO_NEW), VERDICT_ACCEPT);
	ASSERT_EQ(__nf_conntrack_confirm(req), VERDICT_ACCEPT);

	nf_conntrack_tuple answer = tuple_of(pkt{.src = C, .dst = N, .sport = 3000, .dport = 4000});
	nf_conntrack_expect *exp = __nf_ct_expect_find(&init_net, &answer);
	ASSERT_NE(exp, nullptr);
	EXPECT_EQ(exp->master, master);
	EXPECT_EQ(__builtin_bswap16(exp->saved_proto), 1000);
	EXPECT_EQ(exp->dir, IP_CT_DIR_REPLY);
	EXPECT_EQ(exp->expectfn, nf_nat_follow_master);

	seg data;
	data.proto = IPPROTO_UDP;
	data.src = C, data.sport = 3000;
	data.dst = N, data.dport = 4000;
	skbuff *skb = track(data);
	ip_conntrack_info ctinfo;
	nf_conn *ct = nf_ct_get(skb, &ctinfo);
	ASSERT_NE(ct, nullptr);
	EXPECT_EQ(ct->master, master);
	EXPECT_EQ(ctinfo, CTINFO_RELATED);
	EXPECT_EQ(__nf_ct_expect_find(&init_net, &answer), nullptr);
	EXPECT_EQ(ct->status & (CT_SRC_NAT_DONE | CT_DST_NAT_DONE), CT_SRC_NAT_DONE | CT_DST_NAT_DONE);
	ASSERT_EQ(nf_nat_packet(ct, ctinfo, NF_INET_PRE_ROUTING, skb), VERDICT_ACCEPT);
	EXPECT_EQ(rd32(skb->data + 16), A);
	EXPECT_EQ(rd16(skb->data + 22), 1000);
	EXPECT_EQ(rd32(skb->data + 12), C);
	EXPECT_EQ(rd16(skb->data + 20), 3000);
	EXPECT_TRUE(l4_sum_ok(skb->data, skb->len - 20));

	nf_nat_tftp_fini();
	EXPECT_EQ(nf_nat_tftp_hook, nullptr);
}

// When the device completes the sum, the field holds the pseudo header's
// sum, which only the length changes.
TEST_F(nat_helper_test, DeviceCompletedSumFollowsTheLength)
{
	nf_conn *ct = conn();
	seg s;
	s.payload = bytes("abcd");
	skbuff *skb = keep(build(s));
	u8 *ip = skb->data;
	auto pseudo = [&](unsigned int len) { return (u16)ref_sum(ip + 12, 8, IPPROTO_TCP + len); };
	wr16(ip + 36, pseudo(skb->len - 20));
	skb->ip_summed = CHECKSUM_PARTIAL;
	ASSERT_EQ(nf_nat_mangle_tcp_packet(skb, ct, CTINFO_ESTABLISHED, 1, 1, "XYZ", 3), 1);
	ip = skb->data;
	EXPECT_EQ(payload_of(skb), bytes("aXYZcd"));
	EXPECT_EQ(skb->ip_summed, CHECKSUM_PARTIAL);
	EXPECT_EQ(rd16(ip + 36), pseudo(skb->len - 20));
	EXPECT_TRUE(ip_sum_ok(ip));
}
