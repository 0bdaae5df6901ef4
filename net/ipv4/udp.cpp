// net/ipv4/udp.cpp: the datagram transports' tables and packet paths, for
// UDP and UDP-Lite alike: local ports, the socket lookup, receive with
// the checksum and coverage rules, delivery to one or to every matching
// socket, per-socket queueing, ICMP errors and start-up sizing.
#include <orvane/errno.h>
#include <orvane/export.h>
#include <orvane/mm.h>
#include <orvane/net.h>
#include <orvane/netdevice.h>
#include <orvane/printk.h>
#include <orvane/random.h>
#include <orvane/rcupdate.h>
#include <orvane/skbuff.h>
#include <orvane/slab.h>
#include <orvane/spinlock.h>
#include <orvane/igmp.h>
#include <orvane/netfilter.h>
#include <orvane/abi/icmp.h>
#include <orvane/abi/in.h>
#include <asm/checksum.h>
#include <net/dualstack.h>
#include <net/icmp.h>
#include <net/inet_common.h>
#include <net/ip.h>
#include <net/net_namespace.h>
#include <net/protocol.h>
#include <net/route.h>
#include <net/sock.h>
#include <net/snmp.h>
#include <net/udp.h>
#include <net/xfrm.h>
#include "udp_impl.h"

// Binds datagram sockets to local ports in a table of locked hash slots and brings packets from
// the IP layer to them. udp_lib_get_port and udp_lib_unhash change a slot under its lock, while
// the unicast lookup walks it under RCU and rechecks what it found. An arriving packet has its
// length and checksum prepared in udp_lib_rcv, then goes to one socket or, for broadcast and
// multicast, to each match in the slot, in both cases through udp_queue_rcv. ICMP errors use the
// same lookup with the addresses swapped. udp_table_setup must run before udp_table is used, as it
// sets up the locks and chain ends.
struct udp_hash_table udp_table;
EXPORT_SYMBOL(udp_table);

// Limits in pages, zero until udp_table_setup fills them; udp_prot holds pointers to them, so
// later changes take effect without touching it.
int sysctl_udp_mem[3];
int sysctl_udp_rmem_min;
int sysctl_udp_wmem_min;
atomic_t udp_memory_allocated;
EXPORT_SYMBOL(sysctl_udp_rmem_min);
EXPORT_SYMBOL(sysctl_udp_wmem_min);
EXPORT_SYMBOL(udp_memory_allocated);

namespace {

// One bit per port of a slot: the ports of one slot differ in their
// upper nine bits only.
constexpr int PORTS_PER_SLOT = 65536 / UDP_HTABLE_SIZE;
// Port >> 7 numbers a port within its slot, 0 to 511; the assertion ties the shift to the table
// size, as a mismatch would make two ports share a bit.
constexpr int PORT_SLOT_SHIFT = 7;
static_assert(1 << PORT_SLOT_SHIFT == UDP_HTABLE_SIZE);

// Lives on the stack of udp_lib_get_port, one per slot tried. Port 46884 is bit 366, which is word
// 11, bit 14.
struct port_map {
	u32 bits[PORTS_PER_SLOT / 32];
	void set(unsigned int b) { bits[b / 32] |= 1u << (b % 32); }
	bool test(unsigned int b) const { return bits[b / 32] & (1u << (b % 32)); }
};

// The table comes from the socket's protocol record, so binding and unhashing serve any datagram
// protocol whose record points to its own table.
struct udp_hash_table *udp_table_of(const struct sock *sk)
{
	return (struct udp_hash_table *)sk->prot->h;
}

// There is no IPv6 socket here yet: an IPv4 datagram or port never
// concerns another family's socket.
bool udp_v6_only(const struct sock *sk) { return sk->family != PF_INET; }

bool udp_sk_hashed(const struct sock *sk) { return !hlist_nulls_unhashed(&sk->nulls_node); }

// Whether a socket of the other binding conflicts with sk for the port
// (any port of the slot when map is given).
bool udp_port_conflict(const struct sock *sk, const struct sock *sk2, struct net_namespace *net,
		       unsigned int num, bool any_port,
		       int (*saddr_comp)(const struct sock *sk1, const struct sock *sk2))
{
	// All conditions must hold for a conflict: both sockets allowing reuse, or being bound to two
	// different devices, is enough to share a port. An unbound socket overlaps every device.
	return net_eq(sock_net(sk2), net) && sk2 != sk && (any_port || sk2->hash == num) &&
	       (!sk2->reuse || !sk->reuse) &&
	       (!sk2->bound_dev_if || !sk->bound_dev_if || sk2->bound_dev_if == sk->bound_dev_if) &&
	       saddr_comp(sk, sk2);
}

// With the slot locked: whether num is taken, or (map given) the taken
// ports of the whole slot.
bool udp_lport_inuse(struct net_namespace *net, unsigned int num, struct udp_hash_slot *slot, port_map *map,
		     struct sock *sk, int (*saddr_comp)(const struct sock *sk1, const struct sock *sk2))
	REQUIRES(slot->lock)
{
	struct sock *sk2;
	struct hlist_nulls_node *node;
	hlist_nulls_for_each_entry(sk2, node, &slot->head, nulls_node) {
		if (!udp_port_conflict(sk, sk2, net, num, map != nullptr, saddr_comp))
			continue;
		if (!map)
			return true;
		// In map mode the walk never stops early: each conflicting socket marks its port, and the
		// return value carries no information.
		map->set(sk2->hash >> PORT_SLOT_SHIFT);
	}
	return false;
}

// How well sk fits the packet: -1 not at all, higher is more specific.
int udp_compute_score(struct sock *sk, struct net_namespace *net, __be32 saddr, unsigned short hnum,
		      __be16 sport, __be32 daddr, int dif)
{
	// The port is compared through sk->hash, which holds the full bound port, because one slot
	// mixes many ports.
	if (!net_eq(sock_net(sk), net) || sk->hash != hnum || udp_v6_only(sk))
		return -1;
	struct ipv4_sock *inet = inet_sk(sk);
	int score = sk->family == PF_INET ? 1 : 0;
	// An unset field matches anything and adds nothing; a set one must match and adds 2. A socket
	// bound to the port alone scores 1, one with a local address 3, and one with local address,
	// peer address, peer port and device 9.
	if (inet->rcv_saddr) {
		if (inet->rcv_saddr != daddr)
			return -1;
		score += 2;
	}
	if (inet->daddr) {
		if (inet->daddr != saddr)
			return -1;
		score += 2;
	}
	if (inet->dport) {
		if (inet->dport != sport)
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

void udp_debug_short(struct skbuff *skb, int proto, int ulen)
{
	// The warning switch is tested first, so disabled messages do not use up the shared rate
	// limit.
	if (!net_msg_warn || !net_ratelimit())
		return;
	const struct iphdr *iph = ip_hdr(skb);
	const struct udphdr *uh = udp_hdr(skb);
	printk("<7>UDP%s: short packet: From %pI4:%u %d/%d to %pI4:%u\n", proto == IPPROTO_UDPLITE ? "-Lite" : "",
	       &iph->saddr, be16_to_cpu(uh->source), ulen, (int)skb->len, &iph->daddr, be16_to_cpu(uh->dest));
}

void udp_debug_csum(struct skbuff *skb, int proto, int ulen)
{
	if (!net_msg_warn || !net_ratelimit())
		return;
	const struct iphdr *iph = ip_hdr(skb);
	const struct udphdr *uh = udp_hdr(skb);
	printk("<7>UDP%s: bad checksum. From %pI4:%u to %pI4:%u ulen %d\n", proto == IPPROTO_UDPLITE ? "-Lite" : "",
	       &iph->saddr, be16_to_cpu(uh->source), &iph->daddr, be16_to_cpu(uh->dest), ulen);
}

// UDP-Lite: the length field is the coverage. 0 fine, else a checksum error.
int udplite_checksum_init(struct skbuff *skb, const struct udphdr *uh)
{
	// Unlike plain UDP, where zero means that no checksum was sent, UDP-Lite requires one.
	if (uh->check == 0) {
		if (net_msg_warn && net_ratelimit())
			printk("<7>UDPLITE: zeroed checksum field\n");
		return 1;
	}
	int cscov = be16_to_cpu(uh->len);
	// For a packet of 100 bytes a length field of 0 or 100 means full coverage, 20 means the first
	// 20 bytes, and 5 is refused because the coverage must include the 8-byte header.
	if (cscov == 0 || cscov == (int)skb->len) {
		UDP_SKB_CB(skb)->cscov = (u16)skb->len;
		return 0;
	}
	if (cscov < (int)sizeof(struct udphdr) || cscov > (int)skb->len) {
		if (net_msg_warn && net_ratelimit())
			printk("<7>UDPLITE: bad csum coverage %d/%d\n", cscov, (int)skb->len);
		return 1;
	}
	UDP_SKB_CB(skb)->cscov = (u16)cscov;
	// udp_queue_rcv compares this coverage with the receiver's minimum only when the flag is set.
	UDP_SKB_CB(skb)->partial_cov = 1;
	// The device summed everything; only the covered part counts.
	if (skb->ip_summed == CHECKSUM_COMPLETE)
		skb->ip_summed = CHECKSUM_NONE;
	return 0;
}

// Sets up the deferred check; non-zero is a checksum error.
int udp4_csum_init(struct skbuff *skb, const struct udphdr *uh, int proto)
{
	const struct iphdr *iph = ip_hdr(skb);
	// Full coverage is the default and must be set before the UDP-Lite step, which may narrow it.
	UDP_SKB_CB(skb)->partial_cov = 0;
	UDP_SKB_CB(skb)->cscov = (u16)skb->len;
	if (proto == IPPROTO_UDPLITE && udplite_checksum_init(skb, uh))
		return 1;
	if (uh->check == 0) {
		skb->ip_summed = CHECKSUM_UNNECESSARY;
	} else if (skb->ip_summed == CHECKSUM_COMPLETE) {
		// A device sum that does not match is not an error yet: the packet keeps its status and is
		// summed again in software later.
		if (!csum_tcpudp_magic(iph->saddr, iph->daddr, skb->len, (u32)proto, skb->csum))
			skb->ip_summed = CHECKSUM_UNNECESSARY;
	}
	// Seeds the sum with the pseudo header, so the later check only has to add the packet's own
	// bytes. skb->len is the right length here, since udp_lib_rcv has already trimmed plain UDP to
	// its length field.
	if (!skb_csum_unnecessary(skb))
		skb->csum = inet_pseudo_sum(iph->saddr, iph->daddr, skb->len, (u8)proto, 0);
	return 0;
}

// Whether s takes a broadcast or multicast datagram for (loc, rmt).
bool udp_mcast_match(struct sock *s, struct net_namespace *net, unsigned short hnum, __be16 rmt_port,
		     __be32 loc_addr, __be32 rmt_addr, int dif)
{
	// Zero in a socket's peer address, peer port, local address or device matches anything. There
	// is no scoring here: each socket that passes gets the datagram.
	struct ipv4_sock *inet = inet_sk(s);
	if (!net_eq(sock_net(s), net) || s->hash != hnum || (inet->daddr && inet->daddr != rmt_addr) ||
	    (inet->dport && inet->dport != rmt_port) || (inet->rcv_saddr && inet->rcv_saddr != loc_addr) ||
	    udp_v6_only(s) || (s->bound_dev_if && s->bound_dev_if != dif))
		return false;
	// Source filters concern group traffic only.
	return !ipv4_is_multicast(loc_addr) || ip_mc_source_allowed(s, loc_addr, rmt_addr, dif);
}

// Every matching socket gets the datagram: the last the packet itself,
// the others clones.
int udp_v4_mcast_deliver(struct net_namespace *net, struct skbuff *skb, const struct udphdr *uh, __be32 saddr,
			 __be32 daddr, struct udp_hash_table *table)
{
	unsigned short hnum = be16_to_cpu(uh->dest);
	__be16 sport = uh->source;
	int dif = skb->dev->ifindex;
	struct udp_hash_slot *slot = &table->hash[udp_hashfn(net, hnum)];
	struct sock *prev = nullptr, *sk;
	struct hlist_nulls_node *node;

	// Held across the whole delivery, so matched sockets stay on the chain and need no reference
	// of their own.
	spin_lock(&slot->lock);
	hlist_nulls_for_each_entry(sk, node, &slot->head, nulls_node) {
		if (!udp_mcast_match(sk, net, hnum, sport, daddr, saddr, dif))
			continue;
		// Delivery trails the walk by one socket, so the last match can take the original and a
		// single receiver costs no clone. If cloning fails, only that socket misses the datagram.
		if (prev) {
			struct skbuff *copy = skb_clone(skb, GFP_ATOMIC);
			// A positive result leaves the packet with the caller. No further protocol handling is
			// tried for group traffic, so it is freed.
			if (copy && udp_queue_rcv(prev, copy) > 0)
				kfree_skb(copy);
		}
		prev = sk;
	}
	if (prev) {
		if (udp_queue_rcv(prev, skb) > 0)
			kfree_skb(skb);
	} else {
		(void)inet_dualstack_handler(IPPROTO_UDP, skb); // freed either way
		consume_skb(skb);
	}
	spin_unlock(&slot->lock);
	return 0;
}

// Whether a pending receive-buffer charge of skb leaves sk over its limit.
bool udp_rcvqueue_full(const struct sock *sk, const struct skbuff *skb)
{
	// Counts both queued and backlogged bytes. With a limit of 10000 and 9000 charged, a packet of
	// truesize 1000 still fits and one of 1001 does not.
	return (unsigned int)sk->backlog.len + (unsigned int)atomic_read(&sk->rmem_alloc) + skb->truesize >
	       (unsigned int)sk->rcvbuf;
}

} // namespace

extern "C" {

int udp_addr_compatible(const struct sock *sk1, const struct sock *sk2)
{
	if (udp_v6_only(sk2))
		return 0;
	// A wildcard address overlaps every other, so the result is 1 unless both sockets name
	// different addresses.
	__be32 a = inet_sk(sk1)->rcv_saddr, b = inet_sk(sk2)->rcv_saddr;
	return !a || !b || a == b;
}
EXPORT_SYMBOL(udp_addr_compatible);

int udp_lib_get_port(struct sock *sk, unsigned short snum,
		     int (*saddr_comp)(const struct sock *sk1, const struct sock *sk2))
{
	struct udp_hash_table *table = udp_table_of(sk);
	struct net_namespace *net = sock_net(sk);
	struct udp_hash_slot *slot;

	if (!snum) {
		int low, high;
		inet_get_local_port_range(net, &low, &high);
		unsigned int remaining = (unsigned int)(high - low + 1);
		u32 rand = random32();
		// Scales the random number to the range without a division: for 32768 to 60999 and a
		// random value of 0x80000000, first is 28232 / 2 + 32768 = 46884.
		unsigned short first = (unsigned short)((((u64)rand * remaining) >> 32) + (unsigned int)low);
		// An odd multiple of the table size: the candidates stay in the
		// slot of first and reach every port of it.
		unsigned short step = (unsigned short)((rand | 1) * UDP_HTABLE_SIZE);
		unsigned short last = (unsigned short)(first + UDP_HTABLE_SIZE);
		// Tries each slot once, beginning at a random one. The 16-bit wrap of first and last is
		// harmless, because the loop ends on equality.
		for (; first != last; first++) {
			port_map map = {};
			slot = &table->hash[udp_hashfn(net, first)];
			spin_lock_bh(&slot->lock);
			udp_lport_inuse(net, 0, slot, &map, sk, saddr_comp);
			snum = first;
			do {
				// The stride may lead outside the configured range, so each candidate is checked
				// against it as well as the map. The jump leaves with the slot still locked, which
				// keeps the port free until the socket is inserted.
				if (low <= snum && snum <= high && !map.test(snum >> PORT_SLOT_SHIFT))
					goto found;
				snum = (unsigned short)(snum + step);
			} while (snum != first);
			spin_unlock_bh(&slot->lock);
		}
		// Non-zero means failure and leaves the socket unchanged, here because no port in the
		// range was free.
		return 1;
	}
	slot = &table->hash[udp_hashfn(net, snum)];
	spin_lock_bh(&slot->lock);
	if (udp_lport_inuse(net, snum, slot, nullptr, sk, saddr_comp)) {
		spin_unlock_bh(&slot->lock);
		return 1;
	}
// Both paths arrive with the lock of snum's slot held. The port is stored before insertion, as
// lookups compare sk->hash as soon as the socket is on the chain.
found:
	inet_sk(sk)->num = snum;
	sk->hash = snum;
	if (!udp_sk_hashed(sk)) {
		// The table owns one reference, given back by udp_lib_unhash. An already hashed socket is
		// not added or counted twice.
		sock_hold(sk);
		hlist_nulls_add_head_rcu(&sk->nulls_node, &slot->head, (unsigned long)(slot - table->hash));
		sock_prot_inuse_add(net, sk->prot, 1);
	}
	spin_unlock_bh(&slot->lock);
	return 0;
}
EXPORT_SYMBOL(udp_lib_get_port);

void udp_lib_unhash(struct sock *sk)
{
	// A cheap test without the lock; it is repeated under the lock, since another caller may
	// unhash the socket in between.
	if (!udp_sk_hashed(sk))
		return;
	struct udp_hash_slot *slot = &udp_table_of(sk)->hash[udp_hashfn(sock_net(sk), sk->hash)];
	spin_lock_bh(&slot->lock);
	if (udp_sk_hashed(sk)) {
		hlist_nulls_del_init_rcu(&sk->nulls_node);
		// Only num is cleared. sk->hash keeps the port, from which this function and others derive
		// the slot.
		inet_sk(sk)->num = 0;
		sock_prot_inuse_add(sock_net(sk), sk->prot, -1);
		// Drops the table's reference without a test for zero, so the caller must hold one of its
		// own.
		__sock_put(sk);
	}
	spin_unlock_bh(&slot->lock);
}
EXPORT_SYMBOL(udp_lib_unhash);

struct sock *udp_v4_lookup_table(struct net_namespace *net, __be32 saddr, __be16 sport, __be32 daddr,
				 __be16 dport, int dif, struct udp_hash_table *table)
{
	unsigned short hnum = be16_to_cpu(dport);
	unsigned int hash = udp_hashfn(net, hnum);
	struct udp_hash_slot *slot = &table->hash[hash];
	struct sock *sk, *result;
	struct hlist_nulls_node *node;
	int badness;

	rcu_read_lock();
begin:
	result = nullptr;
	badness = -1;
	// Strictly greater, so among equal scores the first socket on the chain wins.
	hlist_nulls_for_each_entry_rcu(sk, node, &slot->head, nulls_node) {
		int score = udp_compute_score(sk, net, saddr, hnum, sport, daddr, dif);
		if (score > badness) {
			result = sk;
			badness = score;
		}
	}
	// A socket moved to another chain while we stood on it.
	if (!hlist_nulls_ended_in(node, hash))
		goto begin;
	if (result) {
		// The scan holds no reference, so the socket may be dying or rebound by now. A zero count
		// yields no result; once a reference is held, a lower score than before means that the
		// socket changed, and the search starts again.
		if (!atomic_inc_not_zero(&result->refcnt))
			result = nullptr;
		else if (udp_compute_score(result, net, saddr, hnum, sport, daddr, dif) < badness) {
			sock_put(result);
			goto begin;
		}
	}
	rcu_read_unlock();
	return result;
}
EXPORT_SYMBOL_GPL(udp_v4_lookup_table);

struct sock *udp4_lib_lookup(struct net_namespace *net, __be32 saddr, __be16 sport, __be32 daddr, __be16 dport,
			     int dif)
{
	return udp_v4_lookup_table(net, saddr, sport, daddr, dport, dif, &udp_table);
}
EXPORT_SYMBOL_GPL(udp4_lib_lookup);

// Consumes the packet either way: 0 when queued, -1 when freed. A full buffer counts as both a
// receive-buffer error and an input error, other refusals only as the latter.
int udp_queue_direct(struct sock *sk, struct skbuff *skb)
{
	int rc = sock_queue_rcv_skb(sk, skb);
	if (rc < 0) {
		bool lite = udp_is_lite(sk);
		if (rc == -ENOMEM) {
			UDP_INC_STATS_BH(sock_net(sk), UDP_MIB_RCVBUFERRORS, lite);
			atomic_inc(&sk->drops);
		}
		UDP_INC_STATS_BH(sock_net(sk), UDP_MIB_INERRORS, lite);
		kfree_skb(skb);
		return -1;
	}
	return 0;
}
EXPORT_SYMBOL(udp_queue_direct);

// Returns 0 when the packet was taken, -1 when it was dropped and freed, and a positive number
// when the encapsulation handler wants it processed as another protocol; only then does the caller
// still own it.
int udp_queue_rcv(struct sock *sk, struct skbuff *skb)
{
	struct udp_sock_info *up = udp_info(sk);
	bool lite = udp_is_lite(sk);
	int rc;

	if (!xfrm4_policy_check(sk, XFRM_DIR_IN, skb))
		goto drop;
	// Releases the connection-tracking entry now, so a packet waiting in a queue does not pin it.
	if (skb->nfct) {
		nf_conntrack_put(skb->nfct);
		skb->nfct = nullptr;
	}

	if (up->encap_type) {
		// Read once, so the pointer tested is the one called even if it changes meanwhile.
		int (*encap_rcv)(struct sock *sk, struct skbuff *skb) = READ_ONCE(up->encap_rcv);
		if (skb->len > sizeof(struct udphdr) && encap_rcv) {
			int ret = encap_rcv(sk, skb);
			// A positive result means an ordinary datagram, which continues below. Zero means
			// consumed, and -50 becomes 50 here, then -50 again in udp_lib_rcv for the IP layer to
			// resubmit.
			if (ret <= 0) {
				UDP_INC_STATS_BH(sock_net(sk), UDP_MIB_INDATAGRAMS, lite);
				return -ret;
			}
		}
	}

	// A socket that set no minimum length accepts full coverage only. With a minimum of 20,
	// coverage 12 is dropped and 20 passes.
	if ((up->pcflag & UDPLITE_RECV_CC) && UDP_SKB_CB(skb)->partial_cov) {
		int cscov = UDP_SKB_CB(skb)->cscov;
		if (up->pcrlen == 0) {
			if (net_msg_warn && net_ratelimit())
				printk("<4>UDPLITE: partial coverage %d while full coverage %d requested\n", cscov,
				       (int)skb->len);
			goto drop;
		}
		if (cscov < up->pcrlen) {
			if (net_msg_warn && net_ratelimit())
				printk("<4>UDPLITE: coverage %d too small, need min %d\n", cscov, up->pcrlen);
			goto drop;
		}
	}

	// A filter must not judge unverified bytes, so its sockets pay for the checksum here; without
	// a filter the packet is queued with the check still pending.
	if (sk->filter && !skb_csum_unnecessary(skb) && udp_lib_checksum_complete(skb))
		goto drop;
	// Turns away floods before the socket lock is taken. The test is repeated before the backlog
	// is used, as other processors may have added packets since.
	if (udp_rcvqueue_full(sk, skb))
		goto drop;

	rc = 0;
	// While a process owns the socket its receive queue must not be touched, so the packet waits
	// on the backlog until the owner releases it.
	bh_lock_sock(sk);
	if (!sock_owned_by_user(sk)) {
		rc = udp_queue_direct(sk, skb);
	} else if (udp_rcvqueue_full(sk, skb)) {
		bh_unlock_sock(sk);
		goto drop;
	} else {
		sk_add_backlog(sk, skb);
	}
	bh_unlock_sock(sk);
	return rc;

drop:
	UDP_INC_STATS_BH(sock_net(sk), UDP_MIB_INERRORS, lite);
	kfree_skb(skb);
	return -1;
}
EXPORT_SYMBOL(udp_queue_rcv);

// Always disposes of the packet, except on a negative return, which asks the IP layer to resubmit
// it as protocol -ret. Drops therefore return 0, not an error code.
int udp_lib_rcv(struct skbuff *skb, struct udp_hash_table *table, int proto)
{
	struct ip_dst *rt = skb_ip_dst(skb);
	struct net_namespace *net = dev_net(skb->dev);
	struct udphdr *uh;
	unsigned short ulen;
	__be32 saddr, daddr;

	if (!pskb_may_pull(skb, sizeof(struct udphdr)))
		goto drop;
	uh = udp_hdr(skb);
	ulen = be16_to_cpu(uh->len);
	saddr = ip_hdr(skb)->saddr;
	daddr = ip_hdr(skb)->daddr;

	if (ulen > skb->len)
		goto short_packet;
	// UDP-Lite skips this because its length field is a coverage, not a size; trimming to it would
	// cut off uncovered data.
	if (proto == IPPROTO_UDP) {
		if (ulen < sizeof(struct udphdr))
			goto short_packet;
		if (ulen < skb->len) {
			// The device's sum covered the bytes that go.
			if (skb->ip_summed == CHECKSUM_COMPLETE)
				skb->ip_summed = CHECKSUM_NONE;
			if (pskb_trim(skb, ulen))
				goto short_packet;
		}
		// Trimming may reallocate the header area, so the pointer is fetched again.
		uh = udp_hdr(skb);
	}

	if (udp4_csum_init(skb, uh, proto))
		goto csum_error;

	if (rt->rt_flags & (RTCF_BROADCAST | RTCF_MULTICAST))
		return udp_v4_mcast_deliver(net, skb, uh, saddr, daddr, table);

	{
		// A socket an earlier stage chose comes with the packet's reference.
		struct sock *sk = skb->sk;
		if (sk) {
			// Takes over the packet's reference: without clearing the destructor, freeing or
			// queueing the packet would release it a second time. The sock_put below then serves
			// both this and the looked-up socket.
			skb->sk = nullptr;
			skb->destructor = nullptr;
		} else {
			sk = udp_v4_lookup_table(dev_net(rt->dst.dev), saddr, uh->source, daddr, uh->dest,
						 rt->rt_iif, table);
		}
		if (sk) {
			int ret = udp_queue_rcv(sk, skb);
			sock_put(sk);
			return ret > 0 ? -ret : 0;
		}
	}

	if (inet_dualstack_handler(IPPROTO_UDP, skb) == 0) {
		consume_skb(skb);
		return 0;
	}
	// No socket took the packet, so the policy check of udp_queue_rcv has not run and is made here
	// without one.
	if (!xfrm4_policy_check(nullptr, XFRM_DIR_IN, skb))
		goto drop;
	if (skb->nfct) {
		nf_conntrack_put(skb->nfct);
		skb->nfct = nullptr;
	}
	// Verified before answering: a damaged port number must not cause a port-unreachable reply or
	// count as a missing port.
	if (udp_lib_checksum_complete(skb))
		goto csum_error;
	UDP_INC_STATS_BH(net, UDP_MIB_NOPORTS, proto == IPPROTO_UDPLITE);
	icmp_send(skb, ICMP_DEST_UNREACH, ICMP_PORT_UNREACH, 0);
	kfree_skb(skb);
	return 0;

short_packet:
	udp_debug_short(skb, proto, ulen);
	goto drop;
csum_error:
	udp_debug_csum(skb, proto, ulen);
drop:
	UDP_INC_STATS_BH(net, UDP_MIB_INERRORS, proto == IPPROTO_UDPLITE);
	kfree_skb(skb);
	return 0;
}
EXPORT_SYMBOL(udp_lib_rcv);

void udp_lib_err(struct skbuff *skb, u32 info, struct udp_hash_table *table)
{
	struct net_namespace *net = dev_net(skb->dev);
	const struct iphdr *iph = (const struct iphdr *)skb->data;
	const struct udphdr *uh = (const struct udphdr *)(skb->data + (iph->ihl << 2));
	const struct icmphdr *icmph = (const struct icmphdr *)skb_transport_header(skb);
	int type = icmph->type, code = icmph->code;

	// The ICMP payload quotes a packet this host sent, so its destination is the peer and its
	// source the local end, the reverse of the receive path.
	struct sock *sk =
		udp_v4_lookup_table(net, iph->daddr, uh->dest, iph->saddr, uh->source, skb->dev->ifindex, table);
	if (!sk) {
		if (inet_dualstack_handler(DUALSTACK_PROTO_OTHER, skb))
			ICMP_INC_STATS_BH(net, ICMP_MIB_INERRORS);
		return;
	}

	struct ipv4_sock *inet = inet_sk(sk);
	int err;
	bool harderr = false;
	switch (type) {
	case ICMP_SOURCE_QUENCH:
		goto out;
	case ICMP_PARAMETERPROB:
		err = EPROTO;
		harderr = true;
		break;
	case ICMP_DEST_UNREACH:
		if (code == ICMP_FRAG_NEEDED) {
			// A socket that turned path-MTU discovery off is not told about fragmentation needs.
			if (inet->pmtudisc == IP_PMTUDISC_DONT)
				goto out;
			err = EMSGSIZE;
			harderr = true;
			break;
		}
		// Codes beyond the conversion table stay a soft host-unreachable error.
		err = EHOSTUNREACH;
		if (code <= NR_ICMP_UNREACH) {
			harderr = icmp_err_convert[code].fatal;
			err = icmp_err_convert[code].errno_value;
		}
		break;
	default:
		err = EHOSTUNREACH;
		break;
	}

	// Without recverr only fatal errors on a connected socket (TCP_ESTABLISHED, also used for
	// datagrams) are reported. With it, soft errors and unconnected sockets are reported too, and
	// details go to the error queue with the data after the quoted header.
	if (!inet->recverr) {
		if (!harderr || sk->state != TCP_ESTABLISHED)
			goto out;
	} else {
		ip_queue_icmp_error(sk, skb, err, uh->dest, info, (u8 *)(uh + 1));
	}
	sk->err = err;
	sk->error_report(sk);
out:
	sock_put(sk);
}
EXPORT_SYMBOL(udp_lib_err);

void udp_table_init(struct udp_hash_table *table)
{
	for (int i = 0; i < UDP_HTABLE_SIZE; i++) {
		// Each chain ends in its own slot number, which lets a lookup notice that it was carried
		// onto another chain.
		INIT_HLIST_NULLS_HEAD(&table->hash[i].head, (unsigned long)i);
		spin_lock_init(&table->hash[i].lock);
	}
}

void udp_table_setup(void)
{
	udp_table_init(&udp_table);
	u64 n = totalram_pages - totalhigh_pages;
	// Grows with the square of memory up to 65536 pages and linearly beyond. For 262144 pages it
	// is (256 * 1024) >> 1 = 131072, giving limits of 98304, 131072 and 196608.
	u64 limit = (((n < 65536 ? n : 65536) >> 8) * (n >> 8)) >> 1;
	if (limit < 128)
		limit = 128;
	// The cap keeps the doubled value below within an int.
	if (limit > 0x2aaaaaaa)
		limit = 0x2aaaaaaa;
	int l = (int)limit;
	sysctl_udp_mem[0] = l / 4 * 3;
	sysctl_udp_mem[1] = l;
	sysctl_udp_mem[2] = sysctl_udp_mem[0] * 2;
	sysctl_udp_rmem_min = SK_MEM_QUANTUM;
	sysctl_udp_wmem_min = SK_MEM_QUANTUM;
}

} // extern "C"

namespace {

int udp_rcv(struct skbuff *skb) { return udp_lib_rcv(skb, &udp_table, IPPROTO_UDP); }
void udp_err(struct skbuff *skb, u32 info) { udp_lib_err(skb, info, &udp_table); }

} // namespace

extern "C" {

// The no-policy flag leaves the IPsec check to this protocol, which is why udp_queue_rcv and
// udp_lib_rcv each call xfrm4_policy_check.
constinit const struct inet_protocol_entry udp_protocol = {
	.handler = udp_rcv,
	.err_handler = udp_err,
	.gso_send_check = udp4_ufo_send_check,
	.gso_segment = udp4_ufo_fragment,
	.gro_receive = nullptr,
	.gro_complete = nullptr,
	.flags = INET_PROTO_NOPOLICY | INET_PROTO_NETNS_OK,
};

// Built at compile time, so the record is complete before any code runs; only the limits it points
// to are filled at start-up.
constinit struct proto udp_prot = [] {
	struct proto p = udp_proto_record("UDP", &udp_table, nullptr);
	p.memory_allocated = &udp_memory_allocated;
	p.sysctl_mem = sysctl_udp_mem;
	p.sysctl_wmem = &sysctl_udp_wmem_min;
	p.sysctl_rmem = &sysctl_udp_rmem_min;
	return p;
}();
EXPORT_SYMBOL(udp_prot);

} // extern "C"
