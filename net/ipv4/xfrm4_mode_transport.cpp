// net/ipv4/xfrm4_mode_transport.cpp: IPv4 transport mode. On output the
// IP header moves forward by the transform's header length, leaving the
// gap the transform fills; on input the transform left the header's new
// place as the transport header and the header moves back over the gap.
#include <orvane/errno.h>
#include <orvane/init.h>
#include <orvane/printk.h>
#include <orvane/skbuff.h>
#include <orvane/string.h>
#include <orvane/byteorder.h>
#include <orvane/abi/in.h>
#include <net/ip.h>
#include <net/xfrm.h>
#include <net/xfrm4_transforms.h>

namespace {

// The data is the IP header. Afterwards: the network header is the
// header's new place, the mac header its protocol byte (the next header
// the transform records and replaces), the transport header the gap, and
// the data the payload.
int xfrm4_transport_output(struct xfrm_state *x, struct skbuff *skb)
{
	struct iphdr *iph = ip_hdr(skb);
	int ihl = iph->ihl * 4;
	skb->network_header = skb->data - x->props.header_len;
	skb->mac_header = skb->network_header + __builtin_offsetof(struct iphdr, protocol);
	skb->transport_header = skb->network_header + ihl;
	__skb_pull(skb, (unsigned int)ihl);
	memmove(skb_network_header(skb), iph, (size_t)ihl);
	return 0;
}

int xfrm4_transport_input(struct xfrm_state *, struct skbuff *skb)
{
	int ihl = (int)(skb->data - skb_transport_header(skb));
	if (skb->transport_header != skb->network_header) {
		memmove(skb_transport_header(skb), skb_network_header(skb), (size_t)ihl);
		skb->network_header = skb->transport_header;
	}
	ip_hdr(skb)->tot_len = cpu_to_be16((u16)(skb->len + (unsigned int)ihl));
	// An inner AH checks the header with the protocol it was sent with.
	ip_hdr(skb)->protocol = XFRM_SKB_CB(skb)->mode.protocol;
	skb_reset_transport_header(skb);
	return 0;
}

} // namespace

extern "C" {

struct xfrm_encap_mode xfrm4_transport_mode = {
	.decap = nullptr,
	.input = xfrm4_transport_input,
	.encap = nullptr,
	.output = xfrm4_transport_output,
	.family_info = nullptr,
	.owner = nullptr,
	.mode_nr = XFRM_SAMODE_TRANSPORT,
	.flags = 0,
};

int xfrm4_transport_setup(void) { return xfrm_register_mode(&xfrm4_transport_mode, AF_INET); }
device_initcall(xfrm4_transport_setup);
}
