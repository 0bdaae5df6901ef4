// include/net/icmp.h: ICMP (net/ipv4/icmp.cpp): sending errors about
// packets, the rate limit, the error conversion the sockets use.
#pragma once
#include <orvane/types.h>
#include <orvane/abi/icmp.h>

extern "C" {
struct skbuff;
struct dst;
struct net_namespace;

struct icmp_err {
	int errno_value;
	unsigned int fatal : 1;
};
extern const struct icmp_err icmp_err_convert[16];

struct inet_protocol_entry;
// The protocol-table entry of ICMP (protocol 1).
extern const struct inet_protocol_entry icmp_protocol;

// Sends an ICMP error (or nothing) about skb_in.
void icmp_send(struct skbuff *skb_in, int type, int code, __be32 info);
// 1 allowed, 0 limited; the token bucket of the route.
int xrlim_allow(struct dst *dst, int timeout);
void icmp_count_out(struct net_namespace *net, unsigned char type);
int icmp_net_init(struct net_namespace *net);
void icmp_net_exit(struct net_namespace *net);
// Start-up: the per-namespace control sockets.
void icmp_setup(void);
}
