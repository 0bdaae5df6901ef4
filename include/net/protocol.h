// include/net/protocol.h: the layer-4 protocols IPv4 delivers to
// (net/ipv4/protocol.cpp): one entry per protocol number; and the protocol
// switch of the PF_INET family (net/ipv4/af_inet.cpp), which maps a socket
// type and protocol to a transport record and socket operations.
#pragma once
#include <orvane/types.h>
#include <orvane/list.h>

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

// Protocol-switch entry flags.
#define INET_PROTOSW_REUSE 0x01     // new sockets start with address reuse on
#define INET_PROTOSW_PERMANENT 0x02 // cannot be overridden or removed
#define INET_PROTOSW_ICSK 0x04      // a connection socket

#define SOCK_MAX_TYPE 11 // switch lists, one per socket type 0..10

struct proto;
struct socket_ops;

struct inet_switch_entry {
	struct list_head list;
	unsigned short type;
	unsigned short protocol; // 0: any
	struct proto *prot;
	const struct socket_ops *ops;
	int capability; // needed to create such a socket, -1 none
	char no_check;  // checksum mode given to new sockets
	unsigned char flags;
};

void inet_register_protosw(struct inet_switch_entry *p);
void inet_unregister_protosw(struct inet_switch_entry *p);
}
