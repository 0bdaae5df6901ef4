// include/net/xfrm.h: the IPsec security path a socket buffer holds.
#pragma once

extern "C" {
struct sec_path;

struct sec_path *secpath_get(struct sec_path *sp);
// Drops one reference; the last one destroys the path.
void secpath_put(struct sec_path *sp);
}

// The IPv4 policy checks of the packet path.
#include <orvane/types.h>
extern "C" {
struct sock;
struct skbuff;
struct dst;
struct flow_key;
struct net_namespace;

#define XFRM_POLICY_IN 0
#define XFRM_POLICY_OUT 1
#define XFRM_POLICY_FWD 2

// 1 when the inbound (or forwarding) policy lets skb pass.
int xfrm4_policy_check(struct sock *sk, int dir, struct skbuff *skb);
int xfrm4_route_forward(struct skbuff *skb);
// Output: may replace *dstp by a bundle; 0 or a negative error.
int xfrm_lookup(struct net_namespace *net, struct dst **dstp, struct flow_key *fl, struct sock *sk, int flags);
// Fills fl from the packet's headers (addresses, tos, protocol, ports or
// ICMP type and code): 0, or -EAFNOSUPPORT for a family without policies.
int xfrm_decode_session(struct skbuff *skb, struct flow_key *fl, unsigned short family);
}

// A socket's own policy from user data (IP_IPSEC_POLICY, IP_XFRM_POLICY):
// 0 or a negative error.
#include <orvane/io_buf.h>
extern "C" int xfrm_user_policy(struct sock *sk, int optname, const_io_buf optval, int optlen);
