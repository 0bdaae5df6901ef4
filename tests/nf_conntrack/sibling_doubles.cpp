// The hook core's connection-tracking glue, as trivial doubles.
#include <orvane/netfilter.h>
#include <orvane/bug.h>

extern "C" {
// The indirections the hook core owns.
void (*ip_ct_attach)(struct skbuff *nskb, struct skbuff *skb);
void (*nf_ct_destroy)(struct nf_conntrack *ct);
void *nf_ct_nat_offset;
// The family glue table (the test installs IPv4's checksum).
const struct nf_afinfo *nf_afinfo[NF_MAX_FAMILIES];
// The last reference of a packet's connection goes through the indirection.
void nf_conntrack_destroy(struct nf_conntrack *ct)
{
	BUG_ON(!nf_ct_destroy);
	nf_ct_destroy(ct);
}
}
