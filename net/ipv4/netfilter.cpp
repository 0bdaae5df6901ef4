// IPv4 in the packet filter's core: checksum checks for the trackers,
// routing for queueing, and routing a packet again after a hook rewrote
// its addresses or mark.
#include <net/netfilter/nf_conntrack_ipv4.h>
#include <orvane/netfilter.h>
#include <orvane/netdevice.h>
#include <orvane/skbuff.h>
#include <orvane/errno.h>
#include <orvane/export.h>
#include <orvane/abi/rtnetlink.h>
#include <net/checksum.h>
#include <net/dst.h>
#include <net/inet_sock.h>
#include <net/ip.h>
#include <net/ip_fib.h>
#include <net/net_namespace.h>
#include <net/route.h>
#include <net/sock.h>
#include <net/xfrm.h>

// The routing key of a queued locally generated packet.
struct ip_route_key {
	__be32 daddr;
	__be32 saddr;
	u8 tos;
	u32 mark;
};

// The head must leave room for the new route device's link header.
static int fix_headroom(struct skbuff *skb)
{
	unsigned int hh_len = skb->dst->dev->hard_header_len;
	if ((unsigned int)skb_headroom(skb) < hh_len &&
	    pskb_expand_head(skb, (int)(hh_len - (unsigned int)skb_headroom(skb)), 0, GFP_ATOMIC))
		return -1;
	return 0;
}

extern "C" int ip_route_me_harder(struct skbuff *skb, unsigned int addr_type)
{
	struct net_namespace *net = dev_net(skb->dst->dev);
	const struct iphdr *iph = ip_hdr(skb);
	bool anysrc = skb->sk && inet_sk(skb->sk)->transparent;

	unsigned int type = inet_addr_type(net, iph->saddr);
	if (anysrc)
		type = ROUTE_LOCAL;
	if (addr_type == ROUTE_UNSPEC)
		addr_type = type;

	struct ip_dst *rt;
	if (addr_type == ROUTE_LOCAL) {
		struct flow_key fl = {};
		fl.nl.ip4.daddr = iph->daddr;
		if (type == ROUTE_LOCAL)
			fl.nl.ip4.saddr = iph->saddr;
		fl.nl.ip4.tos = IPTOS_TOS(iph->tos);
		fl.oif = skb->sk ? skb->sk->bound_dev_if : 0;
		fl.mark = skb->mark;
		fl.flags = anysrc ? FLOWI_FLAG_ANYSRC : 0;
		if (ip_route_output_key(net, &rt, &fl) != 0)
			return -1;
		dst_release(skb->dst);
		skb->dst = &rt->dst;
	} else {
		// A forwarded source: route the packet as if it came in on the
		// device that leads back to its sender.
		struct flow_key fl = {};
		fl.nl.ip4.daddr = iph->saddr;
		if (ip_route_output_key(net, &rt, &fl) != 0)
			return -1;
		struct dst *odst = skb->dst;
		if (ip_route_input(skb, iph->daddr, iph->saddr, IPTOS_TOS(iph->tos), rt->dst.dev) != 0) {
			skb->dst = odst;
			dst_release(&rt->dst);
			return -1;
		}
		dst_release(&rt->dst);
		dst_release(odst);
	}

	if (skb->dst->error)
		return -1;

	if (!(IPCB(skb)->flags & IPSKB_XFRM_TRANSFORMED)) {
		struct flow_key fl;
		if (xfrm_decode_session(skb, &fl, NFPROTO_IPV4) == 0) {
			struct dst *dst = skb->dst;
			skb->dst = nullptr;
			if (xfrm_lookup(net, &dst, &fl, skb->sk, 0)) {
				if (dst)
					dst_release(dst);
				return -1;
			}
			skb->dst = dst;
		}
	}
	return fix_headroom(skb);
}
EXPORT_SYMBOL(ip_route_me_harder);

extern "C" int ip_xfrm_me_harder(struct skbuff *skb)
{
	if (IPCB(skb)->flags & IPSKB_XFRM_TRANSFORMED)
		return 0;
	struct flow_key fl;
	if (xfrm_decode_session(skb, &fl, NFPROTO_IPV4) < 0)
		return -1;

	// Under a bundle the plain route is the one to look up again.
	struct dst *dst = skb->dst;
	if (dst->xfrm)
		dst = dst->path;
	dst_hold(dst);
	if (xfrm_lookup(dev_net(dst->dev), &dst, &fl, skb->sk, 0) < 0) {
		if (dst)
			dst_release(dst);
		return -1;
	}
	dst_release(skb->dst);
	skb->dst = dst;
	return fix_headroom(skb);
}
EXPORT_SYMBOL(ip_xfrm_me_harder);

static void nf_ip_saveroute(const struct skbuff *skb, struct nf_queued_packet *entry)
{
	if (entry->hook != NF_INET_LOCAL_OUT)
		return;
	struct ip_route_key *key = (struct ip_route_key *)nf_queue_entry_route_key(entry);
	const struct iphdr *iph = ip_hdr(skb);
	key->tos = iph->tos;
	key->daddr = iph->daddr;
	key->saddr = iph->saddr;
	key->mark = skb->mark;
}

static int nf_ip_reroute(struct skbuff *skb, const struct nf_queued_packet *entry)
{
	if (entry->hook != NF_INET_LOCAL_OUT)
		return 0;
	const struct ip_route_key *key =
		(const struct ip_route_key *)nf_queue_entry_route_key((struct nf_queued_packet *)entry);
	const struct iphdr *iph = ip_hdr(skb);
	if (iph->tos != key->tos || iph->daddr != key->daddr || iph->saddr != key->saddr || skb->mark != key->mark)
		return ip_route_me_harder(skb, ROUTE_UNSPEC);
	return 0;
}

extern "C" __sum16 nf_ip_checksum(struct skbuff *skb, unsigned int hook, unsigned int dataoff, u8 protocol)
{
	const struct iphdr *iph = ip_hdr(skb);
	switch (skb->ip_summed) {
	case CHECKSUM_COMPLETE:
		if (hook != NF_INET_PRE_ROUTING && hook != NF_INET_LOCAL_IN)
			return 0;
		if ((protocol == 0 && !csum_fold(skb->csum)) ||
		    !csum_fold(inet_pseudo_sum(iph->saddr, iph->daddr, skb->len - dataoff, protocol, skb->csum))) {
			skb->ip_summed = CHECKSUM_UNNECESSARY;
			return 0;
		}
		[[fallthrough]];
	case CHECKSUM_NONE:
		skb->csum = protocol == 0 ? 0 : inet_pseudo_sum(iph->saddr, iph->daddr, skb->len - dataoff, protocol, 0);
		return __skb_checksum_complete(skb);
	default:
		return 0;
	}
}
EXPORT_SYMBOL(nf_ip_checksum);

extern "C" __sum16 nf_ip_checksum_partial(struct skbuff *skb, unsigned int hook, unsigned int dataoff,
					  unsigned int len, u8 protocol)
{
	const struct iphdr *iph = ip_hdr(skb);
	switch (skb->ip_summed) {
	case CHECKSUM_COMPLETE:
		if (len == skb->len - dataoff)
			return nf_ip_checksum(skb, hook, dataoff, protocol);
		[[fallthrough]];
	case CHECKSUM_NONE: {
		skb->csum = inet_pseudo_sum(iph->saddr, iph->daddr, skb->len - dataoff, protocol, 0);
		skb->ip_summed = CHECKSUM_NONE;
		__sum16 sum = __skb_checksum_complete_head(skb, (int)(dataoff + len));
		return sum;
	}
	default:
		return 0;
	}
}

static int nf_ip_route(struct dst **dst, struct flow_key *fl)
{
	return ip_route_output_key(&init_net, (struct ip_dst **)dst, fl);
}

constinit const struct nf_afinfo nf_ip_afinfo = {
	.family = NFPROTO_IPV4,
	.checksum = nf_ip_checksum,
	.checksum_partial = nf_ip_checksum_partial,
	.route = nf_ip_route,
	.saveroute = nf_ip_saveroute,
	.reroute = nf_ip_reroute,
	.route_key_size = sizeof(struct ip_route_key),
};

extern "C" int nf_ip_glue_init(void) { return nf_register_afinfo(&nf_ip_afinfo); }
extern "C" void nf_ip_glue_fini(void) { nf_unregister_afinfo(&nf_ip_afinfo); }
