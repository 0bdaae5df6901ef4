#include <gtest/gtest.h>
#include <orvane/softlockup.h>
#include <orvane/sched.h>
#include <orvane/kernel.h>
#include <orvane/list.h>
#include <orvane/startup.h>
#include <cstring>
#include <string>
#include "fake_printk.h"
#include "fake_sched.h"

namespace {

constexpr unsigned long long SEC = 1ull << 30; // one stamp unit

unsigned occurrences(const char *needle)
{
	unsigned n = 0;
	for (const char *p = fake_printk_log; (p = strstr(p, needle)); p++)
		n++;
	return n;
}

struct soft_lockup : ::testing::Test {
	struct task_struct watchdog = {};
	void SetUp() override
	{
		fake_printk_clear();
		fake_cpu_clock_ns = 1000 * SEC;
		softlockup_task = &watchdog;
		softlockup_thresh = 60;
		softlockup_touch_ts = 0;
		softlockup_print_ts = 0;
		softlockup_did_panic = 0;
		system_state = SYSTEM_RUNNING;
		fake_wakeups = 0;
	}
	void TearDown() override { softlockup_task = nullptr; }
	void tick_at(unsigned long long units)
	{
		fake_cpu_clock_ns = units * SEC;
		softlockup_tick();
	}
};

TEST_F(soft_lockup, a_starved_watchdog_is_woken_at_half_and_reported_once_past_the_threshold)
{
	tick_at(1000); // starts the measurement
	EXPECT_EQ(softlockup_touch_ts, 1000u);
	tick_at(1030);
	EXPECT_EQ(fake_wakeups, 0);
	tick_at(1031);
	EXPECT_EQ(fake_wakeups, 1);
	tick_at(1060);
	EXPECT_EQ(occurrences("BUG: soft lockup"), 0u);
	tick_at(1061);
	EXPECT_EQ(occurrences("BUG: soft lockup - CPU#0 stuck for 61s!"), 1u);
	tick_at(1100);
	tick_at(1200);
	EXPECT_EQ(occurrences("BUG: soft lockup"), 1u) << "one report per stuck period";

	// The stamp moves on: a new period can be reported again.
	softlockup_touch_ts = 0; // what a touch does (the program links a counting one)
	tick_at(1300);
	tick_at(1361);
	EXPECT_EQ(occurrences("BUG: soft lockup"), 2u);
}

TEST_F(soft_lockup, switched_off_detection_and_booting_never_report)
{
	for (int thresh : {0, -1}) {
		softlockup_thresh = thresh;
		tick_at(1000);
		tick_at(2000);
		EXPECT_EQ(softlockup_touch_ts, 0u);
	}
	softlockup_thresh = 60;
	tick_at(3000);
	tick_at(3001);
	EXPECT_EQ(fake_printk_len, 0u) << "switching back on starts afresh";

	system_state = SYSTEM_BOOTING;
	tick_at(4000);
	EXPECT_EQ(softlockup_touch_ts, 4000u);
	EXPECT_EQ(occurrences("BUG: soft lockup"), 0u);
	system_state = SYSTEM_RUNNING;
}

struct hung_task : ::testing::Test {
	struct task_struct tasks[3] = {};
	// The report prints each task's flags from its stack's record.
	struct task_stack_info stack_infos[3] = {};
	unsigned long warnings_before = hung_task_warnings;
	void SetUp() override
	{
		fake_printk_clear();
		hung_task_warnings = 10;
		hung_task_did_panic = 0;
		INIT_LIST_HEAD(&init_task.all_tasks_link);
		for (int i = 0; i < 3; i++) {
			struct task_struct *t = &tasks[i];
			snprintf(t->comm, sizeof(t->comm), "t%d", i);
			t->thread_id = 100 + i;
			t->run_state = TASK_UNINTERRUPTIBLE;
			t->acct.nvcsw = 1;
			t->kernel_stack = &stack_infos[i];
			INIT_LIST_HEAD(&t->thread_link);
			list_add_tail(&t->all_tasks_link, &init_task.all_tasks_link);
		}
	}
	void TearDown() override
	{
		INIT_LIST_HEAD(&init_task.all_tasks_link);
		hung_task_warnings = warnings_before;
	}
};

TEST_F(hung_task, a_task_blocked_for_two_periods_is_reported)
{
	tasks[1].run_state = TASK_UNINTERRUPTIBLE | TASK_WAKEKILL; // killable: skipped
	tasks[2].acct.nvcsw = 0;                                        // never ran
	hung_task_check(120);
	EXPECT_EQ(fake_printk_len, 0u) << "the first pass only records the switch counts";
	hung_task_check(120);
	EXPECT_EQ(occurrences("INFO: task t0:100 blocked for more than 120 seconds."), 1u);
	EXPECT_EQ(occurrences("INFO: task"), 1u);
	EXPECT_EQ(occurrences("\"echo 0 > /proc/sys/kernel/hung_task_timeout_secs\" disables this message."), 1u);
	EXPECT_EQ(hung_task_warnings, 9u);

	// A switch in between clears it for one more period.
	tasks[0].acct.nivcsw++;
	hung_task_check(120);
	EXPECT_EQ(occurrences("INFO: task"), 1u);
}

TEST_F(hung_task, reports_stop_after_ten_and_after_an_oops)
{
	hung_task_check(120);
	for (int i = 0; i < 5; i++)
		hung_task_check(120);
	EXPECT_EQ(occurrences("INFO: task"), 10u);
	EXPECT_EQ(hung_task_warnings, 0u);

	fake_printk_clear();
	hung_task_warnings = 10;
	add_taint(TAINT_DIE);
	fake_printk_clear();
	hung_task_check(120);
	EXPECT_EQ(fake_printk_len, 0u);
	tainted_mask &= ~(1u << TAINT_DIE);
}

} // namespace
