// include/net/flow.h: the flow key every routing and policy decision is
// made on, and the flow cache (net/core/flow.cpp), which remembers per
// key, family and direction the object a slow resolver last answered (the
// IPsec policy of a flow). A global generation number makes every cached
// answer stale at once.
#pragma once
#include <orvane/types.h>
#include <orvane/atomic.h>

extern "C" {
struct net_namespace;

// Zeroed before it is filled: the cache compares and hashes all 15 words.
struct flow_key {
	s32 oif;  // output interface index; 0 for input routes
	s32 iif;  // input interface index; 0 for output routes
	u32 mark;
	union {
		struct {
			__be32 daddr;
			__be32 saddr;
			u8 tos;
			u8 scope;
		} ip4;
		struct {
			u8 daddr[16];
			u8 saddr[16];
			__be32 flowlabel;
		} ip6;
	} nl;
	u8 proto;
	u8 flags;
	union {
		struct {
			__be16 sport;
			__be16 dport;
		} ports;
		struct {
			u8 type;
			u8 code;
		} icmp;
		__be32 spi;
	} uli;
	u32 secid;
};
static_assert(sizeof(struct flow_key) == 60);
static_assert(__builtin_offsetof(struct flow_key, proto) == 48);
static_assert(__builtin_offsetof(struct flow_key, uli) == 52);

#define FLOW_KEY_WORDS (sizeof(struct flow_key) / sizeof(u32))

// Answers the object for a key (out object, may be NULL) and the counter
// that holds its references; 0 or a negative error.
typedef int (*flow_resolve_t)(struct net_namespace *net, const struct flow_key *key, u16 family, u8 dir,
			      void **objp, atomic_t **obj_refp);

// Bumped by whoever changes what resolvers answer: every cached answer is
// then stale.
extern atomic_t flow_cache_genid;

// The object (a reference taken on it), NULL, or the resolver's error as an
// error pointer. Process or softirq context.
void *flow_cache_lookup(struct net_namespace *net, const struct flow_key *key, u16 family, u8 dir,
			flow_resolve_t resolver);
// Drops the objects of all stale entries and waits until done; process
// context.
void flow_cache_flush_all(void);
// Start-up: the entry cache, the bucket page and the re-key timer.
int flow_cache_init(void);
}
