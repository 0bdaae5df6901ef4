// include/net/inet_timewait_sock.h: the TIME-WAIT record that keeps a closed
// connection's identity in the established table, and the death row that
// frees it when its time is up. The lookup tables
// (net/ipv4/inet_hashtables.cpp) walk these records beside full sockets.
#pragma once
#include <orvane/types.h>
#include <orvane/list.h>
#include <orvane/list_nulls.h>
#include <orvane/atomic.h>
#include <orvane/spinlock_types.h>
#include <orvane/timer.h>
#include <orvane/workqueue.h>
#include <orvane/kernel.h>
#include <net/sock.h>

extern "C" {
struct inet_hashinfo;
struct bind_bucket;

#define TW_CALENDAR_ROWS 32
#define TW_SLOW_SLOTS 8

struct tw_sock {
	// The same order and meaning as the head of `sock`, so that a walker of
	// a chain reads both alike.
	struct hlist_nulls_node node; // in an established bucket's TIME-WAIT chain
	atomic_t refcnt;
	u32 hash;
	u16 family;
	volatile u8 state; // TCP_TIME_WAIT
	u8 reuse;
	int bound_dev_if;
	struct hlist_node bind_node; // among its bind bucket's owners
	struct proto *prot;
	struct net_namespace *net; // not counted: the namespace purges its records first
	// The identity as the replaced socket had it.
	u8 substate;
	__be16 sport;
	__be32 daddr;
	__be32 rcv_saddr;
	union {
		struct {
			__be16 dport;
			u16 num; // local port, host order
		};
		u32 portpair; // see inet_ports_word
	};
	u8 ipv6only : 1, transparent : 1;
	// Where a family-10 record keeps its two IPv6 addresses, counted from
	// the record's start (0 for IPv4).
	u16 ipv6_offset;
	u32 ttd; // jiffies when the death row kills it
	struct bind_bucket *tb; // null once detached
	struct hlist_node death_node; // pprev null: not scheduled
};

static_assert(offsetof(struct tw_sock, node) == offsetof(struct sock, nulls_node));
static_assert(offsetof(struct tw_sock, refcnt) == offsetof(struct sock, refcnt));
static_assert(offsetof(struct tw_sock, hash) == offsetof(struct sock, hash));
static_assert(offsetof(struct tw_sock, family) == offsetof(struct sock, family));
static_assert(offsetof(struct tw_sock, state) == offsetof(struct sock, state));
static_assert(offsetof(struct tw_sock, reuse) == offsetof(struct sock, reuse));
static_assert(offsetof(struct tw_sock, bound_dev_if) == offsetof(struct sock, bound_dev_if));
static_assert(offsetof(struct tw_sock, bind_node) == offsetof(struct sock, bind_node));
static_assert(offsetof(struct tw_sock, prot) == offsetof(struct sock, prot));
static_assert(offsetof(struct tw_sock, net) == offsetof(struct sock, net));

// A chain entry whose state is TCP_TIME_WAIT is a TIME-WAIT record.
static inline struct tw_sock *inet_twsk(const struct sock *sk) { return (struct tw_sock *)sk; }

// TIME-WAIT records of one protocol waiting for their end.
struct tw_death_row {
	int twcal_hand; // row under the hand; -1: the calendar is idle
	u32 twcal_jiffie;
	struct timer twcal_timer;
	struct hlist_head twcal_row[TW_CALENDAR_ROWS];
	spinlock_t death_lock; // everything in this record
	int tw_count; // records on the calendar or in the slots
	u32 period;   // one slow slot, in jiffies
	u32 thread_slots; // slow slots left for the worker, bit i = slot i
	struct work twkill_work;
	struct timer tw_timer;
	int slot;
	struct hlist_head cells[TW_SLOW_SLOTS];
	struct inet_hashinfo *hashinfo;
	int sysctl_tw_recycle;
	int sysctl_max_tw_buckets;
};

// Drops a reference; the last frees the record through its protocol's
// TIME-WAIT cache.
void inet_twsk_put(struct tw_sock *tw);
// Takes tw off the death row (dropping the row's reference) and out of the
// tables.
void inet_twsk_deschedule(struct tw_sock *tw, struct tw_death_row *death_row);
// Off its TIME-WAIT chain (established lock held): 1 when it was linked.
int inet_twsk_unhash(struct tw_sock *tw);
// Off its bind bucket (bind-hash bucket lock held), destroying the bucket
// when no owner is left: 1 when it had one.
int inet_twsk_bind_unhash(struct tw_sock *tw, struct inet_hashinfo *hashinfo);
}
