// net/ipv4/ip_forward.cpp: forwarding, the input function of routes made
// for packets that are to be sent on. Runs in the receive softirq; the
// packet holds its route.
#include <net/ip.h>
#include <net/route.h>
#include <net/icmp.h>
#include <net/xfrm.h>
#include <net/snmp.h>
#include <net/net_namespace.h>
#include <orvane/netdevice.h>
#include <orvane/netfilter.h>
#include <orvane/skbuff.h>
#include <orvane/abi/if_ether.h>
#include <orvane/abi/icmp.h>
#include "ip_path.h"

// Queueing band of a TOS: index (TOS >> 1) & 0xf.
const unsigned char tos_priority_map[16] = { 0, 1, 0, 0, 2, 2, 2, 2, 6, 6, 6, 6, 4, 4, 4, 4 };

int ip_forward_done(struct skbuff *skb)
{
	IP_INC_STATS_BH(dev_net(skb->dst->dev), IP_MIB_OUTFORWDATAGRAMS);
	if (IPCB(skb)->opt.optlen)
		ip_options_forward(skb);
	return skb->dst->output(skb);
}

int ip_forward(struct skbuff *skb)
{
	struct ip_option_set *opt = &IPCB(skb)->opt;
	struct skb_shared_info *shinfo = skb_shinfo(skb);
	struct ip_dst *rt;
	struct iphdr *iph;
	u32 mtu;
	unsigned int headroom;

	// Merged by receive offload: cannot be cut up again.
	if (shinfo->gso_size && !shinfo->gso_type) {
		__skb_warn_lro_forwarding(skb);
		goto drop;
	}
	if (!xfrm4_policy_check(nullptr, XFRM_DIR_FWD, skb))
		goto drop;
	if (opt->router_alert && ip_router_alert_deliver(skb))
		return 0;
	if (skb->pkt_type != PACKET_HOST)
		goto drop;
	// The header changes below: a complete receive sum no longer holds.
	if (skb->ip_summed == CHECKSUM_COMPLETE)
		skb->ip_summed = CHECKSUM_NONE;

	rt = skb_ip_dst(skb);
	iph = ip_hdr(skb);
	if (iph->ttl <= 1) {
		IP_INC_STATS_BH(dev_net(rt->dst.dev), IP_MIB_INHDRERRORS);
		icmp_send(skb, ICMP_TIME_EXCEEDED, ICMP_EXC_TTL, 0);
		goto drop;
	}
	if (!(rt->dst.flags & DST_NOXFRM) && !xfrm4_route_forward(skb))
		goto drop;
	rt = skb_ip_dst(skb);
	if (opt->is_strictroute && rt->rt_dst != rt->rt_gateway) {
		icmp_send(skb, ICMP_DEST_UNREACH, ICMP_SR_FAILED, 0);
		goto drop;
	}
	mtu = ip_route_mtu(rt);
	if (skb->len > mtu && !shinfo->gso_size && (iph->frag_off & cpu_to_be16(IP_DF)) && !skb->local_df) {
		IP_INC_STATS_BH(dev_net(rt->dst.dev), IP_MIB_FRAGFAILS);
		icmp_send(skb, ICMP_DEST_UNREACH, ICMP_FRAG_NEEDED, cpu_to_be32(mtu));
		goto drop;
	}

	headroom = ip_link_reserve(rt->dst.dev) + rt->dst.header_len;
	if (headroom < NET_SKB_PAD)
		headroom = NET_SKB_PAD;
	if ((unsigned int)skb_headroom(skb) < headroom || skb_cloned(skb)) {
		int grow = (unsigned int)skb_headroom(skb) < headroom ? (int)(headroom - skb_headroom(skb)) : 0;
		if (pskb_expand_head(skb, (grow + 15) & ~15, 0, GFP_ATOMIC))
			goto drop;
	}
	iph = ip_hdr(skb);
	ip_decrease_ttl(iph);

	if ((rt->rt_flags & RTCF_DOREDIRECT) && !opt->srr && !skb->sp)
		ip_route_send_redirect(skb);

	skb->priority = tos_priority_map[(iph->tos >> 1) & 0xf];
	IPCB(skb)->flags |= IPSKB_FORWARDED;
	return NF_HOOK(NFPROTO_IPV4, NF_INET_FORWARD, skb, skb->dev, rt->dst.dev, ip_forward_done);

drop:
	kfree_skb(skb);
	return 1;
}
