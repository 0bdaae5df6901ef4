// net/ipv4/fib_rules4.cpp: the IPv4 family of the policy-rule framework.
// Each namespace gets its own copy of the family's methods with three
// default rules (local, main, default table); fib_lookup walks them.
#include <orvane/types.h>
#include <orvane/errno.h>
#include <orvane/string.h>
#include <orvane/byteorder.h>
#include <orvane/nlattr.h>
#include <orvane/err.h>
#include <net/netlink.h>
#include <net/fib_rules.h>
#include <net/net_namespace.h>
#include <net/route.h>
#include <net/ip_fib.h>
#include "fib_lookup.h"

namespace {

struct fib_ipv4_rule {
	struct policy_rule common;
	u8 dst_len;
	u8 src_len;
	u8 tos;
	__be32 src;
	__be32 srcmask;
	__be32 dst;
	__be32 dstmask;
};

// The TOS bits a rule may select on.
constexpr u8 RULE_TOS_MASK = 0x1e;

__be32 prefix_mask(u8 len) { return len ? cpu_to_be32(~0u << (32 - len)) : 0; }

int fib4_rule_action(struct policy_rule *rule, struct flow_key *flp, int, struct policy_rule_lookup *arg)
{
	switch (rule->action) {
	case FR_ACT_TO_TBL:
		break;
	case FR_ACT_UNREACHABLE:
		return -ENETUNREACH;
	case FR_ACT_PROHIBIT:
		return -EACCES;
	default:
		return -EINVAL;
	}
	struct fib_route_table *tb = fib_table_by_id(rule->fr_net, rule->table);
	if (!tb)
		return -EAGAIN;
	int err = tb->tb_lookup(tb, flp, (struct fib_lookup_result *)arg->result);
	return err > 0 ? -EAGAIN : err;
}

int fib4_rule_match(struct policy_rule *rule, struct flow_key *fl, int)
{
	auto *r = (struct fib_ipv4_rule *)rule;
	if (((fl->nl.ip4.saddr ^ r->src) & r->srcmask) || ((fl->nl.ip4.daddr ^ r->dst) & r->dstmask))
		return 0;
	return !r->tos || r->tos == fl->nl.ip4.tos;
}

// The lowest table id from 1 up that no table of the namespace has.
struct fib_route_table *fib_empty_table(struct net_namespace *net)
{
	for (u32 id = 1; id != 0; id++)
		if (!fib_table_by_id(net, id))
			return fib_table_get_or_create(net, id);
	return nullptr;
}

int fib4_rule_configure(struct policy_rule *rule, struct skbuff *, struct fib_rule_hdr *frh, struct nla **tb)
{
	auto *r = (struct fib_ipv4_rule *)rule;
	if (frh->tos & ~RULE_TOS_MASK)
		return -EINVAL;
	if (rule->table == TABLE_UNSPEC && rule->action == FR_ACT_TO_TBL) {
		struct fib_route_table *table = fib_empty_table(rule->fr_net);
		if (!table)
			return -ENOBUFS;
		rule->table = table->tb_id;
	}
	if (frh->src_len)
		r->src = nla_get_u32(tb[FRA_SRC]);
	if (frh->dst_len)
		r->dst = nla_get_u32(tb[FRA_DST]);
	r->src_len = frh->src_len;
	r->srcmask = prefix_mask(frh->src_len);
	r->dst_len = frh->dst_len;
	r->dstmask = prefix_mask(frh->dst_len);
	r->tos = frh->tos;
	return 0;
}

int fib4_rule_compare(struct policy_rule *rule, struct fib_rule_hdr *frh, struct nla **tb)
{
	auto *r = (struct fib_ipv4_rule *)rule;
	if (frh->src_len && r->src_len != frh->src_len)
		return 0;
	if (frh->dst_len && r->dst_len != frh->dst_len)
		return 0;
	if (frh->tos && r->tos != frh->tos)
		return 0;
	if (frh->src_len && nla_get_u32(tb[FRA_SRC]) != r->src)
		return 0;
	if (frh->dst_len && nla_get_u32(tb[FRA_DST]) != r->dst)
		return 0;
	return 1;
}

int fib4_rule_fill(struct policy_rule *rule, struct skbuff *skb, struct fib_rule_hdr *frh)
{
	auto *r = (struct fib_ipv4_rule *)rule;
	frh->dst_len = r->dst_len;
	frh->src_len = r->src_len;
	frh->tos = r->tos;
	if (r->dst_len && nla_put_u32(skb, FRA_DST, r->dst) < 0)
		return -ENOBUFS;
	if (r->src_len && nla_put_u32(skb, FRA_SRC, r->src) < 0)
		return -ENOBUFS;
	return 0;
}

// Just before the second rule: with the default rules, before main.
u32 fib4_rule_default_pref(struct policy_rule_methods *ops)
{
	struct list_head *pos = ops->rules_list.next;
	if (pos == &ops->rules_list || pos->next == &ops->rules_list)
		return 0;
	struct policy_rule *second = list_entry(pos->next, struct policy_rule, list);
	return second->pref ? second->pref - 1 : 0;
}

size_t fib4_rule_nlmsg_payload(struct policy_rule *)
{
	return 3 * nla_total_size(4); // destination, source, flow
}

void fib4_rule_flush_cache(struct policy_rule_methods *ops) { route_cache_flush(ops->fro_net, -1); }

struct nla_policy fib4_rule_policy[FRA_MAX + 1];
const bool fib4_rule_policy_ready = [] {
	fib4_rule_policy[FRA_IFNAME] = {NLA_STRING, IFNAMSIZ - 1};
	static const int u32_attrs[] = {FRA_GOTO, FRA_PRIORITY, FRA_FWMARK, FRA_FLOW, FRA_TABLE, FRA_FWMASK};
	for (int t : u32_attrs)
		fib4_rule_policy[t] = {NLA_U32, 0};
	return true;
}();

const struct policy_rule_methods fib4_rules_ops_template = {
	.family = AF_INET,
	.rule_size = sizeof(struct fib_ipv4_rule),
	.addr_size = sizeof(u32),
	.action = fib4_rule_action,
	.match = fib4_rule_match,
	.configure = fib4_rule_configure,
	.compare = fib4_rule_compare,
	.fill = fib4_rule_fill,
	.default_pref = fib4_rule_default_pref,
	.nlmsg_payload = fib4_rule_nlmsg_payload,
	.flush_cache = fib4_rule_flush_cache,
	.nlgroup = RTNLGRP_IPV4_RULE,
	.policy = fib4_rule_policy,
};

} // namespace

extern "C" {

int fib_lookup(struct net_namespace *net, struct flow_key *flp, struct fib_lookup_result *res)
{
	struct policy_rule_lookup arg = {res, nullptr};
	int err = fib_rules_lookup(net->ipv4.rules_ops, flp, 0, &arg);
	// A refusal still names its rule; callers put only successful
	// results, so its reference goes here.
	if (err && arg.rule) {
		fib_rule_put(arg.rule);
		arg.rule = nullptr;
	}
	res->r = arg.rule;
	return err;
}

int fib4_rules_init(struct net_namespace *net)
{
	struct policy_rule_methods *ops = fib_rules_register(&fib4_rules_ops_template, net);
	if (IS_ERR(ops))
		return PTR_ERR(ops);
	int err = fib_default_rule_add(ops, 0, TABLE_LOCAL, 0);
	if (!err)
		err = fib_default_rule_add(ops, 32766, TABLE_MAIN, 0);
	if (!err)
		err = fib_default_rule_add(ops, 32767, TABLE_DEFAULT, 0);
	if (err) {
		fib_rules_unregister(ops);
		return err;
	}
	net->ipv4.rules_ops = ops;
	return 0;
}

void fib4_rules_exit(struct net_namespace *net)
{
	fib_rules_unregister(net->ipv4.rules_ops);
	net->ipv4.rules_ops = nullptr;
}
}
