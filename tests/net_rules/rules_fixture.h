// The rule framework driven as user space drives it: rule requests through
// routing netlink's input function, replies read off the requester's
// socket and notifications off a socket joined to the rule group. A test
// family of its own (an address prefix selector, tables as answers)
// registers in the initial namespace for every test.
#pragma once
#include "../net_rtnl/rtnl_fixture.h"
#include "fake_module.h"
#include <functional>
#include <map>
#include <net/fib_rules.h>
#include <orvane/module.h>

constexpr int TEST_FAMILY = 30;
constexpr int OTHER_FAMILY = 31;
constexpr u32 NOTE_PORT = 4250;
constexpr u8 ACT_UNREACHABLE = 7; // the test family's own refusal
constexpr u32 ABSENT_TABLE = 99;  // the action finds no such table

// The test family's rule: a destination prefix and a type of service.
struct test_rule {
	struct policy_rule common;
	u8 dst_len;
	u8 tos;
	u32 dst;
	u32 dst_mask;
};

struct test_family_state {
	int flushes = 0;
	int configure_err = 0; // forced result of configure
	int actions = 0;
	int extra = 0;         // bytes of an extra attribute fill writes (and announces)
};
inline test_family_state family_state;

inline u32 prefix_mask(u8 len) { return len ? ~0u << (32 - len) : 0; }

inline int test_action(struct policy_rule *rule, struct flow_key *, int, struct policy_rule_lookup *arg)
{
	family_state.actions++;
	if (rule->action == ACT_UNREACHABLE)
		return -ENETUNREACH;
	if (rule->action != FR_ACT_TO_TBL)
		return -EINVAL;
	if (rule->table == ABSENT_TABLE)
		return -EAGAIN;
	*(u32 *)arg->result = rule->table;
	return 0;
}
inline int test_match(struct policy_rule *rule, struct flow_key *fl, int)
{
	auto *r = (struct test_rule *)rule;
	if ((fl->nl.ip4.daddr ^ r->dst) & r->dst_mask)
		return 0;
	return !r->tos || r->tos == fl->nl.ip4.tos;
}
inline int test_configure(struct policy_rule *rule, struct skbuff *, struct fib_rule_hdr *frh, struct nla **tb)
{
	if (family_state.configure_err)
		return family_state.configure_err;
	auto *r = (struct test_rule *)rule;
	if (frh->dst_len)
		r->dst = nla_get_u32(tb[FRA_DST]);
	r->dst_len = frh->dst_len;
	r->dst_mask = prefix_mask(frh->dst_len);
	r->tos = frh->tos;
	return 0;
}
inline int test_compare(struct policy_rule *rule, struct fib_rule_hdr *frh, struct nla **tb)
{
	auto *r = (struct test_rule *)rule;
	if (frh->dst_len && frh->dst_len != r->dst_len)
		return 0;
	if (frh->tos && frh->tos != r->tos)
		return 0;
	if (frh->dst_len && nla_get_u32(tb[FRA_DST]) != r->dst)
		return 0;
	return 1;
}
inline int test_fill(struct policy_rule *rule, struct skbuff *skb, struct fib_rule_hdr *frh)
{
	auto *r = (struct test_rule *)rule;
	frh->dst_len = r->dst_len;
	frh->tos = r->tos;
	if (r->dst_len && nla_put_u32(skb, FRA_DST, r->dst) < 0)
		return -ENOBUFS;
	if (family_state.extra) {
		std::vector<unsigned char> pad(family_state.extra, 0xab);
		if (nla_put(skb, 17, pad.size(), pad.data()) < 0)
			return -ENOBUFS;
	}
	return 0;
}
// A rule given no preference lands just before the second rule.
inline u32 test_default_pref(struct policy_rule_methods *ops)
{
	struct list_head *pos = ops->rules_list.next;
	if (pos == &ops->rules_list || pos->next == &ops->rules_list)
		return 0;
	struct policy_rule *second = list_entry(pos->next, struct policy_rule, list);
	return second->pref ? second->pref - 1 : 0;
}
inline size_t test_payload(struct policy_rule *)
{
	return nla_total_size(4) + (family_state.extra ? nla_total_size(family_state.extra) : 0);
}
inline void test_flush(struct policy_rule_methods *) { family_state.flushes++; }

// The attribute checks an address family gives the framework.
inline struct nla_policy test_policy[FRA_MAX + 1];
inline const bool test_policy_ready = [] {
	test_policy[FRA_IFNAME] = {NLA_STRING, IFNAMSIZ - 1};
	for (int t : {FRA_GOTO, FRA_PRIORITY, FRA_FWMARK, FRA_FLOW, FRA_TABLE, FRA_FWMASK})
		test_policy[t] = {NLA_U32, 0};
	return true;
}();

inline struct module test_rules_module;

inline const struct policy_rule_methods test_family_tmpl = {
	.family = TEST_FAMILY,
	.rule_size = sizeof(struct test_rule),
	.addr_size = 4,
	.action = test_action,
	.match = test_match,
	.configure = test_configure,
	.compare = test_compare,
	.fill = test_fill,
	.default_pref = test_default_pref,
	.nlmsg_payload = test_payload,
	.flush_cache = test_flush,
	.nlgroup = RTNLGRP_IPV4_RULE,
	.policy = test_policy,
	.owner = &test_rules_module,
};

// The family's namespace set-up: the methods and the three default rules.
inline struct policy_rule_methods *test_family_setup(struct net_namespace *net,
						     const struct policy_rule_methods *tmpl = &test_family_tmpl)
{
	struct policy_rule_methods *ops = fib_rules_register(tmpl, net);
	if (IS_ERR(ops))
		return ops;
	int err = fib_default_rule_add(ops, 0, 255, 0);
	if (!err)
		err = fib_default_rule_add(ops, 32766, 254, 0);
	if (!err)
		err = fib_default_rule_add(ops, 32767, 253, 0);
	if (err) {
		fib_rules_unregister(ops);
		return (struct policy_rule_methods *)ERR_PTR(err);
	}
	return ops;
}

// One parsed rule message.
struct rule_msg {
	int type = 0;
	u32 seq = 0, flags = 0;
	struct fib_rule_hdr frh = {};
	std::vector<int> order;
	std::map<int, std::vector<unsigned char>> attrs;

	explicit rule_msg(const std::vector<unsigned char> &raw)
	{
		struct netlink_msg_header h;
		std::memcpy(&h, raw.data(), sizeof(h));
		type = h.nlmsg_type;
		seq = h.nlmsg_seq;
		flags = h.nlmsg_flags;
		std::memcpy(&frh, &raw[NLMSG_HDRLEN], sizeof(frh));
		auto *head = (struct nla *)&raw[NLMSG_HDRLEN + NLMSG_ALIGN(sizeof(frh))];
		int rem, len = raw.size() - NLMSG_HDRLEN - NLMSG_ALIGN(sizeof(frh));
		struct nla *a;
		nla_for_each_attr(a, head, len, rem) {
			order.push_back(nla_type(a));
			auto *d = (const unsigned char *)nla_data(a);
			attrs[nla_type(a)] = std::vector<unsigned char>(d, d + nla_len(a));
		}
		EXPECT_EQ(rem, 0) << "attributes fill the message";
	}
	bool has(int t) const { return attrs.count(t) != 0; }
	u32 u32_(int t) const
	{
		u32 v = 0;
		if (has(t) && attrs.at(t).size() == 4)
			std::memcpy(&v, attrs.at(t).data(), 4);
		else
			ADD_FAILURE() << "no u32 attribute " << t;
		return v;
	}
	std::string str(int t) const { return has(t) ? std::string((const char *)attrs.at(t).data()) : "<none>"; }
};

// A rule request: the body, then attributes.
struct rule_spec {
	u8 family = TEST_FAMILY;
	u8 action = FR_ACT_TO_TBL;
	u8 table = 0;
	u8 dst_len = 0;
	u8 tos = 0;
	u32 flags = 0;
	rule_spec &act(u8 a) { action = a; return *this; }
};

struct rules_test : rtnl_test {
	struct policy_rule_methods *ops = nullptr;
	struct socket *notes_sock = nullptr;
	bool defaults = true; // the family's three default rules
	using rtnl_test::add;

	static void boot_rules()
	{
		static bool done = [] {
			rtnl_socks();
			EXPECT_EQ(fib_rules_init(), 0);
			return true;
		}();
		(void)done;
	}
	void SetUp() override
	{
		rtnl_test::SetUp();
		boot_rules();
		static struct socket *s = rtnl_user_socket(NOTE_PORT, 1u << (RTNLGRP_IPV4_RULE - 1));
		notes_sock = s;
		notes().clear();
		family_state = {};
		fake_module_refs_reset();
		ops = defaults ? test_family_setup(&init_net) : fib_rules_register(&test_family_tmpl, &init_net);
		ASSERT_FALSE(IS_ERR(ops));
	}
	void TearDown() override
	{
		if (ops && !IS_ERR(ops))
			fib_rules_unregister(ops);
		EXPECT_EQ(fake_module_refcount(&test_rules_module), 0) << "the family's module is given back";
		rtnl_test::TearDown();
		notes().clear();
	}

	// Rule notifications read off the group listener.
	std::vector<sent_msg> &notes()
	{
		static std::vector<sent_msg> v;
		rtnl_drain(notes_sock, NOTE_PORT, v);
		return v;
	}
	std::vector<rule_msg> note_msgs()
	{
		std::vector<rule_msg> out;
		for (const sent_msg &m : notes())
			for (const link_msg &l : parse_msgs(m.bytes))
				out.emplace_back(l.raw);
		notes().clear();
		return out;
	}

	static rtnl_req req(int type, const rule_spec &s = {})
	{
		struct fib_rule_hdr frh = {};
		frh.family = s.family;
		frh.dst_len = s.dst_len;
		frh.tos = s.tos;
		frh.table = s.table;
		frh.action = s.action;
		frh.flags = s.flags;
		return rtnl_req(type, NLM_F_REQUEST, &frh, sizeof(frh));
	}
	// A new rule at pref for table (attribute 15), with extra attributes.
	int add(u32 pref, u32 table, rule_spec s = {}, const std::function<void(rtnl_req &)> &more = {})
	{
		rtnl_req r = req(RTM_NEWRULE, s);
		if (pref)
			r.u32_(FRA_PRIORITY, pref);
		if (table)
			r.u32_(FRA_TABLE, table);
		if (more)
			more(r);
		return send(r);
	}
	int add_goto(u32 pref, u32 target)
	{
		return add(pref, 0, rule_spec{}.act(FR_ACT_GOTO), [&](rtnl_req &r) { r.u32_(FRA_GOTO, target); });
	}
	int del(u32 pref, rule_spec s = {}, const std::function<void(rtnl_req &)> &more = {})
	{
		rtnl_req r = req(RTM_DELRULE, s);
		if (pref)
			r.u32_(FRA_PRIORITY, pref);
		if (more)
			more(r);
		return send(r);
	}
	// Every rule message of a dump of family (0: all families).
	std::vector<rule_msg> dump(u8 family = TEST_FAMILY, int *done_code = nullptr, bool admin = false)
	{
		struct rtgenmsg g = {family};
		rtnl_req r(RTM_GETRULE, NLM_F_REQUEST | NLM_F_DUMP, &g, sizeof(g));
		EXPECT_EQ(send(r, admin), -EINTR) << "a dump sends no acknowledgement";
		std::vector<rule_msg> out;
		for (const sent_msg &m : netlink_sent()) {
			if (m.how != sent_msg::DUMP)
				continue;
			for (const link_msg &l : parse_msgs(m.bytes)) {
				if (l.type == NLMSG_DONE) {
					if (done_code)
						std::memcpy(done_code, &l.raw[NLMSG_HDRLEN], sizeof(int));
					continue;
				}
				EXPECT_EQ(l.type, RTM_NEWRULE);
				EXPECT_TRUE(l.flags & NLM_F_MULTI);
				out.emplace_back(l.raw);
			}
		}
		return out;
	}
	std::vector<u32> prefs(u8 family = TEST_FAMILY)
	{
		std::vector<u32> v;
		for (const rule_msg &m : dump(family))
			v.push_back(m.has(FRA_PRIORITY) ? m.u32_(FRA_PRIORITY) : 0);
		return v;
	}
	// The rule of the list at pref (the first one).
	struct policy_rule *rule_at(u32 pref)
	{
		struct policy_rule *r;
		list_for_each_entry (r, &ops->rules_list, list)
			if (r->pref == pref)
				return r;
		return nullptr;
	}
	// The table a flow ends in, or the walk's error; the deciding rule's
	// reference is dropped again.
	int lookup(u32 daddr, int iif = 0, u32 mark = 0, u8 tos = 0, struct policy_rule **decided = nullptr)
	{
		struct flow_key fl = {};
		fl.iif = iif;
		fl.mark = mark;
		fl.nl.ip4.daddr = daddr;
		fl.nl.ip4.tos = tos;
		u32 table = 0;
		struct policy_rule_lookup arg = {&table, nullptr};
		int err = fib_rules_lookup(ops, &fl, 0, &arg);
		if (err == -ESRCH) {
			EXPECT_EQ(arg.rule, nullptr);
			return err;
		}
		EXPECT_NE(arg.rule, nullptr);
		if (decided)
			*decided = arg.rule;
		if (arg.rule)
			fib_rule_put(arg.rule);
		return err ? err : (int)table;
	}
};
