// Device references, lookups and iteration; queue depth and queue-full
// tracking; the device-type names.
#include <gtest/gtest.h>
#include <cstring>
#include <vector>
#include "core_bench.h"
#include "fake_printk.h"
#include "fake_module.h"
#include <orvane/errno.h>
#include <orvane/jiffies.h>
#include <orvane/blkdev.h>
#include <orvane/spinlock.h>
#include <orvane/module.h>

namespace {

// Checks how devices are referenced, found and walked, and how their queue depth changes, on a
// host that is allocated but never added. Apart from the one for type names, the tests build a
// bench, hang hand-made targets and devices on it in a chosen state, call the mid-layer and
// compare results, reference counts and fields. Devices sit on the lists in the order they were
// made, which the lookup and iteration tests rely on. Teardown drops devices, then targets, then
// the host, since each is linked into the next.
struct host_bench {
	struct scsi_host_methods t = {};
	struct scsi_host *h = nullptr;
	std::vector<struct scsi_target *> targets;
	std::vector<struct scsi_device *> devices;
	host_bench()
	{
		core_boot();
		t.name = "devhba";
		t.can_queue = 8;
		t.cmd_per_lun = 3;
		h = scsi_host_alloc(&t, 0);
	}
	struct scsi_target *target(unsigned channel, unsigned id)
	{
		targets.push_back(core_make_target(h, channel, id));
		return targets.back();
	}
	struct scsi_device *device(struct scsi_target *tg, unsigned lun, enum scsi_device_state s = SDS_RUNNING)
	{
		struct scsi_device *d = core_make_device(h, tg, lun);
		// Written straight into the field, so a test can start from any state, SDS_DEL included,
		// without going through the legal transitions.
		d->state = s;
		devices.push_back(d);
		return d;
	}
	~host_bench()
	{
		for (auto *d : devices)
			core_drop_device(d);
		for (auto *tg : targets)
			core_drop_target(tg);
		scsi_host_put(h);
	}
};

TEST(ScsiDevice, GetRefusesDeletedDevices)
{
	host_bench b;
	ASSERT_NE(b.h, nullptr);
	struct scsi_device *d = b.device(b.target(0, 1), 0);
	int base = core_refs(&d->bus_device);
	ASSERT_EQ(scsi_device_get(d), 0);
	EXPECT_EQ(core_refs(&d->bus_device), base + 1);
	scsi_device_put(d);
	EXPECT_EQ(core_refs(&d->bus_device), base);
	d->state = SDS_DEL;
	EXPECT_EQ(scsi_device_get(d), -ENXIO);
	EXPECT_EQ(core_refs(&d->bus_device), base);
}

TEST(ScsiDevice, ReferencesPinTheModuleUnlessItIsGoing)
{
	host_bench b;
	ASSERT_NE(b.h, nullptr);
	static struct module mod;
	fake_module_refs_reset();
	// The host was allocated while this pointer was null, so the count of 1 below comes from
	// reading the template at the time of the get.
	b.t.module = &mod;
	struct scsi_device *d = b.device(b.target(0, 2), 0);
	ASSERT_EQ(scsi_device_get(d), 0);
	EXPECT_EQ(fake_module_refcount(&mod), 1);
	scsi_device_put(d);
	EXPECT_EQ(fake_module_refcount(&mod), 0);
	// A module on its way out: the device is still referenced, the module not,
	// and the put does not take a count the module never had.
	fake_module_set_going(&mod, true);
	int base = core_refs(&d->bus_device);
	ASSERT_EQ(scsi_device_get(d), 0);
	EXPECT_EQ(core_refs(&d->bus_device), base + 1);
	EXPECT_EQ(fake_module_refcount(&mod), 0);
	scsi_device_put(d);
	EXPECT_EQ(fake_module_refcount(&mod), 0);
	EXPECT_EQ(core_refs(&d->bus_device), base);
	b.t.module = nullptr;
	fake_module_refs_reset();
}

TEST(ScsiDevice, LookupsMatchAllNumbersAndSkipDeleted)
{
	host_bench b;
	ASSERT_NE(b.h, nullptr);
	struct scsi_target *t01 = b.target(0, 1);
	struct scsi_target *t10 = b.target(1, 0);
	// Made first, so it stands ahead of d012 under the same numbers 0, 1, 2 and shows which
	// lookups stop at the first match and which pass over a deleted device.
	struct scsi_device *gone = b.device(t01, 2, SDS_DEL);
	struct scsi_device *d012 = b.device(t01, 2); // same numbers, later in the list
	struct scsi_device *d013 = b.device(t01, 3);
	struct scsi_device *d102 = b.device(t10, 2);

	{
		// The plain lookups hand back a pointer without a reference, so the host lock has to keep
		// the list still meanwhile.
		spin_irqsave_guard guard(b.h->host_lock);
		// The plain form returns the first match whatever its state.
		EXPECT_EQ(__scsi_device_lookup(b.h, 0, 1, 2), gone);
		EXPECT_EQ(__scsi_device_lookup(b.h, 1, 0, 2), d102);
		EXPECT_EQ(__scsi_device_lookup(b.h, 0, 0, 2), nullptr);
		// Unlike the lookup by host above, this one passes over the deleted device and returns the
		// live one behind it.
		EXPECT_EQ(__scsi_device_lookup_by_target(t01, 2), d012);
		EXPECT_EQ(__scsi_device_lookup_by_target(t01, 3), d013);
		EXPECT_EQ(__scsi_device_lookup_by_target(t10, 3), nullptr);
	}
	// The referencing form finds the deleted one first and gives up.
	EXPECT_EQ(scsi_device_lookup(b.h, 0, 1, 2), nullptr);
	int base = core_refs(&d013->bus_device);
	struct scsi_device *f = scsi_device_lookup(b.h, 0, 1, 3);
	EXPECT_EQ(f, d013);
	EXPECT_EQ(core_refs(&d013->bus_device), base + 1);
	if (f)
		scsi_device_put(f);
	f = scsi_device_lookup_by_target(t01, 2);
	EXPECT_EQ(f, d012);
	if (f)
		scsi_device_put(f);
	EXPECT_EQ(core_refs(&d013->bus_device), base);
	EXPECT_EQ(core_refs(&d012->bus_device), base);
}

void count_visit(struct scsi_device *dev, void *data)
{
	static_cast<std::vector<struct scsi_device *> *>(data)->push_back(dev);
}

TEST(ScsiDevice, IterationReferencesEachLiveDeviceOnce)
{
	host_bench b;
	ASSERT_NE(b.h, nullptr);
	struct scsi_target *t00 = b.target(0, 0);
	struct scsi_target *t01 = b.target(0, 1);
	struct scsi_device *a = b.device(t00, 0);
	b.device(t00, 1, SDS_DEL);
	struct scsi_device *c = b.device(t01, 0);
	struct scsi_device *e = b.device(t00, 5, SDS_OFFLINE);

	std::vector<struct scsi_device *> seen;
	std::vector<int> refs_inside;
	struct scsi_device *dev;
	shost_for_each_device(dev, b.h) {
		seen.push_back(dev);
		// Taken inside the body, where the count is 2: one from core_make_device and one the loop
		// holds until it moves on. A break would leave that second one for the body to put.
		refs_inside.push_back(core_refs(&dev->bus_device));
	}
	EXPECT_EQ(seen, (std::vector<struct scsi_device *>{a, c, e}));
	for (int r : refs_inside)
		EXPECT_EQ(r, 2);
	for (auto *d : b.devices)
		EXPECT_EQ(core_refs(&d->bus_device), 1);

	std::vector<struct scsi_device *> of_t00;
	starget_for_each_device(t00, &of_t00, count_visit);
	EXPECT_EQ(of_t00, (std::vector<struct scsi_device *>{a, e}));
	std::vector<struct scsi_device *> raw;
	{
		spin_irqsave_guard guard(b.h->host_lock);
		__starget_for_each_device(t00, &raw, count_visit);
	}
	// The unreferenced walk sees the deleted device too.
	EXPECT_EQ(raw.size(), 3u);
	for (auto *d : b.devices)
		EXPECT_EQ(core_refs(&d->bus_device), 1);
}

TEST(ScsiDevice, TargetBelowATransportDeviceFindsItsHost)
{
	host_bench b;
	ASSERT_NE(b.h, nullptr);
	struct device between = {};
	between.parent = &b.h->bus_device;
	struct scsi_target *t = b.target(0, 4);
	// The host is now two steps up from the target, so taking the direct parent for the host would
	// give the wrong record; the search has to climb until it meets a host device.
	t->bus_device.parent = &between;
	struct scsi_device *d = b.device(t, 1);
	struct scsi_device *f = scsi_device_lookup_by_target(t, 1);
	EXPECT_EQ(f, d);
	if (f)
		scsi_device_put(f);
	std::vector<struct scsi_device *> seen;
	starget_for_each_device(t, &seen, count_visit);
	EXPECT_EQ(seen, (std::vector<struct scsi_device *>{d}));
}

// Just enough of a queue for depth changes. queue_lock points into the object itself, so a bench
// must not be copied: the copy would use the first one's lock.
struct queue_bench {
	struct blkdev_queue q = {};
	queue_bench()
	{
		spin_lock_init(&q.__queue_lock);
		q.queue_lock = &q.__queue_lock;
	}
};

TEST(ScsiDevice, AdjustQueueDepthSetsDepthAndTagFlags)
{
	host_bench b;
	ASSERT_NE(b.h, nullptr);
	queue_bench qb;
	struct scsi_device *d = b.device(b.target(0, 0), 0);
	d->queue = &qb.q;
	ASSERT_EQ(dev_set_name(&d->bus_device, "9:0:0:0"), 0);
	d->queue_depth = 5;

	struct depth_case {
		int mode, depth;
		u16 want_depth;
		bool simple, ordered, warns;
	};
	// The rows run in order on one device and build on each other: the last two ask for 0 and -3
	// and expect the 12 and the cleared flags left by the unknown mode before them.
	const depth_case cases[] = {
		{SCSI_ORDERED_TAG, 32, 32, true, true, false},
		{SCSI_SIMPLE_TAG, 16, 16, true, false, false},
		{SCSI_UNTAGGED, 1, 1, false, false, false},
		{0x21, 12, 12, false, false, true}, // unknown mode: untagged at the depth asked for
		{SCSI_SIMPLE_TAG, 0, 12, false, false, false}, // depth 0: nothing changes
		{SCSI_ORDERED_TAG, -3, 12, false, false, false},
	};
	for (const auto &c : cases) {
		fake_printk_clear();
		scsi_adjust_queue_depth(d, c.mode, c.depth);
		EXPECT_EQ(d->queue_depth, c.want_depth) << c.mode << "/" << c.depth;
		EXPECT_EQ((bool)d->simple_tagging, c.simple) << c.mode << "/" << c.depth;
		EXPECT_EQ((bool)d->ordered_tagging, c.ordered) << c.mode << "/" << c.depth;
		EXPECT_EQ(strstr(fake_printk_log, "<4>devhba 9:0:0:0: scsi_adjust_queue_depth, bad queue type, "
						  "disabled\n") != nullptr,
			  c.warns)
			<< c.mode;
	}
}

TEST(ScsiDevice, AdjustQueueDepthResizesTheQueuesOwnTagMap)
{
	host_bench b;
	ASSERT_NE(b.h, nullptr);
	queue_bench qb;
	qb.q.nr_requests = 128;
	struct scsi_device *d = b.device(b.target(0, 0), 0);
	d->queue = &qb.q;
	ASSERT_EQ(blk_queue_init_tags(&qb.q, 8, nullptr), 0);
	struct blk_tag_map *bqt = qb.q.queue_tags;

	// Growing from 8 to 32 raises both limits; the shrink to 4 below lowers only max_depth, and
	// real_max_depth still tells the room the map has.
	scsi_adjust_queue_depth(d, SCSI_SIMPLE_TAG, 32);
	EXPECT_EQ(d->queue_depth, 32);
	EXPECT_EQ(bqt->max_depth, 32);
	EXPECT_EQ(bqt->real_max_depth, 32);
	scsi_adjust_queue_depth(d, SCSI_SIMPLE_TAG, 4);
	EXPECT_EQ(d->queue_depth, 4);
	EXPECT_EQ(bqt->max_depth, 4);
	EXPECT_EQ(bqt->real_max_depth, 32);

	// A map the queue shares cannot grow: the device keeps its depth.
	atomic_inc(&bqt->refcnt);
	scsi_adjust_queue_depth(d, SCSI_ORDERED_TAG, 64);
	EXPECT_EQ(d->queue_depth, 4);
	EXPECT_FALSE(d->ordered_tagging);
	atomic_set(&bqt->refcnt, 1);

	// A host-wide map is the host's to size.
	struct blk_tag_map host_map = {};
	b.h->shared_tags = &host_map;
	// 100 is well over the 32 of the queue's own map; with a shared map set, the device takes the
	// depth and that map is left alone.
	scsi_adjust_queue_depth(d, SCSI_SIMPLE_TAG, 100);
	EXPECT_EQ(d->queue_depth, 100);
	EXPECT_EQ(bqt->real_max_depth, 32);
	// host_map is local to this test, so the host lets go of it before the bench puts the host.
	b.h->shared_tags = nullptr;
	blk_queue_tags_drop(&qb.q);
}

TEST(ScsiDevice, QueueFullCountsOncePerPeriodAndActsOnTheEleventh)
{
	host_bench b;
	ASSERT_NE(b.h, nullptr);
	queue_bench qb;
	struct scsi_device *d = b.device(b.target(0, 0), 0);
	d->queue = &qb.q;
	scsi_adjust_queue_depth(d, SCSI_ORDERED_TAG, 64);
	u32 saved = jiffies;
	// A multiple of 16, so now to now + 15 fall in one period: 0x10000 and 0x1000f both give
	// 0x1000 when divided by 16.
	u32 now = 0x10000;
	jiffies = now;

	// Several reports within one 16-tick period count once.
	EXPECT_EQ(scsi_track_queue_full(d, 20), 0);
	jiffies = now + 15;
	EXPECT_EQ(scsi_track_queue_full(d, 20), 0);
	EXPECT_EQ(d->qfull_count, 1);
	// One report in each of periods 2 to 10 brings the count from 1 to 10, which is not yet enough
	// to act.
	for (int i = 2; i <= 10; i++) {
		jiffies = now + 16 * i;
		EXPECT_EQ(scsi_track_queue_full(d, 20), 0) << i;
	}
	EXPECT_EQ(d->queue_depth, 64);
	// The eleventh counted report: the depth drops from 64 to the reported 20, and the return
	// value is the new depth.
	jiffies = now + 16 * 11;
	EXPECT_EQ(scsi_track_queue_full(d, 20), 20);
	EXPECT_EQ(d->queue_depth, 20);
	EXPECT_TRUE(d->ordered_tagging); // the tag kind it had stays

	// Another depth starts the count again.
	jiffies = now + 16 * 12;
	EXPECT_EQ(scsi_track_queue_full(d, 6), 0);
	EXPECT_EQ(d->qfull_count, 1);
	EXPECT_EQ(d->qfull_depth, 6);
	int r = 0;
	// Period 12 counted 1 and these ten add the rest, so the eleventh falls on the last pass,
	// whose result r keeps.
	for (int i = 13; i <= 22; i++) {
		jiffies = now + 16 * i;
		r = scsi_track_queue_full(d, 6);
	}
	// Below 8 the device drops to untagged at the host's cmd_per_lun.
	EXPECT_EQ(r, -1);
	EXPECT_EQ(d->queue_depth, 3);
	EXPECT_FALSE(d->simple_tagging);
	EXPECT_FALSE(d->ordered_tagging);
	jiffies = saved;
}

TEST(ScsiDevice, TypeNames)
{
	struct type_case {
		unsigned type;
		const char *name;
	};
	// The rows probe the edges: 19 and 29 lie in the unnamed gap, 30 and 31 have names again, and
	// values from 32 up to the largest unsigned must come back as unknown.
	const type_case cases[] = {
		{0, "Direct-Access    "},	{1, "Sequential-Access"}, {5, "CD-ROM           "},
		{10, "ASC IT8          "},	{11, "ASC IT8          "}, {14, "Direct-Access-RBC"},
		{18, "Automation/Drive "},	{19, "Unknown          "}, {29, "Unknown          "},
		{30, "Well-known LUN   "},	{31, "No Device        "}, {32, "Unknown          "},
		{0xffffffffu, "Unknown          "},
	};
	for (const auto &c : cases) {
		EXPECT_STREQ(scsi_device_type(c.type), c.name) << c.type;
		EXPECT_EQ(strlen(scsi_device_type(c.type)), 17u) << c.type;
	}
}

} // namespace
