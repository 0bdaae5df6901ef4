// IPv4 IPsec output: the size check before a transform, the preparation
// the tunnel modes call, and the output function of IPv4 bundle entries.
#include "xfrm4_glue.h"
#include <net/icmp.h>
#include <net/ip.h>
#include <net/dst.h>
#include <orvane/abi/icmp.h>
#include <orvane/abi/if_ether.h>
#include <orvane/byteorder.h>
#include <orvane/errno.h>
#include <orvane/netfilter.h>
#include <orvane/skbuff.h>
#include <orvane/string.h>

extern "C" {

int xfrm4_output_extract(struct xfrm_state *, struct skbuff *skb)
{
	if (!(IPCB(skb)->flags & IPSKB_XFRM_TUNNEL_SIZE)) {
		const struct iphdr *iph = ip_hdr(skb);
		if ((iph->frag_off & cpu_to_be16(IP_DF)) && !skb->local_df) {
			u32 mtu = dst_metric(skb->dst, RTAX_MTU);
			if (skb->len > mtu) {
				icmp_send(skb, ICMP_DEST_UNREACH, ICMP_FRAG_NEEDED, cpu_to_be32(mtu));
				return -EMSGSIZE;
			}
		}
	}
	XFRM_SKB_CB(skb)->mode.protocol = ip_hdr(skb)->protocol;
	xfrm4_header_extract(skb);
	return 0;
}

int xfrm4_prepare_output(struct xfrm_state *x, struct skbuff *skb)
{
	int err = xfrm_inner_extract_output(x, skb);
	if (err)
		return err;
	memset(IPCB(skb), 0, sizeof(*IPCB(skb)));
	IPCB(skb)->flags = IPSKB_XFRM_TUNNEL_SIZE | IPSKB_XFRM_TRANSFORMED;
	skb->protocol = cpu_to_be16(ETH_P_IP);
	return x->outer_mode->encap(x, skb);
}

int xfrm4_output_done(struct skbuff *skb)
{
	// The last transform left a plain route: the packet is IP again.
	if (!skb->dst->xfrm) {
		IPCB(skb)->flags |= IPSKB_REROUTED;
		return skb->dst->output(skb);
	}
	IPCB(skb)->flags |= IPSKB_XFRM_TRANSFORMED;
	skb->protocol = cpu_to_be16(ETH_P_IP);
	return xfrm_output(skb);
}

int xfrm4_transform_output(struct skbuff *skb)
{
	if (!(IPCB(skb)->flags & IPSKB_REROUTED) && !nf_hooks_empty(NFPROTO_IPV4, NF_INET_POST_ROUTING)) {
		int ret = nf_hook_slow(NFPROTO_IPV4, NF_INET_POST_ROUTING, skb, nullptr, skb->dst->dev,
				       xfrm4_output_done, NF_IP_PRI_FIRST);
		if (ret != 1)
			return ret;
	}
	return xfrm4_output_done(skb);
}

} // extern "C"
