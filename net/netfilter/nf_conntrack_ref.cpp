// The tracking reference a packet holds is its connection's count; the
// last one goes through the packet filter's indirection, so the network
// core needs no link to connection tracking.
#include <net/netfilter/nf_conntrack.h>

extern "C" void nf_conntrack_get(struct nf_conntrack *ct)
{
	if (ct)
		atomic_inc(&ct->use);
}

extern "C" void nf_conntrack_put(struct nf_conntrack *ct)
{
	if (ct && atomic_dec_and_test(&ct->use))
		nf_conntrack_destroy(ct);
}
