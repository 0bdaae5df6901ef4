// The IPv6 side of the connection lookup tables: family-10 sockets share
// the tables, locks and ephemeral-port search of net/ipv4/inet_hashtables.cpp,
// hashed and matched on their IPv6 identity.
#include <net/ipv6.h>
#include <net/inet_hashtables.h>
#include <net/inet_timewait_sock.h>
#include <net/net_namespace.h>
#include <net/secure_seq.h>
#include <net/snmp.h>
#include <orvane/bug.h>
#include <orvane/byteorder.h>
#include <orvane/errno.h>
#include <orvane/export.h>
#include <orvane/hardirq.h>
#include <orvane/spinlock.h>

namespace {

// Hashes, finds and port-checks IPv6 sockets by passing IPv6 match functions to the shared table
// code. Matching is written from the receiver's side: a packet's source is compared with the
// socket's peer address and its destination with the socket's own. The cheap hash, namespace and
// port tests come before the address compares. A lookup tries established and time-wait entries
// first and then listeners, while connecting runs the same matchers over candidate local ports
// before the socket is hashed. A socket bound to no device matches on any interface.
inline bool inet6_match(const struct sock *sk, const struct net_namespace *net, u32 hash,
			const struct in6_addr *saddr, const struct in6_addr *daddr, u32 ports, int dif)
{
	const struct ipv6_pinfo *np = inet6_sk(sk);
	return sk->hash == hash && sk->net == net && inet_sk(sk)->portpair == ports && sk->family == AF_INET6 &&
	       ipv6_addr_equal(&np->daddr, saddr) && ipv6_addr_equal(&np->rcv_saddr, daddr) &&
	       (!sk->bound_dev_if || sk->bound_dev_if == dif);
}
inline bool inet6_tw_match(const struct tw_sock *tw, const struct net_namespace *net, u32 hash,
			   const struct in6_addr *saddr, const struct in6_addr *daddr, u32 ports, int dif)
{
	// The family is tested before inet6_twsk is used, since the IPv6 addresses belong only to an
	// IPv6 record.
	if (tw->hash != hash || tw->net != net || tw->portpair != ports || tw->family != AF_INET6)
		return false;
	const struct tw_ipv6_addrs *a = inet6_twsk(tw);
	return ipv6_addr_equal(&a->daddr, saddr) && ipv6_addr_equal(&a->rcv_saddr, daddr) &&
	       (!tw->bound_dev_if || tw->bound_dev_if == dif);
}

// Gives -1 for no match, otherwise 1 plus one point each for a bound address and a bound device. A
// wildcard listener scores 1 and one bound to both scores 3, so the more specific listener ranks
// higher.
int listener_score(const struct sock *sk, const struct net_namespace *net, u16 hnum, const struct in6_addr *daddr,
		   int dif)
{
	if (sk->net != net || inet_sk(sk)->num != hnum || sk->family != AF_INET6)
		return -1;
	const struct ipv6_pinfo *np = inet6_sk(sk);
	int score = 1;
	if (!ipv6_addr_any(&np->rcv_saddr)) {
		if (!ipv6_addr_equal(&np->rcv_saddr, daddr))
			return -1;
		score++;
	}
	if (sk->bound_dev_if) {
		if (sk->bound_dev_if != dif)
			return -1;
		score++;
	}
	return score;
}

} // namespace

extern "C" {

// Links the socket into the listening or the established table, depending on its state. The return
// value is what inet_twsk_unhash reports for a replaced time-wait record, or 0 if there was none.
int __inet6_hash(struct sock *sk, struct tw_sock *tw)
{
	struct inet_hashinfo *h = (struct inet_hashinfo *)sk->prot->h;
	int twrefcnt = 0;
	// Linking it twice would corrupt the chain.
	if (WARN_ON(!sk_unhashed(sk)))
		return 0;
	if (sk->state == TCP_LISTEN) {
		struct listen_bucket *ilb = &h->listening_hash[inet_lhashfn(sk->net, inet_sk(sk)->num)];
		spin_guard g(&ilb->lock);
		hlist_nulls_add_head_rcu(&sk->nulls_node, &ilb->head, inet_lhash_nulls(h, ilb));
	} else {
		// The hash must be stored before linking, because lookups compare it and it also picks the
		// bucket and the lock.
		sk->hash = inet6_sk_ehashfn(sk);
		struct established_bucket *head = inet_ehash_bucket(h, sk->hash);
		spin_guard g(inet_ehash_lockp(h, sk->hash));
		hlist_nulls_add_head_rcu(&sk->nulls_node, &head->chain, inet_ehash_nulls(h, sk->hash));
		// Equal hashes mean one chain and one lock, so the socket takes the place of the time-wait
		// record in a single hold. Linking first leaves no moment when neither is on the chain.
		if (tw) {
			WARN_ON(sk->hash != tw->hash);
			twrefcnt = inet_twsk_unhash(tw);
		}
	}
	sock_prot_inuse_add(sk->net, sk->prot, 1);
	return twrefcnt;
}
EXPORT_SYMBOL(__inet6_hash);

struct sock *__inet6_lookup_established(struct net_namespace *net, struct inet_hashinfo *hashinfo,
					const struct in6_addr *saddr, __be16 sport, const struct in6_addr *daddr,
					u16 hnum, int dif)
{
	// The remote port is in network order and the local one in host order; both are packed into
	// one word so that a single compare covers them.
	u32 ports = inet_ports_word(sport, hnum);
	u32 hash = inet6_ehashfn(net, daddr, hnum, saddr, sport);
	return inet_ehash_lookup(
		hashinfo, hash & hashinfo->ehash_mask,
		[&](const struct sock *sk) { return inet6_match(sk, net, hash, saddr, daddr, ports, dif); },
		[&](const struct tw_sock *tw) { return inet6_tw_match(tw, net, hash, saddr, daddr, ports, dif); });
}
EXPORT_SYMBOL(__inet6_lookup_established);

struct sock *inet6_lookup_listener(struct net_namespace *net, struct inet_hashinfo *hashinfo,
				   const struct in6_addr *daddr, u16 hnum, int dif)
{
	return inet_listen_lookup(hashinfo, inet_lhashfn(net, hnum),
				  [&](const struct sock *sk) { return listener_score(sk, net, hnum, daddr, dif); });
}
EXPORT_SYMBOL_GPL(inet6_lookup_listener);

struct sock *inet6_lookup(struct net_namespace *net, struct inet_hashinfo *hashinfo,
			  const struct in6_addr *saddr, __be16 sport, const struct in6_addr *daddr, __be16 dport,
			  int dif)
{
	u16 hnum = be16_to_cpu(dport);
	// Bottom halves stay off across both searches. The listener is only a fallback, so a packet
	// for an existing connection does not reach the listening socket.
	local_bh_disable();
	struct sock *sk = __inet6_lookup_established(net, hashinfo, saddr, sport, daddr, hnum, dif);
	if (!sk)
		sk = inet6_lookup_listener(net, hashinfo, daddr, hnum, dif);
	local_bh_enable();
	return sk;
}
EXPORT_SYMBOL_GPL(inet6_lookup);

int inet6_check_established_unique(struct tw_death_row *death_row, struct sock *sk, u16 lport,
				   struct tw_sock **twp)
{
	const struct ipv4_sock *inet = inet_sk(sk);
	const struct ipv6_pinfo *np = inet6_sk(sk);
	// The names are swapped on purpose: our own address plays the destination and the peer the
	// source, as in a packet arriving from the peer. The matchers and the hash then work
	// unchanged.
	const struct in6_addr *daddr = &np->rcv_saddr, *saddr = &np->daddr;
	const struct net_namespace *net = sk->net;
	// With no bound device this is 0, so only sockets that are unbound too can conflict.
	int dif = sk->bound_dev_if;
	u32 ports = inet_ports_word(inet->dport, lport);
	u32 hash = inet6_ehashfn(net, daddr, lport, saddr, inet->dport);
	return inet_check_established_as(
		death_row, sk, lport, hash,
		[&](const struct sock *sk2) { return inet6_match(sk2, net, hash, saddr, daddr, ports, dif); },
		[&](const struct tw_sock *tw) { return inet6_tw_match(tw, net, hash, saddr, daddr, ports, dif); }, twp);
}
EXPORT_SYMBOL_GPL(inet6_check_established_unique);

int inet6_hash_connect(struct tw_death_row *death_row, struct sock *sk)
{
	const struct ipv6_pinfo *np = inet6_sk(sk);
	// The port search starts at an offset derived from both addresses and the destination port, so
	// different destinations start at different places.
	u32 offset = secure_ipv6_ephemeral_offset(np->rcv_saddr.s6_addr32, np->daddr.s6_addr32, inet_sk(sk)->dport);
	return inet_hash_connect_port(death_row, sk, offset, inet6_check_established_unique, __inet6_hash);
}
EXPORT_SYMBOL_GPL(inet6_hash_connect);

} // extern "C"
