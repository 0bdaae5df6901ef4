// Device-number maps: buckets by major, the narrowest covering range
// first, and the walk to narrower ranges when a probe finds nothing.
#include <gtest/gtest.h>
#include <string>
#include <vector>
#include "kheaders_prep.h"
#include <orvane/devnum_map.h>
#include <orvane/fs.h>
#include <orvane/kobject.h>
#include <orvane/mutex.h>

namespace {

struct Probe {
	const char *name;
	struct kobject obj;
	bool answers = true;
};

std::vector<std::string> probed;

struct kobject *probe(u32, int *, void *data)
{
	// The catch-all range carries no data.
	auto *p = (Probe *)data;
	probed.push_back(p ? p->name : "base");
	if (!p)
		return nullptr;
	return p->answers ? &p->obj : nullptr;
}

DEFINE_MUTEX(map_lock);
// Maps live as long as the process: there is no way to take one down.
auto *all_maps = new std::vector<struct devnum_map *>;

struct MapTest : ::testing::Test {
	struct devnum_map *map = nullptr;
	void SetUp() override
	{
		probed.clear();
		map = devnum_map_create(probe, &map_lock);
		ASSERT_NE(map, nullptr);
		all_maps->push_back(map);
	}
};

TEST_F(MapTest, narrowest_range_wins_and_falls_back)
{
	Probe wide{"wide"}, narrow{"narrow"};
	ASSERT_EQ(devnum_map_add(map, MKDEV(4, 0), 1u << 20, nullptr, probe, nullptr, &wide), 0);
	ASSERT_EQ(devnum_map_add(map, MKDEV(4, 64), 64, nullptr, probe, nullptr, &narrow), 0);
	int index = -1;
	EXPECT_EQ(devnum_map_lookup(map, MKDEV(4, 70), &index), &narrow.obj);
	EXPECT_EQ(index, 6);
	EXPECT_EQ(devnum_map_lookup(map, MKDEV(4, 10), &index), &wide.obj);
	EXPECT_EQ(index, 10);

	// After a probe that finds nothing only strictly narrower ranges are
	// tried, so the wider one is not asked.
	probed.clear();
	narrow.answers = false;
	EXPECT_EQ(devnum_map_lookup(map, MKDEV(4, 70), &index), nullptr);
	EXPECT_EQ(probed, (std::vector<std::string>{"narrow"}));

	devnum_map_remove(map, MKDEV(4, 64), 64);
	probed.clear();
	EXPECT_EQ(devnum_map_lookup(map, MKDEV(4, 70), &index), &wide.obj);
	EXPECT_EQ(probed, (std::vector<std::string>{"wide"}));
}

TEST_F(MapTest, buckets_by_major)
{
	Probe one{"one"}, two_majors{"two"}, huge{"huge"};
	ASSERT_EQ(devnum_map_add(map, MKDEV(1, 0), 1u << 20, nullptr, probe, nullptr, &one), 0);
	ASSERT_EQ(devnum_map_add(map, MKDEV(4, 0), 1u << 21, nullptr, probe, nullptr, &two_majors), 0);
	ASSERT_EQ(devnum_map_add(map, MKDEV(600, 0), 300u << 20, nullptr, probe, nullptr, &huge), 0);
	struct {
		u32 dev;
		struct kobject *expect;
		std::vector<std::string> probed;
	} cases[] = {
		{MKDEV(1, 5), &one.obj, {"one"}},
		// Major 256 shares bucket 1 with major 1, whose range does not cover it.
		{MKDEV(256, 5), nullptr, {"base"}},
		{MKDEV(5, 1), &two_majors.obj, {"two"}},
		{MKDEV(6, 1), nullptr, {"base"}},
		{MKDEV(899, 0), &huge.obj, {"huge"}},
		{MKDEV(900, 0), nullptr, {"base"}},
		// Number 0 is covered by no range at all, not even the catch-all.
		{0, nullptr, {}},
	};
	for (const auto &c : cases) {
		probed.clear();
		int index;
		EXPECT_EQ(devnum_map_lookup(map, c.dev, &index), c.expect) << MAJOR(c.dev);
		EXPECT_EQ(probed, c.probed) << MAJOR(c.dev);
	}
	// The 300-major range sits in every bucket once: removing it leaves none.
	devnum_map_remove(map, MKDEV(600, 0), 300u << 20);
	probed.clear();
	int index;
	EXPECT_EQ(devnum_map_lookup(map, MKDEV(700, 0), &index), nullptr);
	EXPECT_EQ(probed, (std::vector<std::string>{"base"}));
}

int refuse_lock(u32, void *) { return -EBUSY; }

TEST_F(MapTest, probe_that_loads_a_narrower_range_is_retried_there)
{
	// The catch-all "loads a driver": it adds a range and finds nothing
	// itself; the restart finds the new, narrower range.
	static Probe loaded{"loaded"};
	static struct devnum_map *m;
	struct kobject *(*loader)(u32, int *, void *) = [](u32, int *, void *) -> struct kobject * {
		probed.push_back("base");
		EXPECT_EQ(devnum_map_add(m, MKDEV(9, 0), 1u << 20, nullptr, probe, nullptr, &loaded), 0);
		return nullptr;
	};
	struct devnum_map *lm = devnum_map_create(loader, &map_lock);
	m = lm;
	all_maps->push_back(lm);
	int index;
	EXPECT_EQ(devnum_map_lookup(lm, MKDEV(9, 2), &index), &loaded.obj);
	EXPECT_EQ(probed, (std::vector<std::string>{"base", "loaded"}));
}

TEST_F(MapTest, a_range_that_cannot_be_taken_is_not_probed)
{
	Probe narrow{"narrow"};
	ASSERT_EQ(devnum_map_add(map, MKDEV(8, 0), 16, nullptr, probe, refuse_lock, &narrow), 0);
	int index;
	EXPECT_EQ(devnum_map_lookup(map, MKDEV(8, 3), &index), nullptr);
	EXPECT_TRUE(probed.empty());
}

} // namespace
