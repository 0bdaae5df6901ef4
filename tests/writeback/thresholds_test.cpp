// The dirty thresholds from the vm settings, a device's share of them from
// its recent writeback completions, the ratio limits and the writers' rate
// limit.
#include <gtest/gtest.h>
#include <cstring>
#include "kheaders_prep.h"
#include <orvane/writeback.h>
#include <orvane/backing-dev.h>
#include <orvane/mmzone.h>
#include <orvane/sched.h>
#include <orvane/mm.h>
#include <orvane/errno.h>

namespace {
// One set of the five vm settings. It is filled by position in SetUp and in the case tables, so
// the field order must match theirs: dirty ratio, background ratio, dirty bytes, background bytes,
// highmem switch.
struct Settings {
	int dirty_ratio, background_ratio;
	u32 dirty_bytes, background_bytes;
	int highmem_is_dirtyable;
};

// Works on the real global settings and counters, not on copies. SetUp saves the settings and the
// task's priority for TearDown to put back, while the page counters are simply zeroed.
struct ThresholdTest : ::testing::Test {
	Settings saved{};
	s32 saved_prio = 0;
	void SetUp() override
	{
		saved = {vm_dirty_ratio, dirty_background_ratio, vm_dirty_bytes, dirty_background_bytes,
			 vm_highmem_is_dirtyable};
		saved_prio = get_current()->prio;
		for (auto &v : vm_stat)
			atomic_set(&v, 0);
		// The zones keep counters of their own, and dirtyable_memory() takes the high zone's off
		// the global sum, so a leftover count here would spoil the 10000 that the expected
		// thresholds rest on.
		for (auto &z : contig_page_data.node_zones)
			for (auto &v : z.vm_stat)
				atomic_set(&v, 0);
		// 9999 free pages and nothing on the LRU lists: 10000 dirtyable.
		atomic_set(&vm_stat[NR_FREE_PAGES], 9999);
	}
	void TearDown() override
	{
		vm_dirty_ratio = saved.dirty_ratio;
		dirty_background_ratio = saved.background_ratio;
		vm_dirty_bytes = saved.dirty_bytes;
		dirty_background_bytes = saved.background_bytes;
		vm_highmem_is_dirtyable = saved.highmem_is_dirtyable;
		get_current()->prio = saved_prio;
		get_current()->process_flags &= ~TASK_LESS_THROTTLE;
		atomic_set(&vm_stat[NR_FREE_PAGES], 0);
	}
	void apply(const Settings &s)
	{
		vm_dirty_ratio = s.dirty_ratio;
		dirty_background_ratio = s.background_ratio;
		vm_dirty_bytes = s.dirty_bytes;
		dirty_background_bytes = s.background_bytes;
		vm_highmem_is_dirtyable = s.highmem_is_dirtyable;
	}
};
} // namespace

TEST_F(ThresholdTest, settings_give_thresholds)
{
	// With 10000 dirtyable pages a ratio of 20 gives 2000. The byte settings count in 4096-byte
	// pages: 409601 bytes are 100 pages and one byte, so 101. In that row the background ratio of
	// 10 would give 1000, which is above 101, so half of 101 is taken: 50.
	struct {
		const char *what;
		Settings s;
		unsigned long background, dirty;
	} cases[] = {
		{"defaults", {20, 10, 0, 0, 0}, 1000, 2000},
		{"ratio below 5 counts as 5", {2, 1, 0, 0, 0}, 100, 500},
		{"background at or above dirty halves dirty", {20, 30, 0, 0, 0}, 1000, 2000},
		{"equal ratios", {20, 20, 0, 0, 0}, 1000, 2000},
		{"dirty bytes rounded up to pages", {0, 10, 409601, 0, 0}, 50, 101},
		{"background bytes rounded up to pages", {20, 0, 0, 4097, 0}, 2, 2000},
		{"both in bytes", {0, 0, 8192 * 10, 4096 * 4, 0}, 4, 20},
	};
	for (const auto &c : cases) {
		apply(c.s);
		unsigned long background = 0, dirty = 0;
		dirty_thresholds_compute(&background, &dirty);
		EXPECT_EQ(background, c.background) << c.what;
		EXPECT_EQ(dirty, c.dirty) << c.what;
	}
}

TEST_F(ThresholdTest, realtime_and_less_throttled_writers_get_a_quarter_more)
{
	apply({20, 10, 0, 0, 0});
	unsigned long background, dirty;
	// Priority 50 is in the realtime range, which raises both limits by a quarter: 1000 + 250 and
	// 2000 + 500. The later 120 is an ordinary priority, so there the task flag alone has to bring
	// the same raise.
	get_current()->prio = 50;
	dirty_thresholds_compute(&background, &dirty);
	EXPECT_EQ(background, 1250u);
	EXPECT_EQ(dirty, 2500u);
	get_current()->prio = 120;
	get_current()->process_flags |= TASK_LESS_THROTTLE;
	dirty_thresholds_compute(&background, &dirty);
	EXPECT_EQ(background, 1250u);
	EXPECT_EQ(dirty, 2500u);
	get_current()->process_flags &= ~TASK_LESS_THROTTLE;
	dirty_thresholds_compute(&background, &dirty);
	EXPECT_EQ(dirty, 2000u);
}

TEST_F(ThresholdTest, dirtyable_memory_leaves_highmem_out_unless_asked)
{
	struct zone *high = &contig_page_data.node_zones[ZONE_HIGHMEM];
	atomic_set(&high->vm_stat[NR_FREE_PAGES], 3000);
	atomic_set(&high->vm_stat[NR_INACTIVE_FILE], 999);
	atomic_set(&vm_stat[NR_INACTIVE_FILE], 999);
	vm_highmem_is_dirtyable = 0;
	// 9999 free + 999 file pages, less the high zone's 3999, plus one.
	EXPECT_EQ(dirtyable_memory(), 9999u + 999 - 3999 + 1);
	vm_highmem_is_dirtyable = 1;
	EXPECT_EQ(dirtyable_memory(), 9999u + 999 + 1);
	// Never zero, even with the high zone claiming more than there is.
	vm_highmem_is_dirtyable = 0;
	// 1 << 20 pages is far more than the 10998 counted globally. The subtraction has to stop at
	// zero instead of wrapping round, and the added one then makes the result 1.
	atomic_set(&high->vm_stat[NR_FREE_PAGES], 1 << 20);
	EXPECT_EQ(dirtyable_memory(), 1u);
}

TEST_F(ThresholdTest, period_follows_the_dirty_limit)
{
	apply({20, 10, 0, 0, 0});
	// 2000 pages: 2 + floor(log2(1999)) = 12.
	EXPECT_EQ(dirty_period_shift(), 12);
	// 1025 pages give log2(1024) = 10, so the shift is 12. One page less gives log2(1023), which
	// rounds down to 9 and a shift of 11, so the two settings sit on either side of the step.
	apply({0, 10, 4096 * 1025, 0, 0});
	EXPECT_EQ(dirty_period_shift(), 12);
	apply({0, 10, 4096 * 1024, 0, 0});
	EXPECT_EQ(dirty_period_shift(), 11);
}

TEST(writeback_ratelimit, scales_with_memory_within_bounds)
{
	unsigned long saved = total_usable_pages;
	// The limit is one page in 32, kept between 16 and 1024: 100 pages would give 3 and are raised
	// to 16, 3200 give 100, and 160000 would give 5000 and are cut to 1024.
	struct {
		unsigned long pages, want;
	} cases[] = {{100, 16}, {32 * 100, 100}, {32 * 5000, 1024}};
	for (const auto &c : cases) {
		total_usable_pages = c.pages;
		ratelimit_pages_setup();
		EXPECT_EQ(dirty_ratelimit_pages, c.want) << c.pages;
	}
	total_usable_pages = saved;
	// The rate limit is derived from the page total, so it has to be computed again once the total
	// is back.
	ratelimit_pages_setup();
}

namespace {
// Two devices compete for shares of one global completion record, so what one completes lowers the
// other's share.
struct ShareTest : ::testing::Test {
	struct backing_dev_info a{}, b{};
	void SetUp() override
	{
		prop_descriptor_setup(&writeback_completions, 10);
		a.name = "a";
		b.name = "b";
		bdi_init(&a);
		bdi_init(&b);
	}
	void TearDown() override
	{
		// The minimum ratios of the devices add up in the global bdi_min_ratio_sum. One left set
		// here would take room from the devices of later tests.
		bdi_min_ratio_set(&a, 0);
		bdi_min_ratio_set(&b, 0);
		bdi_destroy(&a);
		bdi_destroy(&b);
	}
	void complete(struct backing_dev_info *bdi, int n)
	{
		for (int i = 0; i < n; i++)
			writeback_completion_count(bdi);
	}
};
} // namespace

TEST_F(ShareTest, shares_follow_recent_completions)
{
	EXPECT_EQ(bdi_dirty_share(&a, 1000), 0u);
	complete(&a, 300);
	complete(&b, 100);
	unsigned long sa = bdi_dirty_share(&a, 1000), sb = bdi_dirty_share(&b, 1000);
	// 300 completions against 100 make a ratio of 3; the tolerance leaves room for integer
	// rounding in the two shares.
	EXPECT_NEAR((double)sa / (double)sb, 3.0, 0.1);
	EXPECT_LE(sa + sb, 1000u);
	// b catches up: its share overtakes a's once it completes more lately.
	complete(&b, 1500);
	EXPECT_GT(bdi_dirty_share(&b, 1000), bdi_dirty_share(&a, 1000));
	EXPECT_GT(bdi_dirty_share(&b, 1000), sb);
}

TEST_F(ShareTest, min_and_max_ratio_bound_the_share)
{
	complete(&a, 500);
	ASSERT_EQ(bdi_set_max_ratio(&a, 10), 0);
	EXPECT_EQ(a.max_prop_frac, 12u);
	// The device made all the completions so far, so its share would be far higher; the maximum of
	// 10 percent cuts it to 100 of 1000.
	EXPECT_EQ(bdi_dirty_share(&a, 1000), 100u);
	ASSERT_EQ(bdi_set_max_ratio(&a, 100), 0);
	// b never completed anything: its share is its minimum alone.
	ASSERT_EQ(bdi_min_ratio_set(&b, 20), 0);
	EXPECT_EQ(bdi_dirty_share(&b, 1000), 200u);
	// A device without writeback gets only its minimum.
	b.capabilities = BDICAP_NO_WRITEBACK;
	complete(&b, 500);
	EXPECT_EQ(bdi_dirty_share(&b, 1000), 200u);
}

TEST_F(ShareTest, ratio_setters_refuse_bad_values)
{
	// The rows run in order on the same two devices, and each builds on the ratios accepted before
	// it. With a at 40, b may take 59 (sum 99) but not 60 (sum 100); once a drops to 0, b may take
	// 99.
	struct {
		const char *what;
		int (*set)(struct backing_dev_info *, unsigned);
		struct backing_dev_info *bdi;
		unsigned ratio;
		int want;
	} cases[] = {
		{"max above 100", bdi_set_max_ratio, &a, 101, -EINVAL},
		{"min to 40", bdi_min_ratio_set, &a, 40, 0},
		{"max below min", bdi_set_max_ratio, &a, 30, -EINVAL},
		{"max at min", bdi_set_max_ratio, &a, 40, 0},
		{"min above max", bdi_min_ratio_set, &a, 41, -EINVAL},
		{"sum of minimums at 99", bdi_min_ratio_set, &b, 59, 0},
		{"sum of minimums past 99", bdi_min_ratio_set, &b, 60, -EINVAL},
		{"lowering frees room", bdi_min_ratio_set, &a, 0, 0},
		{"room taken", bdi_min_ratio_set, &b, 99, 0},
	};
	for (const auto &c : cases)
		EXPECT_EQ(c.set(c.bdi, c.ratio), c.want) << c.what;
	EXPECT_EQ(bdi_min_ratio_sum, 99);
	EXPECT_EQ(a.max_ratio, 40u);
}

TEST_F(ShareTest, attribute_files_parse_a_number_and_one_newline)
{
	struct {
		const char *text;
		ssize_t want;
		// The setting expected after the store, in 4 KB pages: 128 KB make 32, and 7 KB round down
		// to 1. A refused text leaves the 16 of the row before it.
		u32 ra_pages;
	} cases[] = {
		{"128\n", 4, 32}, {"64", 2, 16}, {"128x", -EINVAL, 16}, {"12\n\n", -EINVAL, 16},
		{"", -EINVAL, 16}, {"\n", -EINVAL, 16}, {"-4", -EINVAL, 16}, {"7", 1, 1},
	};
	for (const auto &c : cases) {
		EXPECT_EQ(bdi_read_ahead_kb_store(&a, c.text, strlen(c.text)), c.want) << c.text;
		EXPECT_EQ(a.ra_pages, c.ra_pages) << c.text;
	}
	char buf[4096];
	bdi_read_ahead_kb_store(&a, "128\n", 4);
	bdi_read_ahead_kb_show(&a, buf);
	EXPECT_STREQ(buf, "128\n");
	EXPECT_EQ(bdi_max_ratio_store(&a, "50\n", 3), 3);
	// The store goes through the same check as the setter: 60 is above the maximum of 50 just
	// written.
	EXPECT_EQ(bdi_min_ratio_store(&a, "60", 2), -EINVAL);
	bdi_max_ratio_show(&a, buf);
	EXPECT_STREQ(buf, "50\n");
}

TEST_F(ThresholdTest, writers_of_an_over_limit_device_are_checked_every_8_pages)
{
	apply({20, 10, 0, 0, 0});
	struct backing_dev_info bdi{};
	bdi_init(&bdi);
	struct address_space mapping{};
	mapping.backing_dev_info = &bdi;
	unsigned long saved_limit = dirty_ratelimit_pages;
	dirty_ratelimit_pages = 32;
	// The count carries over between calls, so a remainder from earlier writers would bring the
	// first check forward.
	dirty_ratelimit_count = 0;

	bdi.dirty_exceeded = 1;
	// While the device is marked as over its limit, the check comes at 8 pages instead of 32.
	// Seven stay below that, so the count just grows and the mark stays.
	balance_dirty_pages_ratelimited_nr(&mapping, 7);
	EXPECT_EQ(dirty_ratelimit_count, 7u);
	EXPECT_EQ(bdi.dirty_exceeded, 1);
	// The eighth page makes the check; far below the limits, the device
	// is no longer over them.
	balance_dirty_pages_ratelimited_nr(&mapping, 1);
	EXPECT_EQ(dirty_ratelimit_count, 0u);
	EXPECT_EQ(bdi.dirty_exceeded, 0);

	// Otherwise the check waits for the full rate limit.
	balance_dirty_pages_ratelimited_nr(&mapping, 8);
	// 8 + 23 = 31 is one short of the limit of 32; the next single page reaches it, and the check
	// sets the count back to 0.
	balance_dirty_pages_ratelimited_nr(&mapping, 23);
	EXPECT_EQ(dirty_ratelimit_count, 31u);
	balance_dirty_pages_ratelimited_nr(&mapping, 1);
	EXPECT_EQ(dirty_ratelimit_count, 0u);

	dirty_ratelimit_pages = saved_limit;
	bdi_destroy(&bdi);
}
