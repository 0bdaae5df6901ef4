// Rule messages: creation with its attributes as a dump reports them,
// malformed requests, privileges, deletion and its selectors, the
// notifications, dumps across buffers and families, and rules that follow
// their input device by name.
#include "rules_fixture.h"

namespace {

using RuleMsg = rules_test;

TEST_F(RuleMsg, CreatedRuleAsADumpReportsIt)
{
	ASSERT_EQ(add(1000, 300, rule_spec{.dst_len = 8},
		      [](rtnl_req &r) {
			      r.u32_(FRA_DST, 0x0a000000).str(FRA_IFNAME, "nodev0").u32_(FRA_FWMARK, 0x77);
		      }),
		  0);
	ASSERT_EQ(add(2000, 0, rule_spec{.action = FR_ACT_GOTO, .table = 7}, [](rtnl_req &r) {
		r.u32_(FRA_GOTO, 5000).u32_(FRA_FWMASK, 0x0f);
	}), 0);
	std::vector<rule_msg> v = dump();
	ASSERT_EQ(v.size(), 5u);
	EXPECT_EQ(prefs(), (std::vector<u32>{0, 1000, 2000, 32766, 32767}));

	const rule_msg &a = v[1];
	EXPECT_EQ(a.seq, 7u);
	EXPECT_EQ(a.frh.family, TEST_FAMILY);
	EXPECT_EQ(a.frh.table, 300 & 0xff);
	EXPECT_EQ(a.frh.res1, 0);
	EXPECT_EQ(a.frh.res2, 0);
	EXPECT_EQ(a.frh.action, FR_ACT_TO_TBL);
	EXPECT_EQ(a.frh.dst_len, 8);
	EXPECT_EQ(a.frh.flags, (u32)FIB_RULE_IIF_DETACHED) << "the named device is absent";
	EXPECT_EQ(a.order, (std::vector<int>{FRA_TABLE, FRA_IFNAME, FRA_PRIORITY, FRA_FWMARK, FRA_FWMASK, FRA_DST}));
	EXPECT_EQ(a.u32_(FRA_TABLE), 300u);
	EXPECT_EQ(a.str(FRA_IFNAME), "nodev0");
	EXPECT_EQ(a.u32_(FRA_FWMARK), 0x77u);
	EXPECT_EQ(a.u32_(FRA_FWMASK), 0xffffffffu) << "a mark alone matches all its bits";
	EXPECT_EQ(a.u32_(FRA_DST), 0x0a000000u);

	const rule_msg &g = v[2];
	EXPECT_EQ(g.frh.action, FR_ACT_GOTO);
	EXPECT_EQ(g.frh.table, 7);
	EXPECT_EQ(g.frh.flags, (u32)FIB_RULE_UNRESOLVED);
	EXPECT_EQ(g.order, (std::vector<int>{FRA_TABLE, FRA_PRIORITY, FRA_FWMASK, FRA_GOTO}));
	EXPECT_EQ(g.u32_(FRA_FWMASK), 0x0fu);
	EXPECT_EQ(g.u32_(FRA_GOTO), 5000u);

	EXPECT_EQ(v[0].order, (std::vector<int>{FRA_TABLE})) << "preference 0 is not reported";
	EXPECT_EQ(family_state.flushes, 2);
}

TEST_F(RuleMsg, PreferencesDefaultAndKeepArrivalOrder)
{
	ASSERT_EQ(add(0, 40), 0);
	EXPECT_EQ(prefs(), (std::vector<u32>{0, 32765, 32766, 32767})) << "just before the second rule";
	for (u32 t : {41, 42, 43})
		ASSERT_EQ(add(500, t), 0);
	std::vector<u32> tables;
	for (const rule_msg &m : dump())
		if (m.has(FRA_PRIORITY) && m.u32_(FRA_PRIORITY) == 500)
			tables.push_back(m.u32_(FRA_TABLE));
	EXPECT_EQ(tables, (std::vector<u32>{41, 42, 43}));
}

TEST_F(RuleMsg, MalformedRequestsChangeNothing)
{
	struct bad_case {
		const char *what;
		int err;
		std::function<rtnl_req(int type)> make;
	};
	auto with = [](rule_spec s, std::function<void(rtnl_req &)> more) {
		return [s, more](int type) {
			rtnl_req r = rules_test::req(type, s);
			r.u32_(FRA_PRIORITY, 700);
			more(r);
			return r;
		};
	};
	const bad_case cases[] = {
		{"body shorter than the rule header", -EINVAL,
		 [](int type) {
			 struct rtgenmsg g = {TEST_FAMILY};
			 return rtnl_req(type, NLM_F_REQUEST, &g, sizeof(g));
		 }},
		{"family not registered", -EAFNOSUPPORT, with(rule_spec{.family = 29}, [](rtnl_req &) {})},
		{"family beyond the table", -EAFNOSUPPORT, with(rule_spec{.family = 40}, [](rtnl_req &) {})},
		{"prefix length without its address", -EINVAL, with(rule_spec{.dst_len = 24}, [](rtnl_req &) {})},
		{"prefix longer than the address", -EINVAL,
		 with(rule_spec{.dst_len = 33}, [](rtnl_req &r) { r.u32_(FRA_DST, 1); })},
		{"address of the wrong size", -EINVAL,
		 with(rule_spec{.dst_len = 16}, [](rtnl_req &r) { r.attr(FRA_DST, "\x0a\x00", 2); })},
		{"source address of the wrong size", -EINVAL,
		 with(rule_spec{}, [](rtnl_req &r) {
			 r.attr(FRA_SRC, "\x0a\x00\x00\x00\x00", 5);
			 r.b[NLMSG_HDRLEN + 2] = 8; // src_len
		 })},
		{"short preference", -ERANGE,
		 [](int type) {
			 rtnl_req r = rules_test::req(type);
			 return r.attr(FRA_PRIORITY, "\x01\x02", 2);
		 }},
		{"interface name of 16 characters", -ERANGE,
		 with(rule_spec{}, [](rtnl_req &r) { r.str(FRA_IFNAME, "abcdefghijklmnop"); })},
		{"attribute beyond 18", -EINVAL, with(rule_spec{}, [](rtnl_req &r) { r.u32_(19, 1); })},
	};
	std::vector<u32> before = prefs();
	for (const bad_case &c : cases) {
		for (int type : {RTM_NEWRULE, RTM_DELRULE}) {
			rtnl_req r = c.make(type);
			EXPECT_EQ(send(r), c.err) << c.what << " (type " << type << ")";
		}
	}
	EXPECT_EQ(prefs(), before);
	EXPECT_EQ(family_state.flushes, 0);
	EXPECT_TRUE(note_msgs().empty());

	// The family's configure refuses: the rule is not kept.
	family_state.configure_err = -ENOBUFS;
	EXPECT_EQ(add(700, 1), -ENOBUFS);
	EXPECT_EQ(prefs(), before);
}

TEST_F(RuleMsg, PrivilegesAndTheFamilysModule)
{
	rtnl_req n = req(RTM_NEWRULE);
	n.u32_(FRA_PRIORITY, 10);
	EXPECT_EQ(send(n, false), -EPERM);
	rtnl_req d = req(RTM_DELRULE);
	d.u32_(FRA_PRIORITY, 32766);
	EXPECT_EQ(send(d, false), -EPERM);
	EXPECT_EQ(dump(TEST_FAMILY, nullptr, false).size(), 3u) << "anyone may dump";

	fake_module_set_going(&test_rules_module, true);
	EXPECT_EQ(add(10, 1), -EAFNOSUPPORT);
	EXPECT_EQ(del(32766), -EAFNOSUPPORT);
	fake_module_set_going(&test_rules_module, false);
	EXPECT_EQ(prefs(), (std::vector<u32>{0, 32766, 32767}));
}

TEST_F(RuleMsg, DeleteTakesTheRuleEverySelectorNames)
{
	net_device *dev = add("rd0");
	(void)dev;
	ASSERT_EQ(add(100, 1), 0);
	ASSERT_EQ(add(100, 1000), 0);
	ASSERT_EQ(add(100, 2, {}, [](rtnl_req &r) { r.str(FRA_IFNAME, "rd0"); }), 0);
	ASSERT_EQ(add(100, 3, {}, [](rtnl_req &r) { r.u32_(FRA_FWMARK, 5); }), 0);
	ASSERT_EQ(add(100, 4, rule_spec{.dst_len = 16}, [](rtnl_req &r) { r.u32_(FRA_DST, 0x0a010000); }), 0);
	ASSERT_EQ(add(100, 5, rule_spec{.flags = FIB_RULE_PERMANENT}), 0);
	auto tables_at_100 = [&] {
		std::vector<u32> v;
		for (const rule_msg &m : dump())
			if (m.has(FRA_PRIORITY) && m.u32_(FRA_PRIORITY) == 100)
				v.push_back(m.u32_(FRA_TABLE));
		return v;
	};

	// A table above 255 travels in attribute 15 alone.
	EXPECT_EQ(del(100, {}, [](rtnl_req &r) { r.u32_(FRA_TABLE, 1000); }), 0);
	EXPECT_EQ(tables_at_100(), (std::vector<u32>{1, 2, 3, 4, 5}));
	EXPECT_EQ(del(100, {}, [](rtnl_req &r) { r.str(FRA_IFNAME, "rd0"); }), 0);
	EXPECT_EQ(del(100, {}, [](rtnl_req &r) { r.u32_(FRA_FWMARK, 5).u32_(FRA_FWMASK, 0xffffffff); }), 0);
	EXPECT_EQ(del(100, rule_spec{.dst_len = 16}, [](rtnl_req &r) { r.u32_(FRA_DST, 0x0a010000); }), 0)
		<< "the family's compare";
	EXPECT_EQ(tables_at_100(), (std::vector<u32>{1, 5}));
	EXPECT_EQ(del(100, rule_spec{.table = 9}), -ENOENT);
	EXPECT_EQ(del(100, rule_spec{.action = FR_ACT_GOTO}), -ENOENT);
	EXPECT_EQ(del(100, rule_spec{.table = 5}), -EPERM) << "a permanent rule stays";
	EXPECT_EQ(del(100, rule_spec{.table = 1}), 0);
	EXPECT_EQ(tables_at_100(), (std::vector<u32>{5}));

	notes().clear();
	EXPECT_EQ(del(32767), 0);
	std::vector<rule_msg> n = note_msgs();
	ASSERT_EQ(n.size(), 1u);
	EXPECT_EQ(n[0].type, RTM_DELRULE);
	EXPECT_EQ(n[0].u32_(FRA_PRIORITY), 32767u);
	EXPECT_EQ(del(32767), -ENOENT);
}

TEST_F(RuleMsg, NotificationsCarryTheWholeRule)
{
	// Every attribute the framework writes, and the family's, sized so
	// that the message ends exactly where a buffer without room for the
	// jump target would (buffers are rounded to 32 bytes).
	family_state.extra = 36;
	static_assert(SKB_DATA_ALIGN_BYTES == 32);
	ASSERT_EQ(add(100, 70000, rule_spec{.action = FR_ACT_GOTO, .dst_len = 32}, [](rtnl_req &r) {
		r.u32_(FRA_GOTO, 200).str(FRA_IFNAME, "abcdefghijklmno").u32_(FRA_FWMARK, 1).u32_(FRA_FWMASK, 3);
		r.u32_(FRA_DST, 0x01020304);
	}), 0);
	std::vector<sent_msg> raw = notes();
	for (const sent_msg &m : raw)
		EXPECT_NE(m.how, sent_msg::SET_ERR) << "error " << m.code;
	std::vector<rule_msg> n = note_msgs();
	ASSERT_EQ(n.size(), 1u);
	EXPECT_EQ(n[0].type, RTM_NEWRULE);
	EXPECT_EQ(n[0].seq, 7u);
	EXPECT_EQ(n[0].flags & NLM_F_MULTI, 0u);
	EXPECT_EQ(n[0].order,
		  (std::vector<int>{FRA_TABLE, FRA_IFNAME, FRA_PRIORITY, FRA_FWMARK, FRA_FWMASK, FRA_GOTO, FRA_DST, 17}));
	family_state.extra = 0;
	EXPECT_EQ(n[0].u32_(FRA_TABLE), 70000u);

	// Echo: the requester gets its copy too.
	rtnl_req r = req(RTM_NEWRULE);
	r.u32_(FRA_PRIORITY, 300).u32_(FRA_TABLE, 3);
	r.hdr()->nlmsg_flags |= NLM_F_ECHO;
	EXPECT_EQ(send(r), 0);
	std::vector<link_msg> echoed = sent(sent_msg::UNICAST);
	ASSERT_EQ(echoed.size(), 1u);
	EXPECT_EQ(echoed[0].type, RTM_NEWRULE);
	EXPECT_EQ(note_msgs().size(), 1u);
}

TEST_F(RuleMsg, DumpsGoOnAcrossBuffersAndFamilies)
{
	struct policy_rule_methods t = test_family_tmpl;
	t.family = OTHER_FAMILY;
	struct policy_rule_methods *other = fib_rules_register(&t, &init_net);
	ASSERT_FALSE(IS_ERR(other));
	for (u32 p = 1; p <= 120; p++)
		ASSERT_EQ(add(p, p), 0);
	for (u32 p = 1; p <= 60; p++)
		ASSERT_EQ(add(p, p, rule_spec{.family = OTHER_FAMILY}), 0);

	std::vector<rule_msg> all = dump(0);
	ASSERT_EQ(all.size(), 123u + 60u);
	size_t buffers = 0;
	for (const sent_msg &m : netlink_sent())
		buffers += m.how == sent_msg::DUMP;
	EXPECT_GE(buffers, 3u) << "the dump took several rounds";
	for (size_t i = 0; i < all.size(); i++) {
		bool first = i < 123;
		EXPECT_EQ(all[i].frh.family, first ? TEST_FAMILY : OTHER_FAMILY) << i;
		u32 want = first ? (i == 0 ? 0 : i <= 120 ? i : 32766 + (i - 121)) : i - 123 + 1;
		u32 got = all[i].has(FRA_PRIORITY) ? all[i].u32_(FRA_PRIORITY) : 0;
		EXPECT_EQ(got, want) << i;
	}
	EXPECT_EQ(dump(OTHER_FAMILY).size(), 60u);
	EXPECT_EQ(dump(TEST_FAMILY).size(), 123u);

	int code = 0;
	EXPECT_TRUE(dump(29, &code).empty());
	EXPECT_EQ(code, -EAFNOSUPPORT);
	fib_rules_unregister(other);
	EXPECT_EQ(dump(0).size(), 123u);
}

TEST_F(RuleMsg, RulesFollowTheirDeviceByName)
{
	ASSERT_EQ(del(0), 0); // the catch-all at preference 0 goes
	ASSERT_EQ(add(100, 1, {}, [](rtnl_req &r) { r.str(FRA_IFNAME, "rf0"); }), 0);
	struct policy_rule *rule = rule_at(100);
	EXPECT_EQ(rule->ifindex, -1);
	EXPECT_EQ(dump()[0].frh.flags, (u32)FIB_RULE_IIF_DETACHED);
	for (int iif : {0, 1, 2, 1000})
		EXPECT_EQ(lookup(1, iif), 254) << "an absent device matches no packet (" << iif << ")";

	net_device *dev = add("rf0");
	EXPECT_EQ(rule->ifindex, dev->ifindex);
	EXPECT_EQ(dump()[0].frh.flags, 0u);
	EXPECT_EQ(lookup(1, dev->ifindex), 1);
	EXPECT_EQ(lookup(1, 0), 254);

	unregister_netdev(dev);
	registered.pop_back();
	free_netdev(dev);
	EXPECT_EQ(rule->ifindex, -1) << "kept, waiting again";
	EXPECT_EQ(dump()[0].frh.flags, (u32)FIB_RULE_IIF_DETACHED);

	// Created while its device is there: it takes the index at once.
	net_device *d2 = add("rf1");
	ASSERT_EQ(add(200, 2, {}, [](rtnl_req &r) { r.str(FRA_IFNAME, "rf1"); }), 0);
	EXPECT_EQ(rule_at(200)->ifindex, d2->ifindex);
	EXPECT_EQ(lookup(1, d2->ifindex), 2);

	// Events come under RTNL; without it the framework says so.
	fake_printk_clear();
	net_device *late = make("rf0");
	late->ifindex = 77;
	call_netdevice_notifiers(NETDEV_REGISTER, late);
	EXPECT_NE(std::string(fake_printk_log).find("<3>RTNL: assertion failed at net/core/fib_rules (699)"),
		  std::string::npos)
		<< fake_printk_log;
	EXPECT_EQ(rule->ifindex, 77) << "and goes on";
	rule->ifindex = -1;
	free_netdev(late);
}

} // namespace
