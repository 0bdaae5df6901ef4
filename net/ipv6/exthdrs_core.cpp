// Walking IPv6 extension headers, for the IPv6 transports that modules
// bring.
#include <net/ipv6.h>
#include <orvane/byteorder.h>
#include <orvane/export.h>
#include <orvane/skbuff.h>

extern "C" {

int ipv6_ext_hdr(u8 nexthdr)
{
	return nexthdr == NEXTHDR_HOP || nexthdr == NEXTHDR_ROUTING || nexthdr == NEXTHDR_FRAGMENT ||
	       nexthdr == NEXTHDR_AUTH || nexthdr == NEXTHDR_NONE || nexthdr == NEXTHDR_DEST;
}
EXPORT_SYMBOL(ipv6_ext_hdr);

// A fragment that is not the first ends the walk at its own header: what
// follows it is not a header but the middle of the payload.
int ipv6_skip_exthdr(const struct skbuff *skb, int start, u8 *nexthdrp)
{
	u8 nexthdr = *nexthdrp;
	while (ipv6_ext_hdr(nexthdr)) {
		if (nexthdr == NEXTHDR_NONE)
			return -1;
		u8 hdr[2]; // next header, length
		if (skb_copy_bits(skb, start, hdr, sizeof(hdr)) < 0)
			return -1;
		int hdrlen;
		if (nexthdr == NEXTHDR_FRAGMENT) {
			__be16 frag_off;
			if (skb_copy_bits(skb, start + 2, &frag_off, sizeof(frag_off)) < 0)
				return -1;
			if (be16_to_cpu(frag_off) & ~0x7)
				break;
			hdrlen = 8;
		} else if (nexthdr == NEXTHDR_AUTH) {
			hdrlen = (hdr[1] + 2) << 2;
		} else {
			hdrlen = (hdr[1] + 1) << 3;
		}
		nexthdr = hdr[0];
		start += hdrlen;
	}
	*nexthdrp = nexthdr;
	return start;
}
EXPORT_SYMBOL(ipv6_skip_exthdr);

} // extern "C"
