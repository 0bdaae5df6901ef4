// Stand-ins for the IPsec neighbours the transforms call; the tests drive
// the types and modes directly.
#include "host_prelude.h"
#include <orvane/errno.h>
#include <net/xfrm.h>

extern "C" {
// The registries: accepted, nothing kept.
int xfrm_register_type(const struct xfrm_transform_type *, unsigned short) { return 0; }
int xfrm_unregister_type(const struct xfrm_transform_type *, unsigned short) { return 0; }
int xfrm_register_mode(struct xfrm_encap_mode *, int) { return 0; }
// Receive, tunnel preparation: never reached by these tests.
int xfrm4_rcv(struct skbuff *) { return 0; }
int xfrm4_prepare_output(struct xfrm_state *, struct skbuff *) { return -EINVAL; }
int xfrm_prepare_input(struct xfrm_state *, struct skbuff *) { return -EINVAL; }
// None is found; the last question is kept for the error-path test.
int esp_test_lookups;
__be32 esp_test_lookup_daddr, esp_test_lookup_spi;
u8 esp_test_lookup_proto;
struct xfrm_state *xfrm_state_lookup(struct net_namespace *, const union xfrm_address *daddr, __be32 spi,
				     u8 proto, unsigned short)
{
	esp_test_lookups++;
	esp_test_lookup_daddr = daddr->a4;
	esp_test_lookup_spi = spi;
	esp_test_lookup_proto = proto;
	return nullptr;
}
// Nothing in these tests holds an association by reference.
void __xfrm_state_destroy(struct xfrm_state *) {}
// The mapping change is recorded for the NAT-traversal test.
int esp_test_mappings;
int km_new_mapping(struct xfrm_state *, union xfrm_address *, __be16)
{
	esp_test_mappings++;
	return 0;
}
}
