// net/ipv4/xfrm4_mode_tunnel.cpp: IPv4 tunnel mode. The whole inner
// packet is the payload: output puts a new outer header before it (its
// DSCP and ECN from the inner one, its addresses the SA's), input makes
// the inner header the packet's network header again.
#include <orvane/errno.h>
#include <orvane/init.h>
#include <orvane/printk.h>
#include <orvane/skbuff.h>
#include <orvane/string.h>
#include <orvane/byteorder.h>
#include <orvane/abi/in.h>
#include <orvane/abi/rtnetlink.h>
#include <net/dst.h>
#include <net/inetpeer.h>
#include <net/ip.h>
#include <net/checksum.h>
#include <net/xfrm.h>
#include <net/xfrm4_transforms.h>

namespace {

constexpr u8 ECN_MASK = 3;
constexpr u8 ECN_CE = 3;
constexpr u8 ECN_ECT0 = 2;

// The outer ECN field copies the inner one, except that a congestion
// mark is not passed on as such (it would mean the outer path marked it).
u8 ecn_encapsulate(u8 inner)
{
	u8 ecn = inner & ECN_MASK;
	return (u8)((inner & ~ECN_MASK) | (ecn == ECN_CE ? ECN_ECT0 : ecn));
}

// The sum changes by the one word that changed: the header need not be
// whole in the linear part, and a bad sum stays bad.
void set_tos(struct iphdr *iph, u8 tos)
{
	__be16 old = *(const __be16 *)iph;
	iph->tos = tos;
	csum_replace2(&iph->check, old, *(const __be16 *)iph);
}

int xfrm4_mode_tunnel_output(struct xfrm_state *x, struct skbuff *skb)
{
	struct dst *dst = skb->dst;
	const struct xfrm_mode_cb *cb = &XFRM_SKB_CB(skb)->mode;
	skb->network_header = skb->data - x->props.header_len;
	skb->mac_header = skb->network_header + __builtin_offsetof(struct iphdr, protocol);
	skb->transport_header = skb->network_header + sizeof(struct iphdr);
	struct iphdr *top = ip_hdr(skb);
	top->version = 4;
	top->ihl = 5;
	top->protocol = dst->ops->family == AF_INET ? IPPROTO_IPIP : IPPROTO_IPV6;
	top->tos = ecn_encapsulate(cb->tos);
	if (x->props.flags & XFRM_SAFLAG_NOECN)
		top->tos &= (u8)~ECN_MASK;
	top->frag_off = (x->props.flags & XFRM_SAFLAG_NOPMTUDISC) ? 0 : (cb->frag_off & cpu_to_be16(IP_DF));
	int ttl = (int)dst_metric(dst->child, RTAX_HOPLIMIT);
	top->ttl = (u8)(ttl ? ttl : sysctl_ip_default_ttl);
	top->saddr = x->props.saddr.a4;
	top->daddr = x->id.daddr.a4;
	top->check = 0;
	__ip_select_ident(top, dst->child, 0);
	return 0;
}

// The data is the inner header; the mode area holds the outer one's.
int xfrm4_mode_tunnel_input(struct xfrm_state *x, struct skbuff *skb)
{
	const struct xfrm_mode_cb *cb = &XFRM_SKB_CB(skb)->mode;
	if (cb->protocol != IPPROTO_IPIP)
		return -EINVAL;
	if (!pskb_may_pull(skb, sizeof(struct iphdr)))
		return -EINVAL;
	if (skb_cloned(skb) && pskb_expand_head(skb, 0, 0, GFP_ATOMIC))
		return -ENOMEM;
	auto *inner = (struct iphdr *)skb->data;
	if (inner->version != 4 || inner->ihl < 5)
		return -EINVAL;
	if (!pskb_may_pull(skb, inner->ihl * 4u))
		return -EINVAL;
	inner = (struct iphdr *)skb->data;
	u8 tos = inner->tos;
	if (x->props.flags & XFRM_SAFLAG_DECAP_DSCP)
		tos = (u8)((tos & ECN_MASK) | (cb->tos & ~ECN_MASK));
	// A congestion mark on the outer header carries over when the inner
	// packet can show it.
	if (!(x->props.flags & XFRM_SAFLAG_NOECN) && (cb->tos & ECN_MASK) == ECN_CE && (tos & ECN_MASK))
		tos |= ECN_CE;
	if (tos != inner->tos)
		set_tos(inner, tos);

	if (skb_mac_header_was_set(skb) && skb->mac_len) {
		unsigned char *old_mac = skb_mac_header(skb);
		skb->mac_header = skb->data - skb->mac_len;
		memmove(skb->mac_header, old_mac, skb->mac_len);
	}
	skb_reset_network_header(skb);
	return 0;
}

} // namespace

extern "C" {

struct xfrm_encap_mode xfrm4_tunnel_mode = {
	.decap = xfrm4_mode_tunnel_input,
	.input = xfrm_prepare_input,
	.encap = xfrm4_mode_tunnel_output,
	.output = xfrm4_prepare_output,
	.family_info = nullptr,
	.owner = nullptr,
	.mode_nr = XFRM_SAMODE_TUNNEL,
	.flags = XFRM_MFLAG_TUNNEL,
};

int xfrm4_tunnel_setup(void) { return xfrm_register_mode(&xfrm4_tunnel_mode, AF_INET); }
device_initcall(xfrm4_tunnel_setup);
}
