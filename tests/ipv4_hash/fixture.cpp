/*
 * Builds the Tables fixture: a registered test protocol, two namespaces, and a fresh set of lookup
 * tables per test. SetUp runs the one-time boot before allocating tables, since the protocol and
 * both namespaces outlive a single test while hinfo does not. The socket and TIME-WAIT builders
 * record what they make in socks and tws, and TearDown walks those lists to unlink and release it.
 * It then checks that bind buckets and in-use counts are back to zero and restores the port
 * ranges, so nothing carries over into the next test.
 */
#include <cstdlib>
#include <cstring>
#include <sstream>
#include <string>
#include "fixture.h"
#include "tables.h"
#include "fake_crypto_deps.h"
#include "proc_read.h"
#include <orvane/abi/sched.h>
#include <orvane/err.h>
#include <orvane/inet.h>
#include <orvane/skbuff.h>
#include <orvane/slab.h>
#include <orvane/spinlock.h>
#include <orvane/timekeeping.h>
#include <net/ipv4_setup.h>

extern "C" void idr_cache_boot_init(void);

namespace hasht {

int tw_unique_answer = 1;
int tw_unique_calls = 0;

namespace {

// As the stream transport answers: yes hands the caller a reference.
int test_twsk_unique(struct sock *, struct tw_sock *tw, int)
{
	tw_unique_calls++;
	if (!tw_unique_answer)
		return 0;
	// The count is raised for the caller, which must drop it again; a refusal leaves the count
	// untouched.
	atomic_inc(&tw->refcnt);
	return 1;
}

// twsk_slab starts out null, yet time_wait() allocates from it, so proto_register() has to run
// before any record is made.
struct timewait_sock_ops test_tw_ops = {
	.twsk_slab = nullptr,
	.twsk_slab_name = nullptr,
	.twsk_obj_size = sizeof(test_tw),
	.twsk_unique = test_twsk_unique,
};

} // namespace

void boot_once()
{
	// The static initialiser runs the lambda on the first call and skips it on later ones, so the
	// protocol is not registered twice. Its name, size and TIME-WAIT operations are filled in
	// before proto_register() sees them.
	static bool done = [] {
		idr_cache_boot_init();
		net_ns_init();
		skb_init();
		EXPECT_EQ(net_sysctl_init(), 0);
		EXPECT_EQ(sock_core_init(), 0);
		EXPECT_EQ(ipv4_stats_setup(), 0);
		EXPECT_EQ(sysctl_ipv4_init(), 0);
		EXPECT_EQ(ipv4_misc_proc_setup(), 0);
		strcpy(test_prot.name, "HASHTEST");
		test_prot.obj_size = sizeof(test_sock);
		test_prot.twsk_prot = &test_tw_ops;
		EXPECT_EQ(proto_register(&test_prot, 1), 0);
		return true;
	}();
	(void)done;
}

namespace {

struct net_namespace *vrf_once()
{
	// A failed clone is kept as null and not retried, so SetUp's assertion then stops every test.
	static struct net_namespace *net = [] {
		struct net_namespace *n = net_ns_clone(CLONE_NEWNET, &init_net);
		return IS_ERR(n) ? nullptr : n;
	}();
	return net;
}

} // namespace

struct proto test_prot = {};

u32 ip(const char *text) { return in_aton(text); }

struct in6_addr ip6(const char *text)
{
	struct in6_addr a;
	EXPECT_EQ(in6_pton(text, -1, a.s6_addr, -1, nullptr), 1) << text;
	return a;
}

void Tables::SetUp()
{
	boot_once();
	vrf = vrf_once();
	ASSERT_NE(vrf, nullptr);
	tables_alloc(&hinfo, "test_bind_bucket");
	test_prot.h = &hinfo;

	death_row.twcal_hand = -1;
	spin_lock_init(&death_row.death_lock);
	init_timer(&death_row.tw_timer);
	init_timer(&death_row.twcal_timer);
	death_row.hashinfo = &hinfo;
	tw_unique_answer = 1;
	tw_unique_calls = 0;
}

void Tables::TearDown()
{
	// The records still in the tables go as the death row would kill them;
	// the test's own reference is the last.
	for (struct tw_sock *tw : tws) {
		// Also runs for records that a connect has already recycled; those arrive with a count of
		// 1 and must leave with it.
		inet_twsk_deschedule(tw, &death_row);
		EXPECT_EQ(atomic_read(&tw->refcnt), 1);
		inet_twsk_put(tw);
	}
	for (struct sock *sk : socks) {
		inet_unhash(sk);
		// A socket that was never bound, or whose port a test already put, has no bucket to leave.
		if (inet_csk(sk)->bind_hash)
			inet_put_port(sk);
		free(sk);
	}
	for (u32 i = 0; i < hinfo.bhash_size; i++)
		EXPECT_TRUE(hlist_empty(&hinfo.bhash[i].chain)) << "bind bucket left in chain " << i;
	EXPECT_EQ(atomic_read(&hinfo.bsockets), 0);
	EXPECT_EQ(inuse(&init_net), 0);
	EXPECT_EQ(inuse(vrf), 0);
	// Both namespaces persist between tests, so a range narrowed by one test would otherwise limit
	// the port search of the next.
	set_range(&init_net, 32768, 61000);
	set_range(vrf, 32768, 61000);
	tables_free(&hinfo);
}

struct sock *Tables::sock4(struct net_namespace *net, const char *laddr, u16 lport, const char *raddr, u16 rport,
			   int dev)
{
	auto *t = static_cast<test_sock *>(calloc(1, sizeof(test_sock)));
	// The embedded sock must stay at offset zero of test_sock: sock6() casts back from it and
	// TearDown passes it to free().
	struct sock *sk = &t->icsk.inet.sk;
	atomic_set(&sk->refcnt, 1);
	sk->family = AF_INET;
	// inet_hash() ignores a closed socket and treats TCP_LISTEN as a listener, so this state makes
	// it go into the established table. Nothing is hashed yet.
	sk->state = TCP_SYN_SENT;
	sk->net = net;
	sk->prot = &test_prot;
	sk->bound_dev_if = dev;
	struct ipv4_sock *inet = inet_sk(sk);
	inet->rcv_saddr = inet->saddr = ip(laddr);
	// The local port is kept twice, num in host order and sport in network order; port 80 is
	// stored in sport as the bytes 0x00 0x50.
	inet->num = lport;
	inet->sport = cpu_to_be16(lport);
	inet->daddr = ip(raddr);
	inet->dport = cpu_to_be16(rport);
	socks.push_back(sk);
	return sk;
}

struct sock *Tables::sock6(struct net_namespace *net, const char *laddr, u16 lport, const char *raddr, u16 rport,
			   int dev)
{
	struct sock *sk = sock4(net, "0.0.0.0", lport, "0.0.0.0", rport, dev);
	auto *t = reinterpret_cast<test_sock *>(sk);
	sk->family = AF_INET6;
	t->v6.rcv_saddr = ip6(laddr);
	t->v6.daddr = ip6(raddr);
	inet_sk(sk)->pinet6 = &t->v6;
	return sk;
}

struct sock *Tables::listener4(struct net_namespace *net, const char *laddr, u16 port, int dev)
{
	struct sock *sk = sock4(net, laddr, port, "0.0.0.0", 0, dev);
	// The state has to be set before inet_hash(), which picks the table by it.
	sk->state = TCP_LISTEN;
	inet_hash(sk);
	return sk;
}

struct bind_bucket *Tables::bucket(struct net_namespace *net, u16 port)
{
	// Indexes the chain directly and does no first-use setup, so a bucket that is still owed must
	// go through inet_bhash_bucket() first, as bind_port() and time_wait() do.
	struct bind_hash_bucket *head = &hinfo.bhash[inet_bhashfn(net, port, hinfo.bhash_size)];
	struct bind_bucket *tb;
	hlist_for_each_entry(tb, &head->chain, node) {
		if (tb->net == net && tb->port == port)
			return tb;
	}
	return nullptr;
}

void Tables::bind_port(struct sock *sk, u16 port)
{
	struct bind_hash_bucket *head = inet_bhash_bucket(&hinfo, sk->net, port);
	spin_guard g(&head->lock);
	struct bind_bucket *tb = bucket(sk->net, port);
	if (!tb)
		tb = inet_bind_bucket_create(hinfo.bind_bucket_cachep, sk->net, head, port);
	ASSERT_NE(tb, nullptr);
	inet_bind_hash(sk, tb, port);
	// Callers often build the socket with port 0, so the network-order copy is brought into line
	// with the port bound here.
	inet_sk(sk)->sport = cpu_to_be16(port);
}

struct tw_sock *Tables::time_wait(struct sock *sk)
{
	auto *t = static_cast<test_tw *>(kmem_cache_zalloc(test_tw_ops.twsk_slab, GFP_KERNEL));
	struct tw_sock *tw = &t->tw;
	const struct ipv4_sock *inet = inet_sk(sk);
	tw->family = sk->family;
	tw->state = TCP_TIME_WAIT;
	tw->substate = TCP_TIME_WAIT;
	tw->bound_dev_if = sk->bound_dev_if;
	tw->prot = sk->prot;
	tw->net = sk->net;
	tw->daddr = inet->daddr;
	tw->rcv_saddr = inet->rcv_saddr;
	tw->dport = inet->dport;
	tw->num = inet->num;
	tw->sport = inet->sport;
	if (sk->family == AF_INET6) {
		// The IPv6 addresses sit behind the record in test_tw, and this offset is how they are
		// found from the tw_sock.
		tw->ipv6_offset = offsetof(test_tw, v6);
		t->v6.daddr = inet6_sk(sk)->daddr;
		t->v6.rcv_saddr = inet6_sk(sk)->rcv_saddr;
		tw->hash = inet6_sk_ehashfn(sk);
	} else {
		// The record takes the hash of the socket it replaces, so a lookup of that identity
		// reaches the same bucket and finds it on twchain.
		tw->hash = inet_sk_ehashfn(sk);
	}
	// Bind link, chain link, the death row's and the test's own.
	atomic_set(&tw->refcnt, 4);
	struct bind_hash_bucket *bhead = inet_bhash_bucket(&hinfo, tw->net, tw->num);
	{
		spin_guard g(&bhead->lock);
		struct bind_bucket *tb = bucket(tw->net, tw->num);
		if (!tb) {
			tb = inet_bind_bucket_create(hinfo.bind_bucket_cachep, tw->net, bhead, tw->num);
			// The value a connect leaves on its buckets. It lets a later connect consider sharing
			// the port, whereas the port search passes over buckets made by bind_port(). An
			// existing bucket keeps its value.
			tb->fastreuse = -1;
		}
		hlist_add_head(&tw->bind_node, &tb->owners);
		tw->tb = tb;
	}
	hlist_nulls_add_head_rcu(&tw->node, &inet_ehash_bucket(&hinfo, tw->hash)->twchain, inet_ehash_nulls(&hinfo, tw->hash));
	hlist_add_head(&tw->death_node, &death_row.cells[0]);
	death_row.tw_count++;
	tws.push_back(tw);
	return tw;
}

void Tables::set_range(struct net_namespace *net, int low, int high)
{
	// Writing both ends under the seqlock keeps a reader from pairing an old low with a new high.
	// Both ends are inclusive: 40000, 40000 leaves one port.
	write_seqlock(&net->ipv4.sysctl_local_ports.lock);
	net->ipv4.sysctl_local_ports.range[0] = low;
	net->ipv4.sysctl_local_ports.range[1] = high;
	write_sequnlock(&net->ipv4.sysctl_local_ports.lock);
}

int Tables::inuse(struct net_namespace *net) { return sock_prot_inuse_get(net, &test_prot); }

// The "TWRecycled" column of /proc/net/netstat.
unsigned long Tables::tw_recycled(struct net_namespace *net)
{
	const struct file_operations *fops = nullptr;
	for (auto &e : fake_proc_entries)
		if (e.name == "netstat")
			fops = e.fops;
	EXPECT_NE(fops, nullptr);
	if (!fops)
		return ~0ul;
	std::istringstream text(proc_read_net(fops, net));
	std::string names, values, word;
	std::getline(text, names);
	std::getline(text, values);
	std::istringstream n(names), v(values);
	unsigned long value = ~0ul;
	// Names and values are paired by position: with "X TWRecycled" over "X 7" the second pair
	// yields 7. Just the matching value is converted, because a line may also hold words that are
	// not numbers.
	while (n >> word) {
		std::string val;
		v >> val;
		if (word == "TWRecycled")
			value = std::stoul(val);
	}
	EXPECT_NE(value, ~0ul) << names;
	return value;
}

void Tables::drop(struct sock *sk)
{
	// A lookup may return a TIME-WAIT record through a sock pointer, so the state decides which
	// kind of reference is put.
	if (sk->state == TCP_TIME_WAIT)
		inet_twsk_put(inet_twsk(sk));
	else
		__sock_put(sk);
}

} // namespace hasht
