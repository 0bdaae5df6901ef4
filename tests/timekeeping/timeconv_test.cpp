// Calendar dates from seconds since 1970, and the comparison of a driver's
// time-stamp counter with a kernel clock.
#include <orvane/calendar.h>
#include <orvane/timecompare.h>
#include <orvane/clocksource.h>
#include <gtest/gtest.h>

extern "C" int fake_slab_fail_after;

TEST(calendar, seconds_become_dates)
{
	struct {
		s32 secs;
		int offset;
		int year, mon, mday, hour, min, sec, wday, yday;
	} cases[] = {
		{0, 0, 70, 0, 1, 0, 0, 0, 4, 0},
		{-1, 0, 69, 11, 31, 23, 59, 59, 3, 364},
		{951782400, 0, 100, 1, 29, 0, 0, 0, 2, 59},       // 2000-02-29
		{951782400, -1, 100, 1, 28, 23, 59, 59, 1, 58},   // the offset crosses a day
		{978307199, 0, 100, 11, 31, 23, 59, 59, 0, 365},  // end of a leap year
		{0x7fffffff, 0, 138, 0, 19, 3, 14, 7, 2, 18},     // 2038-01-19
		{-0x7fffffff - 1, 0, 1, 11, 13, 20, 45, 52, 5, 346}, // 1901-12-13
		{86400 * 59, 3600 * 25, 70, 2, 2, 1, 0, 0, 1, 60}, // offset over a day
	};
	for (auto &c : cases) {
		struct tm tm{};
		time_to_tm(c.secs, c.offset, &tm);
		EXPECT_EQ(tm.tm_year, c.year) << c.secs;
		EXPECT_EQ(tm.tm_mon, c.mon) << c.secs;
		EXPECT_EQ(tm.tm_mday, c.mday) << c.secs;
		EXPECT_EQ(tm.tm_hour, c.hour) << c.secs;
		EXPECT_EQ(tm.tm_min, c.min) << c.secs;
		EXPECT_EQ(tm.tm_sec, c.sec) << c.secs;
		EXPECT_EQ(tm.tm_wday, c.wday) << c.secs;
		EXPECT_EQ(tm.tm_yday, c.yday) << c.secs;
	}
}

// The target clock runs `target_ahead` ns in front of the counter; every
// read moves time on by 10 ns.
namespace {
s64 now_ns, target_ahead;
u64 counter_read(const struct cycle_counter *) { return (u64)(now_ns += 10); }
ktime_t target_read(void) { return ns_to_ktime((now_ns += 10) + target_ahead); }
}

class compare : public ::testing::Test {
protected:
	struct cycle_counter cc = {counter_read, ~0ull, 1, 0};
	struct timecounter tc;
	struct timecompare sync {};
	void SetUp() override
	{
		now_ns = 1000000;
		target_ahead = 5000;
		// The counter's first read (at 1000010) is source time 1000000:
		// the target then leads source time by target_ahead + 10.
		timecounter_init(&tc, &cc, 1000000);
		sync.source = &tc;
		sync.target = target_read;
		sync.num_samples = 10;
	}
};

TEST_F(compare, offset_uses_the_shortest_three_quarters)
{
	s64 off = 0;
	u64 stamp = 0;
	EXPECT_EQ(timecompare_offset(&sync, &off, &stamp), 7);
	EXPECT_EQ(off, 5010);
	// Between the first and the last counter read.
	EXPECT_GT(stamp, 1000000u);
	EXPECT_LT(stamp, 1000000u + 10 * 30);

	sync.num_samples = 20;
	EXPECT_EQ(timecompare_offset(&sync, &off, &stamp), 15);
	fake_slab_fail_after = 0;
	EXPECT_EQ(timecompare_offset(&sync, &off, &stamp), 7); // the stack's 10 samples
	fake_slab_fail_after = -1;
}

TEST_F(compare, update_tracks_offset_and_skew)
{
	__timecompare_update(&sync, 0);
	EXPECT_EQ(sync.offset, 5010);
	EXPECT_EQ(sync.skew, 0);
	u64 first = sync.last_update;
	EXPECT_NE(first, 0u);

	// Within 10 us of source time: nothing changes.
	target_ahead = 9000;
	__timecompare_update(&sync, 0);
	EXPECT_EQ(sync.offset, 5010);
	EXPECT_EQ(sync.last_update, first);

	// A second later the target is 1 us further ahead: 1 ppm of drift.
	now_ns += 1000000000;
	target_ahead = 6000;
	__timecompare_update(&sync, 0);
	EXPECT_EQ(sync.offset, 6010);
	s64 delta = (s64)(sync.last_update - first);
	s64 skew_new = ((s64)1000 << 30) / delta;
	EXPECT_EQ(sync.skew, 12 * skew_new / 16);

	// Source times map forward with the drift, and backward too.
	u64 later = sync.last_update + 1000000000;
	EXPECT_EQ(ktime_to_ns(timecompare_transform(&sync, later)),
		  (s64)later + 6010 + ((1000000000 * sync.skew) >> 30));
	u64 earlier = sync.last_update - 1000000000;
	EXPECT_EQ(ktime_to_ns(timecompare_transform(&sync, earlier)),
		  (s64)earlier + 6010 - ((1000000000 * sync.skew) >> 30));
}
