// The fair class through its operations: weight arithmetic, slices, the
// virtual-time order (across the 64-bit wrap), shares by nice level,
// wake-up preemption, sleeper and child placement, yield and buddies.
#include "fixture.h"
#include "../../kernel/sched/sched.h"
#include <orvane/hrtimer.h>
#include <cmath>

namespace {

struct delta_case {
	u32 delta, weight, load;
};

TEST(weighted_delta_calc, matches_exact_division_and_caps)
{
	const delta_case cases[] = {
		{1000000, 1024, 2048},        // small product: the one-step form
		{100000000, 1024, 3072},
		{4000, 15, 88761},
		{50000000, 88761, 89785},     // product above 2^32: the split form
		{100000000, 1024, 3},         // idle-policy weight
		{0xffffffffu, 1024, 1024},
	};
	for (const auto &c : cases) {
		load_weight lw = {c.load, 0};
		double exact = (double)c.delta * c.weight / c.load;
		u64 got = weighted_delta_calc(c.delta, c.weight, &lw);
		EXPECT_NE(lw.inv_weight, 0u) << "the inverse is computed on first use";
		if (exact >= 0x7fffffff)
			EXPECT_EQ(got, 0x7fffffffu) << c.delta << "*" << c.weight << "/" << c.load;
		else
			// The inverse is 2^32 / (load + 1): off by about 1 / load.
			EXPECT_NEAR((double)got, exact, exact * (1.0 / c.load + 1e-4) + 1)
				<< c.delta << "*" << c.weight << "/" << c.load;
	}
	// Largest operands: the split form must neither wrap nor pass the cap.
	load_weight small = {2, 0};
	EXPECT_EQ(weighted_delta_calc(0xffffffffu, 0xffffffffu, &small), 0x7fffffffu);
}

// The scaling's rounding in wide arithmetic: one step for a product that
// fits a word, else the product rounded to 2^16 and scaled, capped at
// 2^31 - 1.
u64 wide_scaled(u32 delta, u32 weight, u32 inv)
{
	unsigned __int128 t = (u64)delta * weight, want;
	if (t <= 0xffffffffu)
		want = (t * inv + (1ull << 31)) >> 32;
	else
		want = (((t + (1u << 15)) >> 16) * inv + (1u << 15)) >> 16;
	return want > 0x7fffffff ? 0x7fffffff : (u64)want;
}

TEST(weighted_delta_calc, scaling_is_the_two_step_rounding_bit_for_bit)
{
	// Against the rounding in wide arithmetic. The cases straddle the
	// word bound of the product and of its rounded form, and the cap.
	const delta_case cases[] = {
		{0xffffffffu, 1, 1024},         // product a word exactly
		{0x80000000u, 2, 1024},         // just past a word
		{100000000, 1024, 2048},        // a period over two nice-0 weights
		{20000000, 88761, 89785},
		{0xffffffffu, 0xffffu, 1},      // rounded form just below 2^32
		{0xffffffffu, 0x10000u, 1},     // rounded form 2^32: the general path
		{0xffffffffu, 0xffffffffu, 0},  // inverse 0 (wrapped weight + 1)
		{0xffffffffu, 0xffffffffu, 0xfffffffeu},
		{0x7fffffffu, 2, 1},            // at the cap
		{3000000000u, 3, 88761},
		{0xffffffffu, 0xffffu, 0},      // rounded form a word, inverse 0
		{0xffffffffu, 0x10001u, 1},     // rounded form past a word, capped
		{0xffffffffu, 0x10001u, 0xfffffffeu}, // past a word, inverse 1
		{0xffffffffu, 1024, 1023},      // sizes 27 + 23 bits: capped
		{0xffffffffu, 1024, 2047},      // 27 + 22 bits: the product at 2^47
		{0xffffffffu, 1024, 4095},      // 27 + 21 bits: under the cap
	};
	for (const auto &c : cases) {
		load_weight lw = {c.load, 0};
		u64 got = weighted_delta_calc(c.delta, c.weight, &lw);
		EXPECT_EQ(got, wide_scaled(c.delta, c.weight, lw.inv_weight)) << c.delta << "*" << c.weight << "/" << c.load;
	}
}

TEST(weighted_delta_calc, word_forms_match_the_wide_rounding_over_a_sweep)
{
	// The word forms' carries (the low word's rounding into the high word
	// at each step) against the wide formula over spread operands: deltas
	// and weights of every size, loads from empty to past the nice weights.
	u32 x = 12345;
	auto next = [&x] {
		x = x * 1664525u + 1013904223u;
		return x;
	};
	for (int i = 0; i < 20000; i++) {
		u32 delta = next() >> (next() & 31), weight = next() >> (next() & 31), load = next() >> (next() & 31);
		load_weight lw = {load, 0};
		u64 got = weighted_delta_calc(delta, weight, &lw);
		ASSERT_EQ(got, wide_scaled(delta, weight, lw.inv_weight)) << delta << "*" << weight << "/" << load;
	}
}

TEST(weighted_delta_calc, inverse_weight_is_the_wide_quotient_bit_for_bit)
{
	// The inverse in word arithmetic against the 64-bit formula, at the
	// ends: an empty load (whose inverse wraps to 0), the nice weights and
	// the weights where w + 1 or the quotient wraps a word.
	for (u32 w : {0u, 1u, 2u, 3u, 15u, 1024u, 1025u, 88761u, 0x7fffffffu, 0x80000000u, 0xfffffffeu, 0xffffffffu}) {
		load_weight lw = {w, 0};
		(void)weighted_delta_calc(1, 1, &lw);
		u32 want = (u32)((0xffffffffull - w / 2) / ((u64)w + 1) + 1);
		EXPECT_EQ(lw.inv_weight, want) << w;
	}
}

class fair : public sched_env {};

// The statistics' maxima and a wait's end take shortcuts on the words;
// each must keep the plain 64-bit maximum and sum, above all where the
// high words differ or a low word carries.
TEST(note_max, each_form_and_a_wait_keep_the_64_bit_maximum_and_sum)
{
	const u64 hi = 1ull << 32;
	struct {
		u64 max, v;
	} cases[] = {
		{0, 0},           {0, 5},           {5, 5},
		{9, 5},           {5, 9},           {0xffffffff, 0xfffffffe},
		{hi, 7},          {hi + 7, 9},      {hi + 9, hi + 7},
		{hi + 7, hi + 9}, {7, hi + 3},      {2 * hi, hi + 0xffffffff},
		{hi - 1, hi},     {hi, hi - 1},     {~0ull, ~0ull - 1},
	};
	for (const auto &c : cases) {
		const u64 want = c.v > c.max ? c.v : c.max;
		u64 m = c.max;
		note_max(&m, c.v);
		EXPECT_EQ(m, want) << "wide " << c.max << " " << c.v;
		if (c.v < hi) {
			m = c.max;
			note_max(&m, (u32)c.v);
			EXPECT_EQ(m, want) << "word " << c.max << " " << c.v;
		}
		// The same as a wait of c.v ending, with sums and counts whose low
		// words are about to carry.
		for (u64 sum : {0ull, 0xfffffff0ull, 3 * hi + 0xffffffffull}) {
			task_sched_entity se = {};
			const u64 start = 0xfffffff8ull;
			se.stats.wait_start = start;
			se.stats.wait_max = c.max;
			se.stats.wait_sum = sum;
			se.stats.wait_count = 0xffffffff;
			wait_end(&runqueue, &se, start + c.v);
			EXPECT_EQ(se.stats.wait_max, want) << "wait " << c.max << " " << c.v;
			EXPECT_EQ(se.stats.wait_sum, sum + c.v) << sum << " + " << c.v;
			EXPECT_EQ(se.stats.wait_count, hi);
			EXPECT_EQ(se.stats.wait_start, 0u);
		}
	}
}

TEST_F(fair, slices_share_the_latency_period_by_weight)
{
	struct {
		int tasks;
		u64 slice;
	} cases[] = {{2, 50 * MS}, {5, 20 * MS}, {6, 20 * MS}};
	for (auto c : cases) {
		SetUp();
		std::vector<task_struct *> ts;
		for (int i = 0; i < c.tasks; i++) {
			ts.push_back(new_task(SCHED_NORMAL));
			activate(ts.back());
		}
		EXPECT_NEAR((double)fair_slice_ns(&ts[0]->se), (double)c.slice, c.slice * 1e-3) << c.tasks << " tasks";
		// A task not yet queued is counted as if it were.
		task_struct *extra = new_task(SCHED_NORMAL);
		u64 expect = c.tasks + 1 <= 5 ? 100 * MS / (c.tasks + 1) : 20 * MS;
		EXPECT_NEAR((double)fair_slice_ns(&extra->se), (double)expect, expect * 1e-3) << c.tasks << " + 1 tasks";
		// Whole ticks, rounded down.
		unsigned rr = fair_sched_class_table.round_robin_interval(ts[0]);
		EXPECT_TRUE(rr == c.slice / MS || rr == c.slice / MS - 1) << rr;
		TearDown();
	}
	SetUp();
	task_struct *heavy = new_task(SCHED_NORMAL, -5), *light = new_task(SCHED_NORMAL, 0);
	activate(heavy);
	activate(light);
	EXPECT_NEAR((double)fair_slice_ns(&heavy->se), 100.0 * MS * 3121 / (3121 + 1024), 100.0 * MS * 1e-3);
}

TEST_F(fair, picks_in_virtual_time_order_across_the_wrap)
{
	// Keys straddle 2^64: those past zero are still later than those before.
	const u64 base = cfs()->min_vruntime;
	const u64 offsets[] = {(1ull << 20) + 5, 10, 3, (1ull << 21), 3, 7};
	std::vector<task_struct *> ts;
	for (u64 off : offsets) {
		task_struct *p = new_task(SCHED_NORMAL);
		p->se.vruntime = base + off;
		activate(p);
		ts.push_back(p);
	}
	EXPECT_EQ(cfs()->tree_count, 6u);
	// Smallest first; the two equal keys in the order they came.
	const int order[] = {2, 4, 5, 1, 0, 3};
	for (int i : order) {
		spin_guard g(&rq()->lock);
		task_struct *p = fair_sched_class_table.pick_next(rq());
		ASSERT_EQ(p, ts[i]);
		// Take it off the queue so the next pick sees the rest.
		fair_sched_class_table.dequeue(rq(), p, 0);
		p->se.queued = 0;
		fair_sched_class_table.put_prev(rq(), p);
	}
	EXPECT_EQ(cfs()->tree_count, 0u);
	EXPECT_EQ(cfs()->leftmost, nullptr);
	EXPECT_EQ(cfs()->timeline.rb_node, nullptr);
}

TEST_F(fair, a_tree_emptied_by_its_last_pick_takes_new_entities_in_order)
{
	// One entity at a time: it becomes the black root and leaves the tree
	// empty; what comes after still sorts.
	const u64 base = cfs()->min_vruntime;
	auto take = [&](task_struct *want) {
		spin_guard g(&rq()->lock);
		task_struct *p = fair_sched_class_table.pick_next(rq());
		ASSERT_EQ(p, want);
		fair_sched_class_table.dequeue(rq(), p, 0);
		p->se.queued = 0;
		fair_sched_class_table.put_prev(rq(), p);
	};
	task_struct *a = new_task(SCHED_NORMAL), *b = new_task(SCHED_NORMAL), *c = new_task(SCHED_NORMAL);
	a->se.vruntime = base + 5;
	activate(a);
	ASSERT_EQ(cfs()->timeline.rb_node, &a->se.tree_node);
	EXPECT_TRUE(rb_is_black(cfs()->timeline.rb_node));
	EXPECT_EQ(cfs()->leftmost, &a->se.tree_node);
	take(a);
	EXPECT_EQ(cfs()->timeline.rb_node, nullptr);
	EXPECT_EQ(cfs()->leftmost, nullptr);
	b->se.vruntime = base + 9;
	c->se.vruntime = base + 2;
	activate(b);
	activate(c);
	EXPECT_EQ(cfs()->tree_count, 2u);
	take(c);
	take(b);
	EXPECT_EQ(cfs()->tree_count, 0u);
	EXPECT_EQ(cfs()->timeline.rb_node, nullptr);
}

TEST_F(fair, two_tasks_alternate_in_half_latency_slices_and_min_vruntime_wraps_monotonically)
{
	task_struct *a = new_task(SCHED_NORMAL), *b = new_task(SCHED_NORMAL);
	activate(a);
	activate(b);
	pass();
	std::vector<int> slices;
	task_struct *last = rq()->curr;
	int run = 0;
	u64 prev_min = cfs()->min_vruntime;
	for (int i = 0; i < 1000; i++) {
		tick();
		ASSERT_GE((s64)(cfs()->min_vruntime - prev_min), 0) << "min_vruntime went back at tick " << i;
		prev_min = cfs()->min_vruntime;
		if (rq()->curr != last) {
			slices.push_back(run + 1);
			run = 0;
			last = rq()->curr;
		} else {
			run++;
		}
	}
	// The start was 2^20 ns before the wrap: it has long been crossed.
	EXPECT_LT(cfs()->min_vruntime, 1ull << 40);
	ASSERT_GE(slices.size(), 15u);
	for (size_t i = 1; i < slices.size(); i++)
		EXPECT_NEAR(slices[i], 51, 1) << "slice " << i;
	EXPECT_NEAR((double)a->se.sum_exec_runtime, (double)b->se.sum_exec_runtime, 52.0 * MS);
	EXPECT_EQ(a->se.sum_exec_runtime + b->se.sum_exec_runtime, 1000 * MS);
}

TEST_F(fair, an_enqueue_charges_the_running_task_across_the_clock_words)
{
	// The charge is due when the clock's low word moved: runs that carry
	// into, or start right at, the high word must still be charged in full.
	struct {
		u64 start, run;
	} cases[] = {
		{0xfffffff6ull, 15}, {0xffffffffull, 1}, {1ull << 32, 1}, {0x2ffffff00ull, 0x200}, {0x3ffffffffull, 0},
	};
	for (auto c : cases) {
		SetUp();
		host_clock_ns = c.start;
		task_struct *a = new_task(SCHED_NORMAL), *b = new_task(SCHED_NORMAL);
		activate(a);
		pass();
		ASSERT_EQ(rq()->curr, a);
		u64 ran = a->se.sum_exec_runtime, clock = cfs()->exec_clock;
		host_clock_ns += c.run;
		activate(b);
		EXPECT_EQ(a->se.sum_exec_runtime - ran, c.run) << std::hex << c.start;
		EXPECT_EQ(cfs()->exec_clock - clock, c.run) << std::hex << c.start;
		EXPECT_EQ(a->se.exec_start, c.start + c.run) << std::hex << c.start;
		TearDown();
	}
	SetUp();
}

TEST_F(fair, the_running_task_going_to_sleep_raises_min_vruntime_to_the_least_left)
{
	// With a charge or without one (no time since the last), the minimum
	// ends at the smaller of the sleeper's charged time and the waiting
	// entity's, and never goes back.
	struct {
		u64 run;
		s64 other_ms; // the waiting entity against the old minimum
		s64 expect_ms;
	} cases[] = {
		{0, 5, 5}, {0, 20, 10}, {3 * MS, 20, 13}, {3 * MS, 12, 12}, {0, -4, 0},
	};
	for (auto c : cases) {
		SetUp();
		task_struct *a = new_task(SCHED_NORMAL), *b = new_task(SCHED_NORMAL);
		activate(a);
		activate(b);
		pass();
		task_struct *cur = rq()->curr, *other = cur == a ? b : a;
		u64 min = cfs()->min_vruntime;
		cur->se.vruntime = min + 10 * MS;
		other->se.vruntime = min + c.other_ms * (s64)MS;
		host_clock_ns += c.run;
		deactivate(cur);
		EXPECT_EQ((s64)(cfs()->min_vruntime - min), c.expect_ms * (s64)MS) << c.run << " " << c.other_ms;
		EXPECT_EQ(cur->se.vruntime, min + 10 * MS + c.run);
		TearDown();
	}
	SetUp();
}

TEST_F(fair, run_time_follows_the_nice_weights)
{
	const int pairs[][2] = {{0, 5}, {-5, 0}, {0, 19}, {-3, 2}};
	for (auto pr : pairs) {
		SetUp();
		task_struct *x = new_task(SCHED_NORMAL, pr[0]), *y = new_task(SCHED_NORMAL, pr[1]);
		activate(x);
		activate(y);
		pass();
		run_ticks(20000);
		double wx = nice_weight_table[pr[0] + 20], wy = nice_weight_table[pr[1] + 20];
		double share = (double)x->se.sum_exec_runtime / (x->se.sum_exec_runtime + y->se.sum_exec_runtime);
		EXPECT_NEAR(share, wx / (wx + wy), 0.01) << "nice " << pr[0] << " vs " << pr[1];
		TearDown();
	}
	SetUp();
}

struct preempt_case {
	const char *what;
	u32 woken_policy;
	u32 curr_policy;
	s64 lead_ms; // how far the running task's vruntime is past the woken one's
	int woken_prio; // 0: from the policy
	bool preempts;
};

TEST_F(fair, wakeup_preemption_needs_a_lead_beyond_the_granularity)
{
	const preempt_case cases[] = {
		{"lead beyond 5 ms", SCHED_NORMAL, SCHED_NORMAL, 6, 0, true},
		{"lead within 5 ms", SCHED_NORMAL, SCHED_NORMAL, 4, 0, false},
		{"no lead", SCHED_NORMAL, SCHED_NORMAL, -1, 0, false},
		{"batch never preempts", SCHED_BATCH, SCHED_NORMAL, 50, 0, false},
		{"idle policy never preempts", SCHED_IDLE, SCHED_NORMAL, 50, 0, false},
		{"an idle-policy current always yields", SCHED_NORMAL, SCHED_IDLE, -1, 0, true},
		{"a batch current yields to a lead", SCHED_NORMAL, SCHED_BATCH, 6, 0, true},
		{"a batch current keeps running without one", SCHED_NORMAL, SCHED_BATCH, 4, 0, false},
		{"batch never preempts batch", SCHED_BATCH, SCHED_BATCH, 50, 0, false},
		{"a boosted task always preempts", SCHED_NORMAL, SCHED_NORMAL, -1, 90, true},
	};
	sysctl_sched_features &= ~SCHED_FEAT_ADAPTIVE_GRAN;
	for (const auto &c : cases) {
		SetUp();
		sysctl_sched_features &= ~SCHED_FEAT_ADAPTIVE_GRAN;
		task_struct *curr = new_task(c.curr_policy), *p = new_task(c.woken_policy);
		activate(curr);
		pass();
		ASSERT_EQ(rq()->curr, curr);
		p->se.vruntime = curr->se.vruntime - c.lead_ms * (s64)MS;
		if (c.woken_prio)
			p->prio = c.woken_prio;
		// Placement would move it up to min_vruntime: queue it as it stands.
		activate(p);
		{
			spin_guard g(&rq()->lock);
			fair_sched_class_table.check_wakeup_preempt(rq(), p, 0);
		}
		EXPECT_EQ(need_resched(curr), c.preempts) << c.what;
		TearDown();
	}
	SetUp();
}

// The feature switches that decide a wake-up before the lead (preemption
// off, the sync, overlap and running tests, the next buddy), one at a
// time and mixed, against the default mix, with a woken task 1 ms behind
// (no lead) or 6 ms ahead (a lead past the granularity). self: the
// running task woken (an interrupt's wake-up before its pass), which never
// preempts itself nor becomes a buddy, whatever the switches.
TEST_F(fair, wakeup_preemption_follows_each_mix_of_its_switches)
{
	struct {
		const char *what;
		u32 on, off;
		int flags;
		s64 lead_ms;
		bool preempts, next_buddy, self;
	} cases[] = {
		{"default, lead", 0, 0, 0, 6, true, false},
		{"default, no lead", 0, 0, 0, -1, false, false},
		{"preemption off", 0, SCHED_FEAT_WAKEUP_PREEMPT, 0, 6, false, false},
		{"sync test, sync wake-up", SCHED_FEAT_WAKEUP_SYNC, 0, WAKE_SYNC, -1, true, false},
		{"sync test, plain wake-up", SCHED_FEAT_WAKEUP_SYNC, 0, 0, -1, false, false},
		{"overlap test, both short", SCHED_FEAT_WAKEUP_OVERLAP, 0, 0, -1, true, false},
		{"running test, shorter runs", SCHED_FEAT_WAKEUP_RUNNING, 0, 0, -1, true, true},
		{"next buddy, busy queue", SCHED_FEAT_NEXT_BUDDY, 0, 0, -1, false, true},
		{"next buddy, lead", SCHED_FEAT_NEXT_BUDDY, 0, 0, 6, true, true},
		{"next buddy, preemption off", SCHED_FEAT_NEXT_BUDDY, SCHED_FEAT_WAKEUP_PREEMPT, 0, 6, false, true},
		{"self, default", 0, 0, 0, 0, false, false, true},
		{"self, default, sync hint", 0, 0, WAKE_SYNC, 0, false, false, true},
		{"self, sync test, sync wake-up", SCHED_FEAT_WAKEUP_SYNC, 0, WAKE_SYNC, 0, false, false, true},
		{"self, overlap test", SCHED_FEAT_WAKEUP_OVERLAP, 0, 0, 0, false, false, true},
		{"self, running test", SCHED_FEAT_WAKEUP_RUNNING, 0, 0, 0, false, false, true},
		{"self, next buddy", SCHED_FEAT_NEXT_BUDDY, 0, 0, 0, false, false, true},
	};
	for (const auto &c : cases) {
		SetUp();
		sysctl_sched_features &= ~(SCHED_FEAT_ADAPTIVE_GRAN | c.off);
		sysctl_sched_features |= c.on;
		// Five queued: the latency's task count, for the buddy.
		for (int i = 0; i < 5; i++)
			activate(new_task(SCHED_NORMAL));
		pass();
		task_struct *curr = rq()->curr, *p = new_task(SCHED_NORMAL);
		curr->se.avg_overlap = curr->se.avg_running = 2;
		p->se.avg_overlap = p->se.avg_running = 1;
		p->se.vruntime = curr->se.vruntime - c.lead_ms * (s64)MS;
		task_struct *woken = c.self ? curr : p;
		if (!c.self)
			activate(p);
		{
			spin_guard g(&rq()->lock);
			fair_sched_class_table.check_wakeup_preempt(rq(), woken, c.flags);
		}
		EXPECT_EQ(need_resched(curr), c.preempts) << c.what;
		EXPECT_EQ(cfs()->next_buddy == &woken->se, c.next_buddy) << c.what;
		if (c.self)
			EXPECT_EQ(cfs()->next_buddy, nullptr) << c.what;
		TearDown();
	}
	SetUp();
}

TEST_F(fair, wakeup_granularity_is_scaled_by_the_woken_weight_and_shrinks_adaptively)
{
	task_struct *curr = new_task(SCHED_NORMAL), *heavy = new_task(SCHED_NORMAL, -5);
	activate(curr);
	pass();
	sysctl_sched_features &= ~SCHED_FEAT_ADAPTIVE_GRAN;
	// 5 ms of real time is 5 * 1024 / 3121 ms of the heavy task's virtual time.
	curr->se.vruntime = heavy->se.vruntime + 2 * MS;
	EXPECT_EQ(fair_wakeup_preempt_test(&curr->se, &heavy->se), 1);
	sysctl_sched_features &= ~SCHED_FEAT_ASYM_GRAN; // the current task's weight instead
	EXPECT_EQ(fair_wakeup_preempt_test(&curr->se, &heavy->se), 0);

	// Adaptive: a woken task that wakes others often needs less lead once
	// the current task has run past what it expects.
	sysctl_sched_features |= SCHED_FEAT_ADAPTIVE_GRAN | SCHED_FEAT_ASYM_GRAN;
	task_struct *p = new_task(SCHED_NORMAL);
	p->se.avg_wakeup = 1 * MS;
	curr->se.vruntime = p->se.vruntime + 1 * MS / 2;
	curr->se.sum_exec_runtime = curr->se.slice_start_runtime + 10 * MS;
	EXPECT_EQ(fair_wakeup_preempt_test(&curr->se, &p->se), 1);
	curr->se.sum_exec_runtime = curr->se.slice_start_runtime;
	EXPECT_EQ(fair_wakeup_preempt_test(&curr->se, &p->se), 0) << "expected 2 ms, lead 0.5 ms";
}

TEST_F(fair, wakeup_lead_is_none_within_or_past_the_granularity_at_the_ends)
{
	task_struct *curr = new_task(SCHED_NORMAL), *p = new_task(SCHED_NORMAL);
	sysctl_sched_features &= ~SCHED_FEAT_ADAPTIVE_GRAN;
	const s64 gran = sysctl_sched_wakeup_granularity;
	struct {
		s64 lead; // curr's vruntime past p's
		int want;
	} cases[] = {
		{INT64_MIN, -1}, // the most negative difference: its reverse is itself
		{-1, -1},
		{0, -1},
		{1, 0},
		{gran, 0},
		{gran + 1, 1},
		{INT64_MAX, 1},
	};
	// Near the 64-bit wrap of the virtual times too.
	for (u64 base : {0ull, 1ull << 63, ~0ull - 3}) {
		for (auto c : cases) {
			p->se.vruntime = base;
			curr->se.vruntime = base + (u64)c.lead;
			EXPECT_EQ(fair_wakeup_preempt_test(&curr->se, &p->se), c.want) << c.lead << " from " << base;
		}
	}
}

// The spread statistic counts the placed time (three latencies, 300 ms,
// either way), not the one the sleeper had.
TEST_F(fair, a_woken_sleeper_resumes_at_min_vruntime_or_with_a_credit)
{
	struct {
		u32 features_on;
		s64 own_ms; // the sleeper's vruntime relative to min_vruntime
		s64 expect_ms;
		u32 spread_over;
	} cases[] = {
		{0, -1000, 0, 0},                          // long sleep: no credit by default
		{0, 7, 7, 0},                              // ahead of min_vruntime: keeps its own
		{0, 300, 300, 0},                          // at the spread limit: within it
		{0, 301, 301, 1},                          // and past the spread limit
		{SCHED_FEAT_FAIR_SLEEPERS, -1000, -50, 0}, // latency halved by GENTLE_FAIR_SLEEPERS
		{SCHED_FEAT_FAIR_SLEEPERS, -20, -20, 0},
		{SCHED_FEAT_FAIR_SLEEPERS, -301, -50, 0},
	};
	for (auto c : cases) {
		SetUp();
		sysctl_sched_features |= c.features_on;
		task_struct *runner = new_task(SCHED_NORMAL), *sleeper = new_task(SCHED_NORMAL);
		activate(runner);
		pass();
		run_ticks(30);
		u64 min = cfs()->min_vruntime;
		sleeper->se.vruntime = min + c.own_ms * (s64)MS;
		sleeper->se.stats.sleep_start = host_clock_ns - 40 * MS;
		u32 spread_before = cfs()->nr_spread_over;
		activate(sleeper, 1);
		EXPECT_EQ((s64)(sleeper->se.vruntime - min), c.expect_ms * (s64)MS) << c.own_ms << " " << c.features_on;
		EXPECT_EQ(cfs()->nr_spread_over - spread_before, c.spread_over) << c.own_ms << " " << c.features_on;
		EXPECT_EQ(sleeper->se.stats.sum_sleep, 40 * MS);
		EXPECT_EQ(sleeper->se.stats.sleep_start, 0u);
		TearDown();
	}
	SetUp();
}

TEST_F(fair, a_blocked_sleep_is_recorded_and_reported_to_the_profiler_only_when_it_asks)
{
	for (unsigned char mode : {(unsigned char)PROFILE_SLEEP, (unsigned char)0}) {
		SCOPED_TRACE(mode);
		SetUp();
		prof_on__imv = mode;
		fake_profile_sleep_hits = 0;
		task_struct *runner = new_task(SCHED_NORMAL), *p = new_task(SCHED_NORMAL);
		activate(runner);
		activate(p);
		pass();
		tick(); // a clock of 0 reads as "not sleeping"
		task_struct *other = rq()->curr == runner ? p : runner;
		other->run_state = TASK_UNINTERRUPTIBLE;
		other->bit_flags |= TBIT_IO_WAITING;
		deactivate(other, 1);
		EXPECT_EQ(other->se.stats.block_start, host_clock_ns);
		run_ticks(3);
		wake(other);
		EXPECT_EQ(other->se.stats.block_max, 3 * MS);
		EXPECT_EQ(other->se.stats.iowait_sum, 3 * MS);
		EXPECT_EQ(other->se.stats.iowait_count, 1u);
		EXPECT_EQ(fake_profile_sleep_hits, mode ? 1 : 0);
		prof_on__imv = 0;
		TearDown();
	}
	SetUp();
}

// A sleep's end against its maximum: below it, past it by the low word or
// by the high word, equal, and a clock that stepped back (counted as no
// sleep, the maximum kept), for both kinds of sleep.
TEST(sleep_stats_end, sums_each_sleep_and_raises_the_maximum_exactly)
{
	const u64 hi = 1ull << 32;
	struct {
		const char *what;
		u64 start, now, max_before, want_d, want_max;
	} cases[] = {
		{"below the maximum", 1000, 1500, 900, 500, 900},
		{"past it by the low word", 1000, 2000, 900, 1000, 1000},
		{"equal to it", 1000, 1900, 900, 900, 900},
		{"past it by the high word", 5, 2 * hi + 4, hi + 0xffffffffull, 2 * hi - 1, 2 * hi - 1},
		{"below it by the high word", 5, hi + 5, 2 * hi, hi, 2 * hi},
		{"past four seconds, the maximum below", 5, hi + 10, 900, hi + 5, hi + 5},
		{"low word past it, high word below", 0x10, hi, hi + 1, 0xfffffff0ull, hi + 1},
		{"clock stepped back", 5000, 4000, 0, 0, 0},
		{"clock stepped back, a maximum", 5000, 4000, 300, 0, 300},
		{"clock stepped back by the high word", 3 * hi, 1, 7, 0, 7},
	};
	for (const auto &c : cases) {
		for (bool blocked : {false, true}) {
			task_struct p{};
			task_sched_entity &se = p.se;
			se.stats.sum_sleep = 10;
			(blocked ? se.stats.block_start : se.stats.sleep_start) = c.start;
			(blocked ? se.stats.block_max : se.stats.sleep_max) = c.max_before;
			sleep_stats_end(c.now, &p);
			EXPECT_EQ(se.stats.sum_sleep, 10 + c.want_d) << c.what << " " << blocked;
			EXPECT_EQ(blocked ? se.stats.block_max : se.stats.sleep_max, c.want_max) << c.what << " " << blocked;
			EXPECT_EQ(blocked ? se.stats.sleep_max : se.stats.block_max, 0u) << c.what << " " << blocked;
			EXPECT_EQ(se.stats.sleep_start | se.stats.block_start, 0u) << c.what << " " << blocked;
		}
	}
}

TEST_F(fair, a_forked_child_runs_first_when_asked)
{
	for (u32 first : {1u, 0u}) {
		SetUp();
		sysctl_sched_child_runs_first = first;
		task_struct *parent = new_task(SCHED_NORMAL), *child = new_task(SCHED_NORMAL);
		activate(parent);
		pass();
		run_ticks(10);
		u64 v = parent->se.vruntime;
		fork_child(child);
		// One virtual slice past min_vruntime: 100 ms shared by two, about 50 ms.
		u64 later = v + fair_slice_ns(&child->se);
		EXPECT_NEAR((double)(later - v), 50.0 * MS, 50.0 * MS * 1e-3);
		if (first) {
			EXPECT_EQ(child->se.vruntime, v);
			EXPECT_EQ(parent->se.vruntime, later);
			EXPECT_TRUE(need_resched(parent));
			pass();
			EXPECT_EQ(rq()->curr, child);
		} else {
			EXPECT_EQ(child->se.vruntime, later);
			EXPECT_EQ(parent->se.vruntime, v);
			EXPECT_FALSE(need_resched(parent));
		}
		TearDown();
	}
	SetUp();
}

TEST_F(fair, yield_moves_behind_the_others_only_in_compat_mode_or_for_batch)
{
	struct {
		u32 compat, policy;
		bool moves;
	} cases[] = {{0, SCHED_NORMAL, false}, {1, SCHED_NORMAL, true}, {0, SCHED_BATCH, true}};
	for (auto c : cases) {
		SetUp();
		sysctl_sched_compat_yield = c.compat;
		task_struct *me = new_task(c.policy), *x = new_task(SCHED_NORMAL), *y = new_task(SCHED_NORMAL);
		me->se.vruntime = cfs()->min_vruntime;
		x->se.vruntime = me->se.vruntime + 3 * MS;
		y->se.vruntime = me->se.vruntime + 9 * MS;
		for (task_struct *p : {me, x, y})
			activate(p);
		pass();
		ASSERT_EQ(rq()->curr, me);
		{
			spin_guard g(&rq()->lock);
			fair_sched_class_table.yield_current(rq());
		}
		if (c.moves)
			EXPECT_EQ(me->se.vruntime, y->se.vruntime + 1);
		else
			EXPECT_LT(me->se.vruntime - cfs()->min_vruntime, 1 * MS);
		TearDown();
	}
	SetUp();
}

TEST_F(fair, buddies_are_preferred_within_the_granularity_the_last_one_first)
{
	std::vector<task_struct *> ts;
	for (int i = 0; i < 6; i++) {
		ts.push_back(new_task(SCHED_NORMAL));
		ts.back()->se.vruntime = cfs()->min_vruntime + i * MS;
		activate(ts.back());
	}
	auto pick = [&] {
		spin_guard g(&rq()->lock);
		task_struct *p = fair_sched_class_table.pick_next(rq());
		fair_sched_class_table.put_prev(rq(), p);
		return p;
	};
	EXPECT_EQ(pick(), ts[0]);
	cfs()->next_buddy = &ts[3]->se;
	EXPECT_EQ(pick(), ts[3]) << "3 ms behind the leftmost is within 5 ms";
	EXPECT_EQ(cfs()->next_buddy, nullptr) << "a buddy is used once";
	cfs()->next_buddy = &ts[2]->se;
	cfs()->last_buddy = &ts[4]->se;
	EXPECT_EQ(pick(), ts[4]);
	EXPECT_EQ(cfs()->next_buddy, &ts[2]->se);
	ts[5]->se.vruntime += 10 * MS;
	cfs()->last_buddy = &ts[5]->se;
	EXPECT_EQ(pick(), ts[2]) << "a buddy too far behind loses to the next buddy";
}

TEST_F(fair, the_pass_step_clears_the_running_entity_before_the_buddy_test_and_for_another_class)
{
	// The pass's own fair step (the dequeue, put-back and pick in one).
	// The left entity wakes others often (no expected run), so with the
	// adaptive granularity a running entity still set would shrink the
	// buddy's allowance to nothing and the buddy 1 ms behind would lose.
	struct {
		bool sleep, buddy, rt;
		int expect; // 0 the leftmost, 1 the buddy, -1 none (another class)
	} cases[] = {
		{false, false, false, 0}, {false, true, false, 1}, {true, true, false, 1},
		{true, false, false, 0},  {false, true, true, -1}, {true, false, true, -1},
	};
	for (auto c : cases) {
		SetUp();
		sysctl_sched_features |= SCHED_FEAT_ADAPTIVE_GRAN;
		task_struct *run = new_task(SCHED_NORMAL), *left = new_task(SCHED_NORMAL),
			    *bud = new_task(SCHED_NORMAL);
		activate(run);
		pass();
		ASSERT_EQ(rq()->curr, run);
		left->se.vruntime = cfs()->min_vruntime;
		bud->se.vruntime = cfs()->min_vruntime + 1 * MS;
		activate(left);
		activate(bud);
		run->se.vruntime += 20 * MS;
		left->se.avg_wakeup = 0;
		bud->se.sum_exec_runtime = bud->se.slice_start_runtime + 10 * MS;
		if (c.buddy)
			cfs()->next_buddy = &bud->se;
		if (c.rt)
			activate(new_task(SCHED_FIFO, 1));
		host_clock_ns += MS;
		if (c.sleep)
			run->run_state = TASK_INTERRUPTIBLE;
		task_struct *next;
		{
			spin_guard g(&rq()->lock);
			runqueue_clock_update(rq());
			next = fair_pass_next_inline(rq(), run, c.sleep, rq()->clock, (u32)run->run_state);
		}
		task_struct *want = c.expect < 0 ? nullptr : c.expect ? bud : left;
		EXPECT_EQ(next, want) << c.sleep << c.buddy << c.rt;
		EXPECT_EQ(cfs()->current_entity, want ? &want->se : nullptr) << c.sleep << c.buddy << c.rt;
		EXPECT_EQ(run->se.queued, c.sleep ? 0u : 1u);
		if (want) {
			EXPECT_EQ(cfs()->next_buddy, nullptr) << "a buddy is used once, and none is set otherwise";
		}
		TearDown();
	}
	SetUp();
}

TEST_F(fair, a_preempting_wakeup_leaves_the_current_task_as_last_buddy_when_busy)
{
	sysctl_sched_features &= ~SCHED_FEAT_ADAPTIVE_GRAN;
	sysctl_sched_features |= SCHED_FEAT_NEXT_BUDDY;
	std::vector<task_struct *> ts;
	for (int i = 0; i < 5; i++) {
		ts.push_back(new_task(SCHED_NORMAL));
		activate(ts.back());
	}
	pass();
	task_struct *curr = rq()->curr;
	curr->se.vruntime = cfs()->min_vruntime + 20 * MS;
	task_struct *p = new_task(SCHED_NORMAL);
	wake(p);
	EXPECT_TRUE(need_resched(curr));
	EXPECT_EQ(cfs()->last_buddy, &curr->se);
	EXPECT_EQ(cfs()->next_buddy, &p->se);
	// A sleeping entity is no buddy.
	curr->run_state = TASK_INTERRUPTIBLE;
	pass();
	EXPECT_EQ(cfs()->last_buddy, nullptr);
}

TEST_F(fair, the_slice_timer_ends_a_slice_early_with_hrtick)
{
	sysctl_sched_features |= SCHED_FEAT_HRTICK;
	sched_pass_flags_update();
	hrtimer_base_cpu0.hres_active = 1;
	hrtimer_base_cpu0.hang_detected = 1; // no tick device here to program
	task_struct *a = new_task(SCHED_NORMAL), *b = new_task(SCHED_NORMAL);
	activate(a);
	activate(b);
	pass();
	task_struct *first = rq()->curr;
	ASSERT_TRUE(hrtimer_is_queued(&rq()->slice_timer));
	s64 slice = (s64)fair_slice_ns(&first->se);
	EXPECT_EQ(ktime_to_ns(rq()->slice_timer.softexpires), (s64)host_clock_ns + slice);
	// Expire it from the tick from now on; the tick itself leaves the
	// slice to the timer.
	hrtimer_base_cpu0.hres_active = 0;
	host_clock_ns += slice - 1 * MS;
	run_ticks(1);
	EXPECT_EQ(rq()->curr, first) << "the slice is not over";
	run_ticks(1);
	EXPECT_NE(rq()->curr, first) << "the timer's expiry rescheduled";
}

}
