// net/ipv4/xfrm4_glue.h: what the IPv4 IPsec glue's files share: the
// family records the start-up registers, the slots behind them, and the
// continuations of the receive and output paths.
#pragma once
#include <net/xfrm.h>

extern "C" {
extern struct xfrm_policy_family_ops xfrm4_policy_family;
extern struct dst_methods xfrm4_bundle_methods;
extern struct xfrm_sa_family_ops xfrm4_sa_family;

// Policy family slots.
struct dst *xfrm4_route_lookup(struct net_namespace *net, int tos, const union xfrm_address *saddr,
			       const union xfrm_address *daddr);
int xfrm4_source_for(struct net_namespace *net, union xfrm_address *saddr, const union xfrm_address *daddr);
struct dst *xfrm4_bundle_find(struct flow_key *fl, struct xfrm_policy *policy);
void xfrm4_flow_decode(struct skbuff *skb, struct flow_key *fl, int reverse);
int xfrm4_flow_tos(const struct flow_key *fl);
int xfrm4_path_init(struct dst *path, struct dst *dst, int nfheader_len);
int xfrm4_bundle_fill(struct xfrm_dst *xdst, struct net_device *dev, const struct flow_key *fl);

// Bundle entry operations.
int xfrm4_dst_gc(struct dst_methods *ops);
void xfrm4_dst_update_pmtu(struct dst *dst, u32 mtu);
void xfrm4_dst_dev_down(struct dst *dst, struct net_device *dev, int unregister);
void xfrm4_dst_free(struct dst *dst);

// SA family slots.
int xfrm4_state_flags_init(struct xfrm_state *x);
void xfrm4_temp_selector_init(struct xfrm_state *x, const struct flow_key *fl, struct xfrm_sa_template *tmpl,
			      const union xfrm_address *daddr, const union xfrm_address *saddr);
int xfrm4_input_extract(struct xfrm_state *x, struct skbuff *skb);
int xfrm4_output_extract(struct xfrm_state *x, struct skbuff *skb);
int xfrm4_transport_done(struct skbuff *skb, int async);

// The IP header's fields into the mode area of the control block.
void xfrm4_header_extract(struct skbuff *skb);
// After the PRE_ROUTING hook: route if needed, then the route's input.
int xfrm4_rcv_deliver(struct skbuff *skb);
// After the POST_ROUTING hook: the next transform or the plain output.
int xfrm4_output_done(struct skbuff *skb);
}
