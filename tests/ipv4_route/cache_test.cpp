// The cache itself: set-up sizes, input and output hits and misses by key,
// flushes and generation changes, the hooks, caching switched off after
// too many rebuilds, chain eviction, garbage collection and the tunables.
#include "route_fixture.h"
#include "fake_printk.h"
#include <orvane/sysctl.h>
#include <orvane/timer.h>
#include <asm/host-user.h>

namespace {

using RouteCache = route_test;

TEST_F(RouteCache, SetUpSizesTheTableFromTheBootOption)
{
	EXPECT_EQ(route_hash_mask + 1, 4096u);
	EXPECT_EQ(route_hash_log, 12u);
	EXPECT_EQ(ipv4_route_methods.gc_thresh, 4096u);
	EXPECT_EQ(ip_rt_max_size, 65536);
	EXPECT_EQ(init_net.ipv4.sysctl_rt_cache_rebuild_count, 4);
	EXPECT_TRUE(timer_pending(&init_net.ipv4.rt_secret_timer));
	EXPECT_NE(init_net.ipv4.route_hdr, nullptr);
	char empty[] = "";
	EXPECT_EQ(route_hash_entries_setup(empty), 0) << "an empty option is ignored";
}

TEST_F(RouteCache, InputHitsOnlyForTheSameKey)
{
	__be32 d = ip(10, 0, 0, 1), s = ip(10, 0, 0, 9);
	struct ip_dst *rt = lookup_in(eth0, d, s, 0x10);
	ASSERT_NE(rt, nullptr);
	EXPECT_EQ(resolved(), 1);
	EXPECT_EQ(rt->fl.iif, eth0->ifindex);
	ip_rt_put(rt);

	struct ip_dst *again = lookup_in(eth0, d, s, 0x10 | 0x02); // bits outside the route mask do not count
	EXPECT_EQ(again, rt);
	EXPECT_EQ(resolved(), 1);
	EXPECT_EQ(rt_cache_stat.in_hit, 1u);
	EXPECT_EQ(rt->dst.__use, 1);
	EXPECT_EQ(atomic_read(&rt->dst.__refcnt), 1);
	ip_rt_put(again);

	struct {
		struct net_device *dev;
		__be32 daddr, saddr;
		u8 tos;
		u32 mark;
	} misses[] = {
		{ eth1, d, s, 0x10, 0 },
		{ eth0, ip(10, 0, 0, 2), s, 0x10, 0 },
		{ eth0, d, ip(10, 0, 0, 8), 0x10, 0 },
		{ eth0, d, s, 0x04, 0 },
		{ eth0, d, s, 0x10, 7 },
	};
	int slow = resolved();
	for (auto &m : misses) {
		struct ip_dst *other = lookup_in(m.dev, m.daddr, m.saddr, m.tos, m.mark);
		ASSERT_NE(other, nullptr);
		EXPECT_NE(other, rt);
		EXPECT_EQ(resolved(), ++slow);
		ip_rt_put(other);
	}
}

TEST_F(RouteCache, OutputHitsByDestinationSourceInterfaceMarkAndTos)
{
	struct flow_key fl = {};
	fl.nl.ip4.daddr = ip(192, 168, 1, 7); // on eth1's link
	fl.nl.ip4.tos = 0x08;
	struct ip_dst *rt = nullptr;
	ASSERT_EQ(ip_route_output_key(&init_net, &rt, &fl), 0);
	EXPECT_EQ(rt_cache_stat.out_slow_tot, 1u);
	EXPECT_EQ(rt->dst.dev, eth1);
	struct ip_dst *hit = nullptr;
	fl.nl.ip4.tos = 0x08 | 0x02; // outside 0x1d
	ASSERT_EQ(__ip_route_output_key(&init_net, &hit, &fl), 0);
	EXPECT_EQ(hit, rt);
	EXPECT_EQ(rt_cache_stat.out_hit, 1u);
	ip_rt_put(hit);

	fl.nl.ip4.tos = 0x08 | RTO_ONLINK; // the link-local bit does count
	struct ip_dst *other = nullptr;
	ASSERT_EQ(__ip_route_output_key(&init_net, &other, &fl), 0);
	EXPECT_NE(other, rt);
	EXPECT_EQ(rt_cache_stat.out_slow_tot, 2u);
	ip_rt_put(other);
	ip_rt_put(rt);

	// No route leads beyond the two subnets.
	fl.nl.ip4.daddr = ip(198, 51, 100, 2);
	EXPECT_EQ(__ip_route_output_key(&init_net, &other, &fl), -ENETUNREACH);
}

TEST_F(RouteCache, FlushAndGenerationChangeMakeLookupsMiss)
{
	__be32 d = ip(10, 0, 0, 1), s = ip(10, 0, 0, 9);
	ip_rt_put(lookup_in(eth0, d, s));
	unsigned int old_hash = route_hash(d, s, eth0->ifindex, rt_genid(&init_net));
	int genid = rt_genid(&init_net);

	route_cache_flush(&init_net, -1); // invalidates without freeing
	EXPECT_NE(rt_genid(&init_net), genid);
	EXPECT_EQ(chain_length(old_hash), 1u);
	ip_rt_put(lookup_in(eth0, d, s));
	EXPECT_EQ(resolved(), 2);

	route_cache_flush(&init_net, 0);
	EXPECT_EQ(chain_length(old_hash), 0u) << "the expired entry went";
	ip_rt_put(lookup_in(eth0, d, s));
	EXPECT_EQ(resolved(), 3);
}

TEST_F(RouteCache, MulticastWithoutMembershipIsRefusedAndFlushAllEmptiesTheTable)
{
	// A group the device has not joined is refused before resolution.
	int err = 0;
	EXPECT_EQ(lookup_in(eth0, ip(224, 0, 0, 5), ip(10, 0, 0, 9), 0, 0, &err), nullptr);
	EXPECT_EQ(err, -EINVAL);
	EXPECT_EQ(rt_cache_stat.in_slow_mc + rt_cache_stat.in_slow_tot, 0u);

	__be32 d = ip(10, 11, 0, 1), s = ip(10, 11, 0, 2);
	ip_rt_put(lookup_in(eth0, d, s));
	unsigned int hash = route_hash(d, s, eth0->ifindex, rt_genid(&init_net));
	ASSERT_EQ(chain_length(hash), 1u);
	route_cache_flush_batch();
	EXPECT_EQ(chain_length(hash), 1u) << "a batch flush frees only expired entries";
	route_cache_flush_all();
	EXPECT_EQ(chain_length(hash), 0u);
}

TEST_F(RouteCache, FlushSysctlWritesTheDelay)
{
	__be32 d = ip(10, 0, 0, 1), s = ip(10, 0, 0, 9);
	struct ip_dst *rt = lookup_in(eth0, d, s);
	ip_rt_put(rt);
	unsigned int hash = route_hash(d, s, eth0->ifindex, rt_genid(&init_net));
	struct sysctl_table *flush = init_net.ipv4.route_hdr->caller_table;
	ASSERT_STREQ(flush->name, "flush");
	EXPECT_EQ(flush->mode, 0200u);

	int *val = (int *)host_user_map(8);
	*val = -1;
	EXPECT_EQ(flush->strategy(flush, nullptr, nullptr, val, 2), -EINVAL) << "a binary value is 4 bytes";
	EXPECT_EQ(flush->strategy(flush, nullptr, nullptr, val, 4), 1);
	EXPECT_TRUE(in_chain(hash, rt)) << "-1 invalidates without freeing";
	EXPECT_TRUE(rt_is_expired(rt));
	*val = 0;
	EXPECT_EQ(flush->strategy(flush, nullptr, nullptr, val, 4), 1);
	EXPECT_FALSE(in_chain(hash, rt));
	host_user_unmap();
}

TEST_F(RouteCache, AddHookHearsEveryWalkedEntryAndLookupHookAnswersFirst)
{
	__be32 d = ip(10, 1, 0, 1);
	unsigned int hash = route_hash(d, ip(10, 1, 0, 2), eth0->ifindex, rt_genid(&init_net));
	std::vector<__be32> src = colliding(d, eth0->ifindex, hash, 2);
	ASSERT_EQ(src.size(), 2u);
	ip_rt_put(lookup_in(eth0, d, src[0]));
	ip_rt_put(lookup_in(eth0, d, src[1])); // now first in the chain

	route_hook_register(rec_add, rec_del, rec_lookup);
	std::memset(&rt_cache_stat, 0, sizeof(rt_cache_stat));
	struct ip_dst *rt = lookup_in(eth0, d, src[0], 0xe3); // outside the route bits
	ASSERT_NE(rt, nullptr);
	ASSERT_EQ(hook_calls.size(), 3u);
	EXPECT_EQ(hook_calls[0].what, 'l');
	EXPECT_EQ(hook_calls[0].tos, 0);
	EXPECT_EQ(hook_calls[0].oif, 0);
	EXPECT_EQ(hook_calls[1].what, 'a');
	EXPECT_EQ(hook_calls[1].saddr, src[1]) << "the mismatch is told too";
	EXPECT_EQ(hook_calls[2].what, 'a');
	EXPECT_EQ(hook_calls[2].saddr, src[0]);
	EXPECT_EQ(hook_calls[2].iif, (s16)eth0->ifindex);
	EXPECT_EQ(rt_cache_stat.in_hlist_search, 1u);

	int slow = resolved();
	// An answer of the lookup hook is used as it is.
	hook_calls.clear();
	hook_answer = rt;
	int refs = atomic_read(&rt->dst.__refcnt);
	struct ip_dst *got = lookup_in(eth1, ip(1, 2, 3, 4), ip(5, 6, 7, 8));
	EXPECT_EQ(got, rt);
	EXPECT_EQ(atomic_read(&rt->dst.__refcnt), refs + 1);
	EXPECT_EQ(resolved(), slow);
	ASSERT_EQ(hook_calls.size(), 1u) << "no add call";
	EXPECT_EQ(hook_calls[0].what, 'l');
	ip_rt_put(got);
	ip_rt_put(rt);
	hook_answer = nullptr;
	route_hook_unregister();
}

TEST_F(RouteCache, WalkOfExpiredEntriesCallsTheAddHook)
{
	__be32 d = ip(10, 2, 0, 1), s = ip(10, 2, 0, 2);
	ip_rt_put(lookup_in(eth0, d, s));
	unsigned int old_hash = route_hash(d, s, eth0->ifindex, rt_genid(&init_net));
	// Keep invalidating until the new generation hashes to the old chain.
	for (int i = 0; i < 100000; i++) {
		route_cache_invalidate(&init_net);
		if (route_hash(d, s, eth0->ifindex, rt_genid(&init_net)) == old_hash)
			break;
	}
	ASSERT_EQ(route_hash(d, s, eth0->ifindex, rt_genid(&init_net)), old_hash);
	route_hook_register(rec_add, nullptr, rec_lookup);
	ip_rt_put(lookup_in(eth0, d, s));
	// lookup, the expired entry walked, then the new entry handed out
	ASSERT_EQ(hook_calls.size(), 3u);
	EXPECT_EQ(hook_calls[1].what, 'a');
	EXPECT_EQ(hook_calls[2].what, 'a');
	EXPECT_EQ(resolved(), 2);
}

TEST_F(RouteCache, TooManyRebuildsStopCaching)
{
	route_hook_register(rec_add, rec_del, rec_lookup);
	init_net.ipv4.current_rt_cache_rebuild_count = init_net.ipv4.sysctl_rt_cache_rebuild_count + 1;
	__be32 d = ip(10, 3, 0, 1), s = ip(10, 3, 0, 2);
	for (int i = 1; i <= 2; i++) {
		hook_calls.clear();
		struct ip_dst *rt = lookup_in(eth0, d, s);
		ASSERT_NE(rt, nullptr);
		EXPECT_EQ(resolved(), i);
		ASSERT_EQ(hook_calls.size(), 2u) << "no lookup hook; delete, then add";
		EXPECT_EQ(hook_calls[0].what, 'd');
		EXPECT_EQ(hook_calls[1].what, 'a');
		unsigned int hash = route_hash(d, s, eth0->ifindex, rt_genid(&init_net));
		EXPECT_FALSE(in_chain(hash, rt));
		ip_rt_put(rt);
	}
	// The entry went with the caller's reference.
	rcu_barrier_bh();
	fake_workqueue_run();
	EXPECT_EQ(entries(), 0);
}

TEST_F(RouteCache, LongChainWithNothingToEvictRebuildsAndFinallyStopsCaching)
{
	__be32 d = ip(10, 4, 0, 1);
	int idx = eth0->ifindex;
	std::vector<struct ip_dst *> held;
	fake_printk_clear();
	int genid = rt_genid(&init_net);
	// Held entries cannot be evicted: past the chain-length limit (20) the
	// insertion re-keys the namespace.
	unsigned int hash = route_hash(d, ip(10, 4, 0, 2), idx, genid);
	std::vector<__be32> src = colliding(d, idx, hash, 22);
	ASSERT_EQ(src.size(), 22u);
	for (__be32 s : src)
		held.push_back(lookup_in(eth0, d, s));
	EXPECT_NE(rt_genid(&init_net), genid);
	EXPECT_EQ(init_net.ipv4.current_rt_cache_rebuild_count, 1);
	EXPECT_NE(std::string(fake_printk_log, fake_printk_len).find("Route hash chain too long!"), std::string::npos);
	EXPECT_TRUE(timer_pending(&init_net.ipv4.rt_secret_timer));
	init_net.ipv4.current_rt_cache_rebuild_count = init_net.ipv4.sysctl_rt_cache_rebuild_count;
	// Same again: this rebuild is over the limit.
	hash = route_hash(d, ip(10, 4, 0, 2), idx, rt_genid(&init_net));
	src = colliding(d, idx, hash, 22);
	for (__be32 s : src)
		held.push_back(lookup_in(eth0, d, s));
	EXPECT_FALSE(rt_caching(&init_net));
	EXPECT_NE(std::string(fake_printk_log, fake_printk_len).find("eth0: 5 rebuilds is over limit, route caching disabled"),
		  std::string::npos);
	for (struct ip_dst *rt : held)
		ip_rt_put(rt);
}

TEST_F(RouteCache, TenthEntryOfAChainEvictsTheLowestScore)
{
	route_hook_register(rec_add, rec_del, rec_lookup);
	__be32 d = ip(10, 5, 0, 1);
	int idx = eth0->ifindex;
	unsigned int hash = route_hash(d, ip(10, 5, 0, 2), idx, rt_genid(&init_net));
	std::vector<__be32> src = colliding(d, idx, hash, 10);
	ASSERT_EQ(src.size(), 10u);
	std::vector<struct ip_dst *> made;
	for (int i = 0; i < 9; i++) {
		struct ip_dst *rt = lookup_in(eth0, d, src[i]);
		made.push_back(rt);
		ip_rt_put(rt);
	}
	// Entry 4 has been idle longest; entry 6, a broadcast input route, is
	// cheap but recent; entry 2 is valuable.
	for (int i = 0; i < 9; i++) {
		made[i]->dst.lastuse = jiffies - 1000;
		made[i]->rt_flags = 0;
	}
	made[4]->dst.lastuse = jiffies - 5000;
	made[2]->dst.lastuse = jiffies - 90000;
	made[2]->rt_flags |= RTCF_NOTIFY;
	made[6]->rt_flags = RTCF_BROADCAST;
	EXPECT_EQ(chain_length(hash), 9u);
	hook_calls.clear();
	struct ip_dst *tenth = lookup_in(eth0, d, src[9]);
	EXPECT_EQ(chain_length(hash), 9u);
	EXPECT_FALSE(in_chain(hash, made[6])) << "without bit 30 it scores lowest";
	ASSERT_GE(hook_calls.size(), 2u);
	EXPECT_EQ(hook_calls[hook_calls.size() - 2].what, 'd');
	EXPECT_EQ(hook_calls[hook_calls.size() - 2].saddr, src[6]);
	EXPECT_EQ(hook_calls.back().what, 'a');

	// Among equals the idlest goes.
	made[6] = nullptr;
	hook_calls.clear();
	struct ip_dst *more = lookup_in(eth0, d, src[6]);
	EXPECT_FALSE(in_chain(hash, made[4]));
	EXPECT_TRUE(in_chain(hash, made[2]));
	ip_rt_put(more);
	ip_rt_put(tenth);
	route_hook_unregister();
}

// A small table of its own for collection, put back afterwards.
struct RouteGc : route_test {
	struct route_hash_bucket *saved_table;
	unsigned int saved_mask, saved_log, saved_thresh;
	int saved_max, saved_elasticity;
	std::vector<struct route_hash_bucket> small;
	void SetUp() override
	{
		route_test::SetUp();
		saved_table = route_hash_table;
		saved_mask = route_hash_mask;
		saved_log = route_hash_log;
		saved_thresh = ipv4_route_methods.gc_thresh;
		saved_max = ip_rt_max_size;
		small.assign(4, {});
		route_hash_table = small.data();
		route_hash_mask = 3;
		route_hash_log = 2;
		ipv4_route_methods.gc_thresh = 100000; // no collection while filling
		ip_rt_max_size = 100000;
		// Chains of up to 8 stay below any chain-length limit; an
		// elasticity of 2 puts the goal within their reach.
		saved_elasticity = ip_rt_gc_elasticity;
		ip_rt_gc_elasticity = 2;
		// A run over the empty cache settles the collector's state at 0
		// entries and its expiry at "gc_timeout".
		later();
		EXPECT_EQ(route_cache_gc(&ipv4_route_methods), 0);
		std::memset(&rt_cache_stat, 0, sizeof(rt_cache_stat));
	}
	void TearDown() override
	{
		drain();
		route_hash_table = saved_table;
		route_hash_mask = saved_mask;
		route_hash_log = saved_log;
		ipv4_route_methods.gc_thresh = saved_thresh;
		ip_rt_max_size = saved_max;
		ip_rt_gc_elasticity = saved_elasticity;
		route_test::TearDown();
	}
	// per entries in each of the four chains, idle for age ticks (held
	// while filling, so that insertion evicts none).
	void fill(int per, u32 age, bool hold = false)
	{
		__be32 d = ip(10, 6, 0, 1);
		for (unsigned int b = 0; b <= route_hash_mask; b++)
			for (__be32 s : colliding(d, eth0->ifindex, b, per)) {
				struct ip_dst *rt = lookup_in(eth0, d, s);
				ASSERT_NE(rt, nullptr);
				rt->dst.lastuse = jiffies - age;
				held.push_back(rt);
			}
		if (!hold) {
			for (struct ip_dst *rt : held)
				ip_rt_put(rt);
			held.clear();
		}
	}
	int emptied()
	{
		int n = 0;
		for (unsigned int h = 0; h <= route_hash_mask; h++)
			n += !route_hash_table[h].chain;
		return n;
	}
	size_t cached()
	{
		size_t n = 0;
		for (unsigned int h = 0; h <= route_hash_mask; h++)
			n += chain_length(h);
		return n;
	}
	std::vector<struct ip_dst *> held;
	void settle()
	{
		rcu_barrier_bh();
		fake_workqueue_run();
	}
	// Far enough from the last run that the minimum interval has passed.
	void later()
	{
		jiffies_64 = jiffies_64 + 1000;
		jiffies = (u32)jiffies_64;
	}
};

TEST_F(RouteGc, GoalIsHalfTheExcessOverTheElasticity)
{
	// 20 entries, 4 buckets, elasticity 2: 12 over, half of it (at least
	// the bucket count) goes; visited chains are emptied whole.
	fill(5, 400000);
	settle();
	later();
	ASSERT_EQ(entries(), 20);
	ipv4_route_methods.gc_thresh = 4;
	EXPECT_EQ(route_cache_gc(&ipv4_route_methods), 0);
	EXPECT_EQ(cached(), 10u);
	EXPECT_EQ(emptied(), 2);
	EXPECT_EQ(rt_cache_stat.gc_total, 1u);
	// Within the minimum interval and below the ceiling: ignored.
	EXPECT_EQ(route_cache_gc(&ipv4_route_methods), 0);
	EXPECT_EQ(cached(), 10u);
	EXPECT_EQ(rt_cache_stat.gc_ignored, 1u);
}

TEST_F(RouteGc, WithinTheElasticityItSettlesAboveTheThreshold)
{
	// 8 entries: equilibrium starts at the threshold (4), 4 over; it
	// moves up by half of that and one chain goes for the remaining 2.
	fill(2, 400000);
	settle();
	later();
	ipv4_route_methods.gc_thresh = 4;
	EXPECT_EQ(route_cache_gc(&ipv4_route_methods), 0);
	EXPECT_EQ(cached(), 6u);
	// Below the equilibrium (6) nothing is asked.
	drain();
	fill(1, 400000);
	settle();
	later();
	EXPECT_EQ(route_cache_gc(&ipv4_route_methods), 0);
	EXPECT_EQ(cached(), 4u);
	EXPECT_EQ(rt_cache_stat.gc_goal_miss, 0u);
}

TEST_F(RouteGc, RecentEntriesStayAndHeldOnesAtTheCeilingOverflow)
{
	later();
	fill(5, 10);
	settle();
	ipv4_route_methods.gc_thresh = 4;
	EXPECT_EQ(route_cache_gc(&ipv4_route_methods), 0) << "below the ceiling no overflow";
	EXPECT_EQ(cached(), 20u);
	EXPECT_GE(rt_cache_stat.gc_goal_miss, 1u);
	drain();

	fill(5, 400000, true);
	settle();
	later();
	ip_rt_max_size = 20;
	fake_printk_clear();
	EXPECT_EQ(route_cache_gc(&ipv4_route_methods), 1);
	EXPECT_EQ(rt_cache_stat.gc_dst_overflow, 1u);
	EXPECT_NE(std::string(fake_printk_log, fake_printk_len).find("dst cache overflow"), std::string::npos);
	EXPECT_EQ(cached(), 20u);
	for (struct ip_dst *rt : held)
		ip_rt_put(rt);
}

TEST_F(RouteGc, ExpiryWorkFreesIdleAndPastExpiryEntriesAndKeepsTheRest)
{
	ip_rt_gc_elasticity = 8; // no eviction of the three below
	fill(2, 10);
	struct ip_dst *idle = lookup_in(eth0, ip(10, 7, 0, 1), ip(10, 7, 0, 2));
	idle->dst.lastuse = jiffies - 400000;
	struct ip_dst *pmtu = lookup_in(eth0, ip(10, 7, 0, 3), ip(10, 7, 0, 2));
	pmtu->dst.expires = jiffies - 1;
	struct ip_dst *pending = lookup_in(eth0, ip(10, 7, 0, 4), ip(10, 7, 0, 2));
	pending->dst.expires = jiffies + 1000;
	ip_rt_put(idle);
	ip_rt_put(pmtu);
	ip_rt_put(pending);
	// A whole timeout since the last pass: every bucket is due.
	jiffies_64 = jiffies_64 + ip_rt_gc_timeout;
	jiffies = (u32)jiffies_64;
	for (unsigned int h = 0; h <= route_hash_mask; h++)
		for (struct ip_dst *rt = route_hash_table[h].chain; rt; rt = (struct ip_dst *)rt->dst.next)
			if (rt != idle && rt != pmtu && rt != pending)
				rt->dst.lastuse = jiffies - 10;
	idle->dst.lastuse = jiffies - 400000;
	pending->dst.expires = jiffies + 1000;
	route_cache_check_expire();
	EXPECT_EQ(cached(), 9u);
	bool kept_pending = false;
	for (unsigned int h = 0; h <= route_hash_mask; h++)
		kept_pending |= in_chain(h, pending);
	EXPECT_TRUE(kept_pending);
}

TEST_F(RouteCache, SecretIntervalZeroStopsTheTimerAndAChangeRestartsIt)
{
	struct sysctl_table *e = nullptr;
	for (struct sysctl_table *t = ipv4_route_table; t->name; t++)
		if (!std::strcmp(t->name, "secret_interval"))
			e = t;
	ASSERT_NE(e, nullptr);
	EXPECT_EQ(e->number, 18);
	int *val = (int *)host_user_map(8);
	*val = 0;
	EXPECT_GE(e->strategy(e, nullptr, nullptr, val, 4), 0);
	EXPECT_EQ(ip_rt_secret_interval, 0);
	EXPECT_FALSE(timer_pending(&init_net.ipv4.rt_secret_timer));
	*val = 600; // seconds
	EXPECT_GE(e->strategy(e, nullptr, nullptr, val, 4), 0);
	host_user_unmap();
	EXPECT_EQ(ip_rt_secret_interval, 600000);
	ASSERT_TRUE(timer_pending(&init_net.ipv4.rt_secret_timer));
	EXPECT_EQ(init_net.ipv4.rt_secret_timer.expiry, jiffies + 600000);
}

TEST_F(RouteCache, EntryOperations)
{
	struct ip_dst *rt = lookup_in(eth0, ip(10, 8, 0, 1), ip(10, 8, 0, 2));
	ASSERT_NE(rt, nullptr);
	struct dst_methods *ops = rt->dst.ops;
	EXPECT_EQ(ops, &ipv4_route_methods);
	EXPECT_EQ(ops->check(&rt->dst, 0), &rt->dst);
	EXPECT_EQ(ops->negative_advice(&rt->dst), &rt->dst) << "a plain entry is kept";

	// Link failure: host unreachable back to the sender (by eth0), the
	// route expires now.
	struct skbuff *skb = packet(ip(10, 8, 0, 2), ip(10, 8, 0, 1), eth0);
	skbs.pop_back(); // freed here, before the entries are counted
	skb->dst = dst_clone(&rt->dst);
	icmp_out();
	ops->link_failure(skb);
	std::vector<icmp_sent> sent = icmp_out();
	ASSERT_EQ(sent.size(), 1u);
	EXPECT_EQ(sent[0].type, ICMP_DEST_UNREACH);
	EXPECT_EQ(sent[0].code, ICMP_HOST_UNREACH);
	EXPECT_NE(rt->dst.expires, 0u);
	kfree_skb(skb);

	// With an expiry set negative advice removes it from its chain.
	unsigned int hash = route_hash(ip(10, 8, 0, 1), ip(10, 8, 0, 2), eth0->ifindex, rt_genid(&init_net));
	ASSERT_TRUE(in_chain(hash, rt));
	dst_hold(&rt->dst);
	EXPECT_EQ(ops->negative_advice(&rt->dst), nullptr);
	EXPECT_FALSE(in_chain(hash, rt));
	route_cache_flush(&init_net, -1);
	EXPECT_EQ(ops->check(&rt->dst, 0), nullptr) << "an expired entry must be looked up again";
	ip_rt_put(rt);
}

} // namespace
