// include/net/inet_frag.h: what every reassembling protocol shares (the
// engine in net/ipv4/inet_fragment.cpp). One queue per datagram being
// reassembled, hashed into 64 buckets under a secret renewed by a timer;
// each namespace counts its fragment memory and keeps its queues on an LRU
// list so that the oldest go first when the memory runs high. The protocol
// supplies hashing, matching, construction and expiry, and reassembles.
#pragma once
#include <orvane/types.h>
#include <orvane/atomic.h>
#include <orvane/list.h>
#include <orvane/spinlock_types.h>
#include <orvane/timer.h>

#define INETFRAGS_HASHSZ 64
// A queue's flags bit: unlinked or finished. The other bits are the protocol's.
#define INET_FRAG_COMPLETE 4

extern "C" {
struct skbuff;

// One namespace's share of a protocol.
struct netns_frag_state {
	int nqueues;              // under the descriptor's lock
	atomic_t mem;             // bytes: queue records and the true sizes of fragments
	struct list_head lru_list; // oldest first
	int timeout;              // ticks
	int high_thresh;          // bytes: the protocol evicts above this
	int low_thresh;           // bytes: eviction stops at this
};

// The head of every protocol's queue record. References: one for the hash
// and LRU list, one for a pending expiry timer, one per caller that found it.
struct inet_frag_record {
	struct hlist_node list;         // the bucket
	struct netns_frag_state *net;
	struct list_head lru_list;
	spinlock_t lock;                // held by whoever changes the queue
	atomic_t refcnt;
	struct timer timer;             // expiry
	struct skbuff *fragments;       // linked through next
	u8 last_in;                     // INET_FRAG_COMPLETE and the protocol's bits
};

// One per reassembling protocol.
struct inet_frags {
	struct hlist_head hash[INETFRAGS_HASHSZ];
	rwlock_t lock; // the buckets, every namespace's LRU list and queue count
	u32 rnd;       // the hash secret
	int qsize;     // bytes of the protocol's record
	int secret_interval; // ticks
	struct timer secret_timer;
	unsigned int (*hashfn)(struct inet_frag_record *q); // bucket 0..63, with rnd
	void (*constructor)(struct inet_frag_record *q, void *arg);
	void (*destructor)(struct inet_frag_record *q); // may be null
	void (*skb_free)(struct skbuff *skb);           // may be null
	int (*match)(struct inet_frag_record *q, void *arg);
	void (*frag_expire)(unsigned long data); // data: the queue
};

// Boot-time set-up: buckets, lock, first secret, the secret timer.
void inet_frags_init(struct inet_frags *f);
// Stops the secret timer.
void inet_frags_fini(struct inet_frags *f);
void inet_frags_init_net(struct netns_frag_state *nf);
// Frees every queue of the namespace.
void inet_frags_exit_net(struct netns_frag_state *nf, struct inet_frags *f);
// The caller holds the descriptor's lock for reading and hashed the key with
// the current secret; the lock is released. The key's queue with a reference
// for the caller, made when missing; null when no memory is left.
struct inet_frag_record *inet_frag_find(struct netns_frag_state *nf, struct inet_frags *f, void *key,
					unsigned int hash) RELEASE_SHARED(f->lock);
// Unhashes the queue and stops its timer; the caller holds the queue's lock.
void inet_frag_kill(struct inet_frag_record *q, struct inet_frags *f) REQUIRES(q->lock);
// Frees a complete queue and its fragments at its last reference; the bytes
// freed are taken off *work when work is given.
void inet_frag_destroy(struct inet_frag_record *q, struct inet_frags *f, int *work);
// Frees the oldest queues until the memory is down to the low threshold;
// returns how many went.
int inet_frag_evictor(struct netns_frag_state *nf, struct inet_frags *f);
}

// Drops a caller's reference; the last one destroys the queue.
static inline void inet_frag_put(struct inet_frag_record *q, struct inet_frags *f)
{
	if (atomic_dec_and_test(&q->refcnt))
		inet_frag_destroy(q, f, nullptr);
}
