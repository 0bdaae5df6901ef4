// The load average's fixed-point arithmetic against worked examples, the
// tick charge by context, and the scaling of tick samples to run time.
#include "host_tasks.h"
#include "../../kernel/sched/sched.h"
#include <orvane/loadavg.h>
#include <orvane/kernel_stat.h>
#include <orvane/hardirq.h>
#include <orvane/jiffies.h>
#include <gtest/gtest.h>
#include <cstring>

namespace {

struct loadavg_test : ::testing::Test {
	void SetUp() override
	{
		memset(load_averages, 0, sizeof(load_averages));
		jiffies = 100000;
		load_global_due = jiffies;
	}
	// One sample with n active tasks, taken when the fold delay has passed.
	void sample(int n)
	{
		atomic_set(&load_active_total, n);
		u32 due = load_global_due;
		jiffies = due + LOAD_FOLD_DELAY - 1;
		loadavg_update_global();
		EXPECT_EQ(load_global_due, due); // not yet: the run queue may not have folded
		jiffies = due + LOAD_FOLD_DELAY;
		loadavg_update_global();
		EXPECT_EQ(load_global_due, due + LOAD_SAMPLE_TICKS);
	}
};

TEST_F(loadavg_test, worked_examples)
{
	sample(1);
	// 2048 * (2048 - e) >> 11 for e = 1884, 2014, 2037.
	EXPECT_EQ(load_averages[0], 164u);
	EXPECT_EQ(load_averages[1], 34u);
	EXPECT_EQ(load_averages[2], 11u);
	for (int i = 0; i < 1000; i++)
		sample(1);
	// One runnable task settles where the truncating step stops climbing:
	// 2036 (1884 * 2036 + 2048 * 164 is just short of 2037 << 11).
	EXPECT_EQ(load_averages[0], 2036u);
	sample(1);
	EXPECT_EQ(load_averages[0], 2036u);
	u32 before = load_averages[0];
	sample(0);
	EXPECT_EQ(load_averages[0], before * 1884 >> 11);
	sample(-3); // a negative fold counts as none
	EXPECT_EQ(load_averages[0], (before * 1884 >> 11) * 1884 >> 11);

	unsigned long loads[3];
	load_averages[0] = 2048;
	loadavg_get(loads, 1 << 5, 5);
	EXPECT_EQ(loads[0], (2048ul + 32) << 5);
}

struct scale_case {
	const char *name;
	u64 ut, st, runtime_ms;
	u64 want_ut, want_st;
};

TEST(cputime, scaled_times_follow_the_run_time_and_never_go_back)
{
	struct task_struct t = {};
	const scale_case steps[] = {
		{"no samples: all system", 0, 0, 10, 0, 10},
		// 18 ms split 3:1 would be 14 and 4: system stays at the 10 reported.
		{"3:1 samples, 18 ms", 3, 1, 18, 14, 10},
	};
	for (const auto &c : steps) {
		t.acct.utime = c.ut;
		t.acct.stime = c.st;
		t.se.sum_exec_runtime = c.runtime_ms * 1000000 + 999; // partial ticks do not count
		u64 ut, st;
		task_times_scaled(&t, &ut, &st);
		EXPECT_EQ(ut, c.want_ut) << c.name;
		EXPECT_EQ(st, c.want_st) << c.name;
	}

	struct task_struct u = {};
	u.acct.utime = 3;
	u.acct.stime = 1;
	u.se.sum_exec_runtime = 8000000;
	EXPECT_EQ(task_stime_scaled(&u), 2u);
	EXPECT_EQ(task_utime_scaled(&u), 6u);
	u.acct.stime = 3;
	u.se.sum_exec_runtime = 10000000;
	EXPECT_EQ(task_stime_scaled(&u), 5u);
	EXPECT_EQ(task_utime_scaled(&u), 6u); // would be 5: the user value never decreases
	u.se.sum_exec_runtime = 9000000;   // no more than reported: unchanged
	EXPECT_EQ(task_stime_scaled(&u), 5u);
}

TEST(cputime, mul_div_is_exact_for_32_bit_operands_and_close_beyond)
{
	EXPECT_EQ(mul_div_u64(3, 10, 4), 7u);
	EXPECT_EQ(mul_div_u64(0xffffffffull, 0xffffffffull, 0xffffffffull), 0xffffffffull);
	u64 big = mul_div_u64(1ull << 40, 1000, 1ull << 36);
	EXPECT_NEAR((double)big, 16000.0, 16.0);
	EXPECT_EQ(mul_div_u64(5, 1ull << 33, 1ull << 33), 5u);
}

struct tick_test : ::testing::Test {
	void SetUp() override
	{
		host_sched_boot();
		memset(&cpustat, 0, sizeof(cpustat));
	}
	void TearDown() override
	{
		*preempt_count_ptr() = 0;
		atomic_set(&runqueue.iowait_count, 0);
		host_sched_release();
	}
};

TEST(sched_count, a_raise_is_exact_across_the_word_carry)
{
	// The count raises its low word and carries only when that wraps: at
	// the word boundary, above it, and at the 64-bit end.
	for (u64 v : {0ull, 1ull, 0xfffffffeull, 0xffffffffull, 0x1ffffffffull, 0xfffffffffffffffeull, ~0ull}) {
		u64 c = v;
		sched_count_inc(&c);
		EXPECT_EQ(c, v + 1) << std::hex << v;
	}
}

TEST(sched_count, a_word_add_carries_exactly)
{
	// A charge's word added to a 64-bit sum: the carry out of the low
	// word (exactly at the boundary, one past it, the largest word) and
	// none just below it.
	struct {
		u64 v;
		u32 d;
	} cases[] = {
		{0, 0},			{0, 0xffffffffu},	    {1, 0xffffffffu},	      {0xfffffffeull, 1},
		{0xffffffffull, 1},	{0x1fffffff0ull, 0x20},	    {0xffffffffull, 0xffffffffu}, {0xfffffffffffffff0ull, 0xf},
	};
	for (auto &c : cases) {
		u64 s = c.v;
		sched_count_add(&s, c.d);
		EXPECT_EQ(s, c.v + c.d) << std::hex << c.v << " + " << c.d;
	}
}

TEST_F(tick_test, each_tick_goes_to_its_context)
{
	struct task_struct *idle = runqueue.idle_task;
	ASSERT_EQ(idle, get_current());
	s32 *pc = preempt_count_ptr();

	*pc = HARDIRQ_OFFSET; // the tick interrupted the idle task itself
	tick_account_process_time(idle, 0);
	EXPECT_EQ(cpustat.idle, 1u);
	atomic_set(&runqueue.iowait_count, 1);
	tick_account_process_time(idle, 0);
	EXPECT_EQ(cpustat.iowait, 1u);
	atomic_set(&runqueue.iowait_count, 0);

	*pc = HARDIRQ_OFFSET | SOFTIRQ_OFFSET; // a softirq running inside idle
	u64 stime = idle->acct.stime;
	tick_account_process_time(idle, 0);
	EXPECT_EQ(cpustat.softirq, 1u);
	EXPECT_EQ(cpustat.idle, 1u);
	EXPECT_EQ(idle->acct.stime, stime + 1);

	*pc = 2 * HARDIRQ_OFFSET; // a nested interrupt
	tick_account_process_time(idle, 0);
	EXPECT_EQ(cpustat.irq, 1u);

	struct task_struct t = {};
	t.static_nice_prio = NICE_TO_PRIO(0);
	*pc = HARDIRQ_OFFSET;
	tick_account_process_time(&t, 1);
	tick_account_process_time(&t, 0);
	EXPECT_EQ(t.acct.utime, 1u);
	EXPECT_EQ(t.acct.utimescaled, 1u);
	EXPECT_EQ(t.acct.stime, 1u);
	EXPECT_EQ(cpustat.user, 1u);
	EXPECT_EQ(cpustat.system, 1u);
	t.static_nice_prio = NICE_TO_PRIO(5);
	tick_account_process_time(&t, 1);
	EXPECT_EQ(cpustat.nice, 1u);
	t.process_flags = PF_VCPU; // a guest's system tick is user and guest time
	tick_account_process_time(&t, 0);
	EXPECT_EQ(t.acct.gtime, 1u);
	EXPECT_EQ(cpustat.guest, 1u);
	EXPECT_EQ(t.acct.utime, 3u);
}

} // namespace
