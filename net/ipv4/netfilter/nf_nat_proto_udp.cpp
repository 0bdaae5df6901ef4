// The UDP manipulator: ports, and the checksum unless the sender left it
// out.
#include <net/netfilter/nf_nat.h>
#include <net/checksum.h>
#include <orvane/abi/in.h>
#include <orvane/abi/ip.h>
#include <orvane/abi/udp.h>
#include <orvane/export.h>
#include <orvane/netfilter.h>

static u16 udp_port_rover;

static bool udp_unique_tuple(struct nf_conntrack_tuple *tuple, const struct nat_range *range,
			     enum nf_nat_manip_type maniptype, const struct nf_conn *ct)
{
	return nf_nat_proto_unique_tuple(tuple, range, maniptype, ct, &udp_port_rover);
}

static bool udp_manip_pkt(struct skbuff *skb, unsigned int iphdroff, const struct nf_conntrack_tuple *tuple,
			  enum nf_nat_manip_type maniptype)
{
	const struct iphdr *iph = (const struct iphdr *)(skb->data + iphdroff);
	unsigned int hdroff = iphdroff + iph->ihl * 4;
	if (!skb_make_writable(skb, hdroff + sizeof(struct udphdr)))
		return false;
	iph = (const struct iphdr *)(skb->data + iphdroff);
	struct udphdr *hdr = (struct udphdr *)(skb->data + hdroff);

	struct nf_nat_port_change c = nf_nat_port_change_of(iph->saddr, iph->daddr, &hdr->source, tuple, maniptype);
	// A zero checksum means none was computed: it stays zero.
	if (hdr->check || skb->ip_summed == CHECKSUM_PARTIAL) {
		inet_proto_csum_replace4(&hdr->check, skb, c.oldip, c.newip, 1);
		inet_proto_csum_replace2(&hdr->check, skb, *c.portptr, c.newport, 0);
		if (!hdr->check)
			hdr->check = 0xffff;
	}
	*c.portptr = c.newport;
	return true;
}

extern "C" const struct nf_nat_protocol nf_nat_protocol_udp = {
	.protonum = IPPROTO_UDP,
	.me = nullptr,
	.manip_pkt = udp_manip_pkt,
	.in_range = nf_nat_proto_in_range,
	.unique_tuple = udp_unique_tuple,
};
EXPORT_SYMBOL(nf_nat_protocol_udp);
