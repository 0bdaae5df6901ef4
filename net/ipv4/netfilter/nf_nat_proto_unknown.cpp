// The manipulator of every protocol without one of its own: nothing to
// rewrite, any value in range, never a way to make a tuple unique.
#include <net/netfilter/nf_nat.h>
#include <orvane/export.h>

static bool unknown_manip_pkt(struct skbuff *, unsigned int, const struct nf_conntrack_tuple *, enum nf_nat_manip_type)
{
	return true;
}

static bool unknown_in_range(const struct nf_conntrack_tuple *, enum nf_nat_manip_type, const union nat_range_proto *,
			     const union nat_range_proto *)
{
	return true;
}

static bool unknown_unique_tuple(struct nf_conntrack_tuple *, const struct nat_range *, enum nf_nat_manip_type,
				 const struct nf_conn *)
{
	// Only the addresses can differ: a clash stays a clash.
	return false;
}

extern "C" const struct nf_nat_protocol nf_nat_unknown_protocol = {
	.protonum = 0,
	.me = nullptr,
	.manip_pkt = unknown_manip_pkt,
	.in_range = unknown_in_range,
	.unique_tuple = unknown_unique_tuple,
};
EXPORT_SYMBOL(nf_nat_unknown_protocol);
