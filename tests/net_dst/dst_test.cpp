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
#include <orvane/err.h>
#include <orvane/workqueue.h>

// Tests compare this counter before and after a step to see whether the step warned.
extern "C" unsigned host_warn_count;

namespace {

// A neighbour table of a test family over the real neighbour core; its
// periodic sweep never runs here (the collector's work queue is the one
// the tests watch).
u32 test_neigh_hash(const void *pkey, const struct net_device *, u32 rnd)
{
	// Copied out because the key pointer need not be aligned for a u32.
	u32 k;
	memcpy(&k, pkey, 4);
	return k * 0x9e3779b1u ^ rnd;
}

// Built on first use and kept until the process ends, so its statistics carry over from test to
// test.
neigh_table &test_neigh_table()
{
	static neigh_table &tbl = *[] {
		auto *t = new neigh_table{};
		t->family = 0x7e;
		// The four extra bytes hold the key, which is stored behind the neighbour.
		t->entry_size = sizeof(neighbour) + 4;
		t->key_len = 4;
		t->hash = test_neigh_hash;
		t->id = "dst_test_cache";
		t->parms.base_reachable_time = 30000;
		// Far above the handful of neighbours a test creates, so the table never has to collect to
		// make room.
		t->gc_thresh1 = t->gc_thresh2 = t->gc_thresh3 = 1024;
		neigh_table_init_no_netlink(t);
		// With this work left queued, the checks for exactly one pending item would count it too.
		cancel_delayed_work(&t->gc_work);
		return t;
	}();
	return tbl;
}

// The neighbours the table has destroyed since the test began.
unsigned long neigh_destroys_at_start;
// Measured from a baseline taken in SetUp, because the table's own counter never restarts.
int destroyed_neighs() { return (int)(test_neigh_table().stats->destroys - neigh_destroys_at_start); }

// A neighbour of dev that its table has already given up (dead, out of the
// hash), held once by the caller: the last release destroys it.
neighbour *given_up_neighbour(net_device *dev, u32 key)
{
	neigh_table &tbl = test_neigh_table();
	neighbour *n = neigh_create(&tbl, &key, dev);
	EXPECT_FALSE(IS_ERR(n));
	// Drops the table's entries for dev, and the table's reference with them, leaving only the one
	// neigh_create gave the caller.
	neigh_changeaddr(&tbl, dev); // the table lets go of it
	EXPECT_EQ(n->dead, 1);
	EXPECT_EQ(atomic_read(&n->refcnt), 1);
	return n;
}

// Call counters and the fake collector's answer, reset in SetUp. A non-zero family_gc_result makes
// dst_alloc refuse.
int family_gc_calls, family_gc_result, family_destroys;
// One call of the family's ifdown hook, kept so that tests can check its arguments.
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

// The 7 lets a test tell that an entry still sends through this function and was not switched to
// dst_discard.
int route_output(skbuff *) { return 7; }

// A bare zeroed device that is never registered. Its reference count starts at 0, so tests can
// compare exact counts, and the caller frees it.
net_device *make_dev(const char *name, net_namespace *net, unsigned flags)
{
	auto *dev = static_cast<net_device *>(calloc(1, sizeof(net_device)));
	strncpy(dev->name, name, IFNAMSIZ - 1);
	dev->flags = flags;
	dev_net_set(dev, net);
	return dev;
}

// Owns a family, a namespace and two devices for each test. net is declared before lo and eth
// because their initialisers use it. Entries in held carry one user reference that TearDown drops.
struct dst_fixture : ::testing::Test {
	dst_methods ops = {};
	net_namespace *net = static_cast<net_namespace *>(calloc(1, sizeof(net_namespace)));
	net_device *lo = make_dev("lo", net, IFF_UP | IFF_LOOPBACK);
	net_device *eth = make_dev("eth0", net, IFF_UP);
	std::vector<dst *> held;

	void SetUp() override
	{
		// The static initialiser runs dst_init once per process, however many tests use the
		// fixture.
		static bool booted = (dst_init(), true);
		(void)booted;
		net->loopback_dev = lo;
		ops.family = 2;
		// High enough that the family collector stays out of the way unless a test lowers it.
		ops.gc_thresh = 1000;
		ops.destroy = family_destroy;
		ops.ifdown = family_ifdown;
		ops.kmem_cachep = kmem_cache_create("test_dst", sizeof(dst), 0, 0, nullptr);
		ASSERT_NE(ops.kmem_cachep, nullptr);
		family_gc_calls = family_gc_result = family_destroys = 0;
		ifdowns.clear();
		neigh_destroys_at_start = test_neigh_table().stats->destroys;
		// A whole multiple of 1000, so the collector's rounding to full seconds gives the same
		// delays on every run.
		jiffies = 1000000;
	}
	void TearDown() override
	{
		// The order matters: user references go first, then the collector destroys the entries,
		// and only then can the cache and the devices they point to be freed.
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
		// The bound turns a collector that never goes quiet into a failed check instead of a hang.
		for (int i = 0; i < 1000 && fake_workqueue_pending(); i++)
			fake_workqueue_run_pending();
		EXPECT_EQ(fake_workqueue_pending(), 0u);
	}

	// An entry through dev (referenced, as the protocol would leave it).
	dst *entry(net_device *dev)
	{
		// The entry's own count is still 0 here; only the device gains a reference, which
		// dst_destroy gives back.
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
		// The hold comes before the give-up, so the collector finds the entry in use and cannot
		// destroy it.
		dst_hold(d);
		held.push_back(d);
		__dst_free(d);
		return d;
	}
	void let_go(dst *d)
	{
		// Taken off the list first, so TearDown does not release it again.
		std::erase(held, d);
		dst_release(d);
	}
	// Sends whichever event it is given, not just unregistration, and holds the RTNL as notifier
	// callers must.
	void unregister_event(unsigned long event, net_device *dev)
	{
		rtnl_lock();
		call_netdevice_notifiers(event, dev);
		rtnl_unlock();
	}
};

TEST_F(dst_fixture, allocation_sets_up_a_fresh_entry_and_counts_it)
{
	// Differs from the clock SetUp left, so lastuse must come from the current time.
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
	// The return value is a child left for the caller to deal with; null means nothing remains.
	EXPECT_EQ(dst_destroy(d), nullptr);
	EXPECT_EQ(atomic_read(&ops.entries), 0);
	EXPECT_EQ(family_destroys, 1);
}

TEST_F(dst_fixture, the_family_collector_runs_above_the_threshold_and_may_refuse)
{
	ops.gc = family_gc;
	// The check is strict and made before the new entry counts: the three calls see 0, 1 and 2
	// entries, so only the third exceeds 1.
	ops.gc_thresh = 1;
	family_gc_result = 1;
	dst *a = static_cast<dst *>(dst_alloc(&ops));
	dst *b = static_cast<dst *>(dst_alloc(&ops)); // entries 1: not above
	ASSERT_NE(a, nullptr);
	ASSERT_NE(b, nullptr);
	EXPECT_EQ(family_gc_calls, 0);
	EXPECT_EQ(dst_alloc(&ops), nullptr);
	EXPECT_EQ(family_gc_calls, 1);
	// The refused allocation was not counted.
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
	// The count drops below zero, which warns once; it is put back to 0 before the entry is
	// destroyed.
	dst_release(d); // one release too many
	EXPECT_EQ(host_warn_count, warns + 1);
	atomic_set(&d->__refcnt, 0);
	dst_destroy(d);
}

TEST_F(dst_fixture, giving_up_keeps_the_functions_only_while_the_device_is_up)
{
	net_device *down = make_dev("eth1", net, 0);
	// A device without IFF_UP counts the same as no device at all: output is switched to
	// dst_discard. input has been dst_discard since allocation, so only output tells the cases
	// apart.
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
	// Walks a copy, because let_go erases from held.
	for (dst *d : std::vector<dst *>(held))
		let_go(d);
	quiesce();
	// Freed only after the collector has destroyed the entry that points to it.
	free(down);
}

TEST_F(dst_fixture, collector_backs_off_while_entries_stay_referenced)
{
	// The reference kept in held is what leaves the collector with nothing to free in the passes
	// below.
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
		// The model runs 100, 600, 1600, 3100, 5100 and so on. The 22nd pass would give 126600 and
		// is capped at 120000, so 40 passes also cover the steady state.
		expires = std::min(expires + inc, 120000ul);
		inc += 500;
		unsigned long got = fake_workqueue_last_delay;
		seen.push_back(got);
		EXPECT_LE(got, 120000u);
		// Only 600, 1600 and 3100 fall in the exact range; from 5100 on the delay is rounded and
		// may differ by less than a second.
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
	// This pass destroys e and keeps d, so the long back-off built up above does not return.
	fake_workqueue_run_pending();
	EXPECT_EQ(fake_workqueue_last_delay, 100u);
	EXPECT_EQ(family_destroys, 1);

	// The last holder lets go: destroyed, and the collector goes quiet.
	let_go(d);
	fake_workqueue_run_pending();
	EXPECT_EQ(fake_workqueue_pending(), 0u);
	EXPECT_EQ(family_destroys, 2);
	// Both entries gave back their device reference when destroyed.
	EXPECT_EQ(atomic_read(&eth->refcnt), 0);
	// A quiet collector is started again by the next give-up; TearDown releases this entry.
	held_and_freed(eth);
	EXPECT_EQ(fake_workqueue_last_delay, 100u);
}

TEST_F(dst_fixture, destruction_drops_the_neighbour_and_the_header_cache)
{
	// A device of its own for the neighbours keeps their references out of eth's count, which then
	// shows the entries alone.
	net_device *nb = make_dev("nb0", net, IFF_UP); // the neighbours' device
	neighbour *n = given_up_neighbour(nb, 1);
	neighbour *shared = given_up_neighbour(nb, 2);
	neigh_hold(shared); // another holder
	auto *hh = static_cast<link_header_cache *>(kzalloc(sizeof(link_header_cache), GFP_KERNEL));
	// One reference for each of the two entries that share it. The second destruction drops the
	// last, so the test does not free it.
	atomic_set(&hh->hh_refcnt, 2);

	dst *a = entry(eth);
	a->neighbour = n;
	a->hh = hh;
	dst *b = entry(eth);
	b->neighbour = shared;
	b->hh = hh;
	atomic_set(&eth->refcnt, 2);

	EXPECT_EQ(dst_destroy(a), nullptr);
	// n had only the reference that a took over, so it goes with a. shared has two, so destroying
	// b leaves one for the holder released at the end.
	EXPECT_EQ(destroyed_neighs(), 1) << "the last reference on n went";
	EXPECT_EQ(atomic_read(&nb->refcnt), 1) << "n's device reference went with it";
	EXPECT_EQ(atomic_read(&hh->hh_refcnt), 1);
	EXPECT_EQ(atomic_read(&eth->refcnt), 1);
	EXPECT_EQ(dst_destroy(b), nullptr);
	EXPECT_EQ(atomic_read(&shared->refcnt), 1);
	EXPECT_EQ(destroyed_neighs(), 1);
	EXPECT_EQ(atomic_read(&eth->refcnt), 0);
	neigh_release(shared);
	EXPECT_EQ(destroyed_neighs(), 2);
	EXPECT_EQ(atomic_read(&nb->refcnt), 0);
	free(nb);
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
		// The parent accounts for one call, a destroyed child for the second.
		EXPECT_EQ(family_destroys, c.child_destroyed ? 2 : 1);
		EXPECT_EQ(ret, c.child_returned ? child : nullptr);
		if (!c.child_destroyed) {
			EXPECT_EQ(atomic_read(&child->__refcnt), c.child_refs - 1);
			// A surviving child is cleaned up by hand, or TearDown would find it still counted.
			atomic_set(&child->__refcnt, 0);
			dst_destroy(child);
		}
	}

	// A stack of unhashed entries goes down whole.
	family_destroys = 0;
	dst *top = entry(nullptr), *mid = entry(nullptr), *bottom = entry(nullptr);
	top->child = mid;
	mid->child = bottom;
	// Each lower entry has just its parent's reference, so a single call walks from top through
	// mid to bottom.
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
	// One pass destroys the parent, gets the child back because a user still holds it, and gives
	// the child up in turn.
	fake_workqueue_run_pending();
	EXPECT_EQ(family_destroys, 1);
	EXPECT_EQ(child->obsolete, DST_OBSOLETE_FREED);
	EXPECT_EQ(child->output, dst_discard) << "no device";
	EXPECT_EQ(fake_workqueue_pending(), 1u) << "the child waits on the busy list";
	// The last reference, as the parent's went with the parent; the next pass can destroy the
	// child.
	dst_release(child);
	quiesce();
	EXPECT_EQ(family_destroys, 2);
}

TEST_F(dst_fixture, unregister_moves_held_entries_to_the_loopback)
{
	net_device *eth1 = make_dev("eth1", net, IFF_UP);
	neighbour *n = given_up_neighbour(eth, 1);
	neighbour *other_n = given_up_neighbour(eth1, 2);

	// One entry already on the collector's busy list, one still on the
	// garbage list, one through another device.
	dst *busy = held_and_freed(eth);
	// The entry takes over the caller's reference on the neighbour, so the neighbour is destroyed
	// with it.
	busy->neighbour = n;
	// This pass finds busy in use and moves it to the busy list. The entries given up afterwards
	// have not been through a pass yet.
	fake_workqueue_run_pending();
	dst *fresh = held_and_freed(eth);
	dst *elsewhere = held_and_freed(eth1);
	elsewhere->neighbour = other_n;
	// Two entries and the neighbour n each hold the device.
	ASSERT_EQ(atomic_read(&eth->refcnt), 3);

	unregister_event(NETDEV_UNREGISTER, eth);
	// The family hook runs for each given-up entry, including the one on eth1, always with the
	// device that is leaving. The moves checked below affect just the entries that use that
	// device.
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
	// The same three references, now on the loopback: busy, fresh and n.
	EXPECT_EQ(atomic_read(&lo->refcnt), 3);
	EXPECT_EQ(busy->output(nullptr), 7) << "keeps working for its holders";
	EXPECT_EQ(fresh->output(nullptr), 7);

	// All three are the collector's now and go when let go.
	for (dst *d : std::vector<dst *>(held))
		let_go(d);
	quiesce();
	EXPECT_EQ(family_destroys, 3);
	EXPECT_EQ(destroyed_neighs(), 2);
	EXPECT_EQ(atomic_read(&lo->refcnt), 0) << "the moved neighbour gave its reference back when destroyed";
	EXPECT_EQ(atomic_read(&eth1->refcnt), 0);
	free(eth1);
}

TEST_F(dst_fixture, down_stops_the_device_entries_and_other_events_are_ignored)
{
	net_device *eth1 = make_dev("eth1", net, IFF_UP);
	dst *on_eth = held_and_freed(eth);
	dst *on_eth1 = held_and_freed(eth1);
	// Neither event reaches the family hook.
	unregister_event(NETDEV_UP, eth);
	unregister_event(NETDEV_CHANGE, eth);
	EXPECT_TRUE(ifdowns.empty());

	unregister_event(NETDEV_DOWN, eth);
	EXPECT_EQ(ifdowns.size(), 2u);
	// Going down is reported with 0, where unregistering passes 1.
	for (auto &c : ifdowns)
		EXPECT_EQ(c.unregister, 0);
	// Unlike unregistration, going down leaves the entry on its device and only makes it discard
	// packets. The entry on eth1 keeps its output function.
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
