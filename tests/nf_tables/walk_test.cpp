// Table walks: the IP part with its inversions, the tcp and udp matches,
// jumps, goto, RETURN, policies, counters and the verdict log lines.
#include "nft_fixture.h"

namespace {

struct walk_test : nft_test {
	net_device *eth1 = nullptr;
	void SetUp() override
	{
		nft_test::SetUp();
		eth1 = test_route_device("eth1", 11);
	}
	void TearDown() override
	{
		free(eth1);
		nft_test::TearDown();
	}
	// Replaces the table with INPUT: the rule, then the policy; OUTPUT:
	// ACCEPT. 0 or the error.
	int one_rule(const rule &r0, s32 policy = V_DROP)
	{
		for (xt_table *t : tables)
			ipt_unregister_table(&init_net, t);
		tables.clear();
		std::vector<rule> r(4);
		r[0] = r0;
		r[1].target = std_tg(policy);
		r[3].target = err_tg("ERROR");
		blob b(r);
		b.hook(H_IN, 0, 1);
		b.hook(H_OUT, 2, 2);
		return install(b);
	}
	unsigned int run(const pkt &p, u32 hook = H_IN, const net_device *in = nullptr, const net_device *out = nullptr)
	{
		skbuff *skb = p.make();
		unsigned int v = ipt_do_table(skb, hook, in ? in : dev, out, table());
		kfree_skb(skb);
		return v;
	}
};

TEST_F(walk_test, ports_jump_return_and_policy)
{
	ASSERT_EQ(install(sample_blob()), 0);
	EXPECT_EQ(run(tcp_pkt(1000, 80)), VERDICT_ACCEPT);
	EXPECT_EQ(run(tcp_pkt(1000, 81)), VERDICT_DROP);     // the chain's policy
	EXPECT_EQ(run(udp_pkt(53, 9)), VERDICT_ACCEPT);      // accepted in the user chain
	EXPECT_EQ(run(udp_pkt(54, 9)), VERDICT_DROP);        // RETURN, then the policy
	EXPECT_EQ(run(udp_pkt(54, 9), H_OUT), VERDICT_ACCEPT);
	// Counters of the rules that matched: the jump saw all but the first
	// INPUT packet, the RETURN and the policy two of them.
	EXPECT_EQ(live_rule(0)->pcnt, 1u);
	EXPECT_EQ(live_rule(0)->bcnt, 40u);
	EXPECT_EQ(live_rule(1)->pcnt, 3u);
	EXPECT_EQ(live_rule(2)->pcnt, 2u);
	EXPECT_EQ(live_rule(2)->bcnt, 40u + 28u);
	EXPECT_EQ(live_rule(6)->pcnt, 2u);
}

TEST_F(walk_test, goto_does_not_come_back)
{
	// INPUT: [0] goto the chain "c", [1] TCP ACCEPT, [2] policy DROP;
	// OUTPUT: [3]; "c": [5] RETURN. After a goto the RETURN goes to the
	// underflow; after a jump to [1].
	std::vector<rule> r(7);
	r[0].ip.flags = IPT_F_GOTO;
	r[0].jump = 5;
	r[1].target = std_tg(V_ACCEPT);
	r[2].target = std_tg(V_DROP);
	r[3].target = std_tg(V_ACCEPT);
	r[4].target = err_tg("c");
	r[5].target = std_tg(V_RETURN);
	r[6].target = err_tg("ERROR");
	r[1].ip.proto = 6; // a conditional ACCEPT the jump without goto would reach
	blob b(r);
	b.hook(H_IN, 0, 2);
	b.hook(H_OUT, 3, 3);
	ASSERT_EQ(install(b), 0);
	EXPECT_EQ(run(tcp_pkt(1, 2)), VERDICT_DROP); // back at the underflow, not at [1]
	ipt_unregister_table(&init_net, table());
	tables.clear();
	r[0].ip.flags = 0;
	blob b2(r);
	b2.hook(H_IN, 0, 2);
	b2.hook(H_OUT, 3, 3);
	ASSERT_EQ(install(b2), 0);
	EXPECT_EQ(run(tcp_pkt(1, 2)), VERDICT_ACCEPT);
}

TEST_F(walk_test, ip_part_tests_and_their_inversions)
{
	struct {
		const char *what;
		void (*set)(ip_rule_ip &);
		pkt p;
		bool hit;
	} cases[] = {
		{"source net", [](ip_rule_ip &ip) { ip.src = PEER & cpu_to_be32(0xffffff00); ip.smsk = cpu_to_be32(0xffffff00); },
		 tcp_pkt(1, 2), true},
		{"source net inverted",
		 [](ip_rule_ip &ip) {
			 ip.src = PEER;
			 ip.smsk = 0xffffffff;
			 ip.invflags = IPT_INV_SRCIP;
		 },
		 tcp_pkt(1, 2), false},
		{"destination", [](ip_rule_ip &ip) { ip.dst = US2; ip.dmsk = 0xffffffff; }, tcp_pkt(1, 2), false},
		{"input interface by prefix",
		 [](ip_rule_ip &ip) {
			 strcpy(ip.iniface, "eth");
			 memset(ip.iniface_mask, 0xff, 3);
		 },
		 tcp_pkt(1, 2), true},
		{"input interface exact, other",
		 [](ip_rule_ip &ip) {
			 strcpy(ip.iniface, "eth1");
			 memset(ip.iniface_mask, 0xff, 5);
		 },
		 tcp_pkt(1, 2), false},
		{"input interface inverted",
		 [](ip_rule_ip &ip) {
			 strcpy(ip.iniface, "eth1");
			 memset(ip.iniface_mask, 0xff, 5);
			 ip.invflags = IPT_INV_VIA_IN;
		 },
		 tcp_pkt(1, 2), true},
		{"output interface when none",
		 [](ip_rule_ip &ip) {
			 strcpy(ip.outiface, "eth");
			 memset(ip.outiface_mask, 0xff, 3);
		 },
		 tcp_pkt(1, 2), false},
		{"protocol", [](ip_rule_ip &ip) { ip.proto = 17; }, tcp_pkt(1, 2), false},
		{"protocol inverted",
		 [](ip_rule_ip &ip) {
			 ip.proto = 17;
			 ip.invflags = IPT_INV_PROTO;
		 },
		 tcp_pkt(1, 2), true},
		{"fragment rule, first fragment", [](ip_rule_ip &ip) { ip.flags = IPT_F_FRAG; },
		 pkt{6, PEER, US, 0x2000, pkt::ports(1, 2)}, false},
		{"fragment rule, later fragment", [](ip_rule_ip &ip) { ip.flags = IPT_F_FRAG; },
		 pkt{6, PEER, US, 0x0010, pkt::ports(1, 2)}, true},
		{"fragment inverse without flag", [](ip_rule_ip &ip) { ip.invflags = IPT_INV_FRAG; },
		 pkt{6, PEER, US, 0x0010, pkt::ports(1, 2)}, false},
	};
	for (auto &c : cases) {
		rule r0;
		c.set(r0.ip);
		ASSERT_EQ(one_rule(r0), 0) << c.what;
		EXPECT_EQ(run(c.p), c.hit ? VERDICT_ACCEPT : VERDICT_DROP) << c.what;
	}
}

TEST_F(walk_test, tcp_flags_options_and_hot_drop)
{
	struct {
		const char *what;
		std::vector<u8> mt;
		pkt p;
		unsigned int verdict;
	} cases[] = {
		{"source range", tcp_mt(100, 200, 0, 0xffff), tcp_pkt(150, 1), VERDICT_ACCEPT},
		{"source range inverted", tcp_mt(100, 200, 0, 0xffff, XT_TCP_INV_SRCPT), tcp_pkt(150, 1), VERDICT_DROP},
		{"destination inverted", tcp_mt(0, 0xffff, 22, 22, XT_TCP_INV_DSTPT), tcp_pkt(1, 23), VERDICT_ACCEPT},
		{"SYN flag", tcp_mt(0, 0xffff, 0, 0xffff, 0, 0, 0x12, 0x02), tcp_pkt(1, 2), VERDICT_DROP},
		{"not SYN", tcp_mt(0, 0xffff, 0, 0xffff, XT_TCP_INV_FLAGS, 0, 0x12, 0x02), tcp_pkt(1, 2), VERDICT_ACCEPT},
		{"option absent", tcp_mt(0, 0xffff, 0, 0xffff, 0, 2), tcp_pkt(1, 2), VERDICT_DROP},
		{"option absent, inverted", tcp_mt(0, 0xffff, 0, 0xffff, XT_TCP_INV_OPTION, 2), tcp_pkt(1, 2),
		 VERDICT_ACCEPT},
		{"short header hot-drops", tcp_mt(0, 0xffff, 0, 0xffff, XT_TCP_INV_SRCPT), pkt{6, PEER, US, 0, pkt::ports(1, 2, 8)},
		 VERDICT_DROP},
		{"fragment at offset 1 hot-drops", tcp_mt(0, 0xffff, 0, 0xffff, XT_TCP_INV_SRCPT),
		 pkt{6, PEER, US, 1, pkt::ports(1, 2)}, VERDICT_DROP},
	};
	for (auto &c : cases) {
		rule r0;
		r0.ip.proto = 6;
		r0.matches = {c.mt};
		// Hot-drop must win over the policy: make it ACCEPT for the cases
		// that expect DROP from the match itself.
		bool hot = strstr(c.what, "hot-drop") != nullptr;
		ASSERT_EQ(one_rule(r0, hot ? V_ACCEPT : V_DROP), 0) << c.what;
		EXPECT_EQ(run(c.p), c.verdict) << c.what;
	}
	// An option present: MSS (2) after a NOP.
	rule r0;
	r0.ip.proto = 6;
	r0.matches = {tcp_mt(0, 0xffff, 0, 0xffff, 0, 2)};
	ASSERT_EQ(one_rule(r0), 0);
	pkt p = tcp_pkt(1, 2);
	p.l4[12] = 6 << 4;
	p.l4.insert(p.l4.end(), {1, 2, 4, 5});
	EXPECT_EQ(run(p), VERDICT_ACCEPT);
	p.l4[20] = 3, p.l4[21] = 0, p.l4[22] = 0, p.l4[23] = 0; // window scale with length 0, then no MSS
	EXPECT_EQ(run(p), VERDICT_DROP);
}

TEST_F(walk_test, udp_ranges_and_fragments)
{
	rule r0;
	r0.ip.proto = 17;
	r0.matches = {udp_mt(0, 0xffff, 5000, 5010, XT_UDP_INV_DSTPT)};
	ASSERT_EQ(one_rule(r0), 0);
	EXPECT_EQ(run(udp_pkt(1, 5005)), VERDICT_DROP);
	EXPECT_EQ(run(udp_pkt(1, 5011)), VERDICT_ACCEPT);
	// A later fragment never matches, without hot-drop.
	EXPECT_EQ(run(pkt{17, PEER, US, 0x0004, pkt::ports(1, 5011, 8)}), VERDICT_DROP);
}

TEST_F(walk_test, acl_lines_for_standard_verdicts_only)
{
	std::vector<rule> r = sample_rules();
	r[1].acl_log = 1; // the jump
	r[2].acl_log = 1; // the DROP policy
	r[6].acl_log = 1; // the RETURN
	blob b(r);
	b.hook(H_IN, 0, 2);
	b.hook(H_OUT, 3, 3);
	ASSERT_EQ(install(b), 0);
	fake_printk_clear();
	EXPECT_EQ(run(udp_pkt(54, 9)), VERDICT_DROP);
	// No level of their own: the default one.
	EXPECT_STREQ(fake_printk_log, "<4>ACL PERMIT  192.168.0.1 --> 10.0.0.2\n"
				      "<4>ACL PERMIT  192.168.0.1 --> 10.0.0.2\n"
				      "<4>ACL DENIED  192.168.0.1 --> 10.0.0.2\n");
	// The ERROR target logs its name (no ACL line) and drops.
	std::vector<rule> e(3);
	e[0].target = err_tg("oops");
	e[0].acl_log = 1;
	e[2].target = err_tg("ERROR");
	e[1].target = std_tg(V_ACCEPT);
	blob be(e);
	be.hook(H_IN, 0, 1);
	be.hook(H_OUT, 1, 1);
	ASSERT_EQ(install(be, "errs"), 0);
	fake_printk_clear();
	jiffies += 1000000;
	skbuff *skb = udp_pkt(1, 2).make();
	EXPECT_EQ(ipt_do_table(skb, H_IN, dev, nullptr, table("errs")), VERDICT_DROP);
	kfree_skb(skb);
	EXPECT_STREQ(fake_printk_log, "<4>ip_tables: error: `oops'\n");
}

} // namespace
