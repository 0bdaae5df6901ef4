// The NAT hooks: the once-per-type decision (null bindings, table walks,
// DNAT and SNAT rules), rewriting of established and related packets,
// re-routing and IPsec lookups after a change, the table load checks of
// the targets, and the IPsec flow-key decoding.
#include "nat_fixture.h"
#include <string>
#include <orvane/module.h>
#include <orvane/slab.h>

// From the host architecture: how many kernel warnings were given.
extern "C" unsigned host_warn_count;

namespace {

struct hooks_test : nat_test {
	static u16 rd16(const u8 *p) { return (u16)(p[0] << 8 | p[1]); }
	static const nf_conntrack_tuple &reply_tuple(nf_conn *ct) { return ct->tuplehash[IP_CT_DIR_REPLY].tuple; }
	static u32 done_bits(nf_conn *ct) { return ct->status & (CT_SRC_NAT_DONE | CT_DST_NAT_DONE); }
	// The packet quoted in an ICMP error: an IP header and 8 bytes of UDP.
	static std::vector<u8> quoted(__be32 s, u16 sport, __be32 d, u16 dport)
	{
		std::vector<u8> q(20);
		q[0] = 0x45;
		q[3] = 28;
		q[8] = 64;
		q[9] = IPPROTO_UDP;
		memcpy(&q[12], &s, 4);
		memcpy(&q[16], &d, 4);
		u16 sum = (u16)~ones_sum(q);
		q[10] = (u8)(sum >> 8), q[11] = (u8)sum;
		std::vector<u8> u = dgram{.sport = sport, .dport = dport, .src = s, .dst = d}.bytes();
		q.insert(q.end(), u.begin(), u.end());
		return q;
	}
	static const u8 *inner(skbuff *skb) { return skb_network_header(skb) + 28; }
	static bool inner_sum_ok(skbuff *skb) { return ones_sum(std::vector<u8>(inner(skb), inner(skb) + 20)) == 0xffff; }
};

TEST_F(hooks_test, StartUpRegistersTableTargetsAndHooks)
{
	EXPECT_NE(ip_nat_decode_session, nullptr);
	xt_table *t = init_net.ipv4.nat_table;
	ASSERT_NE(t, nullptr);
	EXPECT_STREQ(t->name, "nat");
	EXPECT_EQ(t->valid_hooks, 0x19u);
	EXPECT_EQ(t->private_->number, 4u); // three policies and the end
	const struct {
		unsigned int hook;
		int priority;
	} want[] = {{PRE, -100}, {LIN, 100}, {LOUT, -100}, {POST, 100}};
	for (auto &w : want) {
		nf_hook_entry *e = nat_entry(w.hook);
		ASSERT_NE(e, nullptr) << w.hook;
		EXPECT_EQ(e->priority, w.priority) << w.hook;
	}
	EXPECT_TRUE(list_empty(&nf_hooks[NFPROTO_IPV4][NF_INET_FORWARD]));
	for (const char *name : {"SNAT", "DNAT"}) {
		xt_target *tg = xt_find_target(NFPROTO_IPV4, name, 0);
		ASSERT_FALSE(IS_ERR_OR_NULL(tg)) << name;
		EXPECT_EQ(tg->targetsize, 20u);
		EXPECT_STREQ(tg->table, "nat");
		module_put(tg->me);
	}
}

// A forwarded datagram through an empty table: each manipulation is
// decided by its chain's policy and bound to the connection as it is.
TEST_F(hooks_test, EmptyTableGivesNullBindingsAndKeepsAddresses)
{
	skbuff *skb = udp(PEER, 1000, FAR, 53, false);
	ASSERT_EQ(forward(skb), 1);
	nf_conn *ct = ct_of(skb);
	ASSERT_NE(ct, nullptr);
	EXPECT_TRUE(nf_ct_is_confirmed(ct));
	EXPECT_NE(nfct_nat(ct), nullptr);
	EXPECT_EQ(done_bits(ct), CT_SRC_NAT_DONE | CT_DST_NAT_DONE);
	EXPECT_EQ(ct->status & CT_NAT_MASK, 0u);
	nf_conntrack_tuple inv;
	nf_ct_invert_tuplepr(&inv, &ct->tuplehash[IP_CT_DIR_ORIGINAL].tuple);
	EXPECT_TRUE(nf_ct_tuple_equal(&inv, &reply_tuple(ct)));
	EXPECT_EQ(iph(skb)->saddr, PEER);
	EXPECT_EQ(iph(skb)->daddr, FAR);
	EXPECT_EQ(sport(skb), 1000);
	EXPECT_EQ(dport(skb), 53);
	EXPECT_TRUE(sums_ok(skb));
	EXPECT_EQ(hits(PRE, 0), 1u);
	EXPECT_EQ(hits(POST, 0), 1u);
	EXPECT_EQ(hits(LOUT, 0), 0u);
}

// A null binding keeps the address but moves the port off a clash: the
// second connection would otherwise get the first one's reply tuple.
TEST_F(hooks_test, NullBindingMovesThePortOnAClash)
{
	nat_rules r;
	r.chain[POST] = {nat_rule("SNAT", US, 0, 1, 53)};
	ASSERT_EQ(load(r), 0);
	skbuff *first = udp(FAR, 1000, PEER, 53, false); // forwarded, SNAT to US
	ASSERT_EQ(forward(first), 1);
	nf_conn *a = ct_of(first);
	EXPECT_EQ(iph(first)->saddr, US);
	EXPECT_EQ(sport(first), 1000);
	EXPECT_TRUE(a->status & CT_SRC_NAT);

	// Sent from US:1000 itself to the same peer; no rule for it.
	nat_rules none;
	ASSERT_EQ(load(none), 0);
	skbuff *mine = udp(US, 1000, PEER, 53, true);
	ASSERT_EQ(send_pkt(mine), 1);
	nf_conn *b = ct_of(mine);
	EXPECT_EQ(iph(mine)->saddr, US);
	EXPECT_NE(sport(mine), 1000);
	EXPECT_TRUE(sums_ok(mine));
	EXPECT_TRUE(b->status & CT_SRC_NAT);
	EXPECT_TRUE(nf_ct_is_confirmed(b));
	EXPECT_EQ(be16_to_cpu(reply_tuple(b).dst.u.all), sport(mine));
}

// Locally delivered, the source is bound to itself without a walk: the
// tracked packet meets only the LOCAL_IN hooks here.
TEST_F(hooks_test, LocalInBindsNullWithoutTheTable)
{
	load_drop_all();
	skbuff *skb = udp(PEER, 1000, US, 53, false);
	track(skb, false);
	ASSERT_EQ(hook(LIN, skb), 1);
	nf_conn *ct = ct_of(skb);
	ASSERT_NE(ct, nullptr);
	EXPECT_EQ(done_bits(ct), (u32)CT_SRC_NAT_DONE);
	EXPECT_EQ(ct->status & CT_NAT_MASK, 0u);
	EXPECT_TRUE(nf_ct_is_confirmed(ct));
	EXPECT_EQ(iph(skb)->saddr, PEER);
	for (u32 h : {PRE, LOUT, POST})
		EXPECT_EQ(hits(h, 0), 0u) << h;
}

TEST_F(hooks_test, DnatRuleBindsAndDropsTheCachedRoute)
{
	nat_rules r;
	r.chain[PRE] = {nat_rule("DNAT", US2, 8053)};
	ASSERT_EQ(load(r), 0);
	skbuff *skb = udp(PEER, 1000, US, 53, false);
	ASSERT_EQ(skb->dst, &in_rt->dst);
	ASSERT_EQ(hook(PRE, skb), 1);
	nf_conn *ct = ct_of(skb);
	ASSERT_NE(ct, nullptr);
	EXPECT_EQ(iph(skb)->daddr, US2);
	EXPECT_EQ(dport(skb), 8053);
	EXPECT_TRUE(sums_ok(skb));
	EXPECT_EQ(ct->status & CT_NAT_MASK, (u32)CT_DST_NAT);
	EXPECT_EQ(reply_tuple(ct).src.u3.ip, US2);
	EXPECT_EQ(reply_tuple(ct).src.u.all, port(8053));
	EXPECT_EQ(skb->dst, nullptr);
	EXPECT_EQ(atomic_read(&in_rt->dst.__refcnt), 1);
	EXPECT_EQ(hits(PRE, 0), 1u);

	// The same address on another port keeps the route.
	nat_rules same;
	same.chain[PRE] = {nat_rule("DNAT", US, 5353)};
	ASSERT_EQ(load(same), 0);
	skbuff *s2 = udp(PEER, 2000, US, 53, false);
	ASSERT_EQ(hook(PRE, s2), 1);
	EXPECT_EQ(dport(s2), 5353);
	EXPECT_EQ(s2->dst, &in_rt->dst);

	// A rewrite that cannot get the packet writable drops it; the
	// route stays with it.
	ASSERT_EQ(load(r), 0);
	skbuff *s3 = udp(PEER, 3000, US, 53, false);
	track(s3, false);
	skbuff *clone = skb_clone(s3, GFP_KERNEL);
	held.push_back(clone);
	fake_slab_on_alloc = fail_big_allocs;
	EXPECT_EQ(nat_hook(PRE, clone), VERDICT_DROP);
	fake_slab_on_alloc = nullptr;
	fake_slab_fail_after = -1;
	EXPECT_EQ(clone->dst, &in_rt->dst);
	EXPECT_EQ(iph(s3)->daddr, US);
}

TEST_F(hooks_test, TableVerdictOtherThanAcceptIsReturnedUnbound)
{
	for (u32 h : {PRE, LOUT, POST}) {
		SCOPED_TRACE(h);
		nat_rules r;
		r.chain[h] = {drop_rule()};
		ASSERT_EQ(load(r), 0);
		bool sent = h != PRE;
		skbuff *skb = sent ? udp(US, (u16)(4000 + h), PEER, 53, true) : udp(PEER, (u16)(4000 + h), US, 53, false);
		track(skb, sent);
		nf_conn *ct = ct_of(skb);
		ASSERT_NE(ct, nullptr);
		nf_conntrack_get(&ct->ct_general);
		if (h == POST) {
			ASSERT_EQ(hook(LOUT, skb), 1);
			skb = take_passed(skb);
		}
		EXPECT_EQ(hook(h, skb), -EPERM);
		EXPECT_EQ(hits(h, 0), 1u);
		u32 decided = h == POST ? CT_SRC_NAT_DONE : CT_DST_NAT_DONE;
		EXPECT_EQ(ct->status & decided, 0u);
		EXPECT_EQ(ct->status & CT_NAT_MASK, 0u);
		nf_ct_put(ct);
	}
}

TEST_F(hooks_test, TableLoadRefusesMisplacedOrMultiRangeTargets)
{
	const struct {
		unsigned int hook;
		const char *target;
		u32 rangesize;
		const char *message;
	} cases[] = {
		{PRE, "SNAT", 1, "ip_tables: SNAT target: used from hooks PREROUTING, but only usable from POSTROUTING\n"},
		{POST, "DNAT", 1,
		 "ip_tables: DNAT target: used from hooks POSTROUTING, but only usable from PREROUTING/OUTPUT\n"},
		{POST, "SNAT", 2, "SNAT: multiple ranges no longer supported\n"},
		{LOUT, "DNAT", 0, "DNAT: multiple ranges no longer supported\n"},
	};
	for (auto &c : cases) {
		fake_printk_clear();
		nat_rules r;
		r.chain[c.hook] = {nat_rule(c.target, US2, 0, c.rangesize)};
		EXPECT_EQ(load(r), -EINVAL) << c.message;
		EXPECT_NE(log().find(c.message), std::string::npos) << log();
		EXPECT_EQ(init_net.ipv4.nat_table->private_->number, 4u);
	}
	// The accepted places.
	nat_rules ok;
	ok.chain[POST] = {nat_rule("SNAT", US2)};
	ok.chain[LOUT] = {nat_rule("DNAT", US2)};
	ok.chain[PRE] = {nat_rule("DNAT", US2)};
	EXPECT_EQ(load(ok), 0);
}

// A range whose ends are the wrong way round holds nothing to choose.
TEST_F(hooks_test, TableLoadRefusesInvertedRanges)
{
	nat_rules ok;
	ok.chain[PRE] = {nat_rule("DNAT", US2, 8053)};
	ASSERT_EQ(load(ok), 0);
	xt_rule_set *kept = init_net.ipv4.nat_table->private_;
	const struct {
		unsigned int hook;
		const char *target;
		bool ips;
	} cases[] = {{POST, "SNAT", true}, {POST, "SNAT", false}, {PRE, "DNAT", true}, {LOUT, "DNAT", false}};
	for (auto &c : cases) {
		SCOPED_TRACE(testing::Message() << c.target << (c.ips ? " addresses" : " ports"));
		rule r = nat_rule(c.target, US2, 8053);
		nat_range *n = &((nat_multi_range *)(r.target.data() + 32))->range[0];
		if (c.ips)
			n->max_ip = __builtin_bswap32(__builtin_bswap32(US2) - 1);
		else
			n->max.all = port(8052);
		nat_rules bad;
		bad.chain[c.hook] = {r};
		EXPECT_EQ(load(bad), -EINVAL);
		EXPECT_EQ(init_net.ipv4.nat_table->private_, kept);
	}
}

TEST_F(hooks_test, EstablishedPacketsRewrittenWithoutTheWalk)
{
	nat_rules r;
	r.chain[PRE] = {nat_rule("DNAT", US2, 8053)};
	ASSERT_EQ(load(r), 0);
	skbuff *first = udp(PEER, 1000, US, 53, false);
	ASSERT_EQ(receive_pkt(first), 1);
	nf_conn *ct = ct_of(first);
	ASSERT_NE(ct, nullptr);
	EXPECT_TRUE(nf_ct_is_confirmed(ct));
	load_drop_all();

	// Repeated before any reply, the packet is still new, but decided.
	ip_conntrack_info ctinfo;
	skbuff *repeat = udp(PEER, 1000, US, 53, false);
	ASSERT_EQ(receive_pkt(repeat), 1);
	EXPECT_EQ(ct_of(repeat, &ctinfo), ct);
	EXPECT_EQ(ctinfo, CTINFO_NEW);
	EXPECT_EQ(iph(repeat)->daddr, US2);
	EXPECT_EQ(dport(repeat), 8053);
	// The reply comes from the new destination and leaves as from US:53.
	skbuff *back = udp(US2, 8053, PEER, 1000, true);
	ASSERT_EQ(send_pkt(back), 1);
	EXPECT_EQ(ct_of(back, &ctinfo), ct);
	EXPECT_EQ(ctinfo, CTINFO_ESTABLISHED_REPLY);
	EXPECT_EQ(iph(back)->saddr, US);
	EXPECT_EQ(sport(back), 53);
	EXPECT_TRUE(sums_ok(back));
	skbuff *again = udp(PEER, 1000, US, 53, false);
	ASSERT_EQ(receive_pkt(again), 1);
	EXPECT_EQ(ct_of(again, &ctinfo), ct);
	EXPECT_EQ(ctinfo, CTINFO_ESTABLISHED);
	EXPECT_EQ(iph(again)->daddr, US2);
	EXPECT_EQ(dport(again), 8053);
	EXPECT_TRUE(sums_ok(again));
	for (u32 h : {PRE, LOUT, POST})
		EXPECT_EQ(hits(h, 0), 0u) << h;
}

// Errors about a connection DNATed from US:53 to US2:8053: the one the
// peer sends about our reply and the one we send about its request.
TEST_F(hooks_test, IcmpErrorsTranslatedAtEveryHookWithoutTheWalk)
{
	nat_rules r;
	r.chain[PRE] = {nat_rule("DNAT", US2, 8053)};
	ASSERT_EQ(load(r), 0);
	skbuff *first = udp(PEER, 1000, US, 53, false);
	ASSERT_EQ(receive_pkt(first), 1);
	nf_conn *ct = ct_of(first);
	load_drop_all();

	// Received: the peer's error about our reply (US:53 on the wire)
	// reaches US2 about US2:8053. Sent: US2's error about the request
	// (to US2:8053 here) leaves as US's about US:53.
	const struct {
		bool sent;
		__be32 from, to;
		std::vector<u8> about;
		ip_conntrack_info ctinfo;
		__be32 want_from, want_to, q_src, q_dst;
		u16 q_sport, q_dport;
	} errors[] = {
		{false, PEER, US, quoted(US, 53, PEER, 1000), CTINFO_RELATED, PEER, US2, US2, PEER, 8053, 1000},
		{true, US2, PEER, quoted(PEER, 1000, US2, 8053), CTINFO_RELATED_REPLY, US, PEER, PEER, US, 1000, 53},
	};
	for (auto &c : errors) {
		SCOPED_TRACE(c.sent);
		skbuff *e = ip_pkt(IPPROTO_ICMP, c.from, c.to, icmp_msg(3, 3, 0, c.about), 0, 0, c.sent ? out_rt : nullptr);
		ASSERT_EQ(c.sent ? send_pkt(e) : receive_pkt(e), 1);
		ip_conntrack_info ctinfo;
		EXPECT_EQ(ct_of(e, &ctinfo), ct);
		EXPECT_EQ(ctinfo, c.ctinfo);
		EXPECT_EQ(iph(e)->saddr, c.want_from);
		EXPECT_EQ(iph(e)->daddr, c.want_to);
		EXPECT_EQ(memcmp(inner(e) + 12, &c.q_src, 4), 0);
		EXPECT_EQ(memcmp(inner(e) + 16, &c.q_dst, 4), 0);
		EXPECT_EQ(rd16(inner(e) + 20), c.q_sport);
		EXPECT_EQ(rd16(inner(e) + 22), c.q_dport);
		EXPECT_TRUE(inner_sum_ok(e));
		EXPECT_TRUE(sums_ok(e));
	}

	// A redirect would steer around the translation: every hook drops it.
	for (u32 h : {PRE, LIN, LOUT, POST}) {
		SCOPED_TRACE(h);
		bool sent = h == LOUT || h == POST;
		skbuff *e = sent ? ip_pkt(IPPROTO_ICMP, US2, PEER, icmp_msg(5, 1, 0, quoted(PEER, 1000, US2, 8053)), 0, 0,
					  out_rt)
				 : ip_pkt(IPPROTO_ICMP, PEER, US, icmp_msg(5, 1, 0, quoted(US, 53, PEER, 1000)));
		track(e, sent);
		ASSERT_EQ(ct_of(e), ct);
		EXPECT_EQ(hook(h, e), -EPERM);
	}
	for (u32 h : {PRE, LOUT, POST})
		EXPECT_EQ(hits(h, 0), 0u) << h;
}

// A related connection of another protocol (the data connection a helper
// expected) is decided like a new one.
TEST_F(hooks_test, RelatedNonIcmpIsDecidedLikeNew)
{
	load_drop_all();
	skbuff *skb = udp(PEER, 1000, US, 53, false);
	track(skb, false);
	nf_conn *ct = ct_of(skb);
	ASSERT_NE(ct, nullptr);
	skb->nfctinfo = CTINFO_RELATED;
	EXPECT_EQ(nat_hook(PRE, skb), VERDICT_DROP);
	EXPECT_EQ(hits(PRE, 0), 1u);
	nat_rules r;
	r.chain[PRE] = {nat_rule("DNAT", US2)};
	ASSERT_EQ(load(r), 0);
	EXPECT_EQ(nat_hook(PRE, skb), VERDICT_ACCEPT);
	EXPECT_EQ(hits(PRE, 0), 1u);
	EXPECT_EQ(iph(skb)->daddr, US2);
	EXPECT_EQ(ct->status & (CT_DST_NAT | CT_DST_NAT_DONE), CT_DST_NAT | CT_DST_NAT_DONE);
	EXPECT_TRUE(sums_ok(skb));
}

// Tracked and confirmed while NAT was stopped, a connection stays as it
// is when NAT and its rules come.
TEST_F(hooks_test, ConnectionConfirmedBeforeNatIsNeverTranslated)
{
	nf_nat_rule_fini();
	nat_up = false;
	nf_nat_fini();
	core_up = false;
	skbuff *first = udp(PEER, 1000, US, 53, false);
	ASSERT_EQ(receive_pkt(first), 1);
	nf_conn *ct = ct_of(first);
	ASSERT_NE(ct, nullptr);
	EXPECT_TRUE(nf_ct_is_confirmed(ct));
	ASSERT_EQ(nf_nat_init(), 0);
	core_up = true;
	ASSERT_EQ(nf_nat_rule_init(), 0);
	nat_up = true;

	nat_rules r;
	r.chain[PRE] = {nat_rule("DNAT", US2)};
	r.chain[POST] = {nat_rule("SNAT", US2)};
	ASSERT_EQ(load(r), 0);
	unsigned warns = host_warn_count;
	skbuff *again = udp(PEER, 1000, US, 53, false);
	ASSERT_EQ(receive_pkt(again), 1);
	EXPECT_EQ(ct_of(again), ct);
	EXPECT_EQ(iph(again)->daddr, US);
	skbuff *back = udp(US, 53, PEER, 1000, true);
	ASSERT_EQ(send_pkt(back), 1);
	EXPECT_EQ(ct_of(back), ct);
	EXPECT_EQ(iph(back)->saddr, US);
	EXPECT_EQ(nfct_nat(ct), nullptr);
	EXPECT_EQ(done_bits(ct), 0u);
	// Not even tried: a confirmed connection's area is not to grow.
	EXPECT_EQ(host_warn_count, warns);
	EXPECT_EQ(hits(PRE, 0), 0u);
	EXPECT_EQ(hits(POST, 0), 0u);
}

TEST_F(hooks_test, UntrackedAndShortPacketsPassUntouched)
{
	load_drop_all();
	// A reply nobody asked for has no connection.
	skbuff *lone_in = ip_pkt(IPPROTO_ICMP, PEER, US, icmp_msg(0, 0, 0x99));
	EXPECT_EQ(receive_pkt(lone_in), 1);
	EXPECT_EQ(ct_of(lone_in), nullptr);
	skbuff *lone_out = ip_pkt(IPPROTO_ICMP, US, PEER, icmp_msg(0, 0, 0x98), 0, 0, out_rt);
	EXPECT_EQ(send_pkt(lone_out), 1);
	EXPECT_EQ(ct_of(lone_out), nullptr);
	// Marked untracked before tracking.
	for (bool sent : {false, true}) {
		skbuff *u = sent ? udp(US, 1000, PEER, 53, true) : udp(PEER, 1000, US, 53, false);
		nf_conntrack_get(&nf_conntrack_untracked.ct_general);
		u->nfct = &nf_conntrack_untracked.ct_general;
		u->nfctinfo = CTINFO_NEW;
		EXPECT_EQ(sent ? send_pkt(u) : receive_pkt(u), 1) << sent;
	}
	// Shorter than a header, or a header length below 5 words.
	for (int variant = 0; variant < 2; variant++) {
		skbuff *skb = udp(US, (u16)(5000 + variant), PEER, 53, true);
		track(skb, true);
		nf_conn *ct = ct_of(skb);
		ASSERT_NE(ct, nullptr);
		unsigned int len = skb->len;
		if (variant == 0)
			skb->len = 19;
		else
			skb->data[0] = 0x44;
		for (u32 h : {LOUT, POST})
			EXPECT_EQ(nat_hook(h, skb), VERDICT_ACCEPT) << variant;
		skb->len = len;
		EXPECT_EQ(done_bits(ct), 0u);
		EXPECT_EQ(nfct_nat(ct), nullptr);
	}
	// Without room for NAT's extension the packet passes undecided.
	skbuff *skb = udp(PEER, 6000, US, 53, false);
	track(skb, false);
	nf_conn *ct = ct_of(skb);
	ASSERT_NE(ct, nullptr);
	fake_slab_fail_after = 0;
	EXPECT_EQ(nat_hook(PRE, skb), VERDICT_ACCEPT);
	fake_slab_fail_after = -1;
	EXPECT_EQ(nfct_nat(ct), nullptr);
	EXPECT_EQ(done_bits(ct), 0u);
	for (u32 h : {PRE, LOUT, POST})
		EXPECT_EQ(hits(h, 0), 0u) << h;
}

// OUTPUT re-routes a new destination address and redoes IPsec for a new
// destination port only; POSTROUTING redoes IPsec for a new source. The
// packets leave by a device with a long link header: a redone lookup
// grows the head for it (there is no IPsec policy, so the route stays).
TEST_F(hooks_test, ChangedPacketsAreReroutedOrLookedUpForIpsecAgain)
{
	constexpr __be32 NOWHERE = __builtin_bswap32(0xac100063);
	net_device *big = test_route_device("big0", 10);
	big->hard_header_len = 128;
	ip_dst *big_rt = test_route(big, udp_capture, 0, US, PEER, US);
	ip_dst *far_rt = route(0, US, FAR);
	cache(far_rt, FAR, US);
	// An unreachable destination: the cache holds its error route.
	ip_dst *nowhere_rt = route(0, US, NOWHERE);
	nowhere_rt->dst.error = -ENETUNREACH;
	cache(nowhere_rt, NOWHERE, US);
	sock *sk = new_sock();
	inet_sk(sk)->transparent = 1; // the source counts as local without an address table

	const struct {
		unsigned int hook;
		__be32 to;
		u16 to_port;
		bool no_memory;
		int verdict;
		ip_dst *route;
		bool grown;
	} cases[] = {
		{LOUT, FAR, 0, false, 1, far_rt, false},
		{LOUT, NOWHERE, 0, false, -EPERM, nullptr, false},
		{LOUT, PEER, 99, false, 1, big_rt, true},
		{LOUT, PEER, 99, true, -EPERM, nullptr, false},
		{LOUT, PEER, 0, false, 1, big_rt, false}, // nothing changed
		{POST, US2, 0, false, 1, big_rt, true},
		{POST, US, 77, false, 1, big_rt, true},
		{POST, US2, 0, true, -EPERM, nullptr, false},
		{POST, US, 0, false, 1, big_rt, false},
	};
	u16 sp = 6000;
	for (auto &c : cases) {
		SCOPED_TRACE(sp);
		nat_rules r;
		r.chain[c.hook] = {nat_rule(c.hook == POST ? "SNAT" : "DNAT", c.to, c.to_port)};
		ASSERT_EQ(load(r), 0);
		skbuff *skb = udp(US, sp++, PEER, 53, true, big_rt);
		skb->sk = sk;
		unsigned int room = (unsigned int)skb_headroom(skb);
		int v = 1;
		if (c.hook == POST) {
			v = hook(LOUT, skb);
			skb = take_passed(skb);
		}
		if (c.no_memory)
			fake_slab_on_alloc = fail_big_allocs;
		if (v == 1)
			v = hook(c.hook, skb);
		fake_slab_on_alloc = nullptr;
		fake_slab_fail_after = -1;
		EXPECT_EQ(v, c.verdict);
		EXPECT_EQ(hits(c.hook, 0), 1u);
		if (v != 1)
			continue;
		take_passed(skb);
		skb->sk = nullptr;
		if (c.verdict != 1) {
			kfree_skb(skb);
			continue;
		}
		EXPECT_EQ(skb->dst, &c.route->dst);
		EXPECT_EQ(c.hook == POST ? iph(skb)->saddr : iph(skb)->daddr, c.to);
		if (c.to_port)
			EXPECT_EQ(c.hook == POST ? sport(skb) : dport(skb), c.to_port);
		EXPECT_TRUE(sums_ok(skb));
		if (c.grown)
			EXPECT_GE(skb_headroom(skb), 128);
		else
			EXPECT_EQ((unsigned int)skb_headroom(skb), room);
		kfree_skb(skb);
	}
	EXPECT_EQ(atomic_read(&big_rt->dst.__refcnt), 1);
	uncache(far_rt);
	EXPECT_EQ(atomic_read(&far_rt->dst.__refcnt), 1);
	free(far_rt);
	uncache(nowhere_rt);
	EXPECT_EQ(atomic_read(&nowhere_rt->dst.__refcnt), 1);
	free(nowhere_rt);
	free(big_rt);
	free(big);
}

// Connections of each kind of translation, forwarded: DNAT for port 53
// (to US2:8053) and 56 (to US2:8056), SNAT to FAR:4000 for what goes to
// 8053 and to FAR:4001 for port 54; port 55 stays as it is.
TEST_F(hooks_test, DecodeSessionFillsTheKeyByNatBitsAndDirection)
{
	nat_rules r;
	rule gre = nat_rule("DNAT", US2);
	gre.ip.proto = 47;
	r.chain[PRE] = {nat_rule("DNAT", US2, 8053, 1, 53), nat_rule("DNAT", US2, 8056, 1, 56), gre};
	r.chain[POST] = {nat_rule("SNAT", FAR, 4000, 1, 8053), nat_rule("SNAT", FAR, 4001, 1, 54)};
	ASSERT_EQ(load(r), 0);
	const __be32 K_S = __builtin_bswap32(0x01010101), K_D = __builtin_bswap32(0x02020202);
	const __be16 K_SP = port(1), K_DP = port(2);
	const struct {
		u16 dport;
		u32 bits;
		// The key of an original packet, then of a reply.
		__be32 os, od;
		__be16 osp, odp;
		__be32 rs, rd;
		__be16 rsp, rdp;
	} cases[] = {
		{55, 0, K_S, K_D, K_SP, K_DP, K_S, K_D, K_SP, K_DP},
		{56, CT_DST_NAT, K_S, US, K_SP, port(56), US2, K_D, port(8056), K_DP},
		{54, CT_SRC_NAT, PEER, K_D, port(1000), K_DP, K_S, FAR, K_SP, port(4001)},
		{53, CT_NAT_MASK, PEER, US, port(1000), port(53), US2, FAR, port(8053), port(4000)},
	};
	auto key_of = [&](skbuff *skb) {
		flow_key fl{};
		fl.nl.ip4.saddr = K_S;
		fl.nl.ip4.daddr = K_D;
		fl.uli.ports.sport = K_SP;
		fl.uli.ports.dport = K_DP;
		ip_nat_decode_session(skb, &fl);
		return fl;
	};
	for (auto &c : cases) {
		SCOPED_TRACE(c.dport);
		skbuff *skb = udp(PEER, 1000, US, c.dport, false);
		ASSERT_EQ(forward(skb), 1);
		nf_conn *ct = ct_of(skb);
		ASSERT_NE(ct, nullptr);
		EXPECT_EQ(ct->status & CT_NAT_MASK, c.bits);
		flow_key fl = key_of(skb);
		EXPECT_EQ(fl.nl.ip4.saddr, c.os);
		EXPECT_EQ(fl.nl.ip4.daddr, c.od);
		EXPECT_EQ(fl.uli.ports.sport, c.osp);
		EXPECT_EQ(fl.uli.ports.dport, c.odp);
		const nf_conntrack_tuple &rt = reply_tuple(ct);
		skbuff *back = udp(rt.src.u3.ip, be16_to_cpu(rt.src.u.all), rt.dst.u3.ip, be16_to_cpu(rt.dst.u.all), false);
		track(back, false);
		ip_conntrack_info ctinfo;
		ASSERT_EQ(ct_of(back, &ctinfo), ct);
		EXPECT_EQ(ctinfo, CTINFO_ESTABLISHED_REPLY);
		fl = key_of(back);
		EXPECT_EQ(fl.nl.ip4.saddr, c.rs);
		EXPECT_EQ(fl.nl.ip4.daddr, c.rd);
		EXPECT_EQ(fl.uli.ports.sport, c.rsp);
		EXPECT_EQ(fl.uli.ports.dport, c.rdp);
	}
	// A protocol without ports: only the address goes in.
	skbuff *g = ip_pkt(47, PEER, US, {0, 0, 0x08, 0});
	ASSERT_EQ(hook(PRE, g), 1);
	nf_conn *gct = ct_of(take_passed(g));
	ASSERT_NE(gct, nullptr);
	EXPECT_EQ(gct->status & CT_NAT_MASK, (u32)CT_DST_NAT);
	held.push_back(g);
	flow_key fl = key_of(g);
	EXPECT_EQ(fl.nl.ip4.daddr, US);
	EXPECT_EQ(fl.uli.ports.sport, K_SP);
	EXPECT_EQ(fl.uli.ports.dport, K_DP);
	// A packet without a connection leaves the key alone.
	skbuff *bare = udp(PEER, 1000, US, 53, false);
	fl = key_of(bare);
	EXPECT_EQ(fl.nl.ip4.saddr, K_S);
	EXPECT_EQ(fl.nl.ip4.daddr, K_D);
}

// A "nat" table the namespace already has makes start-up fail and undo
// itself.
TEST_F(hooks_test, StartUpFailureUndoesItsSteps)
{
	nf_nat_rule_fini();
	nat_up = false;
	EXPECT_EQ(ip_nat_decode_session, nullptr);
	xt_table tmpl{};
	strcpy(tmpl.name, "nat");
	tmpl.valid_hooks = 0x19;
	tmpl.af = NFPROTO_IPV4;
	ip_rule_replace *repl = ipt_alloc_initial_table(&tmpl);
	ASSERT_NE(repl, nullptr);
	xt_table *squatter = ipt_register_table(&init_net, &tmpl, repl);
	kfree(repl);
	ASSERT_FALSE(IS_ERR_OR_NULL(squatter));
	fake_printk_clear();
	EXPECT_LT(nf_nat_rule_init(), 0);
	EXPECT_NE(log().find("nf_nat_init: can't setup rules.\n"), std::string::npos) << log();
	EXPECT_EQ(ip_nat_decode_session, nullptr);
	EXPECT_EQ(init_net.ipv4.nat_table, nullptr);
	for (u32 h : {PRE, LIN, LOUT, POST})
		EXPECT_EQ(nat_entry(h), nullptr);
	EXPECT_TRUE(IS_ERR_OR_NULL(xt_find_target(NFPROTO_IPV4, "SNAT", 0)));
	ipt_unregister_table(&init_net, squatter);
	// Afterwards it starts normally.
	ASSERT_EQ(nf_nat_rule_init(), 0);
	nat_up = true;
}

} // namespace
