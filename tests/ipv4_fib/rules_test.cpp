// The IPv4 rules and fib_lookup: longest-prefix answers through the three
// default rules and the local, main and default tables; rule requests of
// the IPv4 family through routing netlink.
#include "fib_fixture.h"

struct lookup_case {
	const char *dst;
	int err;
	u8 type, plen;
	u32 rule_table; // the table of the deciding rule
};

TEST_F(fib_test, lookups_through_the_default_rules)
{
	net_device *eth0 = eth("eth0"), *eth1 = eth("eth1");
	up(eth0, "10.1.1.1", 24);
	up(eth1, "172.16.0.1", 16);
	ASSERT_EQ(route(TABLE_MAIN, "10.1.1.1", 32, ROUTE_UNICAST, eth1), 0); // also in the local table
	ASSERT_EQ(route(TABLE_MAIN, "10.0.0.0", 8, ROUTE_UNICAST, eth1, "172.16.0.254"), 0);
	ASSERT_EQ(route(TABLE_MAIN, "10.1.0.0", 16, ROUTE_UNICAST, eth1, "172.16.0.253"), 0);
	ASSERT_EQ(route(TABLE_MAIN, "192.168.0.0", 16, ROUTE_THROW), 0);
	ASSERT_EQ(route(TABLE_MAIN, "198.51.100.0", 24, ROUTE_PROHIBIT), 0);
	ASSERT_EQ(route(TABLE_DEFAULT, "192.168.0.0", 16, ROUTE_UNICAST, eth1, "172.16.0.252"), 0);
	ASSERT_EQ(route(TABLE_DEFAULT, "10.1.1.0", 24, ROUTE_UNICAST, eth1, "172.16.0.251"), 0);

	lookup_case cases[] = {
		{"10.1.1.1", 0, ROUTE_LOCAL, 32, TABLE_LOCAL},	      // local wins at preference 0
		{"10.1.1.255", 0, ROUTE_BROADCAST, 32, TABLE_LOCAL},
		{"10.1.1.7", 0, ROUTE_UNICAST, 24, TABLE_MAIN},	      // /24 beats /16 and /8
		{"10.1.2.7", 0, ROUTE_UNICAST, 16, TABLE_MAIN},
		{"10.200.0.1", 0, ROUTE_UNICAST, 8, TABLE_MAIN},
		{"172.16.9.9", 0, ROUTE_UNICAST, 16, TABLE_MAIN},
		{"192.168.4.4", 0, ROUTE_UNICAST, 16, TABLE_DEFAULT},  // thrown on from main
		{"198.51.100.1", -EACCES, 0, 0, TABLE_MAIN},	      // the route's own error
		{"203.0.113.1", -ESRCH, 0, 0, 0},		      // no rule decided
	};
	for (const lookup_case &c : cases) {
		flow_key fl = {};
		fl.nl.ip4.daddr = ip(c.dst);
		fib_lookup_result res = {};
		int err = fib_lookup(&init_net, &fl, &res);
		EXPECT_EQ(err, c.err) << c.dst;
		if (err) {
			EXPECT_EQ(res.r, nullptr) << c.dst << ": a refusal keeps no rule reference";
			continue;
		}
		EXPECT_EQ(res.type, c.type) << c.dst;
		EXPECT_EQ(res.prefixlen, c.plen) << c.dst;
		ASSERT_NE(res.r, nullptr);
		EXPECT_EQ(res.r->table, c.rule_table) << c.dst;
		fib_res_put(&res);
	}

}

TEST_F(fib_test, default_gateway_selection_runs_for_link_scope_gateways)
{
	net_device *eth0 = eth("eth0");
	up(eth0, "10.1.1.1", 24);
	ASSERT_EQ(route(TABLE_MAIN, "0.0.0.0", 0, ROUTE_UNICAST, eth0, "10.1.1.253"), 0);
	ASSERT_EQ(route(TABLE_MAIN, "0.0.0.0", 0, ROUTE_UNICAST, eth0, "10.1.1.254"), 0);
	ASSERT_EQ(route(TABLE_MAIN, "192.0.2.0", 24, ROUTE_UNICAST, eth0), 0); // no gateway
	flow_key fl = {};
	fib_lookup_result res = {};

	fl.nl.ip4.daddr = ip("192.0.2.1");
	ASSERT_EQ(fib_lookup(&init_net, &fl, &res), 0);
	fib_output_select_default(&init_net, &fl, &res);
	EXPECT_EQ(table(TABLE_MAIN)->tb_default, -1) << "no gateway: nothing to choose";
	fib_res_put(&res);

	// The table chose among its default routes (no neighbour is known, so
	// the first stays the last resort).
	fl.nl.ip4.daddr = ip("198.51.100.1");
	ASSERT_EQ(fib_lookup(&init_net, &fl, &res), 0);
	ASSERT_EQ(FIB_RES_NH(res).nh_scope, SCOPE_LINK);
	fib_output_select_default(&init_net, &fl, &res);
	EXPECT_EQ(table(TABLE_MAIN)->tb_default, 0);
	fib_res_put(&res);
}

struct rule_req_spec {
	u8 action = FR_ACT_TO_TBL, table = 0, dst_len = 0, tos = 0;
	u32 pref = 0;
	const char *dst = nullptr;
	u32 table32 = 0;
};

static rtnl_req rule_req(int type, const rule_req_spec &s)
{
	fib_rule_hdr frh = {};
	frh.family = AF_INET;
	frh.action = s.action;
	frh.table = s.table;
	frh.dst_len = s.dst_len;
	frh.tos = s.tos;
	rtnl_req r(type, NLM_F_REQUEST | (type == RTM_NEWRULE ? NLM_F_CREATE : 0), &frh, sizeof(frh));
	if (s.pref)
		r.u32_(FRA_PRIORITY, s.pref);
	if (s.dst) {
		__be32 d = ip(s.dst);
		r.attr(FRA_DST, &d, 4);
	}
	if (s.table32)
		r.u32_(FRA_TABLE, s.table32);
	return r;
}

static std::vector<std::pair<u32, u32>> rule_list()
{
	std::vector<std::pair<u32, u32>> v;
	policy_rule *r;
	list_for_each_entry (r, &init_net.ipv4.rules_ops->rules_list, list)
		v.push_back({r->pref, r->table});
	return v;
}

TEST_F(fib_test, rule_requests_and_actions)
{
	net_device *eth0 = eth("eth0");
	up(eth0, "10.1.1.1", 24);
	ASSERT_EQ(route(TABLE_MAIN, "10.5.0.0", 16, ROUTE_UNICAST, eth0, "10.1.1.254"), 0);
	EXPECT_EQ(rule_list(), (std::vector<std::pair<u32, u32>>{{0, 255}, {32766, 254}, {32767, 253}}));
	// No preference: just before main.
	rule_req_spec n;
	n.table = 20;
	rtnl_req nr = rule_req(RTM_NEWRULE, n);
	ASSERT_EQ(send(nr), 0);
	EXPECT_EQ(rule_list()[1], (std::pair<u32, u32>{32765, 20}));

	// A prohibit rule for 10.5.0.0/16 ahead of main.
	rule_req_spec p;
	p.action = 8;
	p.pref = 100;
	p.dst_len = 16;
	p.dst = "10.5.0.0";
	rtnl_req add = rule_req(RTM_NEWRULE, p);
	ASSERT_EQ(send(add), 0);
	flow_key fl = {};
	fl.nl.ip4.daddr = ip("10.5.3.3");
	fib_lookup_result res = {};
	policy_rule *prohibit = nullptr;
	policy_rule *r;
	list_for_each_entry (r, &init_net.ipv4.rules_ops->rules_list, list)
		if (r->pref == 100)
			prohibit = r;
	ASSERT_NE(prohibit, nullptr);
	int refs = atomic_read(&prohibit->refcnt);
	EXPECT_EQ(fib_lookup(&init_net, &fl, &res), -EACCES);
	EXPECT_EQ(atomic_read(&prohibit->refcnt), refs) << "the refusing rule's reference is given back";
	fl.nl.ip4.daddr = ip("10.6.3.3");
	EXPECT_EQ(fib_lookup(&init_net, &fl, &res), -ESRCH) << "outside the rule's prefix";

	// An unreachable rule by TOS.
	rule_req_spec u;
	u.action = 7;
	u.pref = 90;
	u.tos = 0x10;
	rtnl_req ur = rule_req(RTM_NEWRULE, u);
	ASSERT_EQ(send(ur), 0);
	fl.nl.ip4.daddr = ip("10.1.1.7");
	fl.nl.ip4.tos = 0x10;
	EXPECT_EQ(fib_lookup(&init_net, &fl, &res), -ENETUNREACH);
	fl.nl.ip4.tos = 0;
	ASSERT_EQ(fib_lookup(&init_net, &fl, &res), 0);
	fib_res_put(&res);

	// TOS bits outside 0x1e are refused.
	rule_req_spec bad;
	bad.tos = 0x01;
	bad.table = 10;
	rtnl_req b = rule_req(RTM_NEWRULE, bad);
	EXPECT_EQ(send(b), -EINVAL);

	// Table 0: the lowest free id, created empty.
	fib_table_get_or_create(&init_net, 1);
	fib_table_get_or_create(&init_net, 2);
	rule_req_spec z;
	z.pref = 200;
	rtnl_req zr = rule_req(RTM_NEWRULE, z);
	ASSERT_EQ(send(zr), 0);
	ASSERT_NE(table(3), nullptr);
	EXPECT_TRUE(routes(3).empty());
	EXPECT_EQ(rule_list(), (std::vector<std::pair<u32, u32>>{
				       {0, 255}, {90, 0}, {100, 0}, {200, 3}, {32765, 20}, {32766, 254}, {32767, 253}}));

	// Delete by selectors: a wrong destination names no rule.
	rule_req_spec wrong = p;
	wrong.dst = "10.6.0.0";
	rtnl_req w = rule_req(RTM_DELRULE, wrong);
	EXPECT_EQ(send(w), -ENOENT);
	for (u32 pref : {90u, 100u, 200u, 32765u}) {
		rule_req_spec d;
		d.pref = pref;
		d.action = 0;
		rtnl_req dr = rule_req(RTM_DELRULE, d);
		EXPECT_EQ(send(dr), 0) << pref;
	}
	EXPECT_EQ(rule_list().size(), 3u);
}

TEST_F(fib_test, rule_dump_reports_prefixes)
{
	rule_req_spec s;
	s.pref = 50;
	s.dst_len = 24;
	s.dst = "192.0.2.0";
	s.table = 7;
	rtnl_req a = rule_req(RTM_NEWRULE, s);
	ASSERT_EQ(send(a), 0);
	struct rtgenmsg g = {AF_INET};
	rtnl_req d(RTM_GETRULE, NLM_F_REQUEST | NLM_F_DUMP, &g, sizeof(g));
	EXPECT_EQ(send(d), -EINTR);
	bool seen = false;
	for (const link_msg &l : sent(sent_msg::DUMP)) {
		fib_rule_hdr frh;
		memcpy(&frh, &l.raw[NLMSG_HDRLEN], sizeof(frh));
		if (frh.dst_len == 24) {
			seen = true;
			auto *head = (struct nla *)&l.raw[NLMSG_HDRLEN + sizeof(frh)];
			int rem;
			struct nla *a;
			__be32 dst = 0;
			nla_for_each_attr(a, head, (int)(l.raw.size() - NLMSG_HDRLEN - sizeof(frh)), rem)
				if (nla_type(a) == FRA_DST)
					dst = nla_get_u32(a);
			EXPECT_EQ(dst, ip("192.0.2.0"));
		}
	}
	EXPECT_TRUE(seen);
	rule_req_spec del;
	del.pref = 50;
	del.action = 0;
	rtnl_req dr = rule_req(RTM_DELRULE, del);
	EXPECT_EQ(send(dr), 0);
}
