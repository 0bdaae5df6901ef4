// include/net/protocol.h: the layer-4 protocols IPv4 delivers to
// (net/ipv4/protocol.cpp): one entry per protocol number.
#pragma once
#include <orvane/types.h>

extern "C" {
struct skbuff;

#define INET_PROTO_NOPOLICY 0x80000000 // no inbound IPsec policy check
#define INET_PROTO_NETNS_OK 0x40000000 // usable outside the initial namespace
#define MAX_INET_PROTOS 256

struct inet_protocol_entry {
	// A negative result -P resubmits the packet as protocol P.
	int (*handler)(struct skbuff *skb);
	void (*err_handler)(struct skbuff *skb, u32 info);
	int (*gso_send_check)(struct skbuff *skb);
	struct skbuff *(*gso_segment)(struct skbuff *skb, int features);
	struct skbuff **(*gro_receive)(struct skbuff **head, struct skbuff *skb);
	int (*gro_complete)(struct skbuff *skb);
	u32 flags;
};

// Read under rcu_read_lock on the receive path.
extern const struct inet_protocol_entry *inet_protocol_table[MAX_INET_PROTOS];
// 0, or -1 when the slot is taken.
int inet_add_protocol(const struct inet_protocol_entry *prot, unsigned char protocol);
// 0, or -1 when the slot holds another entry; returns after every receive
// path has left the entry.
int inet_del_protocol(const struct inet_protocol_entry *prot, unsigned char protocol);
}
