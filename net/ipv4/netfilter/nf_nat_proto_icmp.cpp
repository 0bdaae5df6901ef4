// The ICMP manipulator: the query identifier plays the port.
#include <net/netfilter/nf_nat.h>
#include <net/checksum.h>
#include <orvane/abi/icmp.h>
#include <orvane/abi/in.h>
#include <orvane/abi/ip.h>
#include <orvane/byteorder.h>
#include <orvane/export.h>
#include <orvane/netfilter.h>

static u16 icmp_id_counter;

// The identifier is always the source part of the tuple.
static bool icmp_in_range(const struct nf_conntrack_tuple *tuple, enum nf_nat_manip_type,
			  const union nat_range_proto *min, const union nat_range_proto *max)
{
	return be16_to_cpu(tuple->src.u.icmp.id) >= be16_to_cpu(min->icmp.id) && be16_to_cpu(tuple->src.u.icmp.id) <= be16_to_cpu(max->icmp.id);
}

static bool icmp_unique_tuple(struct nf_conntrack_tuple *tuple, const struct nat_range *range,
			      enum nf_nat_manip_type, const struct nf_conn *ct)
{
	unsigned int range_size = 0xffff;
	if (range->flags & NAT_RANGE_PROTO_SPECIFIED) {
		// An inverted range has nothing to try; the full one has all
		// 65,536 identifiers (counted in 16 bits it would have none).
		unsigned int lo = be16_to_cpu(range->min.icmp.id), hi = be16_to_cpu(range->max.icmp.id);
		range_size = hi >= lo ? hi - lo + 1 : 0;
	}
	for (unsigned int i = 0; i < range_size; i++, icmp_id_counter++) {
		tuple->src.u.icmp.id = cpu_to_be16((u16)(be16_to_cpu(range->min.icmp.id) + icmp_id_counter % range_size));
		if (!nf_nat_used_tuple(tuple, ct))
			return true;
	}
	return false;
}

static bool icmp_manip_pkt(struct skbuff *skb, unsigned int iphdroff, const struct nf_conntrack_tuple *tuple,
			   enum nf_nat_manip_type)
{
	const struct iphdr *iph = (const struct iphdr *)(skb->data + iphdroff);
	unsigned int hdroff = iphdroff + iph->ihl * 4;
	if (!skb_make_writable(skb, hdroff + sizeof(struct icmphdr)))
		return false;
	struct icmphdr *hdr = (struct icmphdr *)(skb->data + hdroff);
	inet_proto_csum_replace2(&hdr->checksum, skb, hdr->un.echo.id, tuple->src.u.icmp.id, 0);
	hdr->un.echo.id = tuple->src.u.icmp.id;
	return true;
}

extern "C" const struct nf_nat_protocol nf_nat_protocol_icmp = {
	.protonum = IPPROTO_ICMP,
	.me = nullptr,
	.manip_pkt = icmp_manip_pkt,
	.in_range = icmp_in_range,
	.unique_tuple = icmp_unique_tuple,
};
EXPORT_SYMBOL(nf_nat_protocol_icmp);
