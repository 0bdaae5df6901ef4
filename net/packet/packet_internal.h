// net/packet/packet_internal.h: the packet socket's own records, shared
// with its tests.
#pragma once
#include <net/sock.h>
#include <orvane/netdevice.h>
#include <orvane/mutex.h>
#include <orvane/abi/if_packet.h>

extern "C" {

// A link-layer membership of a socket on one device.
struct packet_membership {
	struct packet_membership *next;
	int ifindex;
	int count; // times it was added
	u16 type;  // PACKET_MR_*
	u16 alen;
	unsigned char addr[MAX_ADDR_LEN];
};

// The packet specialisation of the protocol socket.
struct packet_endpoint {
	struct sock sk;
	struct tpacket_stats stats; // since the last PACKET_STATISTICS read
	struct packet_handler prot_hook;
	spinlock_t bind_lock; // handler registration against device events
	struct mutex pg_vec_lock;
	unsigned int running : 1, // prot_hook is registered
		auxdata : 1, origdev : 1;
	int ifindex; // bound device; 0 any, -1 the device went away
	__be16 num;  // protocol; 0 receives nothing
	struct packet_membership *mclist;
};

static inline struct packet_endpoint *pkt_sk(struct sock *sk) { return (struct packet_endpoint *)sk; }

// What a received frame carries in its control block: its full length and
// the sender's address, with room for the longest device address.
struct packet_skb_cb {
	u32 origlen;
	union {
		struct sockaddr_pkt pkt;
		struct sockaddr_ll ll;
		u8 bytes[__builtin_offsetof(struct sockaddr_ll, sll_addr) + MAX_ADDR_LEN];
	} sa;
};

// Start-up: the protocol, the family, the per-namespace list and
// /proc/net/packet, the device notifier.
int packet_init(void);
}
