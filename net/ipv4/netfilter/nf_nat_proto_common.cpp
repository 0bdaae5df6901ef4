// What the TCP and UDP manipulators share: a port range test and the
// search for a free port.
#include <net/netfilter/nf_nat.h>
#include <net/secure_seq.h>
#include <orvane/byteorder.h>
#include <orvane/export.h>

extern "C" bool nf_nat_proto_in_range(const struct nf_conntrack_tuple *tuple, enum nf_nat_manip_type maniptype,
				      const union nat_range_proto *min, const union nat_range_proto *max)
{
	__be16 port = maniptype == IP_NAT_MANIP_SRC ? tuple->src.u.all : tuple->dst.u.all;
	return be16_to_cpu(port) >= be16_to_cpu(min->all) && be16_to_cpu(port) <= be16_to_cpu(max->all);
}
EXPORT_SYMBOL(nf_nat_proto_in_range);

extern "C" bool nf_nat_proto_unique_tuple(struct nf_conntrack_tuple *tuple, const struct nat_range *range,
					  enum nf_nat_manip_type maniptype, const struct nf_conn *ct, u16 *rover)
{
	__be16 *portptr = maniptype == IP_NAT_MANIP_SRC ? &tuple->src.u.all : &tuple->dst.u.all;
	unsigned int min, range_size;

	if (!(range->flags & NAT_RANGE_PROTO_SPECIFIED)) {
		// A destination is never moved to a port nobody asked for.
		if (maniptype == IP_NAT_MANIP_DST)
			return false;
		// Keep the port's class: privileged ports stay privileged.
		u16 port = be16_to_cpu(*portptr);
		if (port < 512) {
			min = 1;
			range_size = 511;
		} else if (port < 1024) {
			min = 600;
			range_size = 1023 - min + 1;
		} else {
			min = 1024;
			range_size = 65535 - 1024 + 1;
		}
	} else {
		min = be16_to_cpu(range->min.all);
		range_size = be16_to_cpu(range->max.all) - min + 1;
	}

	u16 off;
	if (range->flags & NAT_RANGE_PROTO_RANDOM)
		off = (u16)secure_ipv4_port_ephemeral(tuple->src.u3.ip, tuple->dst.u3.ip,
						      maniptype == IP_NAT_MANIP_SRC ? tuple->dst.u.all : tuple->src.u.all);
	else
		off = *rover;

	for (unsigned int i = 0; i < range_size; i++, off++) {
		*portptr = cpu_to_be16((u16)(min + off % range_size));
		if (nf_nat_used_tuple(tuple, ct))
			continue;
		if (!(range->flags & NAT_RANGE_PROTO_RANDOM))
			*rover = off;
		return true;
	}
	return false;
}
EXPORT_SYMBOL(nf_nat_proto_unique_tuple);
