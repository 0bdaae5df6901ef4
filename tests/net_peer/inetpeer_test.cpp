// The peer pool: lookups and references, the AVL tree under random use
// (against std::set), reclaim at the threshold and by the garbage timer's
// scaled ages and periods, the start-up scaling, route binding and the IP
// identification sequences with and without a peer.
#include <gtest/gtest.h>
#include <algorithm>
#include <map>
#include <random>
#include <set>
#include <vector>
#include "peer_fixture.h"
#include "fake_printk.h"
#include <net/inetpeer.h>
#include <net/route.h>
#include <orvane/abi/ip.h>
#include <orvane/byteorder.h>
#include <orvane/hardirq.h>
#include <orvane/jiffies.h>
#include <orvane/slab.h>
#include "../../net/ipv4/inetpeer_pool.h"

extern "C" {
extern int fake_slab_fail_after;
extern void (*fake_slab_on_alloc)(size_t size);
extern unsigned long totalram_pages;
}

using namespace peer_test;

namespace {

class PeerPool : public ::testing::Test {
protected:
	unsigned long saved_pages = 0;
	void SetUp() override
	{
		secret_ready();
		saved_pages = totalram_pages;
		boot(131072);
	}
	void TearDown() override
	{
		shutdown();
		totalram_pages = saved_pages;
		fake_slab_fail_after = -1;
		fake_slab_on_alloc = nullptr;
	}
	// The pool as the start-up leaves it on a machine of that many pages.
	static void boot(unsigned long pages)
	{
		inet_peer_threshold = 65536 + 128;
		inet_peer_minttl = 120 * HZ;
		inet_peer_maxttl = 600 * HZ;
		inet_peer_gc_mintime = 10 * HZ;
		inet_peer_gc_maxtime = 120 * HZ;
		totalram_pages = pages;
		inet_peer_setup();
	}
	// Every record must be unreferenced by now: reclaim them all at once.
	static void shutdown()
	{
		EXPECT_EQ(check_tree(), inet_peer_total);
		inet_peer_threshold = 0;
		inet_peer_minttl = 0;
		run_gc_now();
		EXPECT_EQ(inet_peer_total, 0) << "records still referenced";
		EXPECT_EQ(inet_peer_root, &inet_peer_sentinel);
		del_timer_sync(&inet_peer_gc_timer);
		kmem_cache_destroy(inet_peer_cachep);
		inet_peer_cachep = nullptr;
	}
	// The timer's callback, as the softirq runs it.
	static void run_gc_now()
	{
		preempt_count_add(SOFTIRQ_OFFSET);
		inet_peer_gc_timer.function(inet_peer_gc_timer.data);
		preempt_count_add(-SOFTIRQ_OFFSET);
	}
	// Moves the clock to the timer's expiry and lets the wheel run it.
	static void fire_gc()
	{
		ASSERT_TRUE(timer_pending(&inet_peer_gc_timer));
		jiffies = inet_peer_gc_timer.expiry;
		preempt_count_add(SOFTIRQ_OFFSET);
		timer_run_softirq(nullptr);
		preempt_count_add(-SOFTIRQ_OFFSET);
	}
	static bool present(uint32_t addr)
	{
		inet_peer *p = inet_peer_lookup(addr, 0);
		if (p)
			inet_peer_release(p);
		return p != nullptr;
	}
	// Whether the tree holds addr, without touching references or the list.
	static bool in_tree(uint32_t addr)
	{
		for (inet_peer *p = inet_peer_root; p != &inet_peer_sentinel;
		     p = addr < (uint32_t)p->daddr ? p->avl_left : p->avl_right)
			if ((uint32_t)p->daddr == addr)
				return true;
		return false;
	}
	// Checks order, exact heights and balance; the number of records.
	static int check_tree()
	{
		int n = 0;
		check_subtree(inet_peer_root, 0, UINT32_MAX, &n);
		EXPECT_EQ(inet_peer_sentinel.avl_height, 0);
		EXPECT_EQ(inet_peer_sentinel.avl_left, &inet_peer_sentinel);
		EXPECT_EQ(inet_peer_sentinel.avl_right, &inet_peer_sentinel);
		return n;
	}
	static int check_subtree(inet_peer *p, int64_t lo, int64_t hi, int *n)
	{
		if (p == &inet_peer_sentinel)
			return 0;
		++*n;
		EXPECT_GE((int64_t)(uint32_t)p->daddr, lo) << "order";
		EXPECT_LE((int64_t)(uint32_t)p->daddr, hi) << "order";
		int l = p->avl_left == &inet_peer_sentinel ? 0 : check_subtree(p->avl_left, lo, (int64_t)(uint32_t)p->daddr - 1, n);
		int r = p->avl_right == &inet_peer_sentinel ? 0 : check_subtree(p->avl_right, (int64_t)(uint32_t)p->daddr + 1, hi, n);
		EXPECT_LE(std::abs(l - r), 1) << "unbalanced at " << std::hex << p->daddr;
		EXPECT_EQ(p->avl_height, std::max(l, r) + 1) << "height of " << std::hex << p->daddr;
		return std::max(l, r) + 1;
	}
	// The unused list, oldest first.
	static std::vector<uint32_t> unused_list()
	{
		std::vector<uint32_t> v;
		for (list_head *e = inet_peer_unused.next; e != &inet_peer_unused; e = e->next)
			v.push_back(container_of(e, inet_peer, unused)->daddr);
		return v;
	}
};

TEST_F(PeerPool, lookup_creates_once_and_counts_references)
{
	const uint32_t addr = cpu_to_be32(0xc0a80002);
	EXPECT_EQ(inet_peer_lookup(addr, 0), nullptr);
	EXPECT_EQ(inet_peer_total, 0);

	inet_peer *p = inet_peer_lookup(addr, 1);
	ASSERT_NE(p, nullptr);
	EXPECT_EQ(p->daddr, addr);
	EXPECT_EQ(atomic_read(&p->refcnt), 1);
	EXPECT_EQ(atomic_read(&p->frag_count), 0);
	EXPECT_EQ(p->tcp_ts_stamp, 0u);
	EXPECT_EQ(p->ip_id_count, (uint16_t)ident_v4(addr));
	EXPECT_TRUE(list_empty(&p->unused));
	EXPECT_EQ(inet_peer_total, 1);

	EXPECT_EQ(inet_peer_lookup(addr, 1), p);
	EXPECT_EQ(inet_peer_lookup(addr, 0), p);
	EXPECT_EQ(atomic_read(&p->refcnt), 3);
	EXPECT_EQ(inet_peer_total, 1);

	inet_peer_release(p);
	inet_peer_release(p);
	EXPECT_TRUE(unused_list().empty()) << "still referenced";
	jiffies = jiffies + 7;
	inet_peer_release(p);
	EXPECT_EQ(atomic_read(&p->refcnt), 0);
	EXPECT_EQ(unused_list(), std::vector<uint32_t>{addr});
	EXPECT_EQ(p->unused_since, (u32)jiffies);

	// Found again: off the list with one reference.
	EXPECT_EQ(inet_peer_lookup(addr, 0), p);
	EXPECT_TRUE(unused_list().empty());
	EXPECT_EQ(atomic_read(&p->refcnt), 1);
	inet_peer_release(p);
}

// Another processor's insertion of the same address between this one's
// allocation and its insertion: one record with both references.
TEST_F(PeerPool, racing_creations_share_one_record)
{
	static const uint32_t addr = 0x01010101;
	static inet_peer *other;
	other = nullptr;
	fake_slab_on_alloc = [](size_t) {
		fake_slab_on_alloc = nullptr;
		other = inet_peer_lookup(addr, 1);
	};
	inet_peer *p = inet_peer_lookup(addr, 1);
	ASSERT_NE(other, nullptr);
	EXPECT_EQ(p, other);
	EXPECT_EQ(atomic_read(&p->refcnt), 2);
	EXPECT_EQ(inet_peer_total, 1);
	inet_peer_release(p);
	inet_peer_release(p);
}

TEST_F(PeerPool, no_memory_creates_nothing)
{
	fake_slab_fail_after = 0;
	EXPECT_EQ(inet_peer_lookup(0x0a0a0a0a, 1), nullptr);
	fake_slab_fail_after = -1;
	EXPECT_EQ(inet_peer_total, 0);
	EXPECT_FALSE(present(0x0a0a0a0a));
}

// Random creations, lookups and releases, with a small threshold so that
// insertions also remove records (the oldest unused): the tree stays an
// exact AVL tree holding what std::set holds, and the unused list stays in
// release order.
TEST_F(PeerPool, tree_stays_balanced_under_random_use)
{
	std::mt19937 rng(7);
	inet_peer_threshold = 300;
	std::map<uint32_t, std::pair<inet_peer *, int>> held; // address -> record, references
	std::set<uint32_t> model;
	std::vector<uint32_t> unused; // oldest first
	for (int step = 0; step < 4000; step++) {
		// Clustered and spread addresses, so both rotations happen.
		uint32_t addr = rng() % 3 ? rng() % 600 : rng();
		if (rng() % 4 || held.empty()) {
			inet_peer *p = inet_peer_lookup(addr, 1);
			ASSERT_NE(p, nullptr);
			ASSERT_EQ(p->daddr, addr);
			if (!model.count(addr) && (int)model.size() + 1 >= inet_peer_threshold && !unused.empty()) {
				// The insertion reclaims the oldest unused record.
				model.erase(unused.front());
				unused.erase(unused.begin());
			}
			model.insert(addr);
			unused.erase(std::remove(unused.begin(), unused.end(), addr), unused.end());
			auto &h = held[addr];
			h.first = p;
			h.second++;
		} else {
			auto it = held.begin();
			std::advance(it, rng() % held.size());
			inet_peer_release(it->second.first);
			if (--it->second.second == 0) {
				unused.push_back(it->first);
				held.erase(it);
			}
		}
		ASSERT_EQ(inet_peer_total, (int)model.size()) << "step " << step;
		if (step % 50 == 0) {
			ASSERT_EQ(check_tree(), (int)model.size()) << "step " << step;
			ASSERT_EQ(unused_list(), unused) << "step " << step;
		}
	}
	for (uint32_t a : model)
		EXPECT_TRUE(in_tree(a)) << a;

	// Then everything goes, a tick's releases per timer run, in an order
	// that takes records from everywhere in the tree.
	for (auto &h : held)
		for (int i = 0; i < h.second.second; i++)
			inet_peer_release(h.second.first);
	std::vector<uint32_t> order(model.begin(), model.end());
	std::shuffle(order.begin(), order.end(), rng);
	for (uint32_t a : order) {
		inet_peer_release(inet_peer_lookup(a, 0));
		jiffies = jiffies + 1;
	}
	inet_peer_threshold = 0;
	inet_peer_minttl = (int)order.size();
	for (uint32_t a : order) {
		run_gc_now();
		ASSERT_FALSE(in_tree(a));
		model.erase(a);
		ASSERT_EQ(inet_peer_total, (int)model.size());
		ASSERT_EQ(check_tree(), (int)model.size());
		jiffies = jiffies + 1;
	}
}

// Each record of a few small trees taken out alone: replaced by its right
// child, by its left child's rightmost record (near or deep), with the
// rotations that leaves to do on the way up.
TEST_F(PeerPool, removal_keeps_the_tree_whatever_the_place)
{
	const std::vector<uint32_t> shapes[] = {
		{8, 4, 12, 2, 6, 10, 14, 1, 3},     // the left child's rightmost is its own child
		{8, 4, 12, 2, 6, 10, 14, 5, 7, 13}, // a deeper rightmost, with a left child
		{20, 10, 30, 5, 15, 25, 35, 3, 7, 12, 17, 1, 4, 6},
	};
	for (const auto &shape : shapes) {
		for (uint32_t victim : shape) {
			std::vector<inet_peer *> held;
			for (uint32_t a : shape)
				held.push_back(inet_peer_lookup(a, 1));
			ASSERT_EQ(check_tree(), (int)shape.size());
			for (size_t i = 0; i < shape.size(); i++)
				if (shape[i] == victim)
					inet_peer_release(held[i]);
			inet_peer_threshold = 0;
			inet_peer_minttl = 0;
			run_gc_now();
			EXPECT_EQ(check_tree(), (int)shape.size() - 1) << "without " << victim;
			for (uint32_t a : shape)
				EXPECT_EQ(in_tree(a), a != victim) << a << " without " << victim;
			for (size_t i = 0; i < shape.size(); i++)
				if (shape[i] != victim)
					inet_peer_release(held[i]);
			run_gc_now();
			ASSERT_EQ(inet_peer_total, 0);
		}
	}
}

// At the threshold each new record costs the oldest unused one, however
// recently it was used; referenced records are never taken.
TEST_F(PeerPool, threshold_reclaims_oldest_unused_at_once)
{
	inet_peer *held[3];
	for (int i = 0; i < 3; i++)
		held[i] = inet_peer_lookup(100 + i, 1);
	inet_peer_release(inet_peer_lookup(1, 1));
	inet_peer_release(inet_peer_lookup(2, 1));
	EXPECT_EQ(unused_list(), (std::vector<uint32_t>{1, 2}));
	inet_peer_threshold = 5;
	EXPECT_EQ(inet_peer_total, 5);

	inet_peer *e = inet_peer_lookup(3, 1);
	EXPECT_EQ(inet_peer_total, 5);
	EXPECT_FALSE(in_tree(1));
	EXPECT_TRUE(in_tree(2));
	inet_peer *f = inet_peer_lookup(4, 1);
	EXPECT_FALSE(in_tree(2));
	EXPECT_EQ(inet_peer_total, 5);

	// Nothing unused is left: the pool grows past the threshold.
	inet_peer *g = inet_peer_lookup(5, 1);
	EXPECT_EQ(inet_peer_total, 6);
	for (inet_peer *p : {held[0], held[1], held[2], e, f, g})
		inet_peer_release(p);
}

// The first run comes between one and two maximum periods after start-up;
// an empty or nearly empty pool then runs every 120 s and takes records
// unused for 600 s.
TEST_F(PeerPool, timer_ages_a_small_pool_by_the_maximum)
{
	u32 start = jiffies;
	ASSERT_TRUE(timer_pending(&inet_peer_gc_timer));
	EXPECT_GE(inet_peer_gc_timer.expiry - start, 120000u);
	EXPECT_LT(inet_peer_gc_timer.expiry - start, 240000u);

	fire_gc();
	EXPECT_EQ(inet_peer_gc_timer.expiry - jiffies, 120000u) << "empty pool";

	inet_peer_release(inet_peer_lookup(42, 1));
	u32 released = jiffies;
	for (u32 run = 1; run <= 5; run++) {
		fire_gc();
		ASSERT_EQ(jiffies - released, run * 120000u);
		EXPECT_EQ(in_tree(42), run < 5) << "after " << run * 120 << " s unused";
		EXPECT_EQ(inet_peer_gc_timer.expiry - jiffies, 120000u);
	}
}

// Between empty and the threshold the age reclaimed and the period scale
// down in whole seconds; at the threshold they are the minimum values. The
// age comes from the size before the run, the period from the size after.
TEST_F(PeerPool, timer_scales_age_and_period_with_the_pool)
{
	const struct {
		int threshold, held, unused;
		u32 ttl, period;
	} cases[] = {
		{10, 3, 2, 600000 - 480 * 5 / 10 * 1000, 120000 - 110 * 4 / 10 * 1000},
		{7, 2, 1, 600000 - 480 * 3 / 7 * 1000, 120000 - 110 * 2 / 7 * 1000},
		{4, 2, 2, 120000, 120000 - 110 * 3 / 4 * 1000}, // at the threshold, below it after
		{3, 3, 2, 120000, 10000},                       // at or above it throughout
	};
	for (const auto &c : cases) {
		inet_peer_threshold = 1000; // no reclaim while filling
		std::vector<inet_peer *> held;
		for (int i = 0; i < c.held; i++)
			held.push_back(inet_peer_lookup(1000 + i, 1));
		// The oldest just old enough, the others a tick younger.
		inet_peer_release(inet_peer_lookup(1, 1));
		u32 old_time = jiffies;
		jiffies = jiffies + 1;
		for (int i = 1; i < c.unused; i++)
			inet_peer_release(inet_peer_lookup(1 + i, 1));
		inet_peer_threshold = c.threshold;

		jiffies = old_time + c.ttl;
		run_gc_now();
		EXPECT_FALSE(in_tree(1)) << "threshold " << c.threshold;
		for (int i = 1; i < c.unused; i++)
			EXPECT_TRUE(in_tree(1 + i)) << "a tick younger, threshold " << c.threshold;
		EXPECT_EQ(inet_peer_total, c.held + c.unused - 1);
		EXPECT_EQ(inet_peer_gc_timer.expiry - jiffies, c.period) << "threshold " << c.threshold;

		for (inet_peer *p : held)
			inet_peer_release(p);
		inet_peer_threshold = 0;
		inet_peer_minttl = 0;
		run_gc_now();
		ASSERT_EQ(inet_peer_total, 0);
		inet_peer_minttl = 120 * HZ;
	}
}

TEST_F(PeerPool, start_up_scales_the_threshold_to_memory)
{
	const struct {
		unsigned long pages;
		int threshold;
	} cases[] = {
		{131072, 65664}, {8193, 65664}, {8192, 32832}, {4097, 32832}, {4096, 16416}, {2049, 16416}, {2048, 4104},
	};
	for (const auto &c : cases) {
		shutdown();
		boot(c.pages);
		EXPECT_EQ(inet_peer_threshold, c.threshold) << c.pages << " pages";
	}
}

class PeerIdent : public PeerPool {
protected:
	ip_dst rt{};
	iphdr iph{};
	uint16_t select(int more)
	{
		__ip_select_ident(&iph, &rt.dst, more);
		return be16_to_cpu(iph.id);
	}
	void TearDown() override
	{
		if (rt.peer)
			inet_peer_release(rt.peer);
		PeerPool::TearDown();
	}
};

TEST_F(PeerIdent, binding_happens_once)
{
	rt.rt_dst = 0x0a000005;
	rt_bind_peer(&rt, 0);
	EXPECT_EQ(rt.peer, nullptr) << "no record and no create";
	rt_bind_peer(&rt, 1);
	ASSERT_NE(rt.peer, nullptr);
	inet_peer *p = rt.peer;
	EXPECT_EQ(atomic_read(&p->refcnt), 1);
	rt_bind_peer(&rt, 1);
	EXPECT_EQ(rt.peer, p);
	EXPECT_EQ(atomic_read(&p->refcnt), 1) << "the second binding's reference is dropped";
}

// A route's packets count up from the peer's keyed start; an offloaded
// segment of three takes three values; the counter wraps at 16 bits.
TEST_F(PeerIdent, route_sends_consecutive_identifications)
{
	rt.rt_dst = cpu_to_be32(0xac100001);
	iph.daddr = rt.rt_dst;
	uint16_t first = (uint16_t)ident_v4(rt.rt_dst);
	EXPECT_EQ(select(0), first);
	ASSERT_NE(rt.peer, nullptr) << "bound on first need";
	EXPECT_EQ(select(0), (uint16_t)(first + 1));
	EXPECT_EQ(select(2), (uint16_t)(first + 2));
	EXPECT_EQ(select(0), (uint16_t)(first + 5));

	// A second route to the same destination shares the sequence.
	ip_dst other{};
	other.rt_dst = rt.rt_dst;
	__ip_select_ident(&iph, &other.dst, 0);
	EXPECT_EQ(be16_to_cpu(iph.id), (uint16_t)(first + 6));
	EXPECT_EQ(other.peer, rt.peer);
	inet_peer_release(other.peer);

	rt.peer->ip_id_count = 0xffff;
	EXPECT_EQ(select(0), 0xffff);
	EXPECT_EQ(select(0), 0);
}

// Without a peer (no route, or no memory for one) each value is the keyed
// number of the previous one mixed with the destination; only a missing
// route is logged, with the caller's address.
TEST_F(PeerIdent, fallback_sequence_without_a_peer)
{
	iph.daddr = cpu_to_be32(0x0a000009);
	uint32_t prev = ip_fallback_id;
	fake_printk_clear();
	__ip_select_ident(&iph, nullptr, 0);
	uint32_t want = ident_v4(prev ^ iph.daddr);
	EXPECT_EQ(be16_to_cpu(iph.id), (uint16_t)want);
	EXPECT_EQ(ip_fallback_id, want);
	EXPECT_NE(strstr(fake_printk_log, "<7>rt_bind_peer(0) @"), nullptr) << fake_printk_log;

	fake_printk_clear();
	rt.rt_dst = iph.daddr;
	fake_slab_fail_after = 0;
	uint16_t id = select(4);
	fake_slab_fail_after = -1;
	EXPECT_EQ(rt.peer, nullptr);
	want = ident_v4(want ^ iph.daddr);
	EXPECT_EQ(id, (uint16_t)want);
	EXPECT_EQ(ip_fallback_id, want);
	EXPECT_EQ(fake_printk_len, 0u) << fake_printk_log;
}

} // namespace
