// include/net/dst.h: destination entries (net/core/dst.cpp), the
// protocol-independent head of every cached routing decision: the device
// and neighbour a packet leaves through, its input and output functions and
// the route metrics. Protocols embed a dst at the start of their own route
// records and describe their family with a dst_methods table.
#pragma once
#include <orvane/types.h>
#include <orvane/atomic.h>
#include <orvane/rcupdate.h>
#include <orvane/abi/rtnetlink.h>

// dst flags.
#define DST_HOST 0x1
#define DST_NOXFRM 0x2
#define DST_NOPOLICY 0x4
#define DST_NOHASH 0x8

// obsolete: 0 live, 2 given up (waiting for its last reference); above 2
// the protocol's own.
#define DST_OBSOLETE_FREED 2

// Route metrics, numbered 1..RTAX_MAX on the wire (the routing netlink
// attributes); metrics[i - 1] holds metric i.

#define DST_GC_MIN 100
#define DST_GC_INC 500
#define DST_GC_MAX 120000

extern "C" {
struct net_device;
struct neighbour;
struct link_header_cache;
struct xfrm_state;
struct skbuff;
struct kmem_cache;
struct dst_methods;

struct dst {
	struct rcu_callback rcu;
	struct dst *child;
	struct net_device *dev;
	s16 error;
	s16 obsolete;
	int flags;
	unsigned long expires;
	u16 header_len;
	u16 trailer_len;
	u32 rate_tokens;
	unsigned long rate_last;
	struct dst *path;
	struct neighbour *neighbour;
	struct link_header_cache *hh;
	struct xfrm_state *xfrm;
	int (*input)(struct skbuff *skb);
	int (*output)(struct skbuff *skb);
	struct dst_methods *ops;
	u32 metrics[RTAX_MAX];
	u32 tclassid;
	long __pad_to_align_refcnt[1];
	atomic_t __refcnt;
	int __use;
	unsigned long lastuse;
	struct dst *next; // the protocol's hash chain, or the garbage list
};

struct dst_methods {
	u16 family;
	__be16 protocol;
	u32 gc_thresh;
	// Non-zero refuses the allocation that asked.
	int (*gc)(struct dst_methods *ops);
	struct dst *(*check)(struct dst *dst, u32 cookie);
	void (*destroy)(struct dst *dst);
	void (*ifdown)(struct dst *dst, struct net_device *dev, int how);
	struct dst *(*negative_advice)(struct dst *dst);
	void (*link_failure)(struct skbuff *skb);
	void (*update_pmtu)(struct dst *dst, u32 mtu);
	int (*local_out)(struct skbuff *skb);
	atomic_t entries;
	struct kmem_cache *kmem_cachep;
};

// A zeroed entry of the family (reference count 0), or null.
void *dst_alloc(struct dst_methods *ops);
// The owner gives the entry up; it is destroyed once unreferenced.
void __dst_free(struct dst *dst);
// Destroys entry: the child the caller must still free, or null.
struct dst *dst_destroy(struct dst *dst);
// Gives entry up: destroyed at once when nobody holds it, else by the
// collector once the last holder lets go; one given up already is left.
void dst_free(struct dst *dst);
// Frees the packet: the input and output of dead entries.
int dst_discard(struct skbuff *skb);
// A further reference to entry; entry is returned.
struct dst *dst_clone(struct dst *entry);
// Drops one reference; null is ignored.
void dst_release(struct dst *entry);
void dst_init(void);
}

static inline void dst_hold(struct dst *dst) { atomic_inc(&dst->__refcnt); }
static inline u32 dst_metric(const struct dst *dst, int metric) { return dst->metrics[metric - 1]; }
