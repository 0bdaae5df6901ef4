// include/net/neighbour.h: the neighbour layer's records (net/core/
// neighbour.cpp): resolved link-layer addresses per network-layer address,
// and the link headers cached for them.
#pragma once
#include <orvane/types.h>
#include <orvane/atomic.h>
#include <orvane/spinlock.h>
#include <orvane/timer.h>
#include <orvane/timekeeping.h>
#include <orvane/skbuff.h>
#include <orvane/netdevice.h>

// The cached header is kept so that it ends on this boundary.
#define HH_DATA_MOD 16
#define HH_DATA_OFF(len) (HH_DATA_MOD - (((len) - 1) & (HH_DATA_MOD - 1)) - 1)
#define HH_DATA_ALIGN(len) (((len) + (HH_DATA_MOD - 1)) & ~(HH_DATA_MOD - 1))

extern "C" {
struct neigh_table;
struct neigh_parms;
struct neigh_methods;

// A link-layer header shared by the routes to one neighbour.
struct link_header_cache {
	struct link_header_cache *hh_next;
	atomic_t hh_refcnt;
	__be16 hh_type;
	u16 hh_len;
	int (*hh_output)(struct skbuff *skb);
	seqlock_t hh_lock;
	unsigned long hh_data[HH_DATA_ALIGN(ETH_HLEN) / sizeof(long)]; // Ethernet is the only link here
};

struct neighbour {
	struct neighbour *next;
	struct neigh_table *tbl;
	struct neigh_parms *parms;
	struct net_device *dev;
	unsigned long used;
	unsigned long confirmed;
	unsigned long updated;
	u8 flags;
	u8 nud_state;
	u8 type;
	u8 dead;
	atomic_t probes;
	rwlock_t lock;
	unsigned char ha[MAX_ADDR_LEN];
	struct link_header_cache *hh;
	atomic_t refcnt;
	int (*output)(struct skbuff *skb);
	struct skbuff_head arp_queue;
	struct timer timer;
	const struct neigh_methods *ops;
	u8 primary_key[0];
};

// Called when the last reference goes.
void neigh_destroy(struct neighbour *neigh);
}

static inline void neigh_release(struct neighbour *neigh)
{
	if (atomic_dec_and_test(&neigh->refcnt))
		neigh_destroy(neigh);
}
