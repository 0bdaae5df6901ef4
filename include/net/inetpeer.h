// include/net/inetpeer.h: one long-lived record per remote IPv4 address,
// for the state that outlives routes and sockets: the IP identification
// counter, the reassembly generation and the last TCP timestamp seen.
// Records sit in one AVL tree shared by all namespaces; unreferenced ones
// wait on the unused list until the garbage timer reclaims them by age.
#pragma once
#include <orvane/types.h>
#include <orvane/atomic.h>
#include <orvane/list.h>

// The descent keeps a stack of links; the tree never grows deeper.
#define PEER_MAXDEPTH 40

extern "C" {
struct iphdr;
struct dst;
struct ip_dst;

struct inet_peer {
	struct inet_peer *avl_left, *avl_right;
	__be32 daddr; // compared as an unsigned number
	u16 avl_height; // the empty sentinel 0, a leaf 1
	u16 ip_id_count;
	struct list_head unused; // points to itself while off the list
	u32 unused_since; // ticks: when the last reference went
	atomic_t refcnt;
	atomic_t frag_count; // reassembly's generation of this peer
	u32 tcp_ts;
	u32 tcp_ts_stamp; // seconds; 0 when none is stored
};

// Tunables (ticks at 1000 per second, except the threshold: records).
extern int inet_peer_threshold;
extern int inet_peer_minttl;
extern int inet_peer_maxttl;
extern int inet_peer_gc_mintime;
extern int inet_peer_gc_maxtime;

// The record of daddr with a reference; null when there is none and create
// is 0, or when no memory is left.
struct inet_peer *inet_peer_lookup(__be32 daddr, int create);
// Drops a reference; the last one puts the record on the unused list.
void inet_peer_release(struct inet_peer *p);
// Binds the peer of the route's destination to the route, once.
void rt_bind_peer(struct ip_dst *rt, int create);
// Writes iph->id: the next value of the route's peer, advanced by 1 + more,
// or a keyed fallback without route or peer. dst is the route's, or null.
void __ip_select_ident(struct iphdr *iph, struct dst *dst, int more);

// Start-up (from the IPv4 start-up's routing step): the record cache, the
// threshold scaled to memory, the timer.
void inet_peer_setup(void);
}
