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

// Short waits go on a calendar of 32 rows 128 jiffies apart (4096 jiffies
// in all), long ones into 8 slow slots one period apart.
#define TW_CALENDAR_SHIFT 7
#define TW_CALENDAR_STEP (1 << TW_CALENDAR_SHIFT)
#define TW_CALENDAR_ROWS 32
#define TW_SLOW_SLOTS 8
// A slow tick kills this many records and one more, then leaves the rest
// of the slot to the worker.
#define TW_KILL_QUOTA 100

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

// TIME-WAIT records of one protocol waiting for their end. The protocol
// defines its one instance with these initial values: hand -1, calendar
// timer inet_twdr_twcal_tick and slow timer inet_twdr_hangman with the
// death row as data, worker inet_twdr_twkill_work, period 7500 (its
// TIME-WAIT length over the slow slots), recycle 0, at most 16384 records
// (set at boot to half its established buckets).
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
	int sysctl_tw_recycle;     // "tcp_tw_recycle", read by the protocol
	int sysctl_max_tw_buckets; // "tcp_max_tw_buckets", enforced by the protocol
};

// A record for sk, which is closing into substate, from its protocol's
// TIME-WAIT cache without sleeping; null when there is none. No reference
// yet and not scheduled; it holds one on the protocol's module.
struct tw_sock *inet_twsk_alloc(const struct sock *sk, int substate);
// Puts tw where sk is: among its bind bucket's owners and in the
// TIME-WAIT chain, sk out of the full-socket chain. Three references
// (bind link, chain link, the caller's).
void __inet_twsk_hashdance(struct tw_sock *tw, struct sock *sk, struct inet_hashinfo *hashinfo);
// (Re)schedules tw's death timeo jiffies from now; waits of 4096 jiffies
// and more go to the slow slots, timewait_len and more to the last one.
void inet_twsk_schedule(struct tw_sock *tw, struct tw_death_row *twdr, int timeo, int timewait_len);
// Takes the records of the family whose namespace is being dismantled off
// the death row and out of the tables.
void inet_twsk_purge(struct inet_hashinfo *hashinfo, struct tw_death_row *twdr, int family);
// The calendar timer, the slow timer (data: the death row) and the worker.
void inet_twdr_twcal_tick(unsigned long data);
void inet_twdr_hangman(unsigned long data);
void inet_twdr_twkill_work(struct work *work);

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
