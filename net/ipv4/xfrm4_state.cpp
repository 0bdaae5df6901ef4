// IPv4 associations: the SA family record, the selector of a larval
// association, and the IP header fields the modes need kept aside.
#include "xfrm4_glue.h"
#include <net/ip.h>
#include <orvane/abi/in.h>
#include <orvane/abi/if_ether.h>
#include <orvane/byteorder.h>
#include <orvane/skbuff.h>
#include <orvane/string.h>

namespace {

// Builds the selector and identity of an IPv4 association that is still being negotiated, and
// supplies the AF_INET operations record through which the family's hooks are reached. The flow
// key gives the selector, with ICMP type and code standing in for ports. The template gives the
// identity, and the caller's addresses fill in only where the template has none. On input, header
// fields are copied into the packet's control block, so that mode code can still use them once the
// header itself has changed.
constexpr u8 XFRM4_PROTO_ICMPV6 = 58;
constexpr u8 XFRM4_PROTO_MOBILITY = 135;

bool has_ports(u8 proto)
{
	return proto == IPPROTO_TCP || proto == IPPROTO_UDP || proto == IPPROTO_SCTP || proto == IPPROTO_UDPLITE;
}
bool is_icmp(u8 proto) { return proto == IPPROTO_ICMP || proto == XFRM4_PROTO_ICMPV6; }

__be16 selector_dport(const struct flow_key *fl)
{
	if (has_ports(fl->proto))
		return fl->uli.ports.dport;
	// An ICMP flow with type 8 and code 0 gets source port 8 and destination port 0.
	if (is_icmp(fl->proto))
		return cpu_to_be16(fl->uli.icmp.code);
	return 0;
}

__be16 selector_sport(const struct flow_key *fl)
{
	if (has_ports(fl->proto))
		return fl->uli.ports.sport;
	// The mobility header's type sits where ICMP keeps its type.
	if (is_icmp(fl->proto) || fl->proto == XFRM4_PROTO_MOBILITY)
		return cpu_to_be16(fl->uli.icmp.type);
	return 0;
}

} // namespace

extern "C" {

int xfrm4_state_flags_init(struct xfrm_state *x)
{
	if (ipv4_config.no_pmtu_disc)
		x->props.flags |= XFRM_SAFLAG_NOPMTUDISC;
	return 0;
}

void xfrm4_temp_selector_init(struct xfrm_state *x, const struct flow_key *fl, struct xfrm_sa_template *tmpl,
			      const union xfrm_address *daddr, const union xfrm_address *saddr)
{
	// Full port masks and /32 prefixes narrow the selector to this one flow.
	x->sel.daddr.a4 = fl->nl.ip4.daddr;
	x->sel.saddr.a4 = fl->nl.ip4.saddr;
	x->sel.dport = selector_dport(fl);
	x->sel.dport_mask = 0xffff;
	x->sel.sport = selector_sport(fl);
	x->sel.sport_mask = 0xffff;
	x->sel.family = AF_INET;
	x->sel.prefixlen_d = 32;
	x->sel.prefixlen_s = 32;
	x->sel.proto = fl->proto;
	x->sel.ifindex = fl->oif;
	x->id = tmpl->id;
	// A zero address in the template means it names no endpoint, so the caller's is used.
	if (!x->id.daddr.a4)
		x->id.daddr.a4 = daddr->a4;
	x->props.saddr = tmpl->saddr;
	if (!x->props.saddr.a4)
		x->props.saddr.a4 = saddr->a4;
	x->props.mode = tmpl->mode;
	x->props.reqid = tmpl->reqid;
	x->props.family = AF_INET;
}

void xfrm4_header_extract(struct skbuff *skb)
{
	const struct iphdr *iph = ip_hdr(skb);
	struct xfrm_mode_cb *m = &XFRM_SKB_CB(skb)->mode;
	m->ihl = sizeof(struct iphdr);
	m->id = iph->id;
	m->frag_off = iph->frag_off;
	m->tos = iph->tos;
	m->ttl = iph->ttl;
	// Length of the IP options: ihl 5 gives 0, ihl 6 gives 4. The header must already be known to
	// have ihl of at least 5, or the subtraction wraps.
	m->optlen = (u8)(iph->ihl * 4 - sizeof(struct iphdr));
	memset(m->flow_lbl, 0, sizeof(m->flow_lbl));
}

int xfrm4_input_extract(struct xfrm_state *, struct skbuff *skb)
{
	xfrm4_header_extract(skb);
	return 0;
}

struct xfrm_sa_family_ops xfrm4_sa_family = {
	.family = AF_INET,
	.proto = IPPROTO_IPIP,
	.eth_proto = cpu_to_be16(ETH_P_IP),
	.owner = nullptr,
	.type_map = {},
	.mode_map = {},
	.flags_init = xfrm4_state_flags_init,
	.tempsel_init = xfrm4_temp_selector_init,
	.sort_templates = nullptr,
	.sort_states = nullptr,
	.bundle_output = xfrm4_transform_output,
	.input_extract = xfrm4_input_extract,
	.output_extract = xfrm4_output_extract,
	.transport_done = xfrm4_transport_done,
};

} // extern "C"
