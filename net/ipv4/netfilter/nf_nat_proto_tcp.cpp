// The TCP manipulator: ports, and the checksum over them and the
// pseudo-header's addresses.
#include <net/netfilter/nf_nat.h>
#include <net/checksum.h>
#include <orvane/abi/in.h>
#include <orvane/abi/ip.h>
#include <orvane/abi/tcp.h>
#include <orvane/export.h>
#include <orvane/netfilter.h>

static u16 tcp_port_rover;

static bool tcp_unique_tuple(struct nf_conntrack_tuple *tuple, const struct nat_range *range,
			     enum nf_nat_manip_type maniptype, const struct nf_conn *ct)
{
	return nf_nat_proto_unique_tuple(tuple, range, maniptype, ct, &tcp_port_rover);
}

static bool tcp_manip_pkt(struct skbuff *skb, unsigned int iphdroff, const struct nf_conntrack_tuple *tuple,
			  enum nf_nat_manip_type maniptype)
{
	const struct iphdr *iph = (const struct iphdr *)(skb->data + iphdroff);
	unsigned int hdroff = iphdroff + iph->ihl * 4;
	// An ICMP error may quote only the first 8 bytes: the ports, not the
	// checksum.
	unsigned int hdrsize = skb->len < hdroff + sizeof(struct tcphdr) ? 8 : sizeof(struct tcphdr);
	if (!skb_make_writable(skb, hdroff + hdrsize))
		return false;
	iph = (const struct iphdr *)(skb->data + iphdroff);
	struct tcphdr *hdr = (struct tcphdr *)(skb->data + hdroff);

	struct nf_nat_port_change c = nf_nat_port_change_of(iph->saddr, iph->daddr, &hdr->source, tuple, maniptype);
	__be16 oldport = *c.portptr;
	*c.portptr = c.newport;
	if (hdrsize < sizeof(*hdr))
		return true;
	inet_proto_csum_replace4(&hdr->check, skb, c.oldip, c.newip, 1);
	inet_proto_csum_replace2(&hdr->check, skb, oldport, c.newport, 0);
	return true;
}

extern "C" const struct nf_nat_protocol nf_nat_protocol_tcp = {
	.protonum = IPPROTO_TCP,
	.me = nullptr,
	.manip_pkt = tcp_manip_pkt,
	.in_range = nf_nat_proto_in_range,
	.unique_tuple = tcp_unique_tuple,
};
EXPORT_SYMBOL(nf_nat_protocol_tcp);
