// include/net/dualstack.h: the dual-stack diverter (net/core/dualstack.cpp):
// modules register a callback that is offered the packets the kernel does
// not want, tagged with their namespace's VRF id, until one takes them.
#pragma once
#include <orvane/types.h>

// The protocol number of offers that are not TCP, UDP or ICMP.
#define DUALSTACK_PROTO_OTHER 255

extern "C" {
struct skbuff;

struct dualstack_diverter {
	// 0 when it takes the packet; it takes its own reference to keep it.
	int (*divert)(u32 protocol, struct skbuff *skb);
	struct dualstack_diverter *next;
};

int register_dualstack_diverter(struct dualstack_diverter *d);
int deregister_dualstack_diverter(struct dualstack_diverter *d);
// 0 taken, 1 not taken; the caller keeps its reference either way.
int inet_dualstack_handler(u32 protocol, struct skbuff *skb);
}
