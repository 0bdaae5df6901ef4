// Binding connections to translated tuples and rewriting their packets.
#include "nat_fixture.h"
#include <orvane/errno.h>

TEST_F(nat_test, StartUpInstallsHooksAndStopClearsBindings)
{
	EXPECT_EQ(nf_ct_nat_offset, nf_nat_get_offset);
	EXPECT_EQ(nf_nat_seq_adjust_hook, nat_seq_adjust);
	ASSERT_NE(nfnetlink_parse_nat_setup_hook, nullptr);
	EXPECT_EQ(nfnetlink_parse_nat_setup_hook(nullptr, IP_NAT_MANIP_SRC, nullptr), -EOPNOTSUPP);
	EXPECT_EQ(nf_conntrack_untracked.status & (CT_SRC_NAT_DONE | CT_DST_NAT_DONE),
		  CT_SRC_NAT_DONE | CT_DST_NAT_DONE);

	nf_conn *ct = bound({}, snat_range(N, N));
	EXPECT_EQ(ct->status & (CT_SRC_NAT | CT_SRC_NAT_DONE), CT_SRC_NAT | CT_SRC_NAT_DONE);
	EXPECT_EQ(nat_src(ct), N);
	ASSERT_NE(nfct_nat(ct), nullptr);
	EXPECT_EQ(nfct_nat(ct)->ct, ct);

	nf_nat_fini();
	nat_up = false;
	EXPECT_EQ(ct->status & (CT_SRC_NAT | CT_DST_NAT | CT_SEQ_ADJUST | CT_SRC_NAT_DONE | CT_DST_NAT_DONE), 0u);
	EXPECT_EQ(nfct_nat(ct)->ct, nullptr);
	EXPECT_EQ(nf_ct_nat_offset, nullptr);
	EXPECT_EQ(nf_nat_seq_adjust_hook, nullptr);
	EXPECT_EQ(init_net.ipv4.nat_bysource, nullptr);
}

TEST_F(nat_test, SnatReusesTheMappingOfTheSameSource)
{
	nat_range r = snat_range(N, N + 200);
	// The first connection gains a helper's block after its binding, before
	// it is confirmed: the area moves, and its hash link must move with it.
	skbuff *skb = track({});
	nf_conn *first = ct_of(skb);
	ASSERT_NE(first, nullptr);
	ASSERT_EQ(nf_nat_setup_info(first, &r, IP_NAT_MANIP_SRC), VERDICT_ACCEPT);
	void *old_nat = nfct_nat(first);
	ASSERT_NE(nf_ct_helper_ext_add(first, GFP_ATOMIC), nullptr);
	EXPECT_NE((void *)nfct_nat(first), old_nat);
	rcu_barrier(); // the old area is freed before any lookup by source
	ASSERT_EQ(__nf_conntrack_confirm(skb), VERDICT_ACCEPT);
	// Another destination would hash to another address of the range.
	for (u32 dst : {D, E, C + 100}) {
		seg s;
		s.dst = dst;
		nf_conn *ct = bound(s, r);
		EXPECT_EQ(nat_src(ct), nat_src(first));
		EXPECT_EQ(nat_sport(ct), nat_sport(first));
	}
	// Killed, it leaves the hash: the next connection gets its own choice.
	nf_ct_kill(first);
	seg s;
	s.dst = D + 51;
	nf_conn *later = bound(s, snat_range(N, N));
	EXPECT_EQ(nat_src(later), N);
}

TEST_F(nat_test, RandomNeverReusesAndLeavesTheRover)
{
	nat_range r = snat_range(N, N, NAT_RANGE_MAP_IPS | NAT_RANGE_PROTO_SPECIFIED, 10000, 60000);
	nf_conn *first = bound({}, r);
	u16 p1 = nat_sport(first);
	EXPECT_GE(p1, 10000);
	EXPECT_LE(p1, 60000);

	nat_range rr = r;
	rr.flags |= NAT_RANGE_PROTO_RANDOM;
	seg s;
	s.dst = D;
	nf_conn *random = bound(s, rr);
	EXPECT_NE(nat_sport(random), p1);

	// The rover still stands where the first search ended.
	seg next;
	next.sport = 2000;
	EXPECT_EQ(nat_sport(bound(next, r)), p1 + 1);
}

TEST_F(nat_test, SnatWithoutProtocolRangeKeepsThePortClass)
{
	struct {
		u16 port, lo, hi;
	} cases[] = {{80, 1, 511}, {700, 600, 1023}, {5000, 1024, 65535}};
	for (auto &c : cases) {
		SCOPED_TRACE(c.port);
		seg s;
		s.sport = c.port;
		nf_conn *a = bound(s, snat_range(N, N));
		EXPECT_EQ(nat_sport(a), c.port); // free: kept
		s.src = B;
		nf_conn *b = bound(s, snat_range(N, N));
		EXPECT_NE(nat_sport(b), c.port);
		EXPECT_GE(nat_sport(b), c.lo);
		EXPECT_LE(nat_sport(b), c.hi);
	}
}

TEST_F(nat_test, DnatWithoutProtocolRangeKeepsATakenTuple)
{
	nf_conn *first = bound({}, snat_range(D, D), IP_NAT_MANIP_DST);
	EXPECT_TRUE(first->status & CT_DST_NAT);
	seg s;
	s.dst = E;
	unsigned int v;
	nf_conn *ct = bound(s, snat_range(D, D), IP_NAT_MANIP_DST, &v);
	const nf_conntrack_tuple &t = ct->tuplehash[IP_CT_DIR_REPLY].tuple;
	EXPECT_EQ(__builtin_bswap32(t.src.u3.ip), D);
	EXPECT_EQ(__builtin_bswap16(t.src.u.all), 80);
	EXPECT_TRUE(nf_ct_tuple_equal(&t, &first->tuplehash[IP_CT_DIR_REPLY].tuple));
	// The clash is the tracker's to refuse.
	EXPECT_EQ(v, VERDICT_DROP);
}

TEST_F(nat_test, IcmpIdentifierSearch)
{
	nat_range r = snat_range(N, N, NAT_RANGE_MAP_IPS | NAT_RANGE_PROTO_SPECIFIED, 100, 101);
	seg s;
	s.proto = IPPROTO_ICMP;
	auto id_of = [](const nf_conn *ct) { return __builtin_bswap16(ct->tuplehash[IP_CT_DIR_REPLY].tuple.src.u.icmp.id); };
	u16 a = id_of(bound(s, r));
	s.src = B;
	u16 b = id_of(bound(s, r));
	EXPECT_NE(a, b);
	EXPECT_TRUE((a == 100 || a == 101) && (b == 100 || b == 101));
	// highest + 1 == lowest: no candidate at all; the identifier stays.
	s.src = D;
	EXPECT_EQ(id_of(bound(s, snat_range(N, N, NAT_RANGE_MAP_IPS | NAT_RANGE_PROTO_SPECIFIED, 101, 100))), 7);
	// The whole identifier space: the first keeps its own, a clash moves.
	nat_range all = snat_range(N, N, NAT_RANGE_MAP_IPS | NAT_RANGE_PROTO_SPECIFIED, 0, 65535);
	s.icmp_id = 9;
	s.src = E;
	EXPECT_EQ(id_of(bound(s, all)), 9);
	s.src = B + 100;
	EXPECT_NE(id_of(bound(s, all)), 9);
}

TEST_F(nat_test, SecondTcpManipulatorIsBusy)
{
	nf_nat_protocol other = nf_nat_protocol_tcp;
	EXPECT_EQ(nf_nat_protocol_register(&other), -EBUSY);
	other.protonum = 47;
	ASSERT_EQ(nf_nat_protocol_register(&other), 0);
	const nf_nat_protocol *p = nf_nat_proto_find_get(47);
	EXPECT_EQ(p, &other);
	nf_nat_proto_put(p);
	nf_nat_protocol_unregister(&other);
	p = nf_nat_proto_find_get(47);
	EXPECT_EQ(p, &nf_nat_unknown_protocol);
	nf_nat_proto_put(p);
}

// Both directions of a translated connection, checksums checked after each.
TEST_F(nat_test, RewritingKeepsChecksumsRight)
{
	struct {
		const char *name;
		u8 proto;
		bool nosum;
	} cases[] = {{"tcp", IPPROTO_TCP, false}, {"udp", IPPROTO_UDP, false}, {"udp no sum", IPPROTO_UDP, true},
		     {"icmp", IPPROTO_ICMP, false}};
	u16 port = 4000;
	for (auto &c : cases) {
		SCOPED_TRACE(c.name);
		seg s;
		s.proto = c.proto;
		s.udp_nosum = c.nosum;
		s.payload = {1, 2, 3, 4, 5};
		port++;
		s.sport = (u16)(port - 3000);
		s.icmp_id = s.sport;
		skbuff *skb = track(s);
		nf_conn *ct = ct_of(skb);
		nat_range r = snat_range(N, N, NAT_RANGE_MAP_IPS | NAT_RANGE_PROTO_SPECIFIED, port, port);
		ASSERT_EQ(nf_nat_setup_info(ct, &r, IP_NAT_MANIP_SRC), VERDICT_ACCEPT);
		ASSERT_EQ(nf_nat_packet(ct, CTINFO_NEW, NF_INET_POST_ROUTING, skb), VERDICT_ACCEPT);
		ASSERT_EQ(__nf_conntrack_confirm(skb), VERDICT_ACCEPT);
		const u8 *ip = skb->data;
		size_t l4len = skb->len - 20;
		EXPECT_EQ(rd32(ip + 12), N);
		EXPECT_TRUE(ip_sum_ok(ip));
		if (c.proto == IPPROTO_ICMP) {
			EXPECT_EQ(rd16(ip + 24), port);
			EXPECT_EQ(ref_sum(ip + 20, l4len), 0xffffu);
		} else {
			EXPECT_EQ(rd16(ip + 20), port);
			if (c.nosum)
				EXPECT_EQ(rd16(ip + 26), 0);
			else
				EXPECT_TRUE(l4_sum_ok(ip, l4len));
		}

		// The reply comes to the translated source and goes back.
		seg back = reverse(s);
		back.dst = N;
		back.dport = port;
		back.icmp_id = port;
		skbuff *rs = track(back);
		ip_conntrack_info ctinfo;
		ASSERT_EQ(nf_ct_get(rs, &ctinfo), ct);
		ASSERT_EQ(ctinfo, CTINFO_ESTABLISHED_REPLY);
		ASSERT_EQ(nf_nat_packet(ct, ctinfo, NF_INET_PRE_ROUTING, rs), VERDICT_ACCEPT);
		ip = rs->data;
		EXPECT_EQ(rd32(ip + 16), A);
		EXPECT_TRUE(ip_sum_ok(ip));
		if (c.proto == IPPROTO_ICMP) {
			EXPECT_EQ(rd16(ip + 24), s.sport);
			EXPECT_EQ(ref_sum(ip + 20, l4len), 0xffffu);
		} else {
			EXPECT_EQ(rd16(ip + 22), s.sport);
			if (c.nosum)
				EXPECT_EQ(rd16(ip + 26), 0);
			else
				EXPECT_TRUE(l4_sum_ok(ip, l4len));
		}
		// Not translated in this direction at this hook: untouched.
		std::vector<u8> before(rs->data, rs->data + rs->len);
		ASSERT_EQ(nf_nat_packet(ct, ctinfo, NF_INET_POST_ROUTING, rs), VERDICT_ACCEPT);
		EXPECT_EQ(std::vector<u8>(rs->data, rs->data + rs->len), before);
	}
}

// C answers a translated UDP flow with "port unreachable"; the error must
// reach A looking like the answer to A's own packet.
TEST_F(nat_test, IcmpErrorForTranslatedFlowRewritesBothHeaders)
{
	seg s;
	s.proto = IPPROTO_UDP;
	s.dport = 53;
	nf_conn *ct = bound(s, snat_range(N, N, NAT_RANGE_MAP_IPS | NAT_RANGE_PROTO_SPECIFIED, 4000, 4000));

	seg quoted = s;
	quoted.src = N;
	quoted.sport = 4000;
	skbuff *inner = build(quoted);
	std::vector<u8> q(inner->data, inner->data + inner->len);
	kfree_skb(inner);

	auto make_error = [&](u8 type) {
		skbuff *skb = alloc_skb(128, GFP_KERNEL);
		skb_reserve(skb, 16);
		unsigned int len = 20 + 8 + (unsigned int)q.size();
		u8 *ip = skb_put(skb, len);
		memset(ip, 0, len);
		ip[0] = 0x45, ip[8] = 64, ip[9] = IPPROTO_ICMP;
		wr16(ip + 2, (u16)len);
		wr32(ip + 12, C), wr32(ip + 16, N);
		wr16(ip + 10, (u16)~ref_sum(ip, 20));
		ip[20] = type, ip[21] = 3;
		memcpy(ip + 28, q.data(), q.size());
		wr16(ip + 22, (u16)~ref_sum(ip + 20, len - 20));
		skb_reset_network_header(skb);
		held.push_back(skb);
		return skb;
	};

	skbuff *skb = make_error(3);
	ASSERT_EQ(nf_nat_icmp_reply_translation(ct, CTINFO_RELATED_REPLY, NF_INET_PRE_ROUTING, skb), 1);
	const u8 *ip = skb->data, *in = ip + 28;
	EXPECT_EQ(rd32(ip + 12), C);
	EXPECT_EQ(rd32(ip + 16), A);
	EXPECT_TRUE(ip_sum_ok(ip));
	EXPECT_EQ(ref_sum(ip + 20, skb->len - 20), 0xffffu);
	EXPECT_EQ(rd32(in + 12), A);
	EXPECT_EQ(rd32(in + 16), C);
	EXPECT_TRUE(ip_sum_ok(in));
	EXPECT_EQ(rd16(in + 20), 1000);
	EXPECT_EQ(rd16(in + 22), 53);
	EXPECT_TRUE(l4_sum_ok(in, 8));

	// A redirect for a translated connection is refused.
	EXPECT_EQ(nf_nat_icmp_reply_translation(ct, CTINFO_RELATED_REPLY, NF_INET_PRE_ROUTING, make_error(5)), 0);
}
