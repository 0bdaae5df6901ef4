// The real-time class (priority order, FIFO and round robin, head and tail
// queueing, the bandwidth limit and its period timer) and the idle class.
#include "fixture.h"
#include <orvane/hrtimer.h>
#include "fake_printk.h"
#include <cstring>

extern "C" unsigned host_warn_count;

namespace {

class rt : public sched_env {
protected:
	task_struct *pick()
	{
		spin_guard g(&rq()->lock);
		return rt_sched_class_table.pick_next(rq());
	}
	// The order the queue would run them in: take each off in turn.
	std::vector<task_struct *> drain()
	{
		std::vector<task_struct *> out;
		while (task_struct *p = pick()) {
			out.push_back(p);
			deactivate(p, 0);
		}
		return out;
	}
};

TEST_F(rt, runs_by_priority_then_arrival_with_head_queueing_first)
{
	task_struct *lo = new_task(SCHED_FIFO, 10), *hi = new_task(SCHED_RR, 80);
	task_struct *mid1 = new_task(SCHED_FIFO, 50), *mid2 = new_task(SCHED_RR, 50), *mid0 = new_task(SCHED_FIFO, 50);
	activate(lo);
	activate(mid1);
	activate(hi);
	activate(mid2);
	activate(mid0, 0, true); // at the head of its priority
	EXPECT_EQ(rq()->rt_queue.rt_nr_running, 5u);
	EXPECT_EQ(drain(), (std::vector<task_struct *>{hi, mid0, mid1, mid2, lo}));
	EXPECT_EQ(rq()->rt_queue.rt_nr_running, 0u);
	// Only the delimiter is left in the bitmap.
	EXPECT_EQ(rq()->rt_queue.prio_bitmap[0] | rq()->rt_queue.prio_bitmap[1] | rq()->rt_queue.prio_bitmap[2], 0u);
	EXPECT_EQ(rq()->rt_queue.prio_bitmap[3], 1u << 4);
}

TEST_F(rt, a_higher_priority_wakeup_preempts_and_an_equal_one_does_not)
{
	task_struct *curr = new_task(SCHED_FIFO, 50);
	activate(curr);
	pass();
	wake(new_task(SCHED_FIFO, 50));
	EXPECT_FALSE(need_resched(curr));
	wake(new_task(SCHED_RR, 51));
	EXPECT_TRUE(need_resched(curr));
}

TEST_F(rt, round_robin_rotates_every_100_ticks_and_fifo_never)
{
	task_struct *a = new_task(SCHED_RR, 30), *b = new_task(SCHED_RR, 30);
	a->rt.rt_slice_left = 0; // never handed a slice: it still gets a whole one
	activate(a);
	activate(b);
	pass();
	ASSERT_EQ(rq()->curr, a);
	std::vector<std::pair<task_struct *, int>> runs;
	task_struct *last = a;
	int run = 0;
	for (int i = 0; i < 400; i++) {
		tick();
		run++;
		if (rq()->curr != last) {
			runs.push_back({last, run});
			last = rq()->curr;
			run = 0;
		}
	}
	ASSERT_EQ(runs.size(), 4u);
	for (size_t i = 0; i < runs.size(); i++) {
		EXPECT_EQ(runs[i].first, i % 2 ? b : a);
		EXPECT_EQ(runs[i].second, 100);
	}
	EXPECT_EQ(rt_sched_class_table.round_robin_interval(a), 100u);

	// Alone at its priority the slice is refilled without a switch.
	SetUp();
	task_struct *solo = new_task(SCHED_RR, 30), *low = new_task(SCHED_RR, 20);
	activate(solo);
	activate(low);
	pass();
	run_ticks(250);
	EXPECT_EQ(rq()->curr, solo);
	EXPECT_EQ(solo->rt.rt_slice_left, 50u);

	SetUp();
	task_struct *f1 = new_task(SCHED_FIFO, 30), *f2 = new_task(SCHED_FIFO, 30);
	activate(f1);
	activate(f2);
	pass();
	run_ticks(300);
	EXPECT_EQ(rq()->curr, f1);
	EXPECT_EQ(rt_sched_class_table.round_robin_interval(f1), 0u);
	// Yield puts it behind its equals.
	{
		spin_guard g(&rq()->lock);
		rt_sched_class_table.yield_current(rq());
	}
	EXPECT_EQ(pick(), f2);
}

TEST_F(rt, the_budget_throttles_after_950_ms_until_the_period_timer)
{
	task_struct *fifo = new_task(SCHED_FIFO, 50), *normal = new_task(SCHED_NORMAL);
	activate(normal);
	activate(fifo);
	EXPECT_TRUE(hrtimer_is_queued(&rt_b.period_timer)) << "the first real-time enqueue starts the timer";
	pass();
	ASSERT_EQ(rq()->curr, fifo);
	int fifo_ticks = 0, fair_ticks = 0;
	for (int i = 0; i < 1000; i++) {
		tick();
		(rq()->curr == fifo ? fifo_ticks : fair_ticks)++;
	}
	// 950 ms used up, then the fair task had the rest of the period.
	EXPECT_EQ(fifo_ticks, 951 - 1);
	EXPECT_EQ(fair_ticks, 50);
	EXPECT_TRUE(rq()->rt_queue.rt_throttled || rq()->curr == fifo);
	// The expiry at 1 s handed out a new budget and rescheduled.
	run_ticks(2);
	EXPECT_EQ(rq()->curr, fifo);
	EXPECT_FALSE(rq()->rt_queue.rt_throttled);
	EXPECT_LT(rq()->rt_queue.rt_time, 950 * MS);
}

TEST_F(rt, the_period_timer_stops_once_idle_and_restarts_on_the_next_enqueue)
{
	task_struct *fifo = new_task(SCHED_FIFO, 50);
	activate(fifo);
	pass();
	run_ticks(10);
	fifo->run_state = TASK_INTERRUPTIBLE;
	pass();
	EXPECT_EQ(rq()->curr, idle);
	// First expiry pays back the 10 ms; the next finds nothing used or queued.
	run_ticks(2100);
	EXPECT_FALSE(hrtimer_active(&rt_b.period_timer));
	EXPECT_EQ(rq()->rt_queue.rt_time, 0u);
	wake(fifo);
	EXPECT_TRUE(hrtimer_is_queued(&rt_b.period_timer));
}

TEST_F(rt, no_throttling_without_a_limit_or_for_a_boosted_normal_task)
{
	struct {
		const char *what;
		s32 runtime_us;
		u32 policy;
	} cases[] = {
		{"limit lifted", -1, SCHED_FIFO},
		{"budget not below the period", 1000000, SCHED_FIFO},
		{"boosted by inheritance", 950000, SCHED_NORMAL},
	};
	for (auto c : cases) {
		SetUp();
		sysctl_sched_rt_runtime = c.runtime_us;
		rt_b.rt_runtime = rq()->rt_queue.rt_runtime =
			c.runtime_us < 0 ? RT_RUNTIME_INF : (u64)c.runtime_us * 1000;
		task_struct *p = new_task(c.policy), *normal = new_task(SCHED_NORMAL);
		if (c.policy == SCHED_NORMAL) {
			p->prio = 9; // boosted to real-time priority 90
			p->sched_class_ptr = &rt_sched_class_table;
		} else {
			p->prio = 49;
		}
		activate(normal);
		activate(p);
		pass();
		run_ticks(2500);
		EXPECT_EQ(rq()->curr, p) << c.what;
		EXPECT_FALSE(rq()->rt_queue.rt_throttled) << c.what;
		if (c.policy == SCHED_NORMAL) {
			EXPECT_EQ(rq()->rt_queue.rt_time, 0u) << c.what;
		}
		TearDown();
	}
	SetUp();
}

TEST_F(rt, uninterruptible_sleepers_are_counted_and_the_watchdog_sets_the_expiry)
{
	task_struct *p = new_task(SCHED_FIFO, 50);
	activate(p);
	pass();
	fcore.rttime_soft = 5500; // 5.5 ms: the watchdog trips past 6 ticks
	fcore.rttime_hard = 8000;
	run_ticks(6);
	EXPECT_EQ(p->acct.cputime_expires.sched_exp, 0u);
	run_ticks(1);
	EXPECT_EQ(p->acct.cputime_expires.sched_exp, p->se.sum_exec_runtime);

	p->run_state = TASK_UNINTERRUPTIBLE;
	pass();
	EXPECT_EQ(rt_blocked_count(), 1);
	EXPECT_EQ(rt_blocked_count_cpu(0), 1);
	activate(p, 1);
	EXPECT_EQ(p->rt.rt_watchdog_ticks, 0u) << "a wake-up restarts the watchdog";
	EXPECT_EQ(rt_blocked_count(), 0);
	// Put back in state 4 without having been taken off in it: the raw
	// count goes negative, the clamped one stays at 0.
	p->run_state = TASK_RUNNING;
	deactivate(p, 0);
	p->run_state = TASK_UNINTERRUPTIBLE;
	activate(p, 1);
	EXPECT_EQ(rt_blocked_count_cpu(0), -1);
	EXPECT_EQ(rt_blocked_count(), 0);
	EXPECT_EQ(rt_runnable_count(), 1u);
	EXPECT_EQ(rt_nr_running(0), 1u);
}

TEST_F(rt, an_ended_boost_requeues_at_the_head_and_priority_changes_reschedule)
{
	task_struct *curr = new_task(SCHED_FIFO, 40), *other = new_task(SCHED_FIFO, 40);
	task_struct *boosted = new_task(SCHED_FIFO, 40);
	activate(curr);
	activate(other);
	pass();
	// The boost of a queued task ends: it goes back to the head of its queue.
	boosted->prio = 9;
	activate(boosted);
	deactivate(boosted, 0);
	boosted->prio = MAX_RT_PRIO - 1 - 40;
	activate(boosted, 0, true);
	{
		spin_guard g(&rq()->lock);
		rt_sched_class_table.priority_changed(rq(), boosted, 9, 0);
	}
	EXPECT_FALSE(need_resched(curr)) << "equal priority does not preempt";
	// The running task weakened: it must reschedule itself.
	deactivate(curr, 0);
	curr->prio = 70;
	activate(curr);
	{
		spin_guard g(&rq()->lock);
		rt_sched_class_table.priority_changed(rq(), curr, MAX_RT_PRIO - 1 - 40, 1);
	}
	EXPECT_TRUE(need_resched(curr));
	pass();
	EXPECT_EQ(rq()->curr, boosted);
}

TEST_F(rt, a_count_gone_wrong_warns_instead_of_wrapping)
{
	task_struct *p = new_task(SCHED_FIFO, 50);
	activate(p);
	rq()->rt_queue.rt_nr_running = 0;
	unsigned warns = host_warn_count;
	rt_entity_unqueue(p);
	EXPECT_EQ(host_warn_count, warns + 1);
	EXPECT_EQ(rq()->rt_queue.rt_nr_running, 0u);
	EXPECT_EQ(pick(), nullptr);
}

class idle_class : public sched_env {};

TEST_F(idle_class, is_picked_only_when_nothing_else_runs)
{
	pass();
	EXPECT_EQ(rq()->curr, idle);
	EXPECT_EQ(rq()->sched_goidle, 1u);
	task_struct *f = new_task(SCHED_NORMAL), *r = new_task(SCHED_FIFO, 1);
	wake(f);
	EXPECT_TRUE(need_resched(idle)) << "any wake-up preempts the idle task";
	pass();
	EXPECT_EQ(rq()->curr, f);
	wake(r);
	pass();
	EXPECT_EQ(rq()->curr, r);
	r->run_state = TASK_INTERRUPTIBLE;
	pass();
	f->run_state = TASK_INTERRUPTIBLE;
	pass();
	EXPECT_EQ(rq()->curr, idle);
	EXPECT_EQ(rq()->sched_goidle, 2u);
}

TEST_F(idle_class, folds_the_active_count_when_going_idle)
{
	atomic_set(&load_active_total, 0);
	rq()->nr_running = 0;
	rq()->nr_uninterruptible = 3;
	{
		spin_guard g(&rq()->lock);
		EXPECT_EQ(idle_sched_class_table.pick_next(rq()), idle);
	}
	EXPECT_EQ(atomic_read(&load_active_total), 3);
	EXPECT_EQ(rq()->load_sample_active, 3);
	rq()->nr_uninterruptible = 1;
	{
		spin_guard g(&rq()->lock);
		idle_sched_class_table.pick_next(rq());
	}
	EXPECT_EQ(atomic_read(&load_active_total), 1);
}

TEST_F(idle_class, reports_a_dequeue_and_has_no_queue_operations)
{
	const sched_policy_class &c = idle_sched_class_table;
	EXPECT_EQ(c.next_class, nullptr);
	EXPECT_EQ(c.enqueue, nullptr);
	EXPECT_EQ(c.yield_current, nullptr);
	EXPECT_EQ(c.fork_setup, nullptr);
	EXPECT_EQ(c.class_left, nullptr);
	EXPECT_EQ(c.round_robin_interval(idle), 0u);
	EXPECT_EQ(rt_sched_class_table.next_class, &fair_sched_class_table);
	EXPECT_EQ(fair_sched_class_table.next_class, &idle_sched_class_table);
	fake_printk_clear();
	unsigned stacks = fake_dump_stack_count;
	spin_lock_irq(&rq()->lock);
	c.dequeue(rq(), idle, 1);
	EXPECT_TRUE(spin_is_locked(&rq()->lock)) << "the lock is taken back";
	spin_unlock_irq(&rq()->lock);
	EXPECT_NE(std::strstr(fake_printk_log, "bad: scheduling from the idle thread!"), nullptr);
	EXPECT_EQ(fake_dump_stack_count, stacks + 1);
	// A task entering the idle class while running reschedules.
	task_struct *p = new_task(SCHED_NORMAL);
	activate(p);
	pass();
	{
		spin_guard g(&rq()->lock);
		c.class_entered(rq(), p, 1);
	}
	EXPECT_TRUE(need_resched(p));
}

}
