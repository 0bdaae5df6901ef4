// The policy and priority calls as a task makes them on itself: the
// rights and limits they check, the reset-on-fork bit, the priority
// ranges, affinity on one processor, nice, and the round-robin interval.
#include "host_tasks.h"
#include "../../kernel/sched/sched.h"
#include <orvane/sched_signal.h>
#include <orvane/cred.h>
#include <orvane/errno.h>
#include <asm/host-user.h>
#include <gtest/gtest.h>

namespace {

// Makes the calls from inside a host task that borrows the fixture's credentials, limits and
// signal handlers, so pid 0 means that task. SetUp boots the scheduler with one processor and maps
// a user page; run_as points a new task at the fixture's structures, runs the lambda and drains
// the scheduler before it returns. Because the task shares these structures rather than holding
// copies, a lambda that changes cred or sig changes what the next call checks. Arguments and
// results pass through the user page, which successive calls overwrite.
struct policy_calls : ::testing::Test {
	struct cred cred = {};
	struct signal_cache sig = {};
	struct sighand_cache sh = {};
	struct user_area {
		struct sched_param param;
		struct timespec interval;
		u32 mask[2];
	} *user = nullptr;

	void SetUp() override
	{
		host_sched_boot();
		// Bit 0 alone is possible and online, which the affinity test relies on when it asks for
		// processor 1.
		const struct cpumask one = {{1}};
		cpumask_possible_init(&one);
		cpumask_online_init(&one);
		user = (user_area *)host_user_map(4096);
		atomic_set(&cred.usage, 1);
		cred.uid = cred.euid = 0;
		// All limits start unlimited, so only the two zeroed below can hold a caller back.
		for (auto &l : sig.rlimits)
			l = {RLIM_INFINITY, RLIM_INFINITY};
		sig.rlimits[RLIMIT_RTPRIO] = {0, 0};
		sig.rlimits[RLIMIT_NICE] = {0, 0};
		spin_lock_init(&sh.siglock);
		sh.action = sh.own_action;
	}
	void TearDown() override
	{
		host_user_unmap();
		host_sched_release();
	}
	// Runs fn as a task with these credentials (caps: its effective set) and limits.
	void run_as(u32 caps, std::function<void()> fn)
	{
		cred.cap_effective.cap[0] = caps;
		// fn is captured by value and the rest by reference; the references stay good because the
		// task runs to its end before run_as returns.
		struct task_struct *t = host_task_create("t", [&, fn] {
			struct task_struct *me = get_current();
			me->real_cred = me->cred = &cred;
			me->group_signals = &sig;
			me->handlers = &sh;
			fn();
			// The structures belong to the fixture, so the task lets go of them before its
			// function returns and its exit finds no pointer to them.
			me->real_cred = me->cred = nullptr;
			me->group_signals = nullptr;
			me->handlers = nullptr;
		});
		ASSERT_NE(t, nullptr);
		ASSERT_TRUE(host_sched_run_until_idle());
	}
	long setscheduler(int policy, int prio)
	{
		user->param.sched_priority = prio;
		return sys_sched_setscheduler(0, policy, &user->param);
	}
};

TEST_F(policy_calls, reset_on_fork_is_kept_and_shown_with_the_policy)
{
	run_as(1u << CAP_SYS_NICE, [&] {
		EXPECT_EQ(setscheduler(SCHED_FIFO | 0x40000000, 10), 0);
		EXPECT_EQ(sys_sched_getscheduler(0), 0x40000001);
		EXPECT_EQ(sys_sched_getparam(0, &user->param), 0);
		EXPECT_EQ(user->param.sched_priority, 10);
		// A real-time priority of 10 is kept inverted as 99 - 10 = 89, so a smaller prio is more
		// urgent.
		EXPECT_EQ(get_current()->prio, 89);
		// A parameter change keeps the policy and the bit.
		user->param.sched_priority = 20;
		EXPECT_EQ(sys_sched_setparam(0, &user->param), 0);
		EXPECT_EQ(sys_sched_getscheduler(0), 0x40000001);
		EXPECT_EQ(get_current()->rt_priority_value, 20u);
		EXPECT_EQ(setscheduler(SCHED_NORMAL | 0x40000000, 0), 0);
	});
}

TEST_F(policy_calls, unprivileged_callers_are_held_to_their_limits)
{
	run_as(0, [&] {
		EXPECT_EQ(setscheduler(SCHED_FIFO, 1), -EPERM); // RLIMIT_RTPRIO 0
		EXPECT_EQ(get_current()->policy, (u32)SCHED_NORMAL);
		// Already FIFO 10: it may stay FIFO at or below its priority, not above.
		const struct sched_param p10 = {10};
		// The kernel-side call sets what the system call has just refused to this caller, which
		// gives the checks below their starting point.
		ASSERT_EQ(sched_setscheduler_kernel(get_current(), SCHED_FIFO, &p10), 0);
		EXPECT_EQ(setscheduler(SCHED_FIFO, 10), 0);
		EXPECT_EQ(setscheduler(SCHED_FIFO, 5), 0);
		// The ceiling is the current priority, not the first one: after the drop to 5 even 6 is
		// too high, though 10 was accepted before.
		EXPECT_EQ(setscheduler(SCHED_FIFO, 6), -EPERM);
		EXPECT_EQ(get_current()->rt_priority_value, 5u);
		EXPECT_EQ(setscheduler(SCHED_RR, 5), -EPERM); // a change of policy
		sig.rlimits[RLIMIT_RTPRIO] = {20, 20};
		EXPECT_EQ(setscheduler(SCHED_RR, 20), 0);
		// The idle policy is not left without the right.
		EXPECT_EQ(setscheduler(SCHED_IDLE, 0), 0);
		EXPECT_EQ(setscheduler(SCHED_NORMAL, 0), -EPERM);
		// Nor is reset-on-fork dropped.
		const struct sched_param p0 = {0};
		ASSERT_EQ(sched_setscheduler_kernel(get_current(), SCHED_NORMAL | 0x40000000, &p0), 0);
		EXPECT_EQ(setscheduler(SCHED_BATCH, 0), -EPERM);
		EXPECT_EQ(setscheduler(SCHED_BATCH | 0x40000000, 0), 0);
		// Another owner's task is out of reach.
		cred.uid = cred.euid = 5;
		EXPECT_EQ(setscheduler(SCHED_NORMAL | 0x40000000, 0), -EPERM);
		cred.uid = cred.euid = 0;
	});
}

TEST_F(policy_calls, bad_arguments)
{
	run_as(1u << CAP_SYS_NICE, [&] {
		EXPECT_EQ(setscheduler(4, 0), -EINVAL);
		EXPECT_EQ(setscheduler(-1, 0), -EINVAL);
		EXPECT_EQ(sys_sched_setscheduler(0, SCHED_FIFO, nullptr), -EINVAL);
		EXPECT_EQ(sys_sched_setscheduler(-1, SCHED_FIFO, &user->param), -EINVAL);
		EXPECT_EQ(sys_sched_setscheduler(4242, SCHED_NORMAL, &user->param), -ESRCH);
		// Only 4096 bytes are mapped at HOST_USER_BASE, so this pointer lies beyond them and the
		// copy fails.
		EXPECT_EQ(sys_sched_setscheduler(0, SCHED_NORMAL, (struct sched_param *)(HOST_USER_BASE + 8192)),
			  -EFAULT);
		EXPECT_EQ(sys_sched_getparam(0, nullptr), -EINVAL);
		EXPECT_EQ(sys_sched_getscheduler(-1), -EINVAL);
		EXPECT_EQ(sys_sched_getscheduler(4242), -ESRCH);
	});
	// Both arrays are indexed by policy number. Number 4 is a gap that is refused, while 5 after
	// it is valid with the range 0 to 0.
	const int max[] = {0, 99, 99, 0, -EINVAL, 0}, min[] = {0, 1, 1, 0, -EINVAL, 0};
	for (int policy = 0; policy < 6; policy++) {
		EXPECT_EQ(sys_sched_get_priority_max(policy), max[policy]) << policy;
		EXPECT_EQ(sys_sched_get_priority_min(policy), min[policy]) << policy;
	}
	EXPECT_EQ(sys_sched_get_priority_max(-1), -EINVAL);
	EXPECT_EQ(sys_sched_get_priority_min(6), -EINVAL);
}

TEST_F(policy_calls, affinity_on_one_processor)
{
	run_as(0, [&] {
		EXPECT_EQ(sys_sched_getaffinity(0, 2, (unsigned long *)user->mask), -EINVAL);
		EXPECT_EQ(sys_sched_getaffinity(0, 0, (unsigned long *)user->mask), -EINVAL);
		user->mask[0] = user->mask[1] = 0xdeadbeef;
		// The result is the number of bytes copied, 4, and not the 8 the caller offered.
		EXPECT_EQ(sys_sched_getaffinity(0, 8, (unsigned long *)user->mask), 4);
		EXPECT_EQ(user->mask[0], 1u);
		EXPECT_EQ(user->mask[1], 0xdeadbeefu); // only 4 bytes written
		user->mask[0] = 0x2;
		// Processor 1 is not online, so nothing of the request remains; 0x3 below still leaves
		// processor 0 and is accepted, cut down to 1.
		EXPECT_EQ(sys_sched_setaffinity(0, 4, (unsigned long *)user->mask), -EINVAL);
		user->mask[0] = 0x3;
		EXPECT_EQ(sys_sched_setaffinity(0, 4, (unsigned long *)user->mask), 0);
		EXPECT_EQ(get_current()->allowed_cpus.bits[0], 1ul);
		cred.uid = cred.euid = 5;
		EXPECT_EQ(sys_sched_setaffinity(0, 4, (unsigned long *)user->mask), -EPERM);
		cred.uid = cred.euid = 0;
	});
}

TEST_F(policy_calls, nice_is_clamped_and_lowering_it_needs_a_right_or_the_limit)
{
	run_as(0, [&] {
		EXPECT_EQ(sys_nice(100), 0);
		EXPECT_EQ(task_nice(get_current()), 19);
		EXPECT_EQ(sys_nice(-1), -EPERM); // RLIMIT_NICE 0 allows nothing below
		EXPECT_EQ(task_nice(get_current()), 19);
		// The limit counts as 20 - nice, so 21 reaches -1. Going from 19 to 0 needs 20 and passes;
		// going on to -2 needs 22 and fails, leaving nice at 0.
		sig.rlimits[RLIMIT_NICE] = {21, 21}; // down to nice -1
		EXPECT_EQ(sys_nice(-19), 0);
		EXPECT_EQ(task_nice(get_current()), 0);
		EXPECT_EQ(sys_nice(-2), -EPERM);
		EXPECT_EQ(task_priority_offset(get_current()), 20);
	});
	run_as(1u << CAP_SYS_NICE, [&] {
		EXPECT_EQ(sys_nice(-100), 0);
		EXPECT_EQ(task_nice(get_current()), -20);
	});
}

TEST_F(policy_calls, round_robin_interval_by_class)
{
	run_as(1u << CAP_SYS_NICE, [&] {
		EXPECT_EQ(setscheduler(SCHED_RR, 5), 0);
		EXPECT_EQ(sys_sched_rr_get_interval(0, &user->interval), 0);
		EXPECT_EQ(user->interval.tv_sec, 0);
		EXPECT_EQ(user->interval.tv_nsec, 100000000);
		EXPECT_EQ(setscheduler(SCHED_FIFO, 5), 0);
		EXPECT_EQ(sys_sched_rr_get_interval(0, &user->interval), 0);
		EXPECT_EQ(user->interval.tv_nsec, 0);
		EXPECT_EQ(setscheduler(SCHED_NORMAL, 0), 0);
		EXPECT_EQ(sys_sched_rr_get_interval(0, &user->interval), 0);
		// The fair slice is not a fixed number here, so only its rounding to 1000000 ns is
		// checked.
		EXPECT_EQ(user->interval.tv_nsec % 1000000, 0); // whole ticks
		EXPECT_EQ(sys_sched_rr_get_interval(-1, &user->interval), -EINVAL);
	});
}

} // namespace
