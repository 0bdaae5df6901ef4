// The sched tick timer on the real high-resolution timer queue, driven by a
// fake monotonic clock: late expiries advance jiffies by every elapsed tick
// at once, and the one-shot re-check answers only once per request.
#include "kernel_time_names.h"
#include <orvane/tick.h>
#include <orvane/timer.h>
#include <orvane/hrtimer.h>
#include "fake_time_services.h"
#include <gtest/gtest.h>
#include <cstring>

static const s64 MS = 1000000;
static s64 now_ns;

extern "C" {
ktime_t ktime_get(void) { return ns_to_ktime(now_ns); }
ktime_t ktime_get_real(void) { return ns_to_ktime(now_ns); }
ktime_t ktime_get_with_realtime_offset(ktime_t *offset)
{
	*offset = ktime_set(0, 0);
	return ns_to_ktime(now_ns);
}
}
void hrtimer_tick_time_snapshot(ktime_t *wall, ktime_t *wall_to_mono)
{
	*wall = ns_to_ktime(now_ns);
	*wall_to_mono = ktime_set(0, 0);
}

TEST(sched_tick, a_late_timer_advances_jiffies_by_the_whole_ticks_elapsed)
{
	fake_time_services_reset();
	now_ns = 100 * MS;
	tick_jiffies_owner = 0;
	tick_interval = ktime_set(0, MS);
	tick_next_due = ns_to_ktime(101 * MS);
	hrtimer_boot_init();
	tick_sched_timer_setup();
	auto *ts = tick_sched_get(0);
	ASSERT_TRUE(hrtimer_is_queued(&ts->sched_timer));
	EXPECT_EQ(ktime_to_ns(ts->sched_timer.expires), 101 * MS);
	EXPECT_EQ(ktime_to_ns(jiffies_last_update), 101 * MS);

	// 3.5 ms after the last advance: one global tick of 3.
	u32 j = jiffies;
	now_ns = 104 * MS + MS / 2;
	enum hrtimer_restart r = ts->sched_timer.function(&ts->sched_timer);
	EXPECT_EQ(r, HRTIMER_RESTART);
	EXPECT_EQ(jiffies - j, 3u);
	EXPECT_EQ(fake_tick.wall_time_advance, 1) << "one global tick call";
	EXPECT_EQ(ktime_to_ns(jiffies_last_update), 104 * MS);
	EXPECT_EQ(ktime_to_ns(tick_next_due), 105 * MS);
	EXPECT_EQ(ktime_to_ns(ts->sched_timer.expires), 105 * MS) << "the next whole interval after now";

	// Less than one interval later: nothing to advance.
	now_ns = 104 * MS + MS / 2 + 10;
	ts->sched_timer.function(&ts->sched_timer);
	EXPECT_EQ(jiffies - j, 3u);
}

TEST(sched_tick, the_one_shot_recheck_answers_once_per_request)
{
	fake_time_services_reset();
	fake_hres_capable = 1;
	auto *ts = tick_sched_get(0);
	EXPECT_EQ(tick_oneshot_change_check(0), 0) << "nothing requested";
	tick_clock_changed_flag();
	EXPECT_EQ(tick_oneshot_change_check(0), 0) << "no one-shot tick device";
	EXPECT_EQ(ts->check_clocks & 1, 0ul) << "the request is consumed anyway";
	tick_clock_changed_flag();
	EXPECT_EQ(tick_oneshot_change_check(1), 0) << "no tick-less mode to enter";
}
