// The NAT hooks: the once-per-type decision (null bindings, table walks,
// DNAT and SNAT rules), rewriting of established and related packets,
// re-routing and IPsec lookups after a change, the table load checks of
// the targets, and the IPsec flow-key decoding.
#include "nat_fixture.h"
#include <string>
#include <orvane/module.h>
#include <orvane/slab.h>

namespace {

// The connection's NAT block. The extension stand-in gives none, so the
// test lays one out the way the extension core would.
void attach_nat(nf_conn *ct)
{
	if (nfct_nat(ct) || __nf_ct_ext_add(ct, NF_CT_EXT_NAT, GFP_ATOMIC))
		return;
	ASSERT_EQ(ct->ext, nullptr);
	size_t off = (sizeof(nf_ct_ext) + 7) & ~7ul;
	auto *ext = (nf_ct_ext *)kzalloc(off + sizeof(nf_conn_nat), GFP_KERNEL);
	ext->offset[NF_CT_EXT_NAT] = (u8)off;
	ext->len = (u8)(off + sizeof(nf_conn_nat));
	ct->ext = ext;
}

struct hooks_test : nat_test {
	// A tracked packet, its connection given NAT's block, through a hook.
	skbuff *nat_through(unsigned int hook, const pkt &p, unsigned int *verdict = nullptr)
	{
		skbuff *skb = in(p);
		nf_conn *ct = ct_of(skb);
		EXPECT_NE(ct, nullptr);
		if (ct && !nf_ct_is_confirmed(ct))
			attach_nat(ct);
		unsigned int v = run(hook, skb);
		if (verdict)
			*verdict = v;
		return skb;
	}
	void confirm(skbuff *skb) { EXPECT_EQ(__nf_conntrack_confirm(skb), VERDICT_ACCEPT); }
	// DROP first in every chain: a walk would show.
	void load_drop_all()
	{
		nat_rules r;
		for (u32 h : {PRE, LOUT, POST})
			r.chain[h] = {drop_tg()};
		ASSERT_EQ(load(r), 0);
	}
	std::string log() { return std::string(fake_printk_log, fake_printk_len); }
};

TEST_F(hooks_test, StartUpRegistersTableTargetsAndHooks)
{
	EXPECT_EQ(nat_log.need_ct, 1);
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
		nf_hook_entry *e = hook_at(w.hook);
		ASSERT_NE(e, nullptr) << w.hook;
		EXPECT_EQ(e->priority, w.priority) << w.hook;
	}
	EXPECT_EQ(hook_at(NF_INET_FORWARD), nullptr);
	for (const char *name : {"SNAT", "DNAT"}) {
		xt_target *tg = xt_find_target(NFPROTO_IPV4, name, 0);
		ASSERT_FALSE(IS_ERR_OR_NULL(tg)) << name;
		EXPECT_EQ(tg->targetsize, 20u);
		EXPECT_STREQ(tg->table, "nat");
		module_put(tg->me);
	}
}

TEST_F(hooks_test, EmptyTableGivesNullBindingsAndKeepsAddresses)
{
	pkt p;
	unsigned int v1 = 0, v2 = 0;
	skbuff *skb = nat_through(PRE, p, &v1);
	v2 = run(POST, skb);
	EXPECT_EQ(v1, VERDICT_ACCEPT);
	EXPECT_EQ(v2, VERDICT_ACCEPT);
	nf_conn *ct = ct_of(skb);
	ASSERT_EQ(nat_log.setups.size(), 2u);
	const struct {
		nf_nat_manip_type manip;
		__be32 addr;
	} want[] = {{IP_NAT_MANIP_DST, ip(B)}, {IP_NAT_MANIP_SRC, ip(A)}};
	for (int i = 0; i < 2; i++) {
		auto &s = nat_log.setups[(size_t)i];
		EXPECT_EQ(s.ct, ct);
		EXPECT_EQ(s.manip, want[i].manip);
		EXPECT_EQ(s.range.flags, (u32)NAT_RANGE_MAP_IPS);
		EXPECT_EQ(s.range.min_ip, want[i].addr);
		EXPECT_EQ(s.range.max_ip, want[i].addr);
	}
	EXPECT_EQ(ct->status & (CT_SRC_NAT_DONE | CT_DST_NAT_DONE), CT_SRC_NAT_DONE | CT_DST_NAT_DONE);
	EXPECT_EQ(ct->status & CT_NAT_MASK, 0u);
	ASSERT_EQ(nat_log.packets.size(), 2u);
	EXPECT_EQ(nat_log.packets[0].hooknum, PRE);
	EXPECT_EQ(nat_log.packets[1].hooknum, POST);
	EXPECT_EQ(saddr(skb), ip(A));
	EXPECT_EQ(daddr(skb), ip(B));
	EXPECT_EQ(nat_log.xfrms, 0);
}

TEST_F(hooks_test, LocalInBindsNullWithoutTheTable)
{
	load_drop_all();
	unsigned int v = 0;
	nat_through(LIN, pkt{}, &v);
	EXPECT_EQ(v, VERDICT_ACCEPT);
	ASSERT_EQ(nat_log.setups.size(), 1u);
	EXPECT_EQ(nat_log.setups[0].manip, IP_NAT_MANIP_SRC);
	EXPECT_EQ(nat_log.setups[0].range.min_ip, ip(A));
	EXPECT_EQ(nat_log.packets.size(), 1u);
}

TEST_F(hooks_test, DnatRuleBindsAndDropsTheCachedRoute)
{
	nat_rules r;
	r.chain[PRE] = {nat_tg("DNAT", ip(C), port(8053))};
	ASSERT_EQ(load(r), 0);
	static dst route{};
	atomic_set(&route.__refcnt, 1);
	skbuff *skb = in(pkt{});
	attach_nat(ct_of(skb));
	skb->dst = &route;
	EXPECT_EQ(run(PRE, skb), VERDICT_ACCEPT);
	ASSERT_EQ(nat_log.setups.size(), 1u);
	auto &s = nat_log.setups[0];
	EXPECT_EQ(s.manip, IP_NAT_MANIP_DST);
	EXPECT_EQ(s.range.min_ip, ip(C));
	EXPECT_EQ(s.range.min.all, port(8053));
	EXPECT_EQ(daddr(skb), ip(C));
	EXPECT_EQ(skb->dst, nullptr);
	EXPECT_EQ(atomic_read(&route.__refcnt), 0);

	// The same destination keeps the route; a dropping rewrite too.
	struct {
		bool rewrite_drops;
		unsigned int verdict;
	} cases[] = {{false, VERDICT_ACCEPT}, {true, VERDICT_DROP}};
	for (auto &c : cases) {
		nat_rules none;
		if (c.rewrite_drops)
			none.chain[PRE] = {nat_tg("DNAT", ip(C))};
		ASSERT_EQ(load(none), 0);
		nat_log.packet_verdict = c.rewrite_drops ? VERDICT_DROP : VERDICT_ACCEPT;
		pkt q;
		q.sport = c.rewrite_drops ? 3000 : 2000;
		skbuff *s2 = in(q);
		attach_nat(ct_of(s2));
		atomic_set(&route.__refcnt, 2);
		s2->dst = &route;
		EXPECT_EQ(run(PRE, s2), c.verdict);
		EXPECT_EQ(s2->dst, &route);
		s2->dst = nullptr;
	}
}

TEST_F(hooks_test, TableVerdictOtherThanAcceptIsReturnedUnbound)
{
	load_drop_all();
	for (u32 h : {PRE, LOUT, POST}) {
		pkt p;
		p.sport = (u16)(4000 + h);
		unsigned int v = 1;
		nat_through(h, p, &v);
		EXPECT_EQ(v, VERDICT_DROP) << h;
	}
	EXPECT_TRUE(nat_log.setups.empty());
	EXPECT_TRUE(nat_log.packets.empty());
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
		r.chain[c.hook] = {nat_tg(c.target, ip(C), 0, c.rangesize)};
		EXPECT_EQ(load(r), -EINVAL) << c.message;
		EXPECT_NE(log().find(c.message), std::string::npos) << log();
		EXPECT_EQ(init_net.ipv4.nat_table->private_->number, 4u);
	}
	// The accepted places.
	nat_rules ok;
	ok.chain[POST] = {nat_tg("SNAT", ip(C))};
	ok.chain[LOUT] = {nat_tg("DNAT", ip(C))};
	ok.chain[PRE] = {nat_tg("DNAT", ip(C))};
	EXPECT_EQ(load(ok), 0);
}

TEST_F(hooks_test, EstablishedPacketsRewrittenWithoutTheWalk)
{
	nat_rules r;
	r.chain[PRE] = {nat_tg("DNAT", ip(C), port(8053))};
	ASSERT_EQ(load(r), 0);
	pkt p;
	skbuff *first = nat_through(PRE, p);
	EXPECT_EQ(run(POST, first), VERDICT_ACCEPT);
	confirm(first);
	load_drop_all();
	nat_log.setups.clear();
	nat_log.packets.clear();

	// Repeated before any reply, the packet is still new, but decided.
	skbuff *repeat = in(p);
	EXPECT_EQ(repeat->nfctinfo, CTINFO_NEW);
	EXPECT_EQ(run(PRE, repeat), VERDICT_ACCEPT);
	EXPECT_EQ(daddr(repeat), ip(C));
	nat_log.packets.clear();
	// The reply comes from the new destination and leaves as from B.
	pkt reply = reply_of(p);
	reply.src = C;
	reply.sport = 8053;
	skbuff *back = in(reply);
	EXPECT_EQ(back->nfctinfo, CTINFO_ESTABLISHED_REPLY);
	EXPECT_EQ(run(POST, back), VERDICT_ACCEPT);
	EXPECT_EQ(saddr(back), ip(B));
	skbuff *again = in(p);
	EXPECT_EQ(again->nfctinfo, CTINFO_ESTABLISHED);
	EXPECT_EQ(run(PRE, again), VERDICT_ACCEPT);
	EXPECT_EQ(daddr(again), ip(C));
	EXPECT_TRUE(nat_log.setups.empty());
	ASSERT_EQ(nat_log.packets.size(), 2u);
	EXPECT_EQ(nat_log.packets[0].ctinfo, CTINFO_ESTABLISHED_REPLY);
	EXPECT_EQ(nat_log.packets[1].ctinfo, CTINFO_ESTABLISHED);
}

TEST_F(hooks_test, IcmpErrorsTranslatedAtEveryHookWithoutTheWalk)
{
	skbuff *first = nat_through(PRE, pkt{});
	run(POST, first);
	confirm(first);
	nf_conn *ct = ct_of(first);
	load_drop_all();
	nat_log = nat_calls{};
	for (int result : {1, 0}) {
		nat_log.icmp_result = result;
		for (u32 h : {PRE, LIN, LOUT, POST}) {
			pkt e;
			e.proto = IPPROTO_ICMP;
			e.src = C;
			e.dst = A;
			skbuff *skb = make_pkt(e);
			held.push_back(skb);
			nf_conntrack_get(&ct->ct_general);
			skb->nfct = &ct->ct_general;
			skb->nfctinfo = CTINFO_RELATED_REPLY;
			EXPECT_EQ(run(h, skb), result ? VERDICT_ACCEPT : VERDICT_DROP) << h;
			ASSERT_FALSE(nat_log.icmps.empty());
			EXPECT_EQ(nat_log.icmps.back().hooknum, h);
			EXPECT_EQ(nat_log.icmps.back().ctinfo, CTINFO_RELATED_REPLY);
		}
	}
	EXPECT_EQ(nat_log.icmps.size(), 8u);
	EXPECT_TRUE(nat_log.setups.empty());
	EXPECT_TRUE(nat_log.packets.empty());
}

TEST_F(hooks_test, RelatedNonIcmpIsDecidedLikeNew)
{
	load_drop_all();
	skbuff *skb = in(pkt{});
	nf_conn *ct = ct_of(skb);
	attach_nat(ct);
	skb->nfctinfo = CTINFO_RELATED;
	EXPECT_EQ(run(PRE, skb), VERDICT_DROP);
	EXPECT_TRUE(nat_log.icmps.empty());
	nat_rules none;
	ASSERT_EQ(load(none), 0);
	EXPECT_EQ(run(PRE, skb), VERDICT_ACCEPT);
	ASSERT_EQ(nat_log.setups.size(), 1u);
	EXPECT_EQ(nat_log.setups[0].range.min_ip, ip(B));
}

TEST_F(hooks_test, ConnectionConfirmedBeforeNatIsNeverTranslated)
{
	nat_rules r;
	r.chain[PRE] = {nat_tg("DNAT", ip(C))};
	r.chain[POST] = {nat_tg("SNAT", ip(C))};
	ASSERT_EQ(load(r), 0);
	pkt p;
	nf_conn *ct = pass(p);
	ASSERT_NE(ct, nullptr);
	skbuff *again = in(p);
	for (u32 h : {PRE, LIN, LOUT, POST})
		EXPECT_EQ(run(h, again), VERDICT_ACCEPT) << h;
	EXPECT_EQ(ct->ext, nullptr);
	EXPECT_TRUE(nat_log.setups.empty());
	EXPECT_TRUE(nat_log.packets.empty());
	EXPECT_EQ(daddr(again), ip(B));
}

TEST_F(hooks_test, UntrackedAndShortPacketsPassUntouched)
{
	skbuff *none = make_pkt(pkt{});
	held.push_back(none);
	for (u32 h : {PRE, LIN, LOUT, POST})
		EXPECT_EQ(run(h, none), VERDICT_ACCEPT);
	skbuff *untracked = make_pkt(pkt{});
	held.push_back(untracked);
	nf_conntrack_get(&nf_conntrack_untracked.ct_general);
	untracked->nfct = &nf_conntrack_untracked.ct_general;
	untracked->nfctinfo = CTINFO_NEW;
	for (u32 h : {PRE, LIN, LOUT, POST})
		EXPECT_EQ(run(h, untracked), VERDICT_ACCEPT);
	// Shorter than a header, or a header length below 5 words.
	for (int variant = 0; variant < 2; variant++) {
		pkt p;
		p.sport = (u16)(5000 + variant);
		skbuff *skb = in(p);
		attach_nat(ct_of(skb));
		if (variant == 0)
			skb->len = 19;
		else
			skb->data[0] = 0x44;
		for (u32 h : {LOUT, POST})
			EXPECT_EQ(run(h, skb), VERDICT_ACCEPT);
		if (variant == 0)
			skb->len = 28;
	}
	EXPECT_TRUE(nat_log.setups.empty());
	EXPECT_TRUE(nat_log.packets.empty());
}

// OUTPUT re-routes a new destination address and redoes IPsec for a new
// destination port only; POSTROUTING redoes IPsec for a new source.
TEST_F(hooks_test, ChangedPacketsAreReroutedOrLookedUpForIpsecAgain)
{
	const struct {
		unsigned int hook;
		__be32 to;
		u16 to_port;
		int reroute_result, xfrm_result;
		unsigned int verdict;
		size_t reroutes;
		int xfrms;
	} cases[] = {
		{LOUT, ip(C), 0, 0, 0, VERDICT_ACCEPT, 1, 0},
		{LOUT, ip(C), 0, -1, 0, VERDICT_DROP, 1, 0},
		{LOUT, ip(B), 99, 0, 0, VERDICT_ACCEPT, 0, 1},
		{LOUT, ip(B), 99, 0, -1, VERDICT_DROP, 0, 1},
		{LOUT, ip(B), 0, 0, 0, VERDICT_ACCEPT, 0, 0}, // nothing changed
		{POST, ip(C), 0, 0, 0, VERDICT_ACCEPT, 0, 1},
		{POST, ip(A), 77, 0, 0, VERDICT_ACCEPT, 0, 1},
		{POST, ip(C), 0, 0, -1, VERDICT_DROP, 0, 1},
		{POST, ip(A), 0, 0, 0, VERDICT_ACCEPT, 0, 0},
	};
	u16 sport = 6000;
	for (auto &c : cases) {
		nat_rules r;
		r.chain[c.hook] = {nat_tg(c.hook == POST ? "SNAT" : "DNAT", c.to, c.to_port ? port(c.to_port) : 0)};
		ASSERT_EQ(load(r), 0);
		nat_log = nat_calls{};
		nat_log.reroute_result = c.reroute_result;
		nat_log.xfrm_result = c.xfrm_result;
		pkt p;
		p.sport = sport++;
		unsigned int v = 0;
		skbuff *skb = nat_through(c.hook, p, &v);
		EXPECT_EQ(v, c.verdict) << p.sport;
		ASSERT_EQ(nat_log.reroutes.size(), c.reroutes) << p.sport;
		if (c.reroutes) {
			EXPECT_EQ(nat_log.reroutes[0], 0u); // unspecified address type
		}
		EXPECT_EQ(nat_log.xfrms, c.xfrms) << p.sport;
		EXPECT_EQ(c.hook == POST ? saddr(skb) : daddr(skb), c.to) << p.sport;
	}
}

TEST_F(hooks_test, DecodeSessionFillsTheKeyByNatBitsAndDirection)
{
	pkt p;
	nf_conn *ct = pass(p);
	ASSERT_NE(ct, nullptr);
	// As bound: destination to C:8053, source to D:4000.
	constexpr u32 D = 0x0a000004;
	nf_conntrack_tuple &orig = ct->tuplehash[IP_CT_DIR_ORIGINAL].tuple;
	nf_conntrack_tuple &rep = ct->tuplehash[IP_CT_DIR_REPLY].tuple;
	rep.src.u3.ip = ip(C);
	rep.src.u.all = port(8053);
	rep.dst.u3.ip = ip(D);
	rep.dst.u.all = port(4000);
	const __be32 K_S = ip(0x01010101), K_D = ip(0x02020202);
	const __be16 K_SP = port(1), K_DP = port(2);
	const struct {
		u32 bits;
		ip_conntrack_info ctinfo;
		u8 proto;
		__be32 saddr, daddr;
		__be16 sport, dport;
	} cases[] = {
		{0, CTINFO_ESTABLISHED, IPPROTO_UDP, K_S, K_D, K_SP, K_DP},
		{CT_DST_NAT, CTINFO_ESTABLISHED, IPPROTO_UDP, K_S, ip(B), K_SP, port(53)},
		{CT_SRC_NAT, CTINFO_ESTABLISHED, IPPROTO_UDP, ip(A), K_D, port(1000), K_DP},
		{CT_DST_NAT, CTINFO_ESTABLISHED_REPLY, IPPROTO_UDP, ip(C), K_D, port(8053), K_DP},
		{CT_SRC_NAT, CTINFO_ESTABLISHED_REPLY, IPPROTO_UDP, K_S, ip(D), K_SP, port(4000)},
		{CT_NAT_MASK, CTINFO_ESTABLISHED_REPLY, IPPROTO_UDP, ip(C), ip(D), port(8053), port(4000)},
		{CT_NAT_MASK, CTINFO_ESTABLISHED, 47, ip(A), ip(B), K_SP, K_DP}, // no ports
	};
	u32 saved = ct->status;
	for (auto &c : cases) {
		ct->status = (saved & ~CT_NAT_MASK) | c.bits;
		orig.dst.protonum = rep.dst.protonum = c.proto;
		skbuff *skb = make_pkt(p);
		held.push_back(skb);
		nf_conntrack_get(&ct->ct_general);
		skb->nfct = &ct->ct_general;
		skb->nfctinfo = c.ctinfo;
		flow_key fl{};
		fl.nl.ip4.saddr = K_S;
		fl.nl.ip4.daddr = K_D;
		fl.uli.ports.sport = K_SP;
		fl.uli.ports.dport = K_DP;
		ip_nat_decode_session(skb, &fl);
		EXPECT_EQ(fl.nl.ip4.saddr, c.saddr) << c.bits << "/" << c.ctinfo;
		EXPECT_EQ(fl.nl.ip4.daddr, c.daddr) << c.bits << "/" << c.ctinfo;
		EXPECT_EQ(fl.uli.ports.sport, c.sport) << c.bits << "/" << c.ctinfo;
		EXPECT_EQ(fl.uli.ports.dport, c.dport) << c.bits << "/" << c.ctinfo;
	}
	ct->status = saved;
	orig.dst.protonum = rep.dst.protonum = IPPROTO_UDP;
	// A packet without a connection leaves the key alone.
	skbuff *bare = make_pkt(p);
	held.push_back(bare);
	flow_key fl{};
	fl.nl.ip4.saddr = K_S;
	ip_nat_decode_session(bare, &fl);
	EXPECT_EQ(fl.nl.ip4.saddr, K_S);
}

} // namespace

namespace {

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
		EXPECT_EQ(hook_at(h), nullptr);
	EXPECT_TRUE(IS_ERR_OR_NULL(xt_find_target(NFPROTO_IPV4, "SNAT", 0)));
	ipt_unregister_table(&init_net, squatter);
	// Afterwards it starts normally.
	ASSERT_EQ(nf_nat_rule_init(), 0);
	nat_up = true;
}

} // namespace
