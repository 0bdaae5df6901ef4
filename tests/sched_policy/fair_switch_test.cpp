// Two fair tasks handing the processor to each other through completions,
// over the real core and the real fair class: a fair wake-up while a fair
// task runs, and a pass whose previous task is fair, take the fair class's
// combined paths; every count and time comes out as the events dictate.
#include "host_tasks.h"
#include "../../kernel/sched/sched.h"
#include <orvane/completion.h>
#include <gtest/gtest.h>

namespace {

struct fair_switch : ::testing::Test {
	void SetUp() override
	{
		host_sched_boot();
		// A clock of 0 reads as "not sleeping" in the sleep statistics.
		host_clock_advance(1000000);
	}
	void TearDown() override { host_sched_release(); }
};

TEST_F(fair_switch, a_completion_ping_pong_keeps_every_statistic)
{
	enum { TURNS = 6 };
	// Each side runs RUN before it completes, then GAP before it waits,
	// so its partner sleeps RUN and then waits GAP in the queue.
	const u64 RUN = 3000, GAP = 1000;
	struct completion ping, pong;
	init_completion(&ping);
	init_completion(&pong);
	struct task_struct *first = nullptr;
	u64 delay_before = runqueue.queue_delay_total;
	struct task_struct *b = host_task_create("b", [&] {
		if (!first)
			first = get_current();
		for (int i = 0; i < TURNS; i++) {
			wait_for_completion(&ping);
			host_clock_advance(RUN);
			complete(&pong);
			host_clock_advance(GAP);
		}
	});
	struct task_struct *a = host_task_create("a", [&] {
		if (!first)
			first = get_current();
		for (int i = 0; i < TURNS; i++) {
			host_clock_advance(RUN);
			complete(&ping);
			host_clock_advance(GAP);
			wait_for_completion(&pong);
		}
	});
	ASSERT_TRUE(host_sched_run_until_idle());
	ASSERT_TRUE(host_task_exited(a) && host_task_exited(b));

	// b's first wait sleeps only when b ran first; a sleeps in every wait.
	// When a runs first, b waits in the queue through a's whole turn, and
	// a's first complete wakes nobody, so its first charge is the pass's,
	// of the whole turn.
	struct {
		struct task_struct *t;
		u64 wakeups, first_wait, exec_max;
	} cases[] = {
		{a, TURNS, 0, first == a ? RUN + GAP : RUN},
		{b, first == b ? (u64)TURNS : (u64)TURNS - 1, first == a ? RUN + GAP : 0, RUN},
	};
	u64 delays = 0;
	for (auto c : cases) {
		SCOPED_TRACE(c.t->comm);
		const task_sched_entity &se = c.t->se;
		EXPECT_EQ(se.stats.nr_wakeups, c.wakeups);
		EXPECT_EQ(se.stats.nr_wakeups_sync, c.wakeups) << "a completion wakes synchronously";
		EXPECT_EQ(c.t->acct.nvcsw, c.wakeups + 1) << "each sleep and the exit";
		EXPECT_EQ(se.sum_exec_runtime, TURNS * (RUN + GAP));
		EXPECT_EQ(se.stats.exec_max, c.exec_max) << "charged RUN at the wake-up, GAP at the pass";
		EXPECT_EQ(se.stats.sum_sleep, c.wakeups * RUN);
		EXPECT_EQ(se.stats.block_max, RUN);
		EXPECT_EQ(se.stats.block_start, 0u);
		EXPECT_EQ(se.stats.iowait_count, 0u);
		EXPECT_EQ(c.t->sched_info.run_delay, c.wakeups * GAP + c.first_wait);
		EXPECT_EQ(se.stats.wait_sum, c.t->sched_info.run_delay) << "the class and the core see the same queue waits";
		EXPECT_EQ(se.stats.wait_max, c.first_wait > GAP ? c.first_wait : GAP);
		EXPECT_EQ(se.stats.wait_start, 0u);
		delays += c.t->sched_info.run_delay;
	}
	EXPECT_EQ(runqueue.queue_delay_total - delay_before, delays);
	// Everything taken back off: counts, weights, the tree.
	EXPECT_EQ(runqueue.nr_running, 0u);
	EXPECT_EQ(runqueue.nr_uninterruptible, 0);
	EXPECT_EQ(runqueue.load.weight, 0u);
	EXPECT_EQ(runqueue.fair_queue.nr_running, 0u);
	EXPECT_EQ(runqueue.fair_queue.load.weight, 0u);
	EXPECT_EQ(runqueue.fair_queue.tree_count, 0u);
	EXPECT_EQ(runqueue.fair_queue.leftmost, nullptr);
	EXPECT_EQ(runqueue.fair_queue.current_entity, nullptr);
	EXPECT_EQ(runqueue.fair_queue.exec_clock, 2 * TURNS * (RUN + GAP));
}

// The plain 64-bit average step.
u64 avg_step(u64 avg, u64 sample) { return avg + (u64)((s64)(sample - avg) >> 3); }

// The pass charges a task going to sleep with its run time in registers
// for the dequeue note's average, the charge and the put-back note's
// average. Run times whose low word carries in the charge or that have a
// high word come out as the plain 64-bit sums and averages.
TEST_F(fair_switch, a_sleepers_charge_and_averages_carry_across_the_run_times_word)
{
	const u64 RUN = 3000, HI = 1ull << 32;
	struct {
		u64 base, running, overlap, since_wakeup;
	} cases[] = {
		{1ull << 20, 0, 0, 0},                          // no wake-up since its last sleep
		{HI - RUN / 2, 5 * HI, 7, RUN},                 // the charge carries into the high word
		{9 * HI - 1, 1000, 3 * HI + 5, 2 * HI + 1},     // at the carry by one
		{(7 * HI) | 0xfffff000u, HI - 1, HI, HI - 8},   // a high word already, and a carry
	};
	for (auto c : cases) {
		SCOPED_TRACE(c.base);
		struct completion go, back;
		init_completion(&go);
		init_completion(&back);
		u64 wakeup_avg = 0, after[4] = {};
		struct task_struct *a = host_task_create("a", [&] {
			complete(&go);
			task_sched_entity *se = &get_current()->se;
			// Charged to now by the wake-up just made (or by its pick).
			se->sum_exec_runtime = se->slice_start_runtime = c.base;
			se->avg_running = c.running;
			se->avg_overlap = c.overlap;
			se->last_wakeup_runtime = c.since_wakeup ? c.base - c.since_wakeup : 0;
			wakeup_avg = se->avg_wakeup;
			host_clock_advance(RUN);
			wait_for_completion(&back);
			after[0] = se->sum_exec_runtime;
			after[1] = se->avg_running;
			after[2] = se->avg_overlap;
			after[3] = se->avg_wakeup;
		});
		struct task_struct *b = host_task_create("b", [&] {
			wait_for_completion(&go);
			complete(&back);
		});
		ASSERT_TRUE(host_sched_run_until_idle());
		ASSERT_TRUE(host_task_exited(a) && host_task_exited(b));
		EXPECT_EQ(after[0], c.base + RUN);
		EXPECT_EQ(after[1], avg_step(avg_step(c.running, RUN), 0)) << "a sleeper's two steps";
		// The note's sample is the run time before the pass's charge.
		EXPECT_EQ(after[2], c.since_wakeup ? avg_step(c.overlap, c.since_wakeup) : c.overlap);
		EXPECT_EQ(after[3], c.since_wakeup ? wakeup_avg : avg_step(wakeup_avg, sysctl_sched_wakeup_granularity));
	}
}

// An entity queued more than three latencies from the queue's minimum
// virtual time, on either side, counts as spread over; at the limit it
// does not.
TEST_F(fair_switch, spread_over_counts_beyond_three_latencies_either_way)
{
	const s64 limit = 3 * (s64)sysctl_sched_latency;
	struct {
		s64 key;
		u32 counted;
	} cases[] = {
		{0, 0}, {limit, 0}, {limit + 1, 1}, {-limit, 0}, {-limit - 1, 1}, {INT64_MAX, 1}, {INT64_MIN + 1, 1},
	};
	for (auto c : cases) {
		SCOPED_TRACE(c.key);
		struct task_struct *t = host_task_create("t", [] {});
		unsigned long flags;
		spin_lock_irqsave(&runqueue.lock, flags);
		struct cfs_rq *cfs = &runqueue.fair_queue;
		task_dequeue(&runqueue, t, 0);
		u32 before = cfs->nr_spread_over;
		t->se.vruntime = cfs->min_vruntime + (u64)c.key;
		task_enqueue(&runqueue, t, 0, false);
		EXPECT_EQ(cfs->nr_spread_over - before, c.counted);
		spin_unlock_irqrestore(&runqueue.lock, flags);
		ASSERT_TRUE(host_sched_run_until_idle());
	}
}

} // namespace
