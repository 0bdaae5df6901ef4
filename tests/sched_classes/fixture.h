// The kernel's run queue driven directly through the class operations, with
// the host harness's scheduler clock, which the test moves. The scheduling
// pass here is the test's own small copy.
#pragma once
#include "kernel_time_names.h"
#include "kheaders_prep.h"
#include "../../kernel/sched/sched.h"
#include <orvane/sched_tunables.h>
#include "host_tasks.h"
#include "fake_profile.h"
#include <gtest/gtest.h>
#include <memory>
#include <vector>

constexpr u64 MS = 1000000;
constexpr u64 MIN_VRUNTIME_START = ~0ull - (1ull << 20) + 1; // 2^64 - 2^20

// What the fixture's helpers record and the test controls.
struct fake_core {
	u32 rttime_soft = ~0u, rttime_hard = ~0u;
};
extern fake_core fcore;

// A task with its own stack-info record, where its need-resched flag lives.
struct test_task {
	task_struct t{};
	task_stack_info info{};
};

class sched_env : public ::testing::Test {
protected:
	std::vector<std::unique_ptr<test_task>> tasks;
	task_struct *idle = nullptr;

	void SetUp() override;
	void TearDown() override;

	task_struct *new_task(u32 policy, int nice_or_rtprio = 0);
	static bool need_resched(task_struct *p) { return test_tsk_thread_flag(p, TIF_NEED_RESCHED); }
	static run_queue *rq() { return &runqueue; }
	static cfs_rq *cfs() { return &runqueue.fair_queue; }

	// Run-queue operations as the core makes them, under the lock.
	void activate(task_struct *p, int wakeup = 0, bool head = false);
	void deactivate(task_struct *p, int sleep = 1);
	// try_wake_up's part: queue, ask the running class, mark running.
	void wake(task_struct *p, int flags = 0);
	void fork_child(task_struct *child);
	// One scheduling pass: a task not in state 0 leaves the queue, then
	// put-prev and the pick through the class chain.
	void pass();
	// Moves the clock one tick on, fires due timers, runs the tick, and
	// passes when the tick asked for it.
	void tick();
	void run_ticks(int n)
	{
		for (int i = 0; i < n; i++)
			tick();
	}
};
