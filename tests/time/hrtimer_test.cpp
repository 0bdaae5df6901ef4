/*
 * Drives the high-resolution timer queue with a clock and a one-shot device that move only when a
 * test moves them, so expiries can be checked to the nanosecond. A test starts timers, sets
 * ftd.now_ns and then delivers expiry, through tick() in low resolution or through
 * device_interrupt() once go_highres() has switched modes. Timers with irqsafe 0 then wait on a
 * list until run_softirq(). SetUp zeroes the per-processor base, so nothing queued in one fixture
 * test reaches the next. The two arithmetic tests use neither the queue nor the fixture.
 */
#include "hrtimer_fixture.h"
#include <map>
#include <random>
#include <string>

namespace {

using hrtimer_queue = hrtimer_env;

// The clock stays at 0 through all 3000 steps, so the queue changes by start and cancel alone.
// Each step compares the cached first node with the oracle; the one tick at the end checks the
// full order.
TEST_F(hrtimer_queue, random_start_cancel_restart_match_sorted_oracle)
{
	constexpr int N = 48;
	static probe_timer timers[N];
	std::vector<int> fired;
	for (int i = 0; i < N; i++) {
		probe_init(&timers[i], CLOCK_MONOTONIC, HRTIMER_MODE_ABS);
		timers[i].id = i;
		timers[i].log = &fired;
	}
	// Oracle: (expiry, start sequence) -> timer; equal expiries in start order.
	std::map<std::pair<s64, int>, int> oracle;
	std::map<int, std::pair<s64, int>> key_of;
	std::mt19937 rng(1234);
	int seq = 0;
	for (int step = 0; step < 3000; step++) {
		int i = (int)(rng() % N);
		int op = (int)(rng() % 3);
		bool queued = key_of.count(i);
		if (op < 2) {
			s64 when = 1000 + (s64)(rng() % 40) * 250; // many equal expiries
			EXPECT_EQ(hrtimer_start(&timers[i].t, ns(when), HRTIMER_MODE_ABS), queued ? 1 : 0) << step;
			// The old key must leave the oracle while key_of still holds it; after the next
			// assignment it could not be found.
			if (queued)
				oracle.erase(key_of[i]);
			// A restart takes a new sequence number, so it goes behind equal expiries. With A and
			// then B at 1250, restarting A at 1250 gives B, A.
			key_of[i] = {when, seq++};
			oracle[key_of[i]] = i;
		} else {
			EXPECT_EQ(hrtimer_try_to_cancel(&timers[i].t), queued ? 1 : 0) << step;
			if (queued) {
				oracle.erase(key_of[i]);
				key_of.erase(i);
			}
		}
		auto *first = cb()->clock_base[CLOCK_MONOTONIC].first;
		if (oracle.empty())
			ASSERT_EQ(first, nullptr) << step;
		else
			ASSERT_EQ(first, &timers[oracle.begin()->second].t.node) << step;
	}
	std::vector<int> expect;
	for (auto &kv : oracle)
		expect.push_back(kv.second);
	// One second is past the largest expiry, 1000 + 39 * 250 = 10750 ns, so a single tick must run
	// all that is queued.
	ftd.now_ns = 1'000'000'000;
	tick();
	EXPECT_EQ(fired, expect);
	for (auto &p : timers)
		EXPECT_FALSE(hrtimer_active(&p.t)) << p.id;
}

TEST_F(hrtimer_queue, realtime_relative_goes_to_monotonic_and_offset_moves_absolute)
{
	probe_timer rel, abs, abs_pinned;
	probe_init(&rel, CLOCK_REALTIME, HRTIMER_MODE_REL);
	probe_init(&abs, CLOCK_REALTIME, HRTIMER_MODE_ABS);
	probe_init(&abs_pinned, CLOCK_REALTIME, HRTIMER_MODE_ABS_PINNED);
	EXPECT_EQ(rel.t.base, &cb()->clock_base[CLOCK_MONOTONIC]);
	EXPECT_EQ(abs_pinned.t.base, &cb()->clock_base[CLOCK_MONOTONIC]);
	ASSERT_EQ(abs.t.base, &cb()->clock_base[CLOCK_REALTIME]);

	go_highres();
	ftd.real_offset_ns = 5'000'000'000; // wall clock 5 s ahead
	hrtimer_rearm_after_clock_change();
	hrtimer_start(&rel.t, ns(2'000'000), HRTIMER_MODE_REL);    // mono 2 ms
	hrtimer_start(&abs.t, ns(5'003'000'000), HRTIMER_MODE_ABS); // mono 3 ms
	EXPECT_EQ(ftd.programmed_ns, 2'000'000);

	// Setting the clock 10 ms forward makes the absolute timer due now.
	ftd.real_offset_ns += 10'000'000;
	hrtimer_clock_changed();
	// The absolute timer now lies at 5.003 s - 5.010 s = -7 ms monotonic. The event time is raised
	// to 0, since a negative one means no event to the fake device.
	EXPECT_EQ(ftd.programmed_ns, 0);
	ftd.now_ns = 1'000'000;
	// At 1 ms the wall clock reads 5.011 s, past 5.003 s, while the relative timer has 1 ms to go.
	device_interrupt();
	EXPECT_EQ(abs.runs, 1);
	EXPECT_EQ(rel.runs, 0);
	EXPECT_EQ(ftd.programmed_ns, 2'000'000);
	EXPECT_TRUE(advance_to_event());
	EXPECT_EQ(rel.runs, 1);
}

// The answer is 0 for an idle timer, 1 for a queued one that was removed and -1 while the callback
// runs. After -1 the timer is still in use, so its memory must stay valid.
TEST_F(hrtimer_queue, cancel_answers_by_state)
{
	probe_timer p;
	probe_init(&p, CLOCK_MONOTONIC, HRTIMER_MODE_ABS);
	EXPECT_EQ(hrtimer_try_to_cancel(&p.t), 0);
	hrtimer_start(&p.t, ns(1000), HRTIMER_MODE_ABS);
	EXPECT_EQ(hrtimer_try_to_cancel(&p.t), 1);
	EXPECT_EQ(hrtimer_try_to_cancel(&p.t), 0);
	EXPECT_EQ(cb()->clock_base[CLOCK_MONOTONIC].first, nullptr);

	// From its own callback the timer is running: cancel cannot remove it.
	int answer = 99;
	p.during = [&](probe_timer *) {
		answer = hrtimer_try_to_cancel(&p.t);
		return HRTIMER_NORESTART;
	};
	hrtimer_start(&p.t, ns(1000), HRTIMER_MODE_ABS);
	ftd.now_ns = 2'000'000;
	tick();
	EXPECT_EQ(answer, -1);
	EXPECT_EQ(p.t.state, (unsigned long)HRTIMER_STATE_INACTIVE);
}

// The interrupt only moves these timers to the base's expired list and raises the softirq; the
// callback runs later with interrupts on.
TEST_F(hrtimer_queue, deferred_timer_waits_on_list_then_runs_in_softirq)
{
	probe_timer d, s;
	probe_init(&d, CLOCK_MONOTONIC, HRTIMER_MODE_ABS, 0);
	probe_init(&s, CLOCK_MONOTONIC, HRTIMER_MODE_ABS, 0);
	go_highres();
	hrtimer_start(&d.t, ns(1000), HRTIMER_MODE_ABS);
	hrtimer_start(&s.t, ns(1000), HRTIMER_MODE_ABS);
	EXPECT_TRUE(advance_to_event());
	EXPECT_EQ(d.runs, 0);
	EXPECT_TRUE(softirq_pending());
	EXPECT_TRUE(hrtimer_is_queued(&d.t)); // still queued, on the deferred list
	// A deferred timer can still be cancelled before the softirq takes it.
	EXPECT_EQ(hrtimer_try_to_cancel(&s.t), 1);
	run_softirq();
	EXPECT_EQ(d.runs, 1);
	EXPECT_FALSE(d.irqs_off);
	EXPECT_EQ(s.runs, 0);
	EXPECT_FALSE(hrtimer_active(&d.t));
	EXPECT_TRUE(list_empty(&cb()->clock_base[CLOCK_MONOTONIC].expired));
}

TEST_F(hrtimer_queue, cancel_of_running_deferred_callback_sleeps_until_done)
{
	probe_timer d;
	probe_init(&d, CLOCK_MONOTONIC, HRTIMER_MODE_ABS, 0);
	hrtimer_start(&d.t, ns(1000), HRTIMER_MODE_ABS);
	// Another task's view: the softirq thread took the timer and its callback runs.
	d.t.state = HRTIMER_STATE_CALLBACK;
	hrtimer_clock_base *base = &cb()->clock_base[CLOCK_MONOTONIC];
	// Setting the state does not unlink the node. The test takes it out of the tree by hand and
	// clears the cached first pointer, which would otherwise name an erased node.
	rb_erase(&d.t.node, &base->active);
	base->first = nullptr;
	int sleeps = 0;
	// Each call is one sleep of the canceller. After the first the callback still runs, so the
	// canceller has to check the state again and sleep once more.
	fake_schedule_hook = [&] {
		ASSERT_FALSE(list_empty(&cb()->wait.waiter_list)); // the canceller waits on the queue
		EXPECT_EQ(hrtimer_try_to_cancel(&d.t), -1);
		if (++sleeps == 2)
			d.t.state = HRTIMER_STATE_INACTIVE; // the callback returned
	};
	EXPECT_EQ(hrtimer_cancel(&d.t), 0);
	EXPECT_EQ(sleeps, 2);
	EXPECT_TRUE(list_empty(&cb()->wait.waiter_list));
}

TEST_F(hrtimer_queue, restart_from_callback_requeues_and_reprograms)
{
	probe_timer p;
	probe_init(&p, CLOCK_MONOTONIC, HRTIMER_MODE_ABS);
	// On the first run now equals the expiry, 1 ms, so one interval is added and gives 2 ms; the
	// second run gives 3 ms. The third moves the expiry to 4 ms, but NORESTART keeps it off the
	// queue.
	p.during = [](probe_timer *q) {
		hrtimer_forward(&q->t, ns(ftd.now_ns), ns(1'000'000));
		return q->runs < 3 ? HRTIMER_RESTART : HRTIMER_NORESTART;
	};
	go_highres();
	hrtimer_start(&p.t, ns(1'000'000), HRTIMER_MODE_ABS);
	std::vector<s64> programmed;
	while (advance_to_event())
		programmed.push_back(ftd.programmed_ns);
	EXPECT_EQ(p.runs, 3);
	EXPECT_EQ(programmed, (std::vector<s64>{2'000'000, 3'000'000, -1}));
	EXPECT_FALSE(hrtimer_active(&p.t));
	EXPECT_TRUE(ktime_equal(cb()->expires_next, KTIME_INFINITE));
}

TEST_F(hrtimer_queue, restart_of_deferred_timer_that_is_already_due_runs_again_in_same_softirq)
{
	probe_timer d;
	probe_init(&d, CLOCK_MONOTONIC, HRTIMER_MODE_ABS, 0);
	d.during = [](probe_timer *q) {
		// The clock stands at 1000, so the new expiry is 999. The softirq must look at the queue
		// again after the callback, as no device event comes between the two runs.
		q->t.expires = q->t.softexpires = ns(ftd.now_ns - 1); // already past
		return q->runs < 2 ? HRTIMER_RESTART : HRTIMER_NORESTART;
	};
	go_highres();
	hrtimer_start(&d.t, ns(1000), HRTIMER_MODE_ABS);
	EXPECT_TRUE(advance_to_event());
	run_softirq();
	EXPECT_EQ(d.runs, 2);
	EXPECT_FALSE(hrtimer_active(&d.t));
}

struct forward_case {
	s64 expires, now, interval, res;
	u64 overruns;
	s64 new_expires;
};

// The new expiry is the first step strictly after now. For 1000, 2050 and 100, ten steps reach
// 2000, which is not later, so an eleventh gives 2100. In the fifth row the interval of 10 is
// raised to 1 ms, and three steps lead to 3 ms.
TEST(hrtimer_forward, table)
{
	static const forward_case cases[] = {
		{1000, 999, 100, 1, 0, 1000},                 // not yet due
		{1000, 1000, 100, 1, 1, 1100},                // due exactly
		{1000, 2050, 100, 1, 11, 2100},               // 10.5 intervals past: half an interval after now
		{1000, 2000, 100, 1, 11, 2100},               // landing on now moves one more
		{0, 2'500'000, 10, 1'000'000, 3, 3'000'000},  // interval below the resolution
		{0, 5'000'000'000, 3'000'000'000, 1, 2, 6'000'000'000},
	};
	for (const auto &c : cases) {
		hrtimer_clock_base base{};
		base.resolution = ns(c.res);
		hrtimer t{};
		t.base = &base;
		t.expires = t.softexpires = ns(c.expires);
		EXPECT_EQ(hrtimer_forward(&t, ns(c.now), ns(c.interval)), c.overruns) << c.now;
		EXPECT_EQ(ktime_to_ns(t.expires), c.new_expires) << c.now;
		EXPECT_EQ(ktime_to_ns(t.softexpires), c.new_expires) << c.now;
	}
}

TEST(ktime_arith, saturation_carry_borrow_and_division)
{
	EXPECT_TRUE(ktime_equal(ktime_add_safe(KTIME_SATURATED, ns(1)), KTIME_SATURATED));
	// The nanoseconds add up to a full second and carry: 0x7ffffffe + 1 + 1 is 0x80000000 seconds,
	// one more than a signed 32-bit count holds, so the sum saturates instead of turning negative.
	EXPECT_TRUE(ktime_equal(ktime_add_safe(ktime_set(0x7ffffffe, 999999999), ktime_set(1, 1)), KTIME_SATURATED));
	EXPECT_EQ(ktime_to_ns(ktime_add_safe(ktime_set(1, 600000000), ktime_set(2, 500000000))), 4'100'000'000);
	EXPECT_EQ(ktime_to_ns(ktime_add_ns(ktime_set(1, 999999999), 1)), 2'000'000'000);
	EXPECT_EQ(ktime_to_ns(ktime_add_ns(ktime_set(1, 500000000), 7'600'000'000ULL)), 9'100'000'000);
	EXPECT_EQ(ktime_to_ns(ktime_sub_ns(ktime_set(2, 0), 1)), 1'999'999'999);
	EXPECT_EQ(ktime_to_ns(ktime_sub_ns(ktime_set(9, 100000000), 7'600'000'000ULL)), 1'500'000'000);
	EXPECT_EQ(ktime_div_ns(ktime_set(10, 0), 3), 3'333'333'333ULL);
	// A divisor beyond 32 bits: both shift right together.
	EXPECT_EQ(ktime_div_ns(ktime_set(100, 0), 10'000'000'000LL), 10ULL);
}

TEST_F(hrtimer_queue, min_delta_clamp_on_fake_device_still_fires_timer)
{
	probe_timer a, b;
	probe_init(&a, CLOCK_MONOTONIC, HRTIMER_MODE_ABS);
	probe_init(&b, CLOCK_MONOTONIC, HRTIMER_MODE_ABS);
	go_highres();
	ftd.min_delta_ns = 5000;
	hrtimer_start(&a.t, ns(1000), HRTIMER_MODE_ABS); // sooner than the device can fire
	EXPECT_EQ(ftd.programmed_ns, 5000);
	// The comparison is with a's own expiry, 1000, not with the 5000 the device was given. By 5000
	// both are due, so one interrupt runs both.
	hrtimer_start(&b.t, ns(4000), HRTIMER_MODE_ABS); // later than a: no reprogramming
	EXPECT_EQ(ftd.programmed_ns, 5000);
	EXPECT_TRUE(advance_to_event());
	EXPECT_EQ(a.runs, 1);
	EXPECT_EQ(b.runs, 1);
	EXPECT_EQ(ftd.programmed_ns, -1);
}

TEST_F(hrtimer_queue, start_with_passed_expiry_stays_queued_and_marks_softirq)
{
	probe_timer p;
	probe_init(&p, CLOCK_MONOTONIC, HRTIMER_MODE_ABS);
	go_highres();
	ftd.now_ns = 10'000;
	cb()->clock_base[CLOCK_REALTIME].offset = ns(0);
	// Negative after the offset: the device is not programmed.
	probe_timer past;
	probe_init(&past, CLOCK_REALTIME, HRTIMER_MODE_ABS);
	cb()->clock_base[CLOCK_REALTIME].offset = ns(1'000'000);
	// On the monotonic clock this is 5000 - 1,000,000 = -995,000 ns. The start does not run the
	// callback itself; it raises the softirq.
	hrtimer_start(&past.t, ns(5000), HRTIMER_MODE_ABS);
	EXPECT_TRUE(hrtimer_is_queued(&past.t));
	EXPECT_TRUE(softirq_pending());
	EXPECT_EQ(past.runs, 0);
}

TEST_F(hrtimer_queue, slow_callback_hangs_after_three_passes_and_backs_off)
{
	probe_timer slow, d;
	probe_init(&slow, CLOCK_MONOTONIC, HRTIMER_MODE_ABS);
	probe_init(&d, CLOCK_MONOTONIC, HRTIMER_MODE_ABS, 0);
	slow.during = [](probe_timer *q) {
		ftd.now_ns += 30'000'000; // longer than the period
		// Forwarding from now - 1 puts the expiry exactly on now: the first run ends at 31 ms and
		// the expiry moves from 1 to 31 ms. The timer is thus due again on every pass, which uses
		// up the retries.
		hrtimer_forward(&q->t, ns(ftd.now_ns - 1), ns(1'000'000));
		return HRTIMER_RESTART;
	};
	go_highres();
	hrtimer_start(&slow.t, ns(1'000'000), HRTIMER_MODE_ABS);
	hrtimer_start(&d.t, ns(1'000'000), HRTIMER_MODE_ABS);
	ftd.now_ns = 1'000'000;
	int forced = ftd.forced;
	device_interrupt();
	EXPECT_EQ(slow.runs, 3);
	EXPECT_EQ(cb()->nr_retries, 3u);
	EXPECT_EQ(cb()->nr_hangs, 1u);
	EXPECT_EQ(cb()->hang_detected, 1);
	EXPECT_EQ(ktime_to_ns(cb()->max_hang_time), 90'000'000); // three passes of 30 ms
	EXPECT_EQ(ftd.forced, forced + 1);
	// The clock is at 1 + 3 * 30 = 91 ms, so the next event comes at 181 ms.
	EXPECT_EQ(ftd.programmed_ns, ftd.now_ns + 90'000'000);
	EXPECT_NE(std::strstr(fake_printk_log, "hrtimer: interrupt took 90000000 ns"), nullptr);
	EXPECT_TRUE(softirq_pending()); // the deferred timer still goes to the softirq

	// A second hang caps the back-off at 100 ms and prints nothing more.
	fake_printk_clear();
	slow.during = [](probe_timer *q) {
		ftd.now_ns += 80'000'000;
		hrtimer_forward(&q->t, ns(ftd.now_ns - 1), ns(1'000'000));
		return HRTIMER_RESTART;
	};
	ftd.now_ns = ktime_to_ns(slow.t.expires);
	device_interrupt();
	EXPECT_EQ(cb()->nr_hangs, 2u);
	EXPECT_EQ(ftd.programmed_ns, ftd.now_ns + 100'000'000);
	EXPECT_EQ(std::strstr(fake_printk_log, "interrupt took"), nullptr);
	hrtimer_cancel(&slow.t);
}

TEST_F(hrtimer_queue, highres_off_keeps_low_resolution)
{
	char off[] = "off", on[] = "on", other[] = "maybe";
	EXPECT_EQ(highres_option(other), 0);
	EXPECT_EQ(hrtimer_hres_enabled, 1);
	EXPECT_EQ(highres_option(off), 1);
	// The device would agree to one-shot mode, so the option alone keeps the resolution low.
	ftd.oneshot_ok = 1;
	hrtimer_softirq_check_highres();
	EXPECT_EQ(ftd.last_allow, 1);
	EXPECT_EQ(cb()->hres_active, 0);
	struct timespec ts;
	EXPECT_EQ(hrtimer_get_res(CLOCK_MONOTONIC, &ts), 0);
	EXPECT_EQ(ts.tv_nsec, 1'000'000);

	EXPECT_EQ(highres_option(on), 1);
	hrtimer_softirq_check_highres();
	EXPECT_EQ(cb()->hres_active, 1);
	EXPECT_EQ(ftd.sched_timer_setups, 1);
	hrtimer_get_res(CLOCK_REALTIME, &ts);
	EXPECT_EQ(ts.tv_nsec, 1);
}

// A timer due exactly at the tick's time waits for the next tick: with the tick at 2,000,000 ns,
// 1,999,999 runs and 2,000,000 does not.
TEST_F(hrtimer_queue, lowres_tick_expires_strictly_before_tick_time)
{
	probe_timer at, before;
	probe_init(&at, CLOCK_MONOTONIC, HRTIMER_MODE_ABS);
	probe_init(&before, CLOCK_MONOTONIC, HRTIMER_MODE_ABS);
	hrtimer_start(&at.t, ns(2'000'000), HRTIMER_MODE_ABS);
	hrtimer_start(&before.t, ns(1'999'999), HRTIMER_MODE_ABS);
	ftd.now_ns = 2'000'000;
	tick();
	EXPECT_EQ(before.runs, 1);
	EXPECT_TRUE(before.irqs_off);
	EXPECT_EQ(at.runs, 0);
	ftd.now_ns = 3'000'000;
	tick();
	EXPECT_EQ(at.runs, 1);
}

TEST_F(hrtimer_queue, sleeper_clears_task_and_wakes_it)
{
	hrtimer_sleeper sl;
	hrtimer_init(&sl.timer, CLOCK_MONOTONIC, HRTIMER_MODE_REL);
	hrtimer_init_sleeper(&sl, fake_current);
	// The test does not set irqsafe itself; hrtimer_init_sleeper() leaves it at 1, and the wake-up
	// comes from the tick without a softirq.
	EXPECT_EQ(sl.timer.irqsafe, 1);
	hrtimer_start(&sl.timer, ns(500), HRTIMER_MODE_REL);
	EXPECT_EQ(ktime_to_ns(hrtimer_get_remaining(&sl.timer)), 500);
	int wakeups = fake_wakeups;
	ftd.now_ns = 2'000'000;
	tick();
	// The cleared pointer tells the sleeper that its time ran out, as opposed to some other
	// wake-up.
	EXPECT_EQ(sl.task, nullptr);
	EXPECT_EQ(fake_wakeups, wakeups + 1);
}

} // namespace
