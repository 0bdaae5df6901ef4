// No IPsec yet: no policy exists, so every check passes and no output
// route is replaced by a bundle; with no key manager a socket cannot be
// given a policy of its own.
#include <net/xfrm.h>
#include <orvane/errno.h>
#include <orvane/skbuff.h>
#include <orvane/string.h>
#include <orvane/byteorder.h>
#include <orvane/abi/in.h>
#include <orvane/abi/socket.h>
#include <net/flow.h>
#include <net/ip.h>
#include <orvane/bug.h>

extern "C" int __xfrm_policy_check(struct sock *, int, struct skbuff *, unsigned short) { return 1; }
extern "C" int __xfrm_route_forward(struct skbuff *, unsigned short) { return 1; }
extern "C" int xfrm_lookup(struct net_namespace *, struct dst **, struct flow_key *, struct sock *, int) { return 0; }
extern "C" int xfrm_user_policy(struct sock *, int, const_io_buf, int) { return -EOPNOTSUPP; }

// The IPv4 flow key of a packet, from its network header on.
extern "C" int __xfrm_decode_session(struct skbuff *skb, struct flow_key *fl, unsigned short family, int reverse)
{
	if (family != AF_INET)
		return -EAFNOSUPPORT;
	memset(fl, 0, sizeof(*fl));
	const struct iphdr *iph = ip_hdr(skb);
	fl->mark = skb->mark;
	fl->nl.ip4.daddr = iph->daddr;
	fl->nl.ip4.saddr = iph->saddr;
	fl->nl.ip4.tos = iph->tos;
	fl->proto = iph->protocol;

	// Only the first fragment carries the transport header.
	if (iph->frag_off & cpu_to_be16(IP_OFFSET))
		return 0;
	unsigned int thoff = (unsigned int)skb_network_offset(skb) + iph->ihl * 4u;
	u8 buf[4];
	const u8 *h;
	switch (iph->protocol) {
	case IPPROTO_TCP:
	case IPPROTO_UDP:
	case IPPROTO_UDPLITE:
	case IPPROTO_SCTP:
		if ((h = (const u8 *)skb_header_pointer(skb, thoff, 4, buf))) {
			memcpy(&fl->uli.ports.sport, &h[0], 2);
			memcpy(&fl->uli.ports.dport, &h[2], 2);
		}
		break;
	case IPPROTO_ICMP:
		if ((h = (const u8 *)skb_header_pointer(skb, thoff, 2, buf))) {
			fl->uli.icmp.type = h[0];
			fl->uli.icmp.code = h[1];
		}
		break;
	default:
		break;
	}
	return 0;
}
