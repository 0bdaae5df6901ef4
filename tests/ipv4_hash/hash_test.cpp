// The IPv4 connection lookup tables: listener scoring, namespaces, the
// established lookup with its TIME-WAIT chain, connect-time port choice
// and TIME-WAIT recycling, and the bind-bucket counts.
#include <cstdlib>
#include <cstring>
#include "fixture.h"
#include <orvane/errno.h>
#include <orvane/slab.h>

extern "C" int fake_slab_fail_after;
extern "C" unsigned host_warn_count;

namespace hasht {
namespace {

using IPv4Tables = Tables;

struct sock *listener_for(struct inet_hashinfo *h, struct net_namespace *net, const char *daddr, u16 port,
			  int dif)
{
	return __inet_lookup_listener(net, h, ip(daddr), port, dif);
}

TEST_F(IPv4Tables, ListenerScoring)
{
	struct sock *loop = listener4(&init_net, "127.0.0.1", 80);
	struct sock *any1 = listener4(&init_net, "0.0.0.0", 80);
	struct sock *any2 = listener4(&init_net, "0.0.0.0", 80);
	struct sock *dev5 = listener4(&init_net, "0.0.0.0", 80, 5);
	struct sock *other = listener4(&init_net, "0.0.0.0", 81);
	EXPECT_EQ(inuse(&init_net), 5);

	struct {
		const char *daddr;
		int dif;
		struct sock *want;
	} cases[] = {
		{"127.0.0.1", 1, loop},   // a bound address beats the wildcard
		{"10.0.0.1", 1, any2},    // equal wildcards: the first on the chain (the newest)
		{"10.0.0.1", 5, dev5},    // the device binding scores
		{"127.0.0.1", 5, dev5},   // equal scores: dev5 is ahead of loop on the chain
	};
	for (const auto &c : cases) {
		struct sock *sk = listener_for(&hinfo, &init_net, c.daddr, 80, c.dif);
		EXPECT_EQ(sk, c.want) << c.daddr << " dev " << c.dif;
		if (sk) {
			EXPECT_EQ(atomic_read(&sk->refcnt), 2) << "a reference for the caller";
			drop(sk);
		}
	}

	// A device-bound listener is never chosen for another device.
	inet_unhash(loop);
	inet_unhash(any1);
	inet_unhash(any2);
	EXPECT_EQ(listener_for(&hinfo, &init_net, "10.0.0.1", 80, 6), nullptr);
	EXPECT_EQ(listener_for(&hinfo, &init_net, "10.0.0.1", 81, 6), other);
	drop(other);
	// Being freed: no reference can be had.
	atomic_set(&dev5->refcnt, 0);
	EXPECT_EQ(listener_for(&hinfo, &init_net, "10.0.0.1", 80, 5), nullptr);
	atomic_set(&dev5->refcnt, 1);
	EXPECT_EQ(inuse(&init_net), 2);
}

TEST_F(IPv4Tables, ListenerFamilies)
{
	// A dual-stack IPv6 listener serves IPv4 unless an IPv4 one is there;
	// an IPv6-only one never does.
	struct sock *v6only = sock6(&init_net, "::", 8080);
	inet6_sk(v6only)->ipv6only = 1;
	v6only->state = TCP_LISTEN;
	inet_hash(v6only);
	EXPECT_EQ(listener_for(&hinfo, &init_net, "10.0.0.1", 8080, 1), nullptr);

	struct sock *dual = sock6(&init_net, "::", 8080);
	dual->state = TCP_LISTEN;
	inet_hash(dual);
	struct sock *sk = listener_for(&hinfo, &init_net, "10.0.0.1", 8080, 1);
	EXPECT_EQ(sk, dual);
	drop(sk);

	struct sock *v4 = listener4(&init_net, "0.0.0.0", 8080);
	unsigned warns = host_warn_count;
	inet_hash(v6only); // already in: a warning, and it is not linked twice
	EXPECT_EQ(host_warn_count, warns + 1);
	EXPECT_EQ(inuse(&init_net), 3);
	sk = listener_for(&hinfo, &init_net, "10.0.0.1", 8080, 1);
	EXPECT_EQ(sk, v4);
	drop(sk);
}

TEST_F(IPv4Tables, ClosedSocketIsNotHashed)
{
	struct sock *sk = sock4(&init_net, "10.0.0.1", 1000, "10.0.0.2", 2000);
	sk->state = TCP_CLOSE;
	inet_hash(sk);
	EXPECT_TRUE(sk_unhashed(sk));
	inet_unhash(sk); // in no table: nothing
	EXPECT_EQ(inuse(&init_net), 0);
}

TEST_F(IPv4Tables, NamespacesNeverMatch)
{
	struct sock *a = sock4(&init_net, "10.0.0.1", 1000, "10.0.0.2", 2000);
	struct sock *b = sock4(vrf, "10.0.0.1", 1000, "10.0.0.2", 2000);
	local_bh_disable();
	EXPECT_EQ(__inet_hash_nolisten(a, nullptr), 0);
	local_bh_enable();
	struct net_namespace *nets[] = {&init_net, vrf};
	EXPECT_EQ(__inet_lookup_established(vrf, &hinfo, ip("10.0.0.2"), cpu_to_be16(2000), ip("10.0.0.1"), 1000, 0),
		  nullptr);
	inet_hash(b);
	EXPECT_NE(a->hash, b->hash) << "the namespace keys the hash";
	struct sock *la = listener4(&init_net, "10.0.0.1", 1000);
	EXPECT_EQ(listener_for(&hinfo, vrf, "10.0.0.1", 1000, 0), nullptr);
	struct sock *lb = listener4(vrf, "10.0.0.1", 1000);
	struct sock *est[] = {a, b}, *lis[] = {la, lb};
	for (int i = 0; i < 2; i++) {
		struct sock *sk = __inet_lookup_established(nets[i], &hinfo, ip("10.0.0.2"), cpu_to_be16(2000),
							    ip("10.0.0.1"), 1000, 0);
		EXPECT_EQ(sk, est[i]) << "namespace " << i;
		if (sk)
			drop(sk);
		sk = listener_for(&hinfo, nets[i], "10.0.0.1", 1000, 0);
		EXPECT_EQ(sk, lis[i]) << "namespace " << i;
		if (sk)
			drop(sk);
	}
	EXPECT_EQ(inuse(&init_net), 2);
	EXPECT_EQ(inuse(vrf), 2);
}

TEST_F(IPv4Tables, EstablishedLookup)
{
	struct sock *sk = sock4(&init_net, "10.0.0.1", 1000, "10.0.0.2", 2000, 3);
	inet_hash(sk);
	EXPECT_EQ(inuse(&init_net), 1);
	auto look = [&](const char *raddr, u16 rport, const char *laddr, u16 lport, int dif) {
		return __inet_lookup_established(&init_net, &hinfo, ip(raddr), cpu_to_be16(rport), ip(laddr), lport,
						 dif);
	};
	struct sock *got = look("10.0.0.2", 2000, "10.0.0.1", 1000, 3);
	EXPECT_EQ(got, sk);
	EXPECT_EQ(atomic_read(&sk->refcnt), 2);
	drop(got);
	EXPECT_EQ(look("10.0.0.2", 2000, "10.0.0.1", 1000, 4), nullptr) << "bound to device 3";
	EXPECT_EQ(look("10.0.0.2", 2001, "10.0.0.1", 1000, 3), nullptr);
	EXPECT_EQ(look("10.0.0.3", 2000, "10.0.0.1", 1000, 3), nullptr);
	EXPECT_EQ(look("10.0.0.2", 2000, "10.0.0.9", 1000, 3), nullptr);
	EXPECT_EQ(look("10.0.0.2", 2000, "10.0.0.1", 1001, 3), nullptr);

	// The TIME-WAIT chain is searched after the full sockets; a socket
	// being freed gives way to a record of the same identity.
	struct sock *old = sock4(&init_net, "10.0.0.1", 1000, "10.0.0.2", 2001);
	struct tw_sock *tw = time_wait(old);
	got = look("10.0.0.2", 2001, "10.0.0.1", 1000, 7);
	EXPECT_EQ(got, (struct sock *)tw);
	ASSERT_NE(got, nullptr);
	EXPECT_EQ(got->state, TCP_TIME_WAIT);
	EXPECT_EQ(atomic_read(&tw->refcnt), 5);
	drop(got);
	inet_hash(old);
	atomic_set(&old->refcnt, 0);
	EXPECT_EQ(look("10.0.0.2", 2001, "10.0.0.1", 1000, 7), (struct sock *)tw);
	drop((struct sock *)tw);
	atomic_set(&old->refcnt, 1);
	got = look("10.0.0.2", 2001, "10.0.0.1", 1000, 7);
	EXPECT_EQ(got, old) << "full sockets first";
	drop(got);
	inet_unhash(old);
	// A record being freed is not handed out.
	atomic_set(&tw->refcnt, 0);
	EXPECT_EQ(look("10.0.0.2", 2001, "10.0.0.1", 1000, 7), nullptr);
	atomic_set(&tw->refcnt, 4);
}

TEST_F(IPv4Tables, ConnectReusesOnePortForDifferentPeers)
{
	set_range(&init_net, 40000, 40000);
	const char *peers[] = {"10.0.0.2", "10.0.0.3", "10.0.0.4"};
	for (const char *peer : peers) {
		struct sock *sk = sock4(&init_net, "10.0.0.1", 0, peer, 80);
		EXPECT_EQ(inet_hash_connect(&death_row, sk), 0) << peer;
		EXPECT_EQ(inet_sk(sk)->num, 40000) << peer;
		EXPECT_EQ(inet_sk(sk)->sport, cpu_to_be16(40000));
		EXPECT_FALSE(sk_unhashed(sk));
		struct sock *got = __inet_lookup_established(&init_net, &hinfo, ip(peer), cpu_to_be16(80),
							     ip("10.0.0.1"), 40000, 0);
		EXPECT_EQ(got, sk) << peer;
		if (got)
			drop(got);
	}
	struct bind_bucket *tb = bucket(&init_net, 40000);
	ASSERT_NE(tb, nullptr);
	EXPECT_EQ(tb->fastreuse, -1);
	EXPECT_EQ(tb->num_owners, 3);
	EXPECT_EQ(atomic_read(&hinfo.bsockets), 3);
	EXPECT_EQ(inuse(&init_net), 3);

	// The same peer again: the identity is taken, and the range has no
	// other port.
	struct sock *again = sock4(&init_net, "10.0.0.1", 0, "10.0.0.2", 80);
	EXPECT_EQ(inet_hash_connect(&death_row, again), -EADDRNOTAVAIL);
	EXPECT_TRUE(sk_unhashed(again));
	EXPECT_EQ(inet_sk(again)->num, 0);
	EXPECT_EQ(inet_csk(again)->bind_hash, nullptr);
	// Another range in another namespace is its own.
	set_range(vrf, 50000, 50000);
	struct sock *there = sock4(vrf, "10.0.0.1", 0, "10.0.0.2", 80);
	EXPECT_EQ(inet_hash_connect(&death_row, there), 0);
	EXPECT_EQ(inet_sk(there)->num, 50000);
}

TEST(IPv4BindTable, EveryBucketOwed)
{
	for (u32 size : {16u, 64u, 100u, 16384u, 65536u}) {
		struct inet_hashinfo h = {};
		h.bhash_size = size;
		ASSERT_EQ(inet_bhash_owe_setup(&h), 0);
		for (u32 i = 0; i < size; i++)
			ASSERT_TRUE(test_bit(i, h.bhash_owed)) << size << " " << i;
		kfree(h.bhash_owed);
	}
	struct inet_hashinfo h = {};
	h.bhash_size = 16;
	fake_slab_fail_after = 0;
	EXPECT_EQ(inet_bhash_owe_setup(&h), -ENOMEM);
	fake_slab_fail_after = -1;
	EXPECT_EQ(h.bhash_owed, nullptr);
}

// An uncleared table, as the boot's is: a bucket is cleared and its lock
// set up at its first use, binds and connects see empty chains there, and
// buckets nobody used keep their old bytes.
TEST_F(IPv4Tables, BindBucketsSetUpAtFirstUse)
{
	constexpr u32 size = 256;
	constexpr size_t bytes = size * sizeof(struct bind_hash_bucket);
	free(hinfo.bhash);
	kfree(hinfo.bhash_owed);
	hinfo.bhash = static_cast<struct bind_hash_bucket *>(malloc(bytes));
	memset(hinfo.bhash, 0xa5, bytes);
	hinfo.bhash_size = size;
	ASSERT_EQ(inet_bhash_owe_setup(&hinfo), 0);

	// The port of init_net whose bucket is index: ports in a row fill
	// buckets in a row from there.
	const u16 first = (u16)(40960 + ((0 - inet_net_mix(&init_net)) & (size - 1)));
	ASSERT_EQ(inet_bhashfn(&init_net, first, size), 0u);
	auto port_of = [first](u32 index) { return (u16)(first + index); };
	// The first and last buckets, neighbours, one in a word of its own.
	const u32 bound[] = {0, 31, 32, 255};
	for (u32 index : bound) {
		bind_port(sock4(&init_net, "0.0.0.0", 0), port_of(index));
		struct bind_bucket *tb = bucket(&init_net, port_of(index));
		ASSERT_NE(tb, nullptr) << index;
		EXPECT_EQ(tb->num_owners, 1) << index;
	}
	// A connect's port search over 100, taken by a bind, and 101, which
	// nobody used yet.
	bind_port(sock4(&init_net, "0.0.0.0", 0), port_of(100));
	set_range(&init_net, port_of(100), port_of(101));
	struct sock *sk = sock4(&init_net, "10.0.0.1", 0, "10.0.0.2", 80);
	ASSERT_EQ(inet_hash_connect(&death_row, sk), 0);
	EXPECT_EQ(inet_sk(sk)->num, port_of(101));

	const u32 used[] = {0, 31, 32, 100, 101, 255};
	for (u32 i = 0; i < size; i++) {
		bool in_use = false;
		for (u32 index : used)
			in_use |= index == i;
		const struct bind_hash_bucket *b = &hinfo.bhash[i];
		EXPECT_EQ(test_bit(i, hinfo.bhash_owed), !in_use) << i;
		if (in_use) {
			EXPECT_EQ(b->lock.rlock.magic, SPINLOCK_MAGIC) << "bucket " << i;
			EXPECT_FALSE(hlist_empty(&b->chain)) << "bucket " << i;
			continue;
		}
		const unsigned char *p = reinterpret_cast<const unsigned char *>(b);
		bool old = true;
		for (size_t k = 0; k < sizeof(*b); k++)
			old &= p[k] == 0xa5;
		EXPECT_TRUE(old) << "bucket " << i << " set up unasked";
	}
	// The fixture's end checks every chain.
	for (u32 i = 0; i < size; i++)
		if (test_bit(i, hinfo.bhash_owed))
			inet_bhash_bucket_setup(&hinfo, i);
}

TEST_F(IPv4Tables, ConnectFailsWhenBindsHoldTheRange)
{
	set_range(&init_net, 40000, 40003);
	for (u16 port = 40000; port <= 40003; port++)
		bind_port(sock4(&init_net, "0.0.0.0", 0), port);
	struct sock *sk = sock4(&init_net, "10.0.0.1", 0, "10.0.0.2", 80);
	EXPECT_EQ(inet_hash_connect(&death_row, sk), -EADDRNOTAVAIL);
	EXPECT_TRUE(sk_unhashed(sk));
	EXPECT_EQ(atomic_read(&hinfo.bsockets), 4);
	// One port freed is the one taken.
	inet_put_port(socks[2]);
	EXPECT_EQ(bucket(&init_net, 40002), nullptr) << "its last owner gone";
	EXPECT_EQ(inet_hash_connect(&death_row, sk), 0);
	EXPECT_EQ(inet_sk(sk)->num, 40002);
}

TEST_F(IPv4Tables, ConnectWithBoundPort)
{
	// The only owner of its port: hashed at once.
	struct sock *sk = sock4(&init_net, "10.0.0.1", 0, "10.0.0.2", 80);
	bind_port(sk, 5000);
	EXPECT_EQ(inet_hash_connect(&death_row, sk), 0);
	EXPECT_FALSE(sk_unhashed(sk));
	EXPECT_EQ(inuse(&init_net), 1);
	// Sharing it: only when the identity is free.
	struct sock *same = sock4(&init_net, "10.0.0.1", 0, "10.0.0.2", 80);
	bind_port(same, 5000);
	EXPECT_EQ(inet_hash_connect(&death_row, same), -EADDRNOTAVAIL);
	EXPECT_TRUE(sk_unhashed(same));
	struct sock *other = sock4(&init_net, "10.0.0.1", 0, "10.0.0.3", 80);
	bind_port(other, 5000);
	EXPECT_EQ(inet_hash_connect(&death_row, other), 0);
	EXPECT_FALSE(sk_unhashed(other));
	EXPECT_EQ(inuse(&init_net), 2);
}

TEST_F(IPv4Tables, ConnectRecyclesTimeWait)
{
	set_range(&init_net, 40000, 40000);
	struct sock *gone = sock4(&init_net, "10.0.0.1", 40000, "10.0.0.2", 80);
	struct tw_sock *tw = time_wait(gone);
	struct bind_bucket *tb = tw->tb;
	unsigned long recycled = tw_recycled(&init_net);

	// Refused: the identity stays the record's.
	tw_unique_answer = 0;
	struct sock *sk = sock4(&init_net, "10.0.0.1", 0, "10.0.0.2", 80);
	EXPECT_EQ(inet_hash_connect(&death_row, sk), -EADDRNOTAVAIL);
	EXPECT_EQ(tw_unique_calls, 1);
	EXPECT_EQ(atomic_read(&tw->refcnt), 4);
	EXPECT_EQ(tw_recycled(&init_net), recycled);

	tw_unique_answer = 1;
	EXPECT_EQ(inet_hash_connect(&death_row, sk), 0);
	EXPECT_EQ(inet_sk(sk)->num, 40000);
	EXPECT_EQ(tw_recycled(&init_net), recycled + 1);
	// Gone from the chain, the bind bucket and the death row; only the
	// test's reference is left.
	EXPECT_TRUE(hlist_nulls_unhashed(&tw->node));
	EXPECT_TRUE(hlist_nulls_empty(&inet_ehash_bucket(&hinfo, tw->hash)->twchain));
	EXPECT_EQ(tw->tb, nullptr);
	EXPECT_TRUE(hlist_unhashed(&tw->death_node));
	EXPECT_EQ(death_row.tw_count, 0);
	EXPECT_EQ(atomic_read(&tw->refcnt), 1);
	EXPECT_EQ(bucket(&init_net, 40000), tb);
	EXPECT_EQ(tb->owners.first, &sk->bind_node);
	EXPECT_EQ(sk->bind_node.next, nullptr);
	struct sock *got = __inet_lookup_established(&init_net, &hinfo, ip("10.0.0.2"), cpu_to_be16(80),
						     ip("10.0.0.1"), 40000, 0);
	EXPECT_EQ(got, sk);
	if (got)
		drop(got);
}

TEST_F(IPv4Tables, BoundConnectRecyclesTimeWait)
{
	// A socket bound beside the record: the check itself takes the record
	// off the death row and drops it.
	struct sock *gone = sock4(&init_net, "10.0.0.1", 6000, "10.0.0.2", 80);
	struct tw_sock *tw = time_wait(gone);
	struct sock *sk = sock4(&init_net, "10.0.0.1", 0, "10.0.0.2", 80);
	bind_port(sk, 6000);
	unsigned long recycled = tw_recycled(&init_net);
	EXPECT_EQ(inet_hash_connect(&death_row, sk), 0);
	EXPECT_EQ(tw_recycled(&init_net), recycled + 1);
	EXPECT_EQ(atomic_read(&tw->refcnt), 1);
	EXPECT_EQ(tw->tb, nullptr);
	EXPECT_EQ(death_row.tw_count, 0);
	EXPECT_EQ(bucket(&init_net, 6000)->num_owners, 1);
}

TEST_F(IPv4Tables, PutAndInheritPort)
{
	struct sock *l = sock4(&init_net, "0.0.0.0", 0);
	bind_port(l, 80);
	l->state = TCP_LISTEN;
	inet_hash(l);
	struct sock *child = sock4(&init_net, "10.0.0.1", 80, "10.0.0.2", 3000);
	__inet_inherit_port(l, child);
	struct bind_bucket *tb = bucket(&init_net, 80);
	ASSERT_NE(tb, nullptr);
	EXPECT_EQ(inet_csk(child)->bind_hash, tb);
	EXPECT_EQ(tb->num_owners, 2);
	EXPECT_EQ(atomic_read(&hinfo.bsockets), 2);
	EXPECT_EQ(tb->owners.first, &child->bind_node);

	inet_put_port(l);
	EXPECT_EQ(inet_sk(l)->num, 0);
	EXPECT_EQ(inet_csk(l)->bind_hash, nullptr);
	EXPECT_EQ(tb->num_owners, 1);
	EXPECT_EQ(bucket(&init_net, 80), tb) << "the child still owns it";
	inet_put_port(child);
	EXPECT_EQ(bucket(&init_net, 80), nullptr);
	EXPECT_EQ(atomic_read(&hinfo.bsockets), 0);
}

TEST_F(IPv4Tables, BindBucketCreationFailureStopsTheSearch)
{
	set_range(&init_net, 40000, 40009);
	struct sock *sk = sock4(&init_net, "10.0.0.1", 0, "10.0.0.2", 80);
	fake_slab_fail_after = 0;
	int err = inet_hash_connect(&death_row, sk);
	fake_slab_fail_after = -1;
	EXPECT_EQ(err, -EADDRNOTAVAIL);
	EXPECT_TRUE(sk_unhashed(sk));
}

// A reader standing on a socket that moves to another chain ends on that
// chain's marker and walks its own bucket again, finding what it skipped.
TEST_F(IPv4Tables, MovedReaderStartsOver)
{
	struct sock *target = sock4(&init_net, "10.0.0.1", 1, "10.0.0.2", 2);
	struct sock *mover = sock4(&init_net, "10.0.0.1", 3, "10.0.0.2", 4);
	hlist_nulls_add_head_rcu(&target->nulls_node, &hinfo.ehash[3].chain, 3);
	hlist_nulls_add_head_rcu(&mover->nulls_node, &hinfo.ehash[3].chain, 3);
	int walks = 0;
	auto moving_match = [&](const struct sock *sk) {
		if (sk == mover && !walks++) {
			hlist_nulls_del_init_rcu(&mover->nulls_node);
			// Bucket 9 is still cleared: the mover takes its marker.
			hlist_nulls_add_head_rcu(&mover->nulls_node, &hinfo.ehash[9].chain, 9);
		}
		return sk == target;
	};
	auto no_tw = [](const struct tw_sock *) { return false; };
	struct sock *got = inet_ehash_lookup(&hinfo, 3, moving_match, no_tw);
	EXPECT_EQ(got, target);
	EXPECT_EQ(walks, 1);
	if (got)
		drop(got);
	hlist_nulls_del_init_rcu(&mover->nulls_node);
	hlist_nulls_del_init_rcu(&target->nulls_node);

	// The same on a listening chain, whose markers start at 1 << 29.
	struct sock *l1 = listener4(&init_net, "0.0.0.0", 7);
	struct sock *l2 = listener4(&init_net, "0.0.0.0", 7);
	u32 slot = inet_lhashfn(&init_net, 7);
	struct listen_bucket *other = &hinfo.listening_hash[(slot + 1) % INET_LHTABLE_SIZE];
	walks = 0;
	auto moving_score = [&](const struct sock *sk) {
		if (sk == l2 && !walks++) {
			spin_guard g(&hinfo.listening_hash[slot].lock);
			hlist_nulls_del_init_rcu(&l2->nulls_node);
			hlist_nulls_add_head_rcu(&l2->nulls_node, &other->head, inet_lhash_nulls(&hinfo, other));
		}
		return sk == l1 ? 1 : -1;
	};
	got = inet_listen_lookup(&hinfo, slot, moving_score);
	EXPECT_EQ(got, l1);
	EXPECT_EQ(walks, 1);
	if (got)
		drop(got);
	hlist_nulls_del_init_rcu(&l2->nulls_node);
	sock_prot_inuse_add(&init_net, &test_prot, -1);
}

} // namespace
} // namespace hasht
