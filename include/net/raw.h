// include/net/raw.h: raw IPv4 sockets (net/ipv4/raw.cpp) as the receive
// path sees them.
#pragma once
#include <orvane/types.h>

extern "C" {
struct skbuff;
struct sock;

// Offers a copy of skb to every raw socket of protocol; 1 when one took it.
int raw_local_deliver(struct skbuff *skb, int protocol);
// Tells the raw sockets of protocol about an ICMP error quoting their packet.
void raw_icmp_error(struct skbuff *skb, int protocol, u32 info);
// Hands skb to one raw socket (the router-alert chain); the socket owns it.
int raw_rcv(struct sock *sk, struct skbuff *skb);
}
