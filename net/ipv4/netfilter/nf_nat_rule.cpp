// The "nat" table of every namespace, its SNAT and DNAT targets, and the
// four hooks that decide each new connection's translation once per
// manipulation type and then rewrite every packet of it.
#include <net/netfilter/nf_nat.h>
#include <net/netfilter/ip_tables.h>
#include <net/netfilter/nf_conntrack_extend.h>
#include <net/netfilter/nf_conntrack_ipv4.h>
#include <net/dst.h>
#include <net/flow.h>
#include <net/ip.h>
#include <net/net_namespace.h>
#include <orvane/abi/in.h>
#include <orvane/abi/rtnetlink.h>
#include <orvane/bug.h>
#include <orvane/err.h>
#include <orvane/errno.h>
#include <orvane/gfp.h>
#include <orvane/module.h>
#include <orvane/netdevice.h>
#include <orvane/netfilter.h>
#include <orvane/printk.h>
#include <orvane/rcupdate.h>
#include <orvane/skbuff.h>
#include <orvane/slab.h>

extern "C" {
void (*ip_nat_decode_session)(struct skbuff *skb, struct flow_key *fl);
}
EXPORT_SYMBOL(ip_nat_decode_session);

namespace {

constexpr u32 NAT_VALID_HOOKS = 1u << NF_INET_PRE_ROUTING | 1u << NF_INET_LOCAL_OUT | 1u << NF_INET_POST_ROUTING;

// The template each namespace's table is registered from.
const struct xt_table nat_table_tmpl = {
	.valid_hooks = NAT_VALID_HOOKS,
	.me = nullptr,
	.af = NFPROTO_IPV4,
	.name = "nat",
};

// ---- targets ----

unsigned int nat_bind(struct skbuff *skb, const struct xt_target_args *par, enum nf_nat_manip_type manip)
{
	enum ip_conntrack_info ctinfo;
	struct nf_conn *ct = nf_ct_get(skb, &ctinfo);
	// Only the table walk of a connection's first packet reaches a target.
	if (!ct || nf_ct_is_untracked(ct))
		return VERDICT_ACCEPT;
	auto *mr = (const struct nat_multi_range *)par->targinfo;
	return nf_nat_setup_info(ct, &mr->range[0], manip);
}

unsigned int snat_tg(struct skbuff *skb, const struct xt_target_args *par)
{
	return nat_bind(skb, par, IP_NAT_MANIP_SRC);
}

unsigned int dnat_tg(struct skbuff *skb, const struct xt_target_args *par)
{
	return nat_bind(skb, par, IP_NAT_MANIP_DST);
}

bool nat_check(const struct xt_target_check_args *par)
{
	const struct nat_multi_range *mr = (const struct nat_multi_range *)par->targinfo;
	if (mr->rangesize != 1) {
		printk("%s: multiple ranges no longer supported\n", par->target->name);
		return false;
	}
	// A range whose ends are the wrong way round holds nothing to choose.
	const struct nat_range *r = &mr->range[0];
	if ((r->flags & NAT_RANGE_MAP_IPS) && be32_to_cpu(r->min_ip) > be32_to_cpu(r->max_ip))
		return false;
	if ((r->flags & NAT_RANGE_PROTO_SPECIFIED) && be16_to_cpu(r->min.all) > be16_to_cpu(r->max.all))
		return false;
	return true;
}

struct xt_target nat_targets[] = {
	{
		.name = "SNAT",
		.revision = 0,
		.target = snat_tg,
		.checkentry = nat_check,
		.table = "nat",
		.targetsize = sizeof(struct nat_multi_range),
		.hooks = 1u << NF_INET_POST_ROUTING,
		.family = NFPROTO_IPV4,
	},
	{
		.name = "DNAT",
		.revision = 0,
		.target = dnat_tg,
		.checkentry = nat_check,
		.table = "nat",
		.targetsize = sizeof(struct nat_multi_range),
		.hooks = 1u << NF_INET_PRE_ROUTING | 1u << NF_INET_LOCAL_OUT,
		.family = NFPROTO_IPV4,
	},
};

// ---- the decision ----

// Keeps the connection's addresses: ports change only on a clash.
unsigned int alloc_null_binding(struct nf_conn *ct, unsigned int hooknum)
{
	enum nf_nat_manip_type manip = HOOK2MANIP(hooknum);
	const struct nf_conntrack_tuple *reply = &ct->tuplehash[IP_CT_DIR_REPLY].tuple;
	__be32 ip = manip == IP_NAT_MANIP_SRC ? reply->dst.u3.ip : reply->src.u3.ip;
	struct nat_range range = {};
	range.flags = NAT_RANGE_MAP_IPS;
	range.min_ip = range.max_ip = ip;
	return nf_nat_setup_info(ct, &range, manip);
}

bool nat_done(const struct nf_conn *ct, enum nf_nat_manip_type manip)
{
	u32 bit = manip == IP_NAT_MANIP_SRC ? CT_SRC_NAT_DONE : CT_DST_NAT_DONE;
	return READ_ONCE(ct->status) & bit;
}

// The first packet of each manipulation type decides the binding.
unsigned int nat_decide(unsigned int hooknum, struct skbuff *skb, struct nf_conn *ct, const struct net_device *in,
			const struct net_device *out)
{
	if (nat_done(ct, HOOK2MANIP(hooknum)))
		return VERDICT_ACCEPT;
	// No table has a LOCAL_IN chain: the source stays as it is.
	if (hooknum == NF_INET_LOCAL_IN)
		return alloc_null_binding(ct, hooknum);
	unsigned int ret = ipt_do_table(skb, hooknum, in, out, nf_ct_net(ct)->ipv4.nat_table);
	if (ret != VERDICT_ACCEPT)
		return ret;
	if (nat_done(ct, HOOK2MANIP(hooknum)))
		return VERDICT_ACCEPT;
	return alloc_null_binding(ct, hooknum);
}

unsigned int nf_nat_fn(unsigned int hooknum, struct skbuff *skb, const struct net_device *in,
		       const struct net_device *out, nf_okfn_t)
{
	enum ip_conntrack_info ctinfo;
	struct nf_conn *ct = nf_ct_get(skb, &ctinfo);
	if (!ct || nf_ct_is_untracked(ct))
		return VERDICT_ACCEPT;
	if (!nfct_nat(ct)) {
		// A connection tracked before NAT was here stays untranslated.
		if (nf_ct_is_confirmed(ct))
			return VERDICT_ACCEPT;
		if (!__nf_ct_ext_add(ct, NF_CT_EXT_NAT, GFP_ATOMIC))
			return VERDICT_ACCEPT;
	}
	switch (ctinfo) {
	case CTINFO_RELATED:
	case CTINFO_RELATED_REPLY:
		if (ip_hdr(skb)->protocol == IPPROTO_ICMP)
			return nf_nat_icmp_reply_translation(ct, ctinfo, hooknum, skb) ? VERDICT_ACCEPT : VERDICT_DROP;
		[[fallthrough]];
	case CTINFO_NEW: {
		unsigned int ret = nat_decide(hooknum, skb, ct, in, out);
		if (ret != VERDICT_ACCEPT)
			return ret;
		break;
	}
	default:
		// Established either way: the binding was made long ago.
		break;
	}
	return nf_nat_packet(ct, ctinfo, hooknum, skb);
}

bool verdict_passes(unsigned int ret)
{
	return ret != VERDICT_DROP && ret != VERDICT_STOLEN;
}

bool too_short(const struct skbuff *skb)
{
	return skb->len < sizeof(struct iphdr) || ip_hdrlen(skb) < sizeof(struct iphdr);
}

unsigned int nf_nat_in(unsigned int hooknum, struct skbuff *skb, const struct net_device *in,
		       const struct net_device *out, nf_okfn_t okfn)
{
	__be32 daddr = ip_hdr(skb)->daddr;
	unsigned int ret = nf_nat_fn(hooknum, skb, in, out, okfn);
	// The cached route was for the old destination.
	if (verdict_passes(ret) && daddr != ip_hdr(skb)->daddr && skb->dst) {
		dst_release(skb->dst);
		skb->dst = nullptr;
	}
	return ret;
}

// The translation of a packet on its way out. When it passes and has a
// connection, t is the tuple of its direction and other the reverse
// one's; else t is null.
unsigned int nat_outgoing(unsigned int hooknum, struct skbuff *skb, const struct net_device *in,
			  const struct net_device *out, nf_okfn_t okfn, const struct nf_conntrack_tuple **t,
			  const struct nf_conntrack_tuple **other)
{
	*t = *other = nullptr;
	if (too_short(skb))
		return VERDICT_ACCEPT;
	unsigned int ret = nf_nat_fn(hooknum, skb, in, out, okfn);
	enum ip_conntrack_info ctinfo;
	struct nf_conn *ct = nf_ct_get(skb, &ctinfo);
	if (verdict_passes(ret) && ct && !nf_ct_is_untracked(ct)) {
		int dir = CTINFO2DIR(ctinfo);
		*t = &ct->tuplehash[dir].tuple;
		*other = &ct->tuplehash[!dir].tuple;
	}
	return ret;
}

unsigned int nf_nat_out(unsigned int hooknum, struct skbuff *skb, const struct net_device *in,
			const struct net_device *out, nf_okfn_t okfn)
{
	const struct nf_conntrack_tuple *t, *other;
	unsigned int ret = nat_outgoing(hooknum, skb, in, out, okfn, &t, &other);
	// A new source may fall under another IPsec policy.
	if (t && (t->src.u3.ip != other->dst.u3.ip || t->src.u.all != other->dst.u.all) &&
	    ip_xfrm_me_harder(skb) < 0)
		ret = VERDICT_DROP;
	return ret;
}

unsigned int nf_nat_local_fn(unsigned int hooknum, struct skbuff *skb, const struct net_device *in,
			     const struct net_device *out, nf_okfn_t okfn)
{
	const struct nf_conntrack_tuple *t, *other;
	unsigned int ret = nat_outgoing(hooknum, skb, in, out, okfn, &t, &other);
	if (!t)
		return ret;
	if (t->dst.u3.ip != other->src.u3.ip) {
		if (ip_route_me_harder(skb, ROUTE_UNSPEC) != 0)
			ret = VERDICT_DROP;
	} else if (t->dst.u.all != other->src.u.all) {
		if (ip_xfrm_me_harder(skb) < 0)
			ret = VERDICT_DROP;
	}
	return ret;
}

// Destination first on the way in and out, source last.
struct nf_hook_entry nat_hooks[] = {
	{.hook = nf_nat_in, .owner = nullptr, .pf = NFPROTO_IPV4, .hooknum = NF_INET_PRE_ROUTING, .priority = -100},
	{.hook = nf_nat_out, .owner = nullptr, .pf = NFPROTO_IPV4, .hooknum = NF_INET_POST_ROUTING, .priority = 100},
	{.hook = nf_nat_local_fn, .owner = nullptr, .pf = NFPROTO_IPV4, .hooknum = NF_INET_LOCAL_OUT, .priority = -100},
	{.hook = nf_nat_fn, .owner = nullptr, .pf = NFPROTO_IPV4, .hooknum = NF_INET_LOCAL_IN, .priority = 100},
};

// ---- IPsec flow keys ----

bool has_ports(u8 proto)
{
	return proto == IPPROTO_TCP || proto == IPPROTO_UDP || proto == IPPROTO_DCCP || proto == IPPROTO_SCTP ||
	       proto == IPPROTO_UDPLITE;
}

// Puts the translated addresses and ports into an IPsec flow key.
void nat_decode_session(struct skbuff *skb, struct flow_key *fl)
{
	enum ip_conntrack_info ctinfo;
	struct nf_conn *ct = nf_ct_get(skb, &ctinfo);
	if (!ct || nf_ct_is_untracked(ct))
		return;
	int dir = CTINFO2DIR(ctinfo);
	const struct nf_conntrack_tuple *t = &ct->tuplehash[dir].tuple;
	u32 status = READ_ONCE(ct->status);
	u32 dst_bit = dir == IP_CT_DIR_ORIGINAL ? CT_DST_NAT : CT_SRC_NAT;
	u32 src_bit = dir == IP_CT_DIR_ORIGINAL ? CT_SRC_NAT : CT_DST_NAT;
	bool ports = has_ports(t->dst.protonum);
	if (status & dst_bit) {
		fl->nl.ip4.daddr = t->dst.u3.ip;
		if (ports)
			fl->uli.ports.dport = t->dst.u.all;
	}
	if (status & src_bit) {
		fl->nl.ip4.saddr = t->src.u3.ip;
		if (ports)
			fl->uli.ports.sport = t->src.u.all;
	}
}

// ---- per namespace ----

int nat_net_init(struct net_namespace *net)
{
	struct ip_rule_replace *repl = ipt_alloc_initial_table(&nat_table_tmpl);
	if (!repl)
		return -ENOMEM;
	struct xt_table *t = ipt_register_table(net, &nat_table_tmpl, repl);
	kfree(repl);
	if (IS_ERR(t))
		return (int)PTR_ERR(t);
	net->ipv4.nat_table = t;
	return 0;
}

void nat_net_exit(struct net_namespace *net)
{
	ipt_unregister_table(net, net->ipv4.nat_table);
	net->ipv4.nat_table = nullptr;
}

struct pernet_methods nat_net_ops = {
	.init = nat_net_init,
	.exit = nat_net_exit,
};

void clear_decode_hook()
{
	rcu_assign_pointer(ip_nat_decode_session, nullptr);
	synchronize_net();
}

} // namespace

extern "C" {

int nf_nat_rule_init(void)
{
	need_ipv4_conntrack(1);
	BUG_ON(ip_nat_decode_session != nullptr);
	rcu_assign_pointer(ip_nat_decode_session, nat_decode_session);

	int ret = register_pernet_subsys(&nat_net_ops);
	if (ret < 0)
		goto setup_failed;
	ret = xt_register_targets(nat_targets, ARRAY_SIZE(nat_targets));
	if (ret < 0) {
		unregister_pernet_subsys(&nat_net_ops);
		goto setup_failed;
	}
	ret = nf_register_hooks(nat_hooks, ARRAY_SIZE(nat_hooks));
	if (ret < 0) {
		printk("nf_nat_init: can't register hooks.\n");
		xt_unregister_targets(nat_targets, ARRAY_SIZE(nat_targets));
		unregister_pernet_subsys(&nat_net_ops);
		clear_decode_hook();
		return ret;
	}
	return 0;

setup_failed:
	printk("nf_nat_init: can't setup rules.\n");
	clear_decode_hook();
	return ret;
}

void nf_nat_rule_fini(void)
{
	nf_unregister_hooks(nat_hooks, ARRAY_SIZE(nat_hooks));
	xt_unregister_targets(nat_targets, ARRAY_SIZE(nat_targets));
	unregister_pernet_subsys(&nat_net_ops);
	clear_decode_hook();
}

} // extern "C"
