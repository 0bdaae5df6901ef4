// include/net/arp.h: IPv4 address resolution (net/ipv4/arp.cpp).
#pragma once
#include <orvane/types.h>

extern "C" {
struct skbuff;

// 0 when haddr was filled in; 1 when the packet was taken (queued while
// resolution runs, or freed).
int arp_find(unsigned char *haddr, struct skbuff *skb);
}
