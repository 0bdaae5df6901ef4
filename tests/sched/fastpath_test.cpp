// The scheduler's fast path against the plain code it stands in for: each
// case builds the same run queue twice (a fresh boot, the same tasks, clock
// and states), takes the pass's class step or the wake-up one way on each,
// and compares every record the step writes.
#include "host_tasks.h"
#undef CLOCK_REALTIME
#undef CLOCK_MONOTONIC
#include "../../kernel/sched/sched.h"
#include <asm/current.h>
#include <gtest/gtest.h>
#include <cstring>
#include <string>
#include <vector>

namespace {

constexpr u64 MS = 1000000;

// What a step leaves behind, with tasks named by their index.
struct records {
	int next = -1;
	int woken = -1;
	std::vector<std::string> tasks;
	std::vector<u64> queue;
	std::vector<int> links; // running entity, leftmost, buddies, tree order

	bool operator==(const records &) const = default;
};

struct world {
	std::vector<struct task_struct *> ts;

	int index(const struct task_struct *p) const
	{
		for (size_t i = 0; i < ts.size(); i++)
			if (ts[i] == p)
				return (int)i;
		return p ? -2 : -1;
	}
	int index(const struct task_sched_entity *se) const
	{
		return se ? index(container_of(se, struct task_struct, se)) : -1;
	}

	records snapshot() const NO_THREAD_SAFETY_ANALYSIS // host build: no analysis
	{
		records r;
		for (auto *p : ts) {
			// Every plain value of the entity (from queued on) and the
			// run statistics, byte for byte.
			const char *from = (const char *)&p->se.queued;
			std::string s(from, (const char *)(&p->se + 1) - from);
			s.append((const char *)&p->se.load, sizeof(p->se.load));
			s.append((const char *)&p->sched_info, sizeof(p->sched_info));
			s.append((const char *)&p->run_state, sizeof(p->run_state));
			r.tasks.push_back(s);
		}
		const struct cfs_rq &c = runqueue.fair_queue;
		r.queue = {runqueue.nr_running,   (u64)runqueue.nr_uninterruptible,
			   runqueue.load.weight,  runqueue.queue_delay_total,
			   c.load.weight,         c.nr_running,
			   c.tree_count,          c.exec_clock,
			   c.min_vruntime,        c.nr_spread_over};
		r.links = {index(c.current_entity), index(c.leftmost ? rb_entry(c.leftmost, struct task_sched_entity, tree_node)
								      : nullptr),
			   index(c.next_buddy), index(c.last_buddy)};
		for (struct rbtree_node *n = rb_first(&c.timeline); n; n = rb_next(n))
			r.links.push_back(index(rb_entry(n, struct task_sched_entity, tree_node)));
		return r;
	}
};

struct fastpath : ::testing::Test {
	void TearDown() override { host_sched_release(); }

	// A fresh run queue with fair tasks of the given nice values, the
	// first picked as the running one (its records as the pass leaves
	// them, without the switch), and the clock moved on.
	world boot(const std::vector<int> &nices) NO_THREAD_SAFETY_ANALYSIS // host build: no analysis
	{
		host_sched_boot();
		host_clock_advance(MS);
		world w;
		for (int nice : nices) {
			w.ts.push_back(host_task_create("fp", [] {}, nullptr, nice));
			host_clock_advance(MS / 4);
		}
		spin_lock_irq(&runqueue.lock);
		runqueue_clock_read(&runqueue);
		struct task_struct *run = sched_pass_next_plain(&runqueue, runqueue.curr, false);
		runqueue.curr = run;
		spin_unlock_irq(&runqueue.lock);
		host_clock_advance(3 * MS);
		return w;
	}
};

struct pass_case {
	const char *name;
	std::vector<int> nices;
	u32 state;  // the running task's state: a sleep when not running
	int buddy;  // a next buddy (task index), or -1
};

TEST_F(fastpath, the_pass_step_leaves_the_records_of_the_plain_one)
{
	const pass_case cases[] = {
		{"lone task keeps running", {0}, TASK_RUNNING, -1},
		{"lone task sleeps", {0}, TASK_INTERRUPTIBLE, -1},
		{"three equal, running one put back", {0, 0, 0}, TASK_RUNNING, -1},
		{"three equal, running one sleeps", {0, 0, 0}, TASK_INTERRUPTIBLE, -1},
		{"uninterruptible sleep is counted", {0, 0}, TASK_UNINTERRUPTIBLE, -1},
		{"weights scale the charge", {-5, 3, 10}, TASK_RUNNING, -1},
		{"weighted sleeper", {7, -3}, TASK_UNINTERRUPTIBLE, -1},
		{"next buddy taken", {0, 0, 0, 0}, TASK_RUNNING, 3},
		{"next buddy after a sleep", {0, 2, 0}, TASK_INTERRUPTIBLE, 2},
	};
	for (const auto &c : cases) {
		records out[2];
		for (int fast = 0; fast < 2; fast++) {
			world w = boot(c.nices);
			struct task_struct *prev = runqueue.curr;
			ASSERT_EQ(w.index(prev), 0) << c.name;
			if (c.buddy >= 0)
				runqueue.fair_queue.next_buddy = &w.ts[c.buddy]->se;
			prev->run_state = (s32)c.state;
			bool sleep = c.state != TASK_RUNNING;
			spin_lock_irq(&runqueue.lock);
			runqueue_clock_read(&runqueue);
			struct task_struct *next =
				fast ? sched_pass_next(&runqueue, prev, sleep, runqueue.clock, c.state)
				     : sched_pass_next_plain(&runqueue, prev, sleep);
			out[fast] = w.snapshot();
			out[fast].next = w.index(next);
			runqueue.curr = runqueue.idle_task;
			spin_unlock_irq(&runqueue.lock);
		}
		EXPECT_EQ(out[1].next, out[0].next) << c.name;
		EXPECT_EQ(out[1].queue, out[0].queue) << c.name;
		EXPECT_EQ(out[1].links, out[0].links) << c.name;
		for (size_t i = 0; i < out[0].tasks.size(); i++)
			EXPECT_EQ(out[1].tasks[i], out[0].tasks[i]) << c.name << ": task " << i;
		// A sleeper is no longer the one that runs, nor queued.
		if (c.state != TASK_RUNNING)
			EXPECT_NE(out[0].next, 0) << c.name;
	}
}

struct wake_case {
	const char *name;
	std::vector<int> nices;
	int sleeper;      // the task that sleeps and is woken
	u32 state;        // its sleep
	int wake_flags;
	u64 slept;        // how long it sleeps
};

TEST_F(fastpath, the_fair_wakeup_leaves_the_records_of_the_plain_one)
{
	const wake_case cases[] = {
		{"short sleep", {0, 0}, 1, TASK_INTERRUPTIBLE, 0, MS},
		{"long sleep gets the sleeper's place", {0, 0, 0}, 2, TASK_INTERRUPTIBLE, 0, 500 * MS},
		{"uninterruptible, sync hint", {0, 0}, 1, TASK_UNINTERRUPTIBLE, WAKE_SYNC, 2 * MS},
		{"heavier sleeper preempts", {5, -10}, 1, TASK_INTERRUPTIBLE, 0, 50 * MS},
	};
	for (const auto &c : cases) {
		records out[2];
		for (int fast = 0; fast < 2; fast++) {
			world w = boot(c.nices);
			struct task_struct *run = runqueue.curr, *p = w.ts[c.sleeper];
			ASSERT_NE(run, p) << c.name;
			spin_lock_irq(&runqueue.lock);
			runqueue_clock_read(&runqueue);
			p->run_state = (s32)c.state;
			task_deactivate(&runqueue, p, 1);
			spin_unlock_irq(&runqueue.lock);
			host_clock_advance(c.slept);
			// The waker is the running task, as the wake-up sees it.
			struct task_struct *self = host_current_task;
			host_current_task = run;
			out[fast].woken = fast ? try_wake_up(p, TASK_NORMAL, c.wake_flags, 0)
					       : try_wake_up_plain(p, TASK_NORMAL, c.wake_flags, 0);
			host_current_task = self;
			out[fast].next = test_tsk_thread_flag(run, TIF_NEED_RESCHED);
			records r = w.snapshot();
			out[fast].tasks = r.tasks;
			out[fast].queue = r.queue;
			out[fast].links = r.links;
			clear_tsk_need_resched(run);
			runqueue.curr = runqueue.idle_task;
		}
		EXPECT_EQ(out[0].woken, 1) << c.name;
		EXPECT_EQ(out[1].woken, out[0].woken) << c.name;
		EXPECT_EQ(out[1].next, out[0].next) << c.name << ": the preemption test";
		EXPECT_EQ(out[1].queue, out[0].queue) << c.name;
		EXPECT_EQ(out[1].links, out[0].links) << c.name;
		for (size_t i = 0; i < out[0].tasks.size(); i++)
			EXPECT_EQ(out[1].tasks[i], out[0].tasks[i]) << c.name << ": task " << i;
	}
}

} // namespace
