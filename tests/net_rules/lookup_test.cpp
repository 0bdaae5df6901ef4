// Family registration and the lookup walk: selectors (device, mark,
// the family's match, invert), jumps, no-op rules, actions that pass the
// lookup on, and the deciding rule's reference.
#include "rules_fixture.h"

namespace {

constexpr u32 ip(u8 a, u8 b, u8 c, u8 d) { return (u32)a << 24 | (u32)b << 16 | (u32)c << 8 | d; }

struct Lookup : rules_test {
	Lookup() { defaults = false; }
	void dst(rtnl_req &r, u32 addr) { r.u32_(FRA_DST, addr); }
	int add_dst(u32 pref, u32 table, u32 addr, u8 len, rule_spec s = {})
	{
		s.dst_len = len;
		return add(pref, table, s, [&](rtnl_req &r) { dst(r, addr); });
	}
};

TEST_F(Lookup, WalkOverATableOfRules)
{
	net_device *rl0 = add("rl0");
	ASSERT_EQ(add(50, 9, {}, [](rtnl_req &r) { r.str(FRA_IFNAME, "rl0"); }), 0);
	ASSERT_EQ(add_dst(100, 1, ip(10, 1, 0, 0), 16), 0);
	ASSERT_EQ(add(150, 2, {}, [](rtnl_req &r) { r.u32_(FRA_FWMARK, 0x10).u32_(FRA_FWMASK, 0xf0); }), 0);
	ASSERT_EQ(add_dst(200, 3, ip(10, 0, 0, 0), 8, rule_spec{.flags = FIB_RULE_INVERT}), 0);
	ASSERT_EQ(add_dst(250, 0, ip(10, 2, 0, 0), 16, rule_spec{}.act(FR_ACT_NOP)), 0);
	ASSERT_EQ(add_dst(300, ABSENT_TABLE, ip(10, 2, 0, 0), 16), 0);
	ASSERT_EQ(add(400, 4, rule_spec{.action = ACT_UNREACHABLE, .tos = 0x10}), 0);
	ASSERT_EQ(add_dst(500, 0, ip(10, 3, 0, 0), 16, rule_spec{}.act(FR_ACT_GOTO)) , -EINVAL)
		<< "a jump needs its target";
	ASSERT_EQ(add(500, 0, rule_spec{.action = FR_ACT_GOTO, .dst_len = 16},
		      [&](rtnl_req &r) { dst(r, ip(10, 3, 0, 0)); r.u32_(FRA_GOTO, 700); }),
		  0);
	ASSERT_EQ(add_dst(600, 6, ip(10, 3, 0, 0), 16), 0);
	ASSERT_EQ(add_dst(700, 7, ip(10, 3, 0, 0), 24), 0);
	ASSERT_EQ(add(800, 8), 0);

	struct flow_case {
		const char *what;
		u32 daddr;
		int iif;
		u32 mark;
		u8 tos;
		int want;
	};
	const flow_case cases[] = {
		{"the input device", ip(10, 1, 2, 3), rl0->ifindex, 0, 0, 9},
		{"the family's prefix", ip(10, 1, 2, 3), 0, 0, 0, 1},
		{"another device does not match the device rule", ip(10, 1, 2, 3), rl0->ifindex + 100, 0, 0, 1},
		{"masked mark", ip(10, 9, 0, 1), 0, 0x15, 0, 2},
		{"mark outside the mask agrees", ip(10, 9, 0, 1), 0, 0x1f, 0, 2},
		{"inverted prefix", ip(192, 168, 1, 1), 0, 0, 0, 3},
		{"no-op and a missing table pass on", ip(10, 2, 0, 5), 0, 0, 0, 8},
		{"the family's refusal ends the walk", ip(10, 2, 0, 5), 0, 0, 0x10, -ENETUNREACH},
		{"a jump skips to its target", ip(10, 3, 0, 1), 0, 0, 0, 7},
		{"the walk goes on from a target that does not match", ip(10, 3, 9, 9), 0, 0, 0, 8},
		{"other mark in the mask", ip(10, 9, 0, 1), 0, 0x25, 0, 8},
	};
	for (const flow_case &c : cases)
		EXPECT_EQ(lookup(c.daddr, c.iif, c.mark, c.tos), c.want) << c.what;
}

TEST_F(Lookup, EndOfTheListAndTheDecidingRule)
{
	EXPECT_EQ(lookup(ip(1, 2, 3, 4)), -ESRCH) << "no rules";
	ASSERT_EQ(add(100, ABSENT_TABLE), 0);
	EXPECT_EQ(lookup(ip(1, 2, 3, 4)), -ESRCH) << "the only action passes the lookup on";
	ASSERT_EQ(add(200, 5), 0);

	struct policy_rule *rule = rule_at(200);
	ASSERT_NE(rule, nullptr);
	EXPECT_EQ(atomic_read(&rule->refcnt), 1) << "the list's reference";
	struct flow_key fl = {};
	u32 table = 0;
	struct policy_rule_lookup arg = {&table, nullptr};
	EXPECT_EQ(fib_rules_lookup(ops, &fl, 0, &arg), 0);
	EXPECT_EQ(table, 5u);
	EXPECT_EQ(arg.rule, rule);
	EXPECT_EQ(atomic_read(&rule->refcnt), 2);

	// The family goes; the result keeps its rule.
	fib_rules_unregister(ops);
	ops = nullptr;
	EXPECT_EQ(atomic_read(&rule->refcnt), 1);
	fib_rule_put(arg.rule);
}

TEST_F(Lookup, JumpToAPreferenceNotThereYet)
{
	ASSERT_EQ(add_goto(100, 300), 0) << "accepted unresolved";
	ASSERT_EQ(add(200, 2), 0);
	ASSERT_EQ(ops->unresolved_rules, 1);
	EXPECT_EQ(dump()[0].frh.flags & FIB_RULE_UNRESOLVED, (u32)FIB_RULE_UNRESOLVED);
	EXPECT_EQ(lookup(1), 2) << "an unresolved jump is passed over";

	ASSERT_EQ(add(300, 3), 0);
	EXPECT_EQ(ops->unresolved_rules, 0);
	EXPECT_EQ(rule_at(100)->ctarget, rule_at(300));
	EXPECT_EQ(dump()[0].frh.flags & FIB_RULE_UNRESOLVED, 0u);
	EXPECT_EQ(lookup(1), 3) << "the jump skips the rule at 200";

	ASSERT_EQ(del(300), 0);
	EXPECT_EQ(rule_at(100)->ctarget, nullptr);
	EXPECT_EQ(ops->unresolved_rules, 1);
	EXPECT_EQ(dump()[0].frh.flags & FIB_RULE_UNRESOLVED, (u32)FIB_RULE_UNRESOLVED);
	EXPECT_EQ(lookup(1), 2);
}

TEST_F(Lookup, JumpsOnlyGoForward)
{
	ASSERT_EQ(add(300, 3), 0);
	EXPECT_EQ(add_goto(300, 300), -EINVAL);
	EXPECT_EQ(add_goto(400, 300), -EINVAL);
	EXPECT_EQ(add(100, 0, {}, [](rtnl_req &r) { r.u32_(FRA_GOTO, 300); }), -EINVAL) << "a target needs action 2";
	EXPECT_EQ(prefs(), std::vector<u32>{300});
	EXPECT_EQ(ops->nr_goto_rules, 0);
}

// Several rules of the target's preference: a jump lands on the first, a
// resolved jump stays put when another arrives, and deleting the first
// moves the jump to the next one.
TEST_F(Lookup, JumpTargetsAmongEqualPreferences)
{
	ASSERT_EQ(add(300, ABSENT_TABLE), 0);
	ASSERT_EQ(add_goto(100, 300), 0);
	struct policy_rule *first = rule_at(300);
	EXPECT_EQ(rule_at(100)->ctarget, first);

	ASSERT_EQ(add_goto(110, 500), 0);
	ASSERT_EQ(ops->unresolved_rules, 1);
	ASSERT_EQ(add(300, 31), 0);
	EXPECT_EQ(rule_at(100)->ctarget, first) << "a resolved jump keeps its target";
	EXPECT_EQ(ops->unresolved_rules, 1) << "the jump to 500 still waits";
	EXPECT_EQ(rule_at(110)->ctarget, nullptr);
	EXPECT_EQ(lookup(1), 31) << "the first target passes the lookup on to the second";

	ASSERT_EQ(add(500, 5), 0);
	EXPECT_EQ(ops->unresolved_rules, 0);
	EXPECT_EQ(rule_at(110)->ctarget, rule_at(500));

	ASSERT_EQ(del(300, {}, [](rtnl_req &r) { r.u32_(FRA_TABLE, ABSENT_TABLE); }), 0);
	struct policy_rule *second = rule_at(300);
	ASSERT_NE(second, nullptr);
	EXPECT_EQ(rule_at(100)->ctarget, second) << "the next rule of the preference";
	EXPECT_EQ(ops->unresolved_rules, 0);

	// A jump rule that goes takes its own counts with it.
	ASSERT_EQ(add_goto(120, 900), 0);
	EXPECT_EQ(ops->unresolved_rules, 1);
	EXPECT_EQ(ops->nr_goto_rules, 3);
	ASSERT_EQ(del(120, rule_spec{}.act(0)), 0);
	EXPECT_EQ(ops->unresolved_rules, 0);
	EXPECT_EQ(ops->nr_goto_rules, 2);
}

TEST_F(Lookup, RegistrationRefusals)
{
	EXPECT_EQ(PTR_ERR(fib_rules_register(&test_family_tmpl, &init_net)), -EEXIST);

	struct policy_rule_methods t = test_family_tmpl;
	t.family = OTHER_FAMILY;
	t.rule_size = sizeof(struct policy_rule) - 1;
	EXPECT_EQ(PTR_ERR(fib_rules_register(&t, &init_net)), -EINVAL) << "rule smaller than the generic one";
	for (int i = 0; i < 5; i++) {
		t = test_family_tmpl;
		t.family = OTHER_FAMILY;
		switch (i) {
		case 0: t.match = nullptr; break;
		case 1: t.configure = nullptr; break;
		case 2: t.compare = nullptr; break;
		case 3: t.fill = nullptr; break;
		case 4: t.action = nullptr; break;
		}
		EXPECT_EQ(PTR_ERR(fib_rules_register(&t, &init_net)), -EINVAL) << "method " << i;
	}
	EXPECT_EQ(ops->list.next, &init_net.rules_ops) << "nothing else was linked";

	// Another namespace keeps lists of its own.
	net_namespace *other = clone_isolated();
	struct policy_rule_methods *o = test_family_setup(other);
	ASSERT_FALSE(IS_ERR(o));
	EXPECT_EQ(o->fro_net, other);
	EXPECT_EQ(ops->rules_list.next, &ops->rules_list) << "the initial namespace's list stays empty";
	int n = 0;
	struct policy_rule *r;
	list_for_each_entry (r, &o->rules_list, list) {
		EXPECT_EQ(r->fr_net, other);
		EXPECT_EQ(r->action, FR_ACT_TO_TBL);
		n++;
	}
	EXPECT_EQ(n, 3);
	fib_rules_unregister(o);
	EXPECT_TRUE(list_empty(&other->rules_ops));
}

} // namespace
