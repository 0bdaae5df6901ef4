// The scheduler's fast path against the plain code it stands in for: each
// case builds the same run queue twice (a fresh boot, the same tasks, clock
// and states), takes the pass's class step or the wake-up one way on each,
// and compares every record the step writes.
#include "host_tasks.h"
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
	int prev = -1;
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
			// run statistics, byte for byte; but the start of the run of a
			// task that left the queue, which the fast path does not
			// store: its next pick sets it before anything reads it.
			struct task_sched_entity se = p->se;
			if (!se.queued)
				se.exec_start = 0;
			const char *from = (const char *)&se.queued;
			std::string s(from, (const char *)(&se + 1) - from);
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
	// them, without the switch), and the clock moved on by ran.
	world boot(const std::vector<int> &nices, u64 ran = 3 * MS) NO_THREAD_SAFETY_ANALYSIS // host build: no analysis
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
		host_clock_advance(ran);
		return w;
	}
};

struct pass_case {
	const char *name;
	std::vector<int> nices;
	u32 state;  // the running task's state: a sleep when not running
	int buddy;  // a next buddy (tasks on from the running one), or 0
};

TEST_F(fastpath, the_pass_step_leaves_the_records_of_the_plain_one)
{
	const pass_case cases[] = {
		{"lone task keeps running", {0}, TASK_RUNNING, 0},
		{"lone task sleeps", {0}, TASK_INTERRUPTIBLE, 0},
		{"three equal, running one put back", {0, 0, 0}, TASK_RUNNING, 0},
		{"three equal, running one sleeps", {0, 0, 0}, TASK_INTERRUPTIBLE, 0},
		{"uninterruptible sleep is counted", {0, 0}, TASK_UNINTERRUPTIBLE, 0},
		{"weights scale the charge", {-5, 3, 10}, TASK_RUNNING, 0},
		{"weighted sleeper", {7, -3}, TASK_UNINTERRUPTIBLE, 0},
		{"next buddy taken", {0, 0, 0, 0}, TASK_RUNNING, 3},
		{"next buddy after a sleep", {0, 2, 0}, TASK_INTERRUPTIBLE, 2},
	};
	for (const auto &c : cases) {
		records out[2];
		for (int fast = 0; fast < 2; fast++) {
			world w = boot(c.nices);
			struct task_struct *prev = runqueue.curr;
			int run = w.index(prev), n = (int)w.ts.size();
			ASSERT_GE(run, 0) << c.name;
			if (c.buddy)
				runqueue.fair_queue.next_buddy = &w.ts[(run + c.buddy) % n]->se;
			prev->run_state = (s32)c.state;
			bool sleep = c.state != TASK_RUNNING;
			spin_lock_irq(&runqueue.lock);
			runqueue_clock_read(&runqueue);
			u32 goidle = runqueue.sched_goidle;
			struct task_struct *next =
				fast ? sched_pass_next(&runqueue, prev, sleep, runqueue.clock, c.state)
				     : sched_pass_next_plain(&runqueue, prev, sleep);
			out[fast] = w.snapshot();
			out[fast].queue.push_back(runqueue.sched_goidle - goidle);
			out[fast].prev = run;
			out[fast].next = w.index(next);
			runqueue.curr = runqueue.idle_task;
			spin_unlock_irq(&runqueue.lock);
		}
		EXPECT_EQ(out[1].next, out[0].next) << c.name;
		EXPECT_EQ(out[1].queue, out[0].queue) << c.name;
		EXPECT_EQ(out[1].links, out[0].links) << c.name;
		for (size_t i = 0; i < out[0].tasks.size(); i++)
			EXPECT_EQ(out[1].tasks[i], out[0].tasks[i]) << c.name << ": task " << i;
		EXPECT_EQ(out[1].prev, out[0].prev) << c.name;
		// A sleeper is not the one picked, nor queued.
		if (c.state != TASK_RUNNING)
			EXPECT_NE(out[0].next, out[0].prev) << c.name;
		// Going idle (the idle task is none of the world's) is counted once.
		EXPECT_EQ(out[0].queue.back(), out[0].next == -2 ? 1u : 0u) << c.name;
	}
}

// The black height below n, or -1 when a link's parent, a red node's
// child or the black heights of two sides are wrong.
int rb_checked_height(const struct rbtree_node *n, const struct rbtree_node *parent)
{
	if (!n)
		return 1;
	if (rb_parent(n) != parent || (rb_is_red(n) && ((n->rb_left && rb_is_red(n->rb_left)) ||
							 (n->rb_right && rb_is_red(n->rb_right)))))
		return -1;
	int l = rb_checked_height(n->rb_left, n), r = rb_checked_height(n->rb_right, n);
	if (l < 0 || l != r)
		return -1;
	return l + rb_is_black(n);
}

struct yield_case {
	const char *name;
	std::vector<int> nices;
	u64 ran;    // how long the running task ran before its yield
	u32 compat; // sched_compat_yield
	u32 policy; // the running task's policy
	int buddy;  // a last buddy (tasks on from the running one; -1: itself), or 0
};

// A yield's step and the pass's class step in its lock, each way: the
// charge made once, and the put-back and pick (the running task's node
// taking the leftmost's place where it sorts right after it) leaving what
// the insert and the removal leave.
TEST_F(fastpath, a_yield_and_its_pass_leave_the_records_of_the_plain_ones)
{
	const yield_case cases[] = {
		{"lone task yields to itself", {0}, 3 * MS, 0, SCHED_NORMAL, 0},
		{"a short run keeps the processor", {0, 0}, 3 * MS, 0, SCHED_NORMAL, 0},
		{"two tasks change places", {0, 0}, 60 * MS, 0, SCHED_NORMAL, 0},
		{"the runner sorts between the leftmost and the next", {0, 0, 0}, 40 * MS, 0, SCHED_NORMAL, 0},
		{"the runner sorts after the next", {0, 0, 0}, 120 * MS, 0, SCHED_NORMAL, 0},
		{"four tasks", {0, 0, 0, 0}, 60 * MS, 0, SCHED_NORMAL, 0},
		{"weights scale the charge", {-5, 3, 10}, 40 * MS, 0, SCHED_NORMAL, 0},
		{"compat mode goes behind the rightmost", {0, 0, 0}, MS, 1, SCHED_NORMAL, 0},
		{"a batch task goes behind the rightmost", {0, 0}, MS, 0, SCHED_BATCH, 0},
		{"the yielder's buddy is forgotten", {0, 0, 0}, 40 * MS, 0, SCHED_NORMAL, -1},
		{"another buddy is kept", {0, 0, 0}, 40 * MS, 0, SCHED_NORMAL, 1},
	};
	for (const auto &c : cases) {
		records out[2];
		for (int fast = 0; fast < 2; fast++) {
			world w = boot(c.nices, c.ran);
			struct task_struct *prev = runqueue.curr;
			int run = w.index(prev), n = (int)w.ts.size();
			ASSERT_GE(run, 0) << c.name;
			prev->policy = c.policy;
			sysctl_sched_compat_yield = c.compat;
			if (c.buddy)
				runqueue.fair_queue.last_buddy = c.buddy < 0 ? &prev->se : &w.ts[(run + c.buddy) % n]->se;
			spin_lock_irq(&runqueue.lock);
			runqueue_clock_read(&runqueue);
			u32 yields = runqueue.yld_count;
			struct task_struct *next;
			if (fast) {
				next = sched_pass_yield_next(&runqueue, prev, runqueue.clock);
			} else {
				sched_yield_step_plain(&runqueue, prev);
				next = sched_pass_next_plain(&runqueue, prev, false);
			}
			EXPECT_EQ(runqueue.yld_count, yields + 1) << c.name;
			const struct rbtree_node *root = runqueue.fair_queue.timeline.rb_node;
			EXPECT_TRUE(!root || rb_is_black(root)) << c.name;
			EXPECT_GE(rb_checked_height(root, nullptr), 0) << c.name << ": the tree's links and colours";
			out[fast] = w.snapshot();
			out[fast].prev = run;
			out[fast].next = w.index(next);
			runqueue.curr = runqueue.idle_task;
			spin_unlock_irq(&runqueue.lock);
			sysctl_sched_compat_yield = 0;
		}
		EXPECT_EQ(out[1].next, out[0].next) << c.name;
		EXPECT_EQ(out[1].queue, out[0].queue) << c.name;
		EXPECT_EQ(out[1].links, out[0].links) << c.name;
		for (size_t i = 0; i < out[0].tasks.size(); i++)
			EXPECT_EQ(out[1].tasks[i], out[0].tasks[i]) << c.name << ": task " << i;
	}
}

struct wake_case {
	const char *name;
	std::vector<int> nices;
	u32 state;      // the running task's sleep, ended by the wake-up
	int wake_flags;
	u64 slept;      // how long it sleeps
};

TEST_F(fastpath, the_fair_wakeup_leaves_the_records_of_the_plain_one)
{
	const wake_case cases[] = {
		{"short sleep", {0, 0}, TASK_INTERRUPTIBLE, 0, MS},
		{"long sleep gets the sleeper's place", {0, 0, 0}, TASK_INTERRUPTIBLE, 0, 500 * MS},
		{"uninterruptible, sync hint", {0, 0}, TASK_UNINTERRUPTIBLE, WAKE_SYNC, 2 * MS},
		{"heavier sleeper preempts", {-10, 5}, TASK_INTERRUPTIBLE, 0, 50 * MS},
	};
	for (const auto &c : cases) {
		records out[2];
		for (int fast = 0; fast < 2; fast++) {
			world w = boot(c.nices);
			// The running task, which has run, goes to sleep and another
			// runs in its place.
			struct task_struct *p = runqueue.curr;
			spin_lock_irq(&runqueue.lock);
			runqueue_clock_read(&runqueue);
			p->run_state = (s32)c.state;
			struct task_struct *run = sched_pass_next_plain(&runqueue, p, true);
			runqueue.curr = run;
			spin_unlock_irq(&runqueue.lock);
			ASSERT_GE(w.index(run), 0) << c.name;
			host_clock_advance(c.slept);
			// The waker is the running task, as the wake-up sees it.
			struct task_struct *self = host_current_task;
			host_current_task = run;
			int woken = fast ? try_wake_up(p, TASK_NORMAL, c.wake_flags, 0)
					 : try_wake_up_plain(p, TASK_NORMAL, c.wake_flags, 0);
			host_current_task = self;
			out[fast] = w.snapshot();
			out[fast].woken = woken;
			out[fast].next = test_tsk_thread_flag(run, TIF_NEED_RESCHED);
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

struct note_case {
	const char *name;
	u64 runtime, running, overlap;
	bool runnable; // put back running rather than asleep
};

// The put-back note's averages against the 64-bit steps, across the word
// road's edges: values just below and at 2^31, words whose difference does
// not fit a signed word, high words set, a sample under the average (a
// negative difference) and runs past the cap.
TEST(put_back_note, the_word_road_gives_the_64_bit_averages)
{
	const u64 W = 1ull << 31;
	const note_case cases[] = {
		{"short run, running", 300000, 250000, 120000, true},
		{"run shorter than its average", 1000, 900000, 800000, true},
		{"run past the cap", 5 * MS, 100, 100, true},
		{"largest word values", W - 1, W - 1, W - 1, true},
		{"run of 2^31", W, 7, 7, true},
		{"run near 2^32 over a small average", 0xf0000000u, 5, 5, true},
		{"average near 2^32 over a short run", 5, 0xf0000000u, 0xf0000000u, true},
		{"average of 2^31", 5, W, 3, true},
		{"overlap with a high word", 5, 3, 1ull << 32, true},
		{"zero averages", 0, 0, 0, true},
		{"sleeper, short run", 300000, 250000, 0, false},
		{"sleeper, largest word values", W - 1, W - 1, 0, false},
		{"sleeper, run of 2^31", W, 9, 0, false},
		{"sleeper, run near 2^32", 0xf0000000u, 9, 0, false},
		{"sleeper, average with a high word", 9, 3ull << 32, 0, false},
	};
	static struct task_struct t;
	const u32 cost = sysctl_sched_migration_cost;
	for (u32 c_cost : {cost, 0x90000000u}) {
		// The second cost doubles past a word, as the cap's product wraps.
		sysctl_sched_migration_cost = c_cost;
		for (const auto &c : cases) {
			t.run_state = c.runnable ? TASK_RUNNING : TASK_INTERRUPTIBLE;
			t.se.slice_start_runtime = 1000;
			t.se.avg_running = c.running;
			t.se.avg_overlap = c.overlap;
			const u64 sum = 1000 + c.runtime;
			pass_put_prev_note(&t, !c.runnable, &sum);
			u64 running = c.running, overlap = c.overlap;
			avg_update(&running, c.runtime);
			if (c.runnable) {
				u64 cap = (u32)(2 * c_cost);
				avg_update(&overlap, c.runtime < cap ? c.runtime : cap);
			} else {
				avg_update(&running, 0);
			}
			EXPECT_EQ(t.se.avg_running, running) << c.name << " (cost " << c_cost << ")";
			EXPECT_EQ(t.se.avg_overlap, overlap) << c.name << " (cost " << c_cost << ")";
		}
	}
	sysctl_sched_migration_cost = cost;
}

} // namespace
