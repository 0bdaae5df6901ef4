// IPv4 IPsec receive: the entry the AH, ESP and IPcomp handlers call, the
// finish of a transport-mode packet, and the UDP socket hook that unwraps
// ESP in UDP (NAT traversal).
#include "xfrm4_glue.h"
#include <net/ip.h>
#include <net/route.h>
#include <net/udp.h>
#include <orvane/abi/in.h>
#include <orvane/abi/udp.h>
#include <orvane/byteorder.h>
#include <orvane/netdevice.h>
#include <orvane/netfilter.h>
#include <orvane/skbuff.h>

namespace {

// The non-IKE marker of encapsulation type 1: two zero words.
constexpr unsigned int XFRM4_NON_IKE_MARKER = 8;
// The fixed part of an ESP header (SPI and sequence).
constexpr unsigned int XFRM4_ESP_FIXED = 8;
constexpr u8 XFRM4_NAT_KEEPALIVE = 0xff;

} // namespace

extern "C" {

int xfrm4_rcv_encap(struct skbuff *skb, int nexthdr, __be32 spi, int encap_type)
{
	XFRM_SKB_CB(skb)->spi.daddroff = __builtin_offsetof(struct iphdr, daddr);
	XFRM_SKB_CB(skb)->spi.family = AF_INET;
	return xfrm_input(skb, nexthdr, spi, encap_type);
}

int xfrm4_rcv(struct skbuff *skb) { return xfrm4_rcv_encap(skb, ip_hdr(skb)->protocol, 0, 0); }

int xfrm4_rcv_deliver(struct skbuff *skb)
{
	if (!skb->dst) {
		const struct iphdr *iph = ip_hdr(skb);
		if (ip_route_input(skb, iph->daddr, iph->saddr, iph->tos, skb->dev)) {
			kfree_skb(skb);
			return NET_RX_DROP;
		}
	}
	return skb->dst->input(skb);
}

int xfrm4_transport_done(struct skbuff *skb, int)
{
	struct iphdr *iph = ip_hdr(skb);
	iph->protocol = XFRM_SKB_CB(skb)->mode.protocol;
	__skb_push(skb, (unsigned int)(skb->data - skb_network_header(skb)));
	iph->tot_len = cpu_to_be16((u16)skb->len);
	ip_send_check(iph);
	(void)NF_HOOK(NFPROTO_IPV4, NF_INET_PRE_ROUTING, skb, skb->dev, nullptr, xfrm4_rcv_deliver);
	return 0;
}

int xfrm4_esp_udp_encap_rcv(struct sock *sk, struct skbuff *skb)
{
	u16 encap_type = udp_info(sk)->encap_type;
	if (!encap_type || skb->len < sizeof(struct udphdr))
		return 1;
	unsigned int len = skb->len - sizeof(struct udphdr);
	if (!pskb_may_pull(skb, sizeof(struct udphdr) + (len < 8 ? len : 8)))
		return 1;

	// The data starts at the UDP header.
	const u8 *payload = skb->data + sizeof(struct udphdr);
	if (len == 1) {
		if (payload[0] != XFRM4_NAT_KEEPALIVE)
			return 1;
		kfree_skb(skb);
		return 0;
	}
	const __be32 *words = (const __be32 *)payload;
	unsigned int strip;
	if (encap_type == UDP_ENCAP_ESPINUDP_NON_IKE) {
		if (len <= XFRM4_NON_IKE_MARKER + XFRM4_ESP_FIXED || words[0] || words[1])
			return 1;
		strip = sizeof(struct udphdr) + XFRM4_NON_IKE_MARKER;
	} else {
		// A zero first word is IKE's non-ESP marker.
		if (len <= XFRM4_ESP_FIXED || !words[0])
			return 1;
		strip = sizeof(struct udphdr);
	}

	if (skb_cloned(skb) && pskb_expand_head(skb, 0, 0, GFP_ATOMIC)) {
		kfree_skb(skb);
		return 0;
	}
	struct iphdr *iph = ip_hdr(skb);
	unsigned int iphlen = iph->ihl * 4u;
	iph->tot_len = cpu_to_be16((u16)(be16_to_cpu(iph->tot_len) - strip));
	// From the IP header on.
	unsigned int from_ip = skb->len + (unsigned int)(skb->data - skb_network_header(skb));
	if (from_ip < iphlen + strip) {
		kfree_skb(skb);
		return 0;
	}
	__skb_pull(skb, strip);
	skb_reset_transport_header(skb);
	return xfrm4_rcv_encap(skb, IPPROTO_ESP, 0, encap_type);
}

} // extern "C"
