// The lookup tables of connection sockets. Readers walk the chains without
// locks: sockets are freed only after readers are done with them, counts
// are raised only from non-zero and the match is checked again afterwards,
// and a chain's end marker tells a reader that was moved to another chain.
// Writers take the bucket's lock with bottom halves off, since received
// segments look sockets up from softirq context. Lock order: bind-hash
// bucket, then established.
#include <net/inet_hashtables.h>
#include <net/inet_timewait_sock.h>
#include <net/ipv6.h>
#include <net/ip.h>
#include <net/net_namespace.h>
#include <net/secure_seq.h>
#include <net/snmp.h>
#include <orvane/bug.h>
#include <orvane/byteorder.h>
#include <orvane/errno.h>
#include <orvane/export.h>
#include <orvane/hardirq.h>
#include <orvane/slab.h>
#include <orvane/spinlock.h>
#include <orvane/string.h>

namespace {

inline struct inet_hashinfo *sk_hashinfo(const struct sock *sk) { return (struct inet_hashinfo *)sk->prot->h; }

inline void sk_add_bind_node(struct sock *sk, struct hlist_head *owners) { hlist_add_head(&sk->bind_node, owners); }

// The identity of an entry of an established bucket against a packet's.
inline bool inet_match(const struct sock *sk, const struct net_namespace *net, u32 hash, __be32 saddr,
		       __be32 daddr, u32 ports, int dif)
{
	const struct ipv4_sock *inet = inet_sk(sk);
	return sk->hash == hash && sk->net == net && inet->daddr == saddr && inet->rcv_saddr == daddr &&
	       inet->portpair == ports && (!sk->bound_dev_if || sk->bound_dev_if == dif);
}
inline bool inet_tw_match(const struct tw_sock *tw, const struct net_namespace *net, u32 hash, __be32 saddr,
			  __be32 daddr, u32 ports, int dif)
{
	return tw->hash == hash && tw->net == net && tw->daddr == saddr && tw->rcv_saddr == daddr &&
	       tw->portpair == ports && (!tw->bound_dev_if || tw->bound_dev_if == dif);
}

// Where a socket of this port and namespace would hang.
inline struct listen_bucket *listening_bucket(struct inet_hashinfo *h, const struct sock *sk)
{
	return &h->listening_hash[inet_lhashfn(sk->net, inet_sk(sk)->num)];
}

void __inet_hash(struct sock *sk)
{
	if (sk->state != TCP_LISTEN) {
		(void)__inet_hash_nolisten(sk, nullptr);
		return;
	}
	struct listen_bucket *ilb = listening_bucket(sk_hashinfo(sk), sk);
	// Linking it twice would corrupt the chain.
	if (WARN_ON(!sk_unhashed(sk)))
		return;
	spin_lock(&ilb->lock);
	hlist_nulls_add_head_rcu(&sk->nulls_node, &ilb->head, inet_lhash_nulls(sk_hashinfo(sk), ilb));
	sock_prot_inuse_add(sk->net, sk->prot, 1);
	spin_unlock(&ilb->lock);
}

void __inet_put_port(struct sock *sk)
{
	struct inet_hashinfo *h = sk_hashinfo(sk);
	struct bind_hash_bucket *head = inet_bhash_bucket(h, sk->net, inet_sk(sk)->num);
	struct bind_bucket *tb = inet_csk(sk)->bind_hash;
	if (WARN_ON(!tb))
		return;
	atomic_dec(&h->bsockets);
	spin_guard g(&head->lock);
	hlist_del_init(&sk->bind_node);
	tb->num_owners--;
	inet_csk(sk)->bind_hash = nullptr;
	inet_sk(sk)->num = 0;
	inet_bind_bucket_destroy(h->bind_bucket_cachep, tb);
}

int listener_score(const struct sock *sk, const struct net_namespace *net, u16 hnum, __be32 daddr, int dif)
{
	const struct ipv4_sock *inet = inet_sk(sk);
	if (sk->net != net || inet->num != hnum || ipv6_only_sock(sk))
		return -1;
	int score = sk->family == AF_INET ? 1 : 0;
	if (inet->rcv_saddr) {
		if (inet->rcv_saddr != daddr)
			return -1;
		score += 2;
	}
	if (sk->bound_dev_if) {
		if (sk->bound_dev_if != dif)
			return -1;
		score += 2;
	}
	return score;
}

// One system-wide start for the next search, so that successive connects
// do not all begin at the same port.
u32 port_hint;

// The established-table check TCP's connect uses.
int __inet_check_established(struct tw_death_row *death_row, struct sock *sk, u16 lport, struct tw_sock **twp)
{
	const struct ipv4_sock *inet = inet_sk(sk);
	const struct net_namespace *net = sk->net;
	__be32 daddr = inet->rcv_saddr, saddr = inet->daddr;
	int dif = sk->bound_dev_if;
	u32 ports = inet_ports_word(inet->dport, lport);
	u32 hash = inet_ehashfn(net, daddr, lport, saddr, inet->dport);
	return inet_check_established_as(
		death_row, sk, lport, hash,
		[&](const struct sock *sk2) { return inet_match(sk2, net, hash, saddr, daddr, ports, dif); },
		[&](const struct tw_sock *tw) { return inet_tw_match(tw, net, hash, saddr, daddr, ports, dif); }, twp);
}

} // namespace

extern "C" {

void inet_hashinfo_init(struct inet_hashinfo *h)
{
	atomic_set(&h->bsockets, 0);
	for (unsigned int i = 0; i < INET_LHTABLE_SIZE; i++) {
		spin_lock_init(&h->listening_hash[i].lock);
		INIT_HLIST_NULLS_HEAD(&h->listening_hash[i].head, i + LISTENING_NULLS_BASE);
	}
}
EXPORT_SYMBOL_GPL(inet_hashinfo_init);

int inet_bhash_owe_setup(struct inet_hashinfo *h)
{
	u32 words = BITS_TO_LONGS(h->bhash_size);
	h->bhash_owed = (unsigned long *)kmalloc(words * sizeof(unsigned long), GFP_KERNEL);
	if (!h->bhash_owed)
		return -ENOMEM;
	memset(h->bhash_owed, 0xff, words * sizeof(unsigned long));
	return 0;
}

void inet_bhash_bucket_setup(struct inet_hashinfo *h, u32 i)
{
	INIT_HLIST_HEAD(&h->bhash[i].chain);
	spin_lock_init(&h->bhash[i].lock);
	__clear_bit(i, h->bhash_owed);
}

struct bind_bucket *inet_bind_bucket_create(struct kmem_cache *cachep, struct net_namespace *net,
					    struct bind_hash_bucket *head, u16 port)
{
	auto *tb = static_cast<struct bind_bucket *>(kmem_cache_alloc(cachep, GFP_ATOMIC));
	if (!tb)
		return nullptr;
	tb->net = net;
	tb->port = port;
	tb->fastreuse = 0;
	tb->num_owners = 0;
	INIT_HLIST_HEAD(&tb->owners);
	hlist_add_head(&tb->node, &head->chain);
	return tb;
}

void inet_bind_bucket_destroy(struct kmem_cache *cachep, struct bind_bucket *tb)
{
	if (hlist_empty(&tb->owners)) {
		__hlist_del(&tb->node);
		kmem_cache_free(cachep, tb);
	}
}

void inet_bind_hash(struct sock *sk, struct bind_bucket *tb, u16 port)
{
	atomic_inc(&sk_hashinfo(sk)->bsockets);
	inet_sk(sk)->num = port;
	sk_add_bind_node(sk, &tb->owners);
	tb->num_owners++;
	inet_csk(sk)->bind_hash = tb;
}

void inet_put_port(struct sock *sk)
{
	local_bh_disable();
	__inet_put_port(sk);
	local_bh_enable();
}
EXPORT_SYMBOL(inet_put_port);

void __inet_inherit_port(struct sock *sk, struct sock *child)
{
	struct inet_hashinfo *h = sk_hashinfo(sk);
	struct bind_hash_bucket *head = inet_bhash_bucket(h, child->net, inet_sk(child)->num);
	spin_guard g(&head->lock);
	struct bind_bucket *tb = inet_csk(sk)->bind_hash;
	sk_add_bind_node(child, &tb->owners);
	tb->num_owners++;
	atomic_inc(&h->bsockets);
	inet_csk(child)->bind_hash = tb;
}
EXPORT_SYMBOL_GPL(__inet_inherit_port);

int __inet_hash_nolisten(struct sock *sk, struct tw_sock *tw)
{
	struct inet_hashinfo *h = sk_hashinfo(sk);
	int twrefcnt = 0;
	// Linking it twice would corrupt the chain.
	if (WARN_ON(!sk_unhashed(sk)))
		return 0;
	sk->hash = inet_sk_ehashfn(sk);
	struct established_bucket *head = inet_ehash_bucket(h, sk->hash);
	spinlock_t *lock = inet_ehash_lockp(h, sk->hash);
	spin_lock(lock);
	hlist_nulls_add_head_rcu(&sk->nulls_node, &head->chain, inet_ehash_nulls(h, sk->hash));
	if (tw) {
		WARN_ON(sk->hash != tw->hash);
		twrefcnt = inet_twsk_unhash(tw);
	}
	spin_unlock(lock);
	sock_prot_inuse_add(sk->net, sk->prot, 1);
	return twrefcnt;
}
EXPORT_SYMBOL_GPL(__inet_hash_nolisten);

void inet_hash(struct sock *sk)
{
	if (sk->state == TCP_CLOSE)
		return;
	local_bh_disable();
	__inet_hash(sk);
	local_bh_enable();
}
EXPORT_SYMBOL_GPL(inet_hash);

void inet_unhash(struct sock *sk)
{
	if (sk_unhashed(sk))
		return;
	struct inet_hashinfo *h = sk_hashinfo(sk);
	spinlock_t *lock = sk->state == TCP_LISTEN ? &listening_bucket(h, sk)->lock : inet_ehash_lockp(h, sk->hash);
	spin_lock_bh(lock);
	if (!sk_unhashed(sk)) {
		hlist_nulls_del_init_rcu(&sk->nulls_node);
		sock_prot_inuse_add(sk->net, sk->prot, -1);
	}
	spin_unlock_bh(lock);
}
EXPORT_SYMBOL_GPL(inet_unhash);

struct sock *__inet_lookup_established(struct net_namespace *net, struct inet_hashinfo *hashinfo, __be32 saddr,
				       __be16 sport, __be32 daddr, u16 hnum, int dif)
{
	u32 ports = inet_ports_word(sport, hnum);
	u32 hash = inet_ehashfn(net, daddr, hnum, saddr, sport);
	return inet_ehash_lookup(
		hashinfo, hash & hashinfo->ehash_mask,
		[&](const struct sock *sk) { return inet_match(sk, net, hash, saddr, daddr, ports, dif); },
		[&](const struct tw_sock *tw) { return inet_tw_match(tw, net, hash, saddr, daddr, ports, dif); });
}
EXPORT_SYMBOL_GPL(__inet_lookup_established);

struct sock *__inet_lookup_listener(struct net_namespace *net, struct inet_hashinfo *hashinfo, __be32 daddr,
				    u16 hnum, int dif)
{
	return inet_listen_lookup(hashinfo, inet_lhashfn(net, hnum),
				  [&](const struct sock *sk) { return listener_score(sk, net, hnum, daddr, dif); });
}
EXPORT_SYMBOL_GPL(__inet_lookup_listener);

int inet_hash_connect_port(struct tw_death_row *death_row, struct sock *sk, u32 port_offset,
			   inet_check_established_fn check_established, inet_hash_fn hash)
{
	struct inet_hashinfo *h = death_row->hashinfo;
	struct net_namespace *net = sk->net;
	const u16 snum = inet_sk(sk)->num;
	struct bind_hash_bucket *head;
	struct bind_bucket *tb;
	struct tw_sock *tw = nullptr;
	int twrefcnt = 1; // the reference the check handed over with tw
	u16 port = 0;

	if (snum) {
		head = inet_bhash_bucket(h, net, snum);
		tb = inet_csk(sk)->bind_hash;
		spin_lock_bh(&head->lock);
		if (tb && tb->owners.first == &sk->bind_node && !sk->bind_node.next) {
			(void)hash(sk, nullptr);
			spin_unlock_bh(&head->lock);
			return 0;
		}
		WARN_ON(!tb);
		spin_unlock(&head->lock);
		int ret = check_established(death_row, sk, snum, nullptr);
		local_bh_enable();
		return ret;
	}

	int low, high;
	inet_get_local_port_range(net, &low, &high);
	int remaining = high - low + 1;
	u32 offset = port_hint + port_offset;
	int i;
	local_bh_disable();
	for (i = 1; i <= remaining; i++) {
		port = (u16)(low + (i + offset) % (u32)remaining);
		head = inet_bhash_bucket(h, net, port);
		spin_lock(&head->lock);
		// Ports of explicit binds are never taken; those of earlier
		// connects are, when this identity is free on them.
		hlist_for_each_entry(tb, &head->chain, node) {
			if (tb->net == net && tb->port == port) {
				WARN_ON(hlist_empty(&tb->owners));
				if (tb->fastreuse >= 0)
					goto next_port;
				if (!check_established(death_row, sk, port, &tw))
					goto ok;
				goto next_port;
			}
		}
		tb = inet_bind_bucket_create(h->bind_bucket_cachep, net, head, port);
		if (!tb) {
			spin_unlock(&head->lock);
			break;
		}
		tb->fastreuse = -1;
		goto ok;
	next_port:
		spin_unlock(&head->lock);
	}
	local_bh_enable();
	return -EADDRNOTAVAIL;

ok:
	port_hint += i;
	inet_bind_hash(sk, tb, port);
	if (sk_unhashed(sk)) {
		inet_sk(sk)->sport = cpu_to_be16(port);
		twrefcnt += hash(sk, tw);
	}
	if (tw)
		twrefcnt += inet_twsk_bind_unhash(tw, h);
	spin_unlock(&head->lock);
	if (tw) {
		inet_twsk_deschedule(tw, death_row);
		while (twrefcnt--)
			inet_twsk_put(tw);
	}
	local_bh_enable();
	return 0;
}
EXPORT_SYMBOL_GPL(inet_hash_connect_port);

int inet_hash_connect(struct tw_death_row *death_row, struct sock *sk)
{
	const struct ipv4_sock *inet = inet_sk(sk);
	return inet_hash_connect_port(death_row, sk, secure_ipv4_port_ephemeral(inet->rcv_saddr, inet->daddr, inet->dport),
				      __inet_check_established, __inet_hash_nolisten);
}
EXPORT_SYMBOL_GPL(inet_hash_connect);

} // extern "C"
