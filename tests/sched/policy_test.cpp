// Policy and nice changes made from inside the kernel, on the real classes.
#include "host_tasks.h"
#include "../../kernel/sched/sched.h"
#include <gtest/gtest.h>
#include <string>

namespace {

struct policy_test : ::testing::Test {
	std::string trace;
	void SetUp() override { host_sched_boot(); }
	void TearDown() override { host_sched_release(); }
};

TEST_F(policy_test, a_real_time_policy_moves_the_task_to_its_class_and_runs_it_first)
{
	// Created first and left fair, so it would be expected to run first if b's policy made no
	// difference.
	struct task_struct *a = host_task_create("a", [&] { trace += 'a'; });
	struct task_struct *b = host_task_create("b", [&] { trace += 'b'; });
	const struct sched_param rt49 = {49};
	ASSERT_EQ(sched_setscheduler_kernel(b, SCHED_FIFO, &rt49), 0);
	EXPECT_EQ(b->policy, (u32)SCHED_FIFO);
	EXPECT_EQ(b->rt_priority_value, 49u);
	// Real-time priorities are turned round, lower being more urgent: 99 - 49 = 50.
	EXPECT_EQ(b->normal_prio_value, 50);
	EXPECT_EQ(b->prio, 50);
	EXPECT_EQ(b->sched_class_ptr, &rt_sched_class_table);
	EXPECT_EQ(b->se.load.weight, 2u * 88761u);
	EXPECT_EQ(a->sched_class_ptr, &fair_sched_class_table);
	ASSERT_TRUE(host_sched_run_until_idle());
	EXPECT_EQ(trace, "ba");
}

TEST_F(policy_test, bad_policies_and_priorities_are_refused_and_change_nothing)
{
	struct task_struct *a = host_task_create("a", [] {});
	// Policies 4 and 6 are not accepted at all. The real-time ones take priorities 1 to 99, so 0
	// and 100 fall just outside, while the normal and idle ones take only 0.
	struct {
		int policy, prio;
	} bad[] = {{4, 0}, {6, 0}, {-1, 5}, {SCHED_FIFO, 0}, {SCHED_RR, 100}, {SCHED_NORMAL, 5}, {SCHED_IDLE, 1}};
	for (const auto &c : bad) {
		const struct sched_param p = {c.prio};
		// A negative policy keeps the task's own, with which the priority must agree.
		EXPECT_EQ(sched_setscheduler_kernel(a, c.policy, &p), -EINVAL) << c.policy << " " << c.prio;
		EXPECT_EQ(a->policy, (u32)SCHED_NORMAL);
		EXPECT_EQ(a->prio, DEFAULT_PRIO);
	}
	ASSERT_TRUE(host_sched_run_until_idle());
}

TEST_F(policy_test, back_to_normal_and_the_idle_policy_stay_fair)
{
	struct task_struct *a = host_task_create("a", [] {});
	const struct sched_param rt10 = {10}, none = {0};
	// The high bit travels in the policy argument but is stored apart, in bit_flags.
	ASSERT_EQ(sched_setscheduler_kernel(a, SCHED_RR | 0x40000000, &rt10), 0);
	EXPECT_TRUE(a->bit_flags & TBIT_RESET_ON_FORK);
	// Setting a policy without that bit clears the flag again.
	ASSERT_EQ(sched_setscheduler_kernel(a, SCHED_IDLE, &none), 0);
	EXPECT_FALSE(a->bit_flags & TBIT_RESET_ON_FORK);
	EXPECT_EQ(a->prio, DEFAULT_PRIO);
	EXPECT_EQ(a->sched_class_ptr, &fair_sched_class_table);
	// The priority stays at the default, so it is the weight of 3, against 1024 at nice 0, that
	// makes an idle-policy task yield to others.
	EXPECT_EQ(a->se.load.weight, 3u);
	ASSERT_TRUE(host_sched_run_until_idle());
}

TEST_F(policy_test, nice_changes_the_weight_and_is_only_kept_for_real_time_tasks)
{
	struct task_struct *a = host_task_create("a", [] {});
	set_user_nice(a, -5);
	// Nice 0 is 120, so nice -5 gives 115.
	EXPECT_EQ(a->static_nice_prio, 115);
	EXPECT_EQ(a->prio, 115);
	EXPECT_EQ(a->se.load.weight, 3121u);
	set_user_nice(a, 20); // out of range: ignored
	EXPECT_EQ(a->static_nice_prio, 115);
	const struct sched_param rt1 = {1};
	ASSERT_EQ(sched_setscheduler_kernel(a, SCHED_FIFO, &rt1), 0);
	set_user_nice(a, 3);
	// The nice value is stored as 120 + 3, while the effective priority stays at 99 - 1 = 98.
	EXPECT_EQ(a->static_nice_prio, 123);
	EXPECT_EQ(a->prio, 98) << "a real-time task keeps its priority";
	ASSERT_TRUE(host_sched_run_until_idle());
}

} // namespace
