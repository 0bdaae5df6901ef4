// Stand-ins for the IPsec core the IPv4 glue calls; each records its call.
#include "xfrm4_test.h"

namespace x4t {
doubles_state dbl;
}
using x4t::dbl;

extern "C" {
// Input: records and takes the packet.
int xfrm_input(struct skbuff *skb, int nexthdr, __be32 spi, int encap_type)
{
	dbl.inputs.push_back({nexthdr, be32_to_cpu(spi), encap_type, (int)(skb->data - skb_network_header(skb)),
			      XFRM_SKB_CB(skb)->spi.daddroff, XFRM_SKB_CB(skb)->spi.family});
	kfree_skb(skb);
	return 0;
}
// Output: records the packet's flags and takes it.
int xfrm_output(struct skbuff *skb)
{
	dbl.outputs++;
	dbl.output_flags = IPCB(skb)->flags;
	kfree_skb(skb);
	return 0;
}
int xfrm_inner_extract_output(struct xfrm_state *, struct skbuff *) { return dbl.inner_extract_err; }
// Every cached bundle is still good.
int xfrm_bundle_ok(struct xfrm_policy *, struct xfrm_dst *, struct flow_key *, int, int) { return 1; }
void xfrm_dst_ifdown(struct dst *, struct net_device *) { dbl.ifdowns++; }
int xfrm_policy_register_afinfo(struct xfrm_policy_family_ops *) { return 0; }
int xfrm_policy_unregister_afinfo(struct xfrm_policy_family_ops *) { return 0; }
int xfrm_state_register_afinfo(struct xfrm_sa_family_ops *) { return 0; }
// The test's associations are never the last reference's.
void __xfrm_state_destroy(struct xfrm_state *) { dbl.state_destroyed++; }
}

extern "C" {
// No policy: every route stays as it is.
int __xfrm_lookup(struct net_namespace *, struct dst **, struct flow_key *, struct sock *, int) { return 0; }
void xfrm_setup(void) {}
}

extern "C" {
// The inbound check answers from a script, one answer a call, and records
// where the network header was.
int __xfrm_policy_check(struct sock *, int dir, struct skbuff *skb, unsigned short)
{
	dbl.checks.push_back({dir, (int)(skb_network_header(skb) - skb->data)});
	size_t i = dbl.checks.size() - 1;
	return i < dbl.check_answers.size() ? dbl.check_answers[i] : 1;
}
}
