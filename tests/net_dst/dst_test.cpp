// Destination entries: allocation against the family's collector, freeing
// and the collector's period, destruction down the child chain with the
// neighbour and header-cache references, and the device events.
#include <gtest/gtest.h>
#include <cstdlib>
#include <cstring>
#include <vector>
#include "fake_workqueue.h"
#include "kheaders_prep.h"
#include <net/dst.h>
#include <net/neighbour.h>
#include <net/net_namespace.h>
#include <orvane/netdevice.h>
#include <orvane/rtnetlink.h>
#include <orvane/skbuff.h>
#include <orvane/slab.h>
#include <orvane/jiffies.h>

extern "C" unsigned host_warn_count;

namespace {

std::vector<neighbour *> destroyed_neighs;
}

// The neighbour tables are not in this program: record the last releases.
extern "C" void neigh_destroy(struct neighbour *n) { destroyed_neighs.push_back(n); }

namespace {

int family_gc_calls, family_gc_result, family_destroys;
struct ifdown_call {
	dst *entry;
	net_device *dev;
	int unregister;
};
std::vector<ifdown_call> ifdowns;

int family_gc(dst_methods *)
{
	family_gc_calls++;
	return family_gc_result;
}
void family_destroy(dst *) { family_destroys++; }
void family_ifdown(dst *d, net_device *dev, int how) { ifdowns.push_back({ d, dev, how }); }

int route_output(skbuff *) { return 7; }

net_device *make_dev(const char *name, net_namespace *net, unsigned flags)
{
	auto *dev = static_cast<net_device *>(calloc(1, sizeof(net_device)));
	strncpy(dev->name, name, IFNAMSIZ - 1);
	dev->flags = flags;
	dev_net_set(dev, net);
	return dev;
}

struct dst_fixture : ::testing::Test {
	dst_methods ops = {};
	net_namespace *net = static_cast<net_namespace *>(calloc(1, sizeof(net_namespace)));
	net_device *lo = make_dev("lo", net, IFF_UP | IFF_LOOPBACK);
	net_device *eth = make_dev("eth0", net, IFF_UP);
	std::vector<dst *> held;

	void SetUp() override
	{
		static bool booted = (dst_init(), true);
		(void)booted;
		net->loopback_dev = lo;
		ops.family = 2;
		ops.gc_thresh = 1000;
		ops.destroy = family_destroy;
		ops.ifdown = family_ifdown;
		ops.kmem_cachep = kmem_cache_create("test_dst", sizeof(dst), 0, 0, nullptr);
		ASSERT_NE(ops.kmem_cachep, nullptr);
		family_gc_calls = family_gc_result = family_destroys = 0;
		ifdowns.clear();
		destroyed_neighs.clear();
		jiffies = 1000000;
	}
	void TearDown() override
	{
		for (dst *d : held)
			dst_release(d);
		held.clear();
		quiesce();
		EXPECT_EQ(atomic_read(&ops.entries), 0) << "entries left behind";
		kmem_cache_destroy(ops.kmem_cachep);
		free(eth);
		free(lo);
		free(net);
	}

	// The collector runs until it no longer reschedules itself.
	void quiesce()
	{
		for (int i = 0; i < 1000 && fake_workqueue_pending(); i++)
			fake_workqueue_run_pending();
		EXPECT_EQ(fake_workqueue_pending(), 0u);
	}

	// An entry through dev (referenced, as the protocol would leave it).
	dst *entry(net_device *dev)
	{
		auto *d = static_cast<dst *>(dst_alloc(&ops));
		EXPECT_NE(d, nullptr);
		d->dev = dev;
		if (dev)
			dev_hold(dev);
		d->output = route_output;
		return d;
	}
	// Held by a user, given up by its owner.
	dst *held_and_freed(net_device *dev)
	{
		dst *d = entry(dev);
		dst_hold(d);
		held.push_back(d);
		__dst_free(d);
		return d;
	}
	void let_go(dst *d)
	{
		std::erase(held, d);
		dst_release(d);
	}
	void unregister_event(unsigned long event, net_device *dev)
	{
		rtnl_lock();
		call_netdevice_notifiers(event, dev);
		rtnl_unlock();
	}
};

TEST_F(dst_fixture, allocation_sets_up_a_fresh_entry_and_counts_it)
{
	jiffies = 1234567;
	auto *d = static_cast<dst *>(dst_alloc(&ops));
	ASSERT_NE(d, nullptr);
	EXPECT_EQ(atomic_read(&d->__refcnt), 0);
	EXPECT_EQ(d->ops, &ops);
	EXPECT_EQ(d->path, d);
	EXPECT_EQ(d->lastuse, 1234567u);
	EXPECT_EQ(d->input, dst_discard);
	EXPECT_EQ(d->output, dst_discard);
	EXPECT_EQ(d->dev, nullptr);
	EXPECT_EQ(d->child, nullptr);
	EXPECT_EQ(d->obsolete, 0);
	EXPECT_EQ(atomic_read(&ops.entries), 1);
	EXPECT_EQ(dst_destroy(d), nullptr);
	EXPECT_EQ(atomic_read(&ops.entries), 0);
	EXPECT_EQ(family_destroys, 1);
}

TEST_F(dst_fixture, the_family_collector_runs_above_the_threshold_and_may_refuse)
{
	ops.gc = family_gc;
	ops.gc_thresh = 1;
	family_gc_result = 1;
	dst *a = static_cast<dst *>(dst_alloc(&ops));
	dst *b = static_cast<dst *>(dst_alloc(&ops)); // entries 1: not above
	ASSERT_NE(a, nullptr);
	ASSERT_NE(b, nullptr);
	EXPECT_EQ(family_gc_calls, 0);
	EXPECT_EQ(dst_alloc(&ops), nullptr);
	EXPECT_EQ(family_gc_calls, 1);
	EXPECT_EQ(atomic_read(&ops.entries), 2);
	family_gc_result = 0;
	dst *c = static_cast<dst *>(dst_alloc(&ops));
	EXPECT_NE(c, nullptr);
	EXPECT_EQ(family_gc_calls, 2);
	for (dst *d : { a, b, c })
		dst_destroy(d);
}

TEST_F(dst_fixture, references)
{
	unsigned warns = host_warn_count;
	dst_release(nullptr);
	EXPECT_EQ(dst_clone(nullptr), nullptr);
	dst *d = entry(nullptr);
	EXPECT_EQ(dst_clone(d), d);
	EXPECT_EQ(atomic_read(&d->__refcnt), 1);
	dst_release(d);
	EXPECT_EQ(atomic_read(&d->__refcnt), 0);
	EXPECT_EQ(host_warn_count, warns);
	dst_release(d); // one release too many
	EXPECT_EQ(host_warn_count, warns + 1);
	atomic_set(&d->__refcnt, 0);
	dst_destroy(d);
}

TEST_F(dst_fixture, giving_up_keeps_the_functions_only_while_the_device_is_up)
{
	net_device *down = make_dev("eth1", net, 0);
	struct {
		net_device *dev;
		bool keeps;
	} cases[] = { { eth, true }, { down, false }, { nullptr, false } };
	for (auto &c : cases) {
		dst *d = held_and_freed(c.dev);
		EXPECT_EQ(d->obsolete, DST_OBSOLETE_FREED);
		EXPECT_EQ(d->output == route_output, c.keeps) << (c.dev ? c.dev->name : "no device");
		EXPECT_EQ(d->input, dst_discard);
	}
	for (dst *d : std::vector<dst *>(held))
		let_go(d);
	quiesce();
	free(down);
}

TEST_F(dst_fixture, collector_backs_off_while_entries_stay_referenced)
{
	dst *d = held_and_freed(eth);
	EXPECT_EQ(fake_workqueue_last_delay, 100u);
	ASSERT_EQ(fake_workqueue_pending(), 1u);

	// Nothing can be freed: each pass waits one increment longer, the
	// increment growing by 500, up to two minutes.
	unsigned long expires = 100, inc = 500;
	std::vector<unsigned long> seen;
	for (int pass = 0; pass < 40; pass++) {
		ASSERT_EQ(fake_workqueue_run_pending(), 1u);
		ASSERT_EQ(fake_workqueue_pending(), 1u);
		expires = std::min(expires + inc, 120000ul);
		inc += 500;
		unsigned long got = fake_workqueue_last_delay;
		seen.push_back(got);
		EXPECT_LE(got, 120000u);
		if (expires <= 4000) {
			EXPECT_EQ(got, expires);
		} else {
			// Whole seconds from an aligned clock.
			EXPECT_EQ(got % 1000, 0u) << got;
			EXPECT_LT(got > expires ? got - expires : expires - got, 1000u) << got;
		}
	}
	EXPECT_EQ(seen[0], 600u);
	EXPECT_EQ(seen[1], 1600u);
	EXPECT_EQ(seen.back(), 120000u);
	EXPECT_EQ(d->output, route_output) << "kept until destroyed";

	// A new give-up restarts the collector soon.
	dst *e = held_and_freed(eth);
	EXPECT_EQ(fake_workqueue_last_delay, 100u);
	EXPECT_EQ(fake_workqueue_pending(), 1u);

	// One freed beside one kept is enough work: back to the shortest period.
	let_go(e);
	fake_workqueue_run_pending();
	EXPECT_EQ(fake_workqueue_last_delay, 100u);
	EXPECT_EQ(family_destroys, 1);

	// The last holder lets go: destroyed, and the collector goes quiet.
	let_go(d);
	fake_workqueue_run_pending();
	EXPECT_EQ(fake_workqueue_pending(), 0u);
	EXPECT_EQ(family_destroys, 2);
	EXPECT_EQ(atomic_read(&eth->refcnt), 0);
	held_and_freed(eth);
	EXPECT_EQ(fake_workqueue_last_delay, 100u);
}

TEST_F(dst_fixture, destruction_drops_the_neighbour_and_the_header_cache)
{
	auto *n = static_cast<neighbour *>(calloc(1, sizeof(neighbour)));
	auto *shared = static_cast<neighbour *>(calloc(1, sizeof(neighbour)));
	atomic_set(&n->refcnt, 1);
	atomic_set(&shared->refcnt, 2);
	auto *hh = static_cast<link_header_cache *>(kzalloc(sizeof(link_header_cache), GFP_KERNEL));
	atomic_set(&hh->hh_refcnt, 2);

	dst *a = entry(eth);
	a->neighbour = n;
	a->hh = hh;
	dst *b = entry(eth);
	b->neighbour = shared;
	b->hh = hh;
	atomic_set(&eth->refcnt, 2);

	EXPECT_EQ(dst_destroy(a), nullptr);
	EXPECT_EQ(destroyed_neighs, std::vector<neighbour *>{ n });
	EXPECT_EQ(atomic_read(&hh->hh_refcnt), 1);
	EXPECT_EQ(atomic_read(&eth->refcnt), 1);
	EXPECT_EQ(dst_destroy(b), nullptr);
	EXPECT_EQ(atomic_read(&shared->refcnt), 1);
	EXPECT_EQ(destroyed_neighs.size(), 1u);
	EXPECT_EQ(atomic_read(&eth->refcnt), 0);
	free(n);
	free(shared);
}

TEST_F(dst_fixture, destruction_follows_the_child_chain)
{
	struct {
		const char *name;
		bool nohash;
		int child_refs; // the parent's and others'
		bool child_destroyed, child_returned;
	} cases[] = {
		{ "unhashed, only the parent's", true, 1, true, false },
		{ "unhashed, held elsewhere", true, 2, false, true },
		{ "hashed, only the parent's", false, 1, false, false },
		{ "hashed, held elsewhere", false, 2, false, false },
	};
	for (auto &c : cases) {
		SCOPED_TRACE(c.name);
		family_destroys = 0;
		dst *parent = entry(nullptr);
		dst *child = entry(nullptr);
		child->flags = c.nohash ? DST_NOHASH : 0;
		atomic_set(&child->__refcnt, c.child_refs);
		parent->child = child;
		dst *ret = dst_destroy(parent);
		EXPECT_EQ(family_destroys, c.child_destroyed ? 2 : 1);
		EXPECT_EQ(ret, c.child_returned ? child : nullptr);
		if (!c.child_destroyed) {
			EXPECT_EQ(atomic_read(&child->__refcnt), c.child_refs - 1);
			atomic_set(&child->__refcnt, 0);
			dst_destroy(child);
		}
	}

	// A stack of unhashed entries goes down whole.
	family_destroys = 0;
	dst *top = entry(nullptr), *mid = entry(nullptr), *bottom = entry(nullptr);
	top->child = mid;
	mid->child = bottom;
	for (dst *d : { mid, bottom }) {
		d->flags = DST_NOHASH;
		dst_hold(d);
	}
	EXPECT_EQ(dst_destroy(top), nullptr);
	EXPECT_EQ(family_destroys, 3);
}

TEST_F(dst_fixture, collector_keeps_a_referenced_orphan_child_until_released)
{
	dst *parent = entry(nullptr);
	dst *child = entry(nullptr);
	child->flags = DST_NOHASH;
	atomic_set(&child->__refcnt, 2); // the parent's and a user's
	parent->child = child;
	__dst_free(parent);
	fake_workqueue_run_pending();
	EXPECT_EQ(family_destroys, 1);
	EXPECT_EQ(child->obsolete, DST_OBSOLETE_FREED);
	EXPECT_EQ(child->output, dst_discard) << "no device";
	EXPECT_EQ(fake_workqueue_pending(), 1u) << "the child waits on the busy list";
	dst_release(child);
	quiesce();
	EXPECT_EQ(family_destroys, 2);
}

TEST_F(dst_fixture, unregister_moves_held_entries_to_the_loopback)
{
	auto *n = static_cast<neighbour *>(calloc(1, sizeof(neighbour)));
	auto *other_n = static_cast<neighbour *>(calloc(1, sizeof(neighbour)));
	net_device *eth1 = make_dev("eth1", net, IFF_UP);
	n->dev = eth;
	dev_hold(eth);
	other_n->dev = eth1;
	atomic_set(&n->refcnt, 1);
	atomic_set(&other_n->refcnt, 1);

	// One entry already on the collector's busy list, one still on the
	// garbage list, one through another device.
	dst *busy = held_and_freed(eth);
	busy->neighbour = n;
	fake_workqueue_run_pending();
	dst *fresh = held_and_freed(eth);
	dst *elsewhere = held_and_freed(eth1);
	elsewhere->neighbour = other_n;
	ASSERT_EQ(atomic_read(&eth->refcnt), 3);

	unregister_event(NETDEV_UNREGISTER, eth);
	EXPECT_EQ(ifdowns.size(), 3u);
	for (auto &c : ifdowns) {
		EXPECT_EQ(c.dev, eth);
		EXPECT_EQ(c.unregister, 1);
	}
	EXPECT_EQ(busy->dev, lo);
	EXPECT_EQ(fresh->dev, lo);
	EXPECT_EQ(n->dev, lo);
	EXPECT_EQ(elsewhere->dev, eth1);
	EXPECT_EQ(other_n->dev, eth1);
	EXPECT_EQ(atomic_read(&eth->refcnt), 0) << "the device can go";
	EXPECT_EQ(atomic_read(&lo->refcnt), 3);
	EXPECT_EQ(busy->output(nullptr), 7) << "keeps working for its holders";
	EXPECT_EQ(fresh->output(nullptr), 7);

	// All three are the collector's now and go when let go.
	for (dst *d : std::vector<dst *>(held))
		let_go(d);
	quiesce();
	EXPECT_EQ(family_destroys, 3);
	EXPECT_EQ(atomic_read(&lo->refcnt), 1) << "the neighbour's is its own";
	EXPECT_EQ(destroyed_neighs.size(), 2u);
	free(n);
	free(other_n);
	free(eth1);
}

TEST_F(dst_fixture, down_stops_the_device_entries_and_other_events_are_ignored)
{
	net_device *eth1 = make_dev("eth1", net, IFF_UP);
	dst *on_eth = held_and_freed(eth);
	dst *on_eth1 = held_and_freed(eth1);
	unregister_event(NETDEV_UP, eth);
	unregister_event(NETDEV_CHANGE, eth);
	EXPECT_TRUE(ifdowns.empty());

	unregister_event(NETDEV_DOWN, eth);
	EXPECT_EQ(ifdowns.size(), 2u);
	for (auto &c : ifdowns)
		EXPECT_EQ(c.unregister, 0);
	EXPECT_EQ(on_eth->output, dst_discard);
	EXPECT_EQ(on_eth->input, dst_discard);
	EXPECT_EQ(on_eth->dev, eth);
	EXPECT_EQ(on_eth1->output, route_output);
	for (dst *d : std::vector<dst *>(held))
		let_go(d);
	quiesce();
	free(eth1);
}

} // namespace
