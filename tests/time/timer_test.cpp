// The timer wheel: level placement and cascading, far and past expiries,
// re-arming from a callback, the modify and delete calls, rounding, the
// sleeping calls and the tick's bookkeeping.
#include "timer_fixture.h"
#include <orvane/hardirq.h>
#include <orvane/wait.h>
#include <orvane/timer.h>
#include <orvane/loadavg.h>
#include <orvane/sched.h>

// Every level boundary and its neighbours, each timer firing exactly at
// its expiry after however many cascades it takes. The wheel starts just
// below a level-5 boundary so each level's cascade is exercised.
TEST_F(wheel, each_level_fires_exactly_at_expiry_after_cascading)
{
	// This is 256 jiffies below 1 << 26, so the timer at distance 256 expires on the boundary
	// itself, 0x04000000, in the same tick as the cascade.
	const u32 start = 0x03ffff00;
	start_at(start);
	// The edges are the reach of the levels: 256 jiffies for the first, then 64 times more for
	// each of the next three, up to 1 << 26.
	const u32 distances[] = {0, 1, 255, 256, 257, 16383, 16384, 16385, (1u << 20) - 1, 1u << 20,
				 (1u << 20) + 1, (1u << 26) - 1, 1u << 26, (1u << 26) + 300};
	constexpr size_t N = sizeof(distances) / sizeof(distances[0]);
	probe_timer p[N];
	for (size_t i = 0; i < N; i++) {
		probe_setup(&p[i]);
		p[i].t.expiry = start + distances[i];
		add_timer(&p[i].t);
	}
	// Beyond the last level but within the signed half: must stay quiet.
	probe_timer far;
	probe_setup(&far);
	far.t.expiry = start + 0x7ffffff0u;
	add_timer(&far.t);

	// The count equals the longest distance, so the last timer fires on the last tick.
	tick((1u << 26) + 300);
	for (size_t i = 0; i < N; i++) {
		// tick() advances jiffies before it runs the wheel, so distance 0 cannot fire before start
		// + 1.
		u32 want = distances[i] ? start + distances[i] : start + 1;
		ASSERT_EQ(p[i].ran.size(), 1u) << "distance " << distances[i];
		EXPECT_EQ(p[i].ran[0], want) << "distance " << distances[i];
	}
	EXPECT_TRUE(far.ran.empty());
	EXPECT_TRUE(timer_pending(&far.t));
	// far is a local that is still linked into the wheel, so it must come off before the test
	// returns.
	EXPECT_EQ(del_timer(&far.t), 1);
}

TEST_F(wheel, past_and_wrapped_expiries_run_in_the_next_softirq)
{
	probe_timer late, wrapped;
	probe_setup(&late);
	probe_setup(&wrapped);
	late.t.expiry = jiffies - 5;
	add_timer(&late.t);
	// 2^31 or more ahead reads as already expired.
	wrapped.t.expiry = jiffies + 0x80000010u;
	add_timer(&wrapped.t);
	u32 now = jiffies;
	tick();
	ASSERT_EQ(late.ran.size(), 1u);
	EXPECT_EQ(late.ran[0], now + 1);
	EXPECT_EQ(wrapped.ran.size(), 1u);
}

TEST_F(wheel, equal_expiries_run_in_the_order_added_across_a_cascade)
{
	std::vector<int> order;
	probe_timer p[4];
	// jiffies starts at 0xfffb6c20, so e is 0xfffb6edc. The timers move to the first level when
	// the low byte wraps at 0xfffb6e00, 480 ticks in, and wait 220 more there. The move must keep
	// the order of the list.
	u32 e = jiffies + 700; // on level 2 until cascaded
	for (int i = 0; i < 4; i++) {
		probe_setup(&p[i], i, &order);
		p[i].t.expiry = e;
		add_timer(&p[i].t);
	}
	tick(700);
	EXPECT_EQ(order, (std::vector<int>{0, 1, 2, 3}));
}

namespace {
// Neither query answers 99, so a -1 in these fields also shows that the callback ran.
struct rearm_timer {
	struct timer t;
	int runs = 0;
	int state_inside = 99, try_del_inside = 99;
};
void rearm_fn(unsigned long data)
{
	auto *r = (rearm_timer *)data;
	r->runs++;
	// Both queries come before mod_timer(), while the timer is running and not yet queued again.
	r->state_inside = timer_active_state(&r->t);
	r->try_del_inside = try_to_del_timer_sync(&r->t);
	// Due now: it must wait for the next jiffy, not loop in this pass.
	if (r->runs < 5)
		mod_timer(&r->t, jiffies);
}
} // namespace

TEST_F(wheel, a_callback_rearming_for_now_runs_once_per_jiffy)
{
	rearm_timer r;
	setup_timer(&r.t, rearm_fn, (unsigned long)&r);
	mod_timer(&r.t, jiffies + 1);
	tick();
	EXPECT_EQ(r.runs, 1);
	EXPECT_EQ(r.state_inside, -1) << "running";
	EXPECT_EQ(r.try_del_inside, -1) << "its own callback runs";
	EXPECT_TRUE(timer_pending(&r.t));
	// Runs 2 to 5 take the first four ticks, one each; the other six must add none.
	tick(10);
	EXPECT_EQ(r.runs, 5);
	EXPECT_EQ(timer_active_state(&r.t), 0);
}

TEST_F(wheel, modify_and_delete_report_pending_and_leave_the_links_as_documented)
{
	probe_timer p;
	probe_setup(&p);
	EXPECT_FALSE(timer_pending(&p.t));
	EXPECT_EQ(mod_timer_pending(&p.t, jiffies + 10), 0);
	EXPECT_FALSE(timer_pending(&p.t)) << "mod_timer_pending leaves an idle timer alone";
	EXPECT_EQ(mod_timer(&p.t, jiffies + 10), 0);
	EXPECT_EQ(timer_active_state(&p.t), 1);

	// Same expiry: answered at once, the links untouched.
	struct list_head *next = p.t.links.next, *prev = p.t.links.prev;
	EXPECT_EQ(mod_timer(&p.t, jiffies + 10), 1);
	EXPECT_EQ(p.t.links.next, next);
	EXPECT_EQ(p.t.links.prev, prev);

	EXPECT_EQ(mod_timer(&p.t, jiffies + 3), 1);
	EXPECT_EQ(mod_timer_pending(&p.t, jiffies + 4), 1);
	EXPECT_EQ(del_timer(&p.t), 1);
	// The null next marks the timer as idle, and the poison in prev makes any use of the stale
	// link stand out.
	EXPECT_EQ(p.t.links.next, nullptr);
	EXPECT_EQ(p.t.links.prev, TIMER_POISON);
	EXPECT_EQ(del_timer(&p.t), 0);
	EXPECT_EQ(del_timer_sync(&p.t), 0);
	tick(20);
	EXPECT_TRUE(p.ran.empty()) << "a deleted timer never runs";

	mod_timer(&p.t, jiffies + 2);
	EXPECT_EQ(try_to_del_timer_sync(&p.t), 1);
	EXPECT_EQ(timer_active_state(&p.t), 0);
}

TEST_F(wheel, programming_errors_stop_the_system)
{
	probe_timer p;
	probe_setup(&p);
	p.t.expiry = jiffies + 5;
	add_timer(&p.t);
	// EXPECT_DEATH runs its statement in a child process, so the wheel here is unchanged: p is
	// still pending and has to be deleted below.
	EXPECT_DEATH(add_timer(&p.t), "kernel BUG") << "re-adding a pending timer";
	EXPECT_DEATH(add_timer_on(&p.t, 0), "kernel BUG");
	del_timer(&p.t);
	struct timer bare {};
	init_timer(&bare);
	EXPECT_DEATH(mod_timer(&bare, jiffies + 1), "kernel BUG") << "no function";
}

TEST_F(wheel, deferrable_timers_do_not_pull_the_hint_but_still_run)
{
	probe_timer d;
	init_timer_deferrable(&d.t);
	d.t.function = probe_fn;
	d.t.data = (unsigned long)&d;
	// The flag sits in the lowest bit of the base pointer, so code that stores a new base must
	// carry it over and code that needs the address must mask it off.
	EXPECT_EQ((unsigned long)d.t.base_and_flags & TIMER_FLAG_DEFERRABLE, 1ul);
	mod_timer(&d.t, jiffies + 3);
	tick(3);
	EXPECT_EQ(d.ran.size(), 1u);
	EXPECT_EQ((unsigned long)d.t.base_and_flags & TIMER_FLAG_DEFERRABLE, 1ul) << "the flag survives";
}

namespace {
void unbalanced_fn(unsigned long) { preempt_count_add(1); }
} // namespace

TEST_F(wheel, a_callback_leaving_the_count_changed_is_reported_and_corrected)
{
	struct timer t;
	setup_timer(&t, unbalanced_fn, 0);
	mod_timer(&t, jiffies + 1);
	u32 before = preempt_count();
	tick();
	// The callback returned with the count one too high. The wheel names it in the log and puts
	// the old count back, so the error does not spread to the code after it.
	EXPECT_NE(std::strstr(fake_printk_log, "BUG: unbalanced timer-handler preempt count in "), nullptr);
	EXPECT_NE(std::strstr(fake_printk_log, "entered with "), nullptr);
	EXPECT_EQ(preempt_count(), before);
}

TEST_F(wheel, jiffies_wrap_five_minutes_after_boot_and_the_system_page_counts_from_zero)
{
	static u8 page[4096];
	std::memset(page, 0xff, sizeof(page));
	syspage = page;
	probe_timer across;
	probe_setup(&across);
	// As a number 10 is far below jiffies, but the signed difference puts it 300,010 ticks ahead.
	mod_timer(&across.t, 10); // just after the wrap

	// This is 2^32 - 300,000, five minutes at 1000 ticks a second. jiffies_64 starts from the same
	// value and so reaches 1 << 32 just as jiffies reaches 0, while the page's counter leaves the
	// start value out.
	EXPECT_EQ(jiffies, 0xfffb6c20u);
	tick();
	auto be64 = [](const u8 *b) {
		u64 v = 0;
		for (int i = 0; i < 8; i++)
			v = v << 8 | b[i];
		return v;
	};
	EXPECT_EQ(be64(page + 8), 1u);
	tick(299999);
	EXPECT_EQ(jiffies, 0u);
	EXPECT_EQ(jiffies_64, 1ull << 32);
	EXPECT_EQ(be64(page + 8), 300000u);
	EXPECT_TRUE(across.ran.empty());
	tick(10);
	ASSERT_EQ(across.ran.size(), 1u);
	EXPECT_EQ(across.ran[0], 10u);
	EXPECT_EQ(fake_tick.wall_time_advance, 300010);
}

// The global tick folds the active count into the averages once a sample
// is due and the fold delay has passed, not a tick earlier.
TEST_F(wheel, the_global_tick_folds_the_load_averages_when_a_sample_is_due)
{
	std::memset(load_averages, 0, sizeof(load_averages));
	atomic_set(&load_active_total, 1);
	load_global_due = jiffies;
	u32 due = load_global_due;
	tick(LOAD_FOLD_DELAY - 1);
	EXPECT_EQ(load_averages[0], 0u);
	tick();
	EXPECT_EQ(load_averages[0], 164u) << "one active task: 2048 * (2048 - 1884) >> 11";
	// The next due time counts from the old one, not from the delayed fold, so the delay does not
	// add up over the samples.
	EXPECT_EQ(load_global_due, due + LOAD_SAMPLE_TICKS);
	tick(LOAD_SAMPLE_TICKS - 1);
	EXPECT_EQ(load_averages[0], 164u) << "no second fold before the next sample";
	atomic_set(&load_active_total, 0);
	std::memset(load_averages, 0, sizeof(load_averages));
}

TEST_F(wheel, only_slots_1_to_127_publish_task_times)
{
	static u8 page[4096];
	syspage = page;
	auto be32 = [](const u8 *b) { return (u32)b[0] << 24 | b[1] << 16 | b[2] << 8 | b[3]; };
	struct { int slot; bool published; } cases[] = {{0, false}, {1, true}, {127, true}, {128, false}};
	u64 utime = get_current()->acct.utime;
	for (auto c : cases) {
		std::memset(page, 0, sizeof(page));
		fake_task_slot = c.slot;
		fake_task_utime = 1234;
		fake_task_stime = 56;
		process_tick(1);
		u32 s = (u32)c.slot;
		// Slot 128 would land at byte 4 * (3 * 128 + 7) = 1564, still inside the page, so the
		// whole page is scanned for a stray write.
		bool any = false;
		for (u8 b : page)
			any |= b != 0;
		EXPECT_EQ(any, c.published) << "slot " << c.slot;
		if (c.published) {
			EXPECT_EQ(be32(page + 4 * (3 * s + 7)), 1234u) << "slot " << c.slot;
			EXPECT_EQ(be32(page + 4 * (3 * s + 8)), 56u) << "slot " << c.slot;
		}
	}
	EXPECT_EQ(get_current()->acct.utime - utime, 4u) << "each user tick charged to the running task";
	EXPECT_EQ(fake_tick.sched_tick, 4);
	EXPECT_EQ(fake_tick.rcu_tick, 4);
	EXPECT_EQ(fake_tick.softlockup_tick, 4);
}

TEST_F(wheel, rounding_to_whole_seconds)
{
	start_at(100);
	struct { u32 j; bool up; u32 want; } cases[] = {
		{1249, false, 1000}, {1250, false, 2000}, {1001, true, 2000}, {1000, false, 1000},
		{1000, true, 2000}, {50, false, 50} /* rounds to 0, not after jiffies */,
	};
	// Less than a quarter second past a whole second rounds down, otherwise up; the up variant
	// moves even an exact 1000 to 2000. A result that is not after jiffies is dropped for the
	// value passed in, so rounding cannot make a timer expire at once.
	for (auto c : cases)
		EXPECT_EQ(c.up ? round_jiffies_up(c.j) : round_jiffies(c.j), c.want) << c.j << (c.up ? " up" : "");
	// The 3 is added before rounding and taken off after it: 1249 becomes 1000, then 997.
	EXPECT_EQ(__round_jiffies(1246, 1), 997u) << "staggered by 3 per processor";
	EXPECT_EQ(round_jiffies_relative(1149), 900u) << "relative: 1249 -> 1000, minus jiffies";
	start_at(1000);
	EXPECT_EQ(round_jiffies(1249), 1249u) << "1000 is not after jiffies";
}

TEST_F(wheel, schedule_timeout_sleeps_on_a_timer_and_returns_what_is_left)
{
	// The sleeper is woken by its timer after 10 ticks.
	fake_schedule_hook = [this] {
		for (int i = 0; i < 10 && fake_task_state; i++)
			tick();
	};
	set_task_state(fake_current, TASK_INTERRUPTIBLE);
	EXPECT_EQ(schedule_timeout(10), 0);
	EXPECT_EQ(fake_wakeups, 1);

	// Woken early after 4 ticks: 6 left.
	fake_schedule_hook = [this] { tick(4); };
	// The hook returns before the timer has fired, so the call must take its timer off the wheel
	// and report 10 - 4.
	EXPECT_EQ(schedule_timeout_uninterruptible(10), 6);
	EXPECT_EQ(fake_task_state, TASK_UNINTERRUPTIBLE);

	fake_printk_clear();
	// A negative timeout does not sleep: it logs, dumps the stack and leaves the task runnable.
	EXPECT_EQ(schedule_timeout(-1), 0);
	EXPECT_NE(std::strstr(fake_printk_log, "schedule_timeout: wrong timeout value ffffffffffffffff"), nullptr);
	EXPECT_EQ(fake_task_state, TASK_RUNNING);
	EXPECT_EQ(fake_dump_stack_count, 1u);

	fake_schedule_hook = [] {};
	// This value means no time limit, so it comes back as it went in.
	EXPECT_EQ(schedule_timeout(MAX_SCHEDULE_TIMEOUT), MAX_SCHEDULE_TIMEOUT);
}

TEST_F(wheel, msleep_sleeps_one_jiffy_more_than_asked)
{
	u32 start = jiffies;
	fake_schedule_hook = [this] {
		while (fake_task_state)
			tick();
	};
	msleep(5);
	// 5 ms is five jiffies; the sixth makes up for the part of the current jiffy that has already
	// passed, so the sleep is not too short.
	EXPECT_EQ(jiffies - start, 6u);
	fake_time_signal_pending = 1;
	EXPECT_EQ(msleep_interruptible(5), 6u) << "a pending signal: no sleep";
}

TEST_F(wheel, usleep_range_asks_for_a_relative_high_resolution_sleep_with_the_slack)
{
	fake_hrtimeout_calls = 0;
	usleep_range(1500, 2000);
	EXPECT_EQ(fake_hrtimeout_calls, 1);
	EXPECT_EQ(fake_hrtimeout_ns, 1500000);
	// The slack is the width of the range: (2000 - 1500) us = 500,000 ns.
	EXPECT_EQ(fake_hrtimeout_slack, 500000ul);
	EXPECT_EQ(fake_task_state, TASK_UNINTERRUPTIBLE);
}
