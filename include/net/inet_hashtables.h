// include/net/inet_hashtables.h: the lookup tables of connection sockets
// (net/ipv4/inet_hashtables.cpp): the established table, which also holds
// the TIME-WAIT records, the bind table of local ports in use and the
// listening table; their hashes, insertion and removal, the two lookups a
// received segment runs, and the choice of a local port at connect time.
// The stream transport makes the one instance and sizes it.
#pragma once
#include <orvane/types.h>
#include <orvane/list.h>
#include <orvane/list_nulls.h>
#include <orvane/atomic.h>
#include <orvane/bitops.h>
#include <orvane/jhash.h>
#include <orvane/spinlock_types.h>
#include <orvane/errno.h>
#include <orvane/spinlock.h>
#include <orvane/bug.h>
#include <orvane/byteorder.h>
#include <net/inet_sock.h>
#include <net/inet_connection_sock.h>
#include <net/inet_common.h>
#include <net/inet_timewait_sock.h>
#include <net/net_namespace.h>
#include <net/snmp.h>

extern "C" {
struct kmem_cache;
struct net_namespace;
struct tw_sock;
struct tw_death_row;

#define INET_LHTABLE_SIZE 32
// Listening bucket i ends in marker i + LISTENING_NULLS_BASE; established
// bucket i in marker i.
#define LISTENING_NULLS_BASE (1u << 29)

// Full sockets (connecting, established, closing), then TIME-WAIT records.
struct established_bucket {
	struct hlist_nulls_head chain;
	struct hlist_nulls_head twchain;
};

struct listen_bucket {
	spinlock_t lock;
	struct hlist_nulls_head head;
};

// Cleared and its lock set up at its first use (inet_bhash_bucket).
struct bind_hash_bucket {
	spinlock_t lock;
	struct hlist_head chain; // of bind_bucket
};

// One (namespace, local port) in use.
struct bind_bucket {
	struct net_namespace *net;
	u16 port;      // host order
	s16 fastreuse; // 1: reusers may join unchecked; 0: check; -1: made by connect
	int num_owners;
	struct hlist_node node; // in its bind_hash_bucket
	struct hlist_head owners; // sockets and TIME-WAIT records, by bind_node
};

struct inet_hashinfo {
	struct established_bucket *ehash; // ehash_mask + 1 buckets
	spinlock_t *ehash_locks;
	u32 ehash_mask;
	u32 ehash_locks_mask;
	struct bind_hash_bucket *bhash;
	u32 bhash_size; // a power of two
	// A bit a bucket, set while the bucket is still owed its clearing and
	// its lock's set-up: most of the table is never used.
	unsigned long *bhash_owed;
	struct kmem_cache *bind_bucket_cachep;
	struct listen_bucket listening_hash[INET_LHTABLE_SIZE];
	atomic_t bsockets; // sockets attached to a bind bucket
};

static inline u32 inet_net_mix(const struct net_namespace *net) { return (u32)((unsigned long)net >> 5); }

// lookup2's three-word hash of the local and remote addresses and the
// ports, keyed with the boot secret and the namespace.
static inline u32 inet_ehashfn(const struct net_namespace *net, __be32 laddr, u16 lport, __be32 faddr,
			       __be16 fport)
{
	return jhash_3words((u32)laddr, (u32)faddr, ((u32)lport << 16) | (u32)fport,
			    inet_ehash_secret + inet_net_mix(net));
}
static inline u32 inet_sk_ehashfn(const struct sock *sk)
{
	const struct ipv4_sock *inet = inet_sk(sk);
	return inet_ehashfn(sk->net, inet->rcv_saddr, inet->num, inet->daddr, inet->dport);
}
static inline u32 inet_bhashfn(const struct net_namespace *net, u16 lport, u32 bhash_size)
{
	return (lport + inet_net_mix(net)) & (bhash_size - 1);
}
// Clears bind bucket i, sets up its lock and marks it done.
void inet_bhash_bucket_setup(struct inet_hashinfo *h, u32 i);
// The bind table h->bhash of h->bhash_size buckets came uncleared: every
// bucket is owed its set-up. -ENOMEM without the record of what is owed;
// the caller kfrees h->bhash_owed with the table.
int inet_bhash_owe_setup(struct inet_hashinfo *h);

// The bind bucket of (net, lport), set up the first time. That is always a
// port search, with bottom halves off: on one processor nothing else runs
// between the test and the set-up. Buckets of bound sockets are set up
// already.
static inline struct bind_hash_bucket *inet_bhash_bucket(struct inet_hashinfo *h, const struct net_namespace *net,
							 u16 lport)
{
	u32 i = inet_bhashfn(net, lport, h->bhash_size);
	if (unlikely(test_bit(i, h->bhash_owed)))
		inet_bhash_bucket_setup(h, i);
	return &h->bhash[i];
}
static inline u32 inet_lhashfn(const struct net_namespace *net, u16 num)
{
	return (num + inet_net_mix(net)) & (INET_LHTABLE_SIZE - 1);
}

static inline struct established_bucket *inet_ehash_bucket(struct inet_hashinfo *h, u32 hash)
{
	return &h->ehash[hash & h->ehash_mask];
}
// The marker values of an established bucket's two chains and of a
// listening bucket's chain.
static inline u32 inet_ehash_nulls(const struct inet_hashinfo *h, u32 hash) { return hash & h->ehash_mask; }
static inline u32 inet_lhash_nulls(const struct inet_hashinfo *h, const struct listen_bucket *ilb)
{
	return (u32)(ilb - h->listening_hash) + LISTENING_NULLS_BASE;
}
static inline spinlock_t *inet_ehash_lockp(struct inet_hashinfo *h, u32 hash)
{
	return &h->ehash_locks[hash & h->ehash_locks_mask];
}

// The socket sits in no established or listening chain.
static inline bool sk_unhashed(const struct sock *sk) { return hlist_nulls_unhashed(&sk->nulls_node); }

void inet_hashinfo_init(struct inet_hashinfo *h);

// Bind buckets; the caller holds the bind-hash bucket's lock.
struct bind_bucket *inet_bind_bucket_create(struct kmem_cache *cachep, struct net_namespace *net,
					    struct bind_hash_bucket *head, u16 port);
// Frees tb only when no owner is left.
void inet_bind_bucket_destroy(struct kmem_cache *cachep, struct bind_bucket *tb);
void inet_bind_hash(struct sock *sk, struct bind_bucket *tb, u16 port);

// Insertion and removal (the protocol's hash and unhash operations).
void inet_hash(struct sock *sk);
// Into the established table, taking tw off its chain in the same locked
// section; bottom halves off. Returns the TIME-WAIT references to drop.
int __inet_hash_nolisten(struct sock *sk, struct tw_sock *tw);
void inet_unhash(struct sock *sk);

// A socket or a TIME-WAIT record (state TCP_TIME_WAIT) with a reference.
struct sock *__inet_lookup_established(struct net_namespace *net, struct inet_hashinfo *hashinfo, __be32 saddr,
				       __be16 sport, __be32 daddr, u16 hnum, int dif);
struct sock *__inet_lookup_listener(struct net_namespace *net, struct inet_hashinfo *hashinfo, __be32 daddr,
				    u16 hnum, int dif);

// Ports.
void inet_put_port(struct sock *sk);
void __inet_inherit_port(struct sock *sk, struct sock *child);

// For one candidate local port: whether the connection's identity is free
// in the established table (a TIME-WAIT record that allows it may be taken
// over); on success the socket has the port and is hashed. With twp the
// record taken over is handed back.
typedef int (*inet_check_established_fn)(struct tw_death_row *death_row, struct sock *sk, u16 lport,
					 struct tw_sock **twp);
typedef int (*inet_hash_fn)(struct sock *sk, struct tw_sock *tw);
// The ephemeral-port search every family's connect shares.
int inet_hash_connect_port(struct tw_death_row *death_row, struct sock *sk, u32 port_offset,
			   inet_check_established_fn check_established, inet_hash_fn hash);
int inet_hash_connect(struct tw_death_row *death_row, struct sock *sk);
}

// The walks both families run, with their own hash and identity tests
// (sk_match on a full socket, tw_match on a TIME-WAIT record).

// The established lookup: a socket or TIME-WAIT record of the bucket
// `slot` with a reference, or null. A full socket whose count is already
// zero is on its way out and gives way to the TIME-WAIT chain.
template <typename SkMatch, typename TwMatch>
static inline struct sock *inet_ehash_lookup(struct inet_hashinfo *h, u32 slot, SkMatch sk_match, TwMatch tw_match)
{
	struct established_bucket *head = &h->ehash[slot];
	struct hlist_nulls_node *pos;
	struct sock *sk;
	struct tw_sock *tw;

	rcu_read_lock();
begin:
	hlist_nulls_for_each_entry_rcu(sk, pos, &head->chain, nulls_node) {
		if (!sk_match(sk))
			continue;
		if (!atomic_inc_not_zero(&sk->refcnt))
			goto begin_tw;
		if (!sk_match(sk)) {
			sock_put(sk);
			goto begin;
		}
		goto out;
	}
	if (!hlist_nulls_ended_in(pos, slot))
		goto begin;
begin_tw:
	hlist_nulls_for_each_entry_rcu(tw, pos, &head->twchain, node) {
		if (!tw_match(tw))
			continue;
		if (!atomic_inc_not_zero(&tw->refcnt))
			goto out_none;
		if (!tw_match(tw)) {
			inet_twsk_put(tw);
			goto begin_tw;
		}
		sk = (struct sock *)tw;
		goto out;
	}
	if (!hlist_nulls_ended_in(pos, slot))
		goto begin_tw;
out_none:
	sk = nullptr;
out:
	rcu_read_unlock();
	return sk;
}

// The listener lookup over listening bucket `slot`: the best score(sk)
// (-1: no candidate), the first of equals, with a reference.
template <typename Score>
static inline struct sock *inet_listen_lookup(struct inet_hashinfo *h, u32 slot, Score score)
{
	struct listen_bucket *ilb = &h->listening_hash[slot];
	struct hlist_nulls_node *pos;
	struct sock *sk, *result;
	int hiscore;

	rcu_read_lock();
begin:
	result = nullptr;
	hiscore = -1;
	hlist_nulls_for_each_entry_rcu(sk, pos, &ilb->head, nulls_node) {
		int s = score(sk);
		if (s > hiscore) {
			result = sk;
			hiscore = s;
		}
	}
	if (!hlist_nulls_ended_in(pos, slot + LISTENING_NULLS_BASE))
		goto begin;
	if (result) {
		if (!atomic_inc_not_zero(&result->refcnt))
			result = nullptr;
		else if (score(result) < hiscore) {
			sock_put(result);
			goto begin;
		}
	}
	rcu_read_unlock();
	return result;
}

// The established-table check of a connect for local port lport, whose
// identity hashes to hash: a TIME-WAIT record of it may be taken over
// when the protocol agrees, a full socket of it means -EADDRNOTAVAIL.
// Otherwise the socket takes the port and goes at the head of the chain;
// a record taken over counts "TWRecycled" and leaves the chain, and is
// handed back through twp, or (without twp) leaves the death row and is
// dropped.
template <typename SkMatch, typename TwMatch>
static inline int inet_check_established_as(struct tw_death_row *death_row, struct sock *sk, u16 lport, u32 hash,
					    SkMatch sk_match, TwMatch tw_match, struct tw_sock **twp)
{
	struct inet_hashinfo *h = death_row->hashinfo;
	struct established_bucket *head = inet_ehash_bucket(h, hash);
	spinlock_t *lock = inet_ehash_lockp(h, hash);
	struct hlist_nulls_node *pos;
	struct tw_sock *tw = nullptr, *t;
	struct sock *sk2;
	int twrefcnt = 0;

	spin_lock(lock);
	hlist_nulls_for_each_entry(t, pos, &head->twchain, node) {
		if (tw_match(t)) {
			struct timewait_sock_ops *ops = sk->prot->twsk_prot;
			if (!ops || !ops->twsk_unique || !ops->twsk_unique(sk, t, twp != nullptr))
				goto not_unique;
			tw = t;
			goto unique;
		}
	}
	hlist_nulls_for_each_entry(sk2, pos, &head->chain, nulls_node) {
		if (sk_match(sk2))
			goto not_unique;
	}
unique:
	inet_sk(sk)->num = lport;
	inet_sk(sk)->sport = cpu_to_be16(lport);
	sk->hash = hash;
	WARN_ON(!sk_unhashed(sk));
	hlist_nulls_add_head_rcu(&sk->nulls_node, &head->chain, inet_ehash_nulls(h, hash));
	if (tw) {
		twrefcnt = inet_twsk_unhash(tw);
		NET_INC_STATS_BH(sk->net, NET_MIB_TWRECYCLED);
	}
	spin_unlock(lock);
	if (twrefcnt)
		inet_twsk_put(tw);
	sock_prot_inuse_add(sk->net, sk->prot, 1);
	if (twp) {
		*twp = tw;
	} else if (tw) {
		inet_twsk_deschedule(tw, death_row);
		inet_twsk_put(tw);
	}
	return 0;
not_unique:
	spin_unlock(lock);
	return -EADDRNOTAVAIL;
}
