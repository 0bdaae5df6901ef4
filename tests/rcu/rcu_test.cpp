// Grace periods driven by hand: the test plays the context switch (a
// scheduler quiescent state), the end of softirq processing (a bottom-half
// one), the tick and the RCU softirq.
#include <gtest/gtest.h>
#include <vector>
#include "fake_rcu_sched.h"
#include <orvane/rcutree.h>
#include <orvane/interrupt.h>
#include <orvane/hardirq.h>
#include <orvane/jiffies.h>

namespace {

struct tracked {
	rcu_callback head;
	int id;
};

std::vector<int> invoked;
void record(rcu_callback *h) { invoked.push_back(reinterpret_cast<tracked *>(h)->id); }

void softirq() { rcu_softirq_handler(nullptr); }
void both_quiescent()
{
	rcu_note_sched_quiescent(0);
	rcu_note_bh_quiescent(0);
}

// Runs whatever a test left queued while its callbacks still exist.
void drain()
{
	for (int i = 0; i < 100 && (rcu_sched_cpu.cb_list || rcu_bh_cpu.cb_list); i++) {
		both_quiescent();
		softirq();
	}
}

class Rcu : public ::testing::Test {
protected:
	void TearDown() override { drain(); }
	void SetUp() override
	{
		drain();
		rcu_boot_init();
		invoked.clear();
		fake_resched_requests = 0;
		irq_stat.softirq_pending = 0;
	}
};

TEST_F(Rcu, callback_waits_for_a_quiescent_state_after_it_was_queued)
{
	tracked a{{}, 1};
	rcu_note_sched_quiescent(0); // before the callback: does not count
	call_rcu(&a.head, record);
	softirq();
	EXPECT_TRUE(invoked.empty()) << "run in the softirq pass that saw it queued";
	EXPECT_TRUE(rcu_needs_cpu(0));
	rcu_note_sched_quiescent(0);
	softirq();
	EXPECT_EQ(invoked, std::vector<int>{1});
	EXPECT_EQ(rcu_batches_completed(), 1u);
	EXPECT_EQ(rcu_batches_completed_bh(), 0u);
	EXPECT_FALSE(rcu_needs_cpu(0));
}

TEST_F(Rcu, flavours_wait_for_their_own_quiescent_states)
{
	tracked s{{}, 1}, b{{}, 2};
	call_rcu_sched(&s.head, record);
	call_rcu_bh(&b.head, record);
	rcu_note_bh_quiescent(0);
	softirq();
	EXPECT_EQ(invoked, std::vector<int>{2});
	rcu_note_bh_quiescent(0);
	softirq();
	EXPECT_EQ(invoked, std::vector<int>{2}) << "a bottom-half quiescent state ended a scheduler grace period";
	rcu_note_sched_quiescent(0);
	softirq();
	EXPECT_EQ(invoked, (std::vector<int>{2, 1}));
	EXPECT_EQ(rcu_batches_completed_sched(), 1u);
	EXPECT_GE(rcu_batches_completed_bh(), 1u);
}

// The first queueing starts a grace period (the full path), the next ones
// append to it (the fast path); each leaves interrupts as it found them,
// and the callbacks keep their order whichever entry queued them.
TEST_F(Rcu, queueing_with_interrupts_off_leaves_them_off_and_keeps_the_order)
{
	tracked a{{}, 1}, b{{}, 2}, c{{}, 3};
	arch_local_irq_disable();
	call_rcu_irqs_off(&a.head, record);
	EXPECT_TRUE(irqs_disabled()) << "the full path";
	call_rcu_irqs_off(&b.head, record);
	EXPECT_TRUE(irqs_disabled()) << "the fast path";
	arch_local_irq_enable();
	call_rcu(&c.head, record);
	EXPECT_FALSE(irqs_disabled());
	softirq();
	EXPECT_TRUE(invoked.empty()) << "run before a quiescent state";
	rcu_note_sched_quiescent(0);
	softirq();
	EXPECT_EQ(invoked, std::vector<int>{1}) << "the later two wait for a grace period begun after them";
	for (int i = 0; i < 3 && invoked.size() < 3; i++) {
		rcu_note_sched_quiescent(0);
		softirq();
	}
	EXPECT_EQ(invoked, (std::vector<int>{1, 2, 3}));
}

tracked chained{{}, 20};
void queue_another(rcu_callback *h)
{
	record(h);
	call_rcu(&chained.head, record);
}

TEST_F(Rcu, callback_queued_from_a_callback_waits_for_the_next_grace_period)
{
	tracked first{{}, 10};
	call_rcu(&first.head, queue_another);
	rcu_note_sched_quiescent(0);
	softirq();
	EXPECT_EQ(invoked, std::vector<int>{10});
	softirq();
	EXPECT_EQ(invoked, std::vector<int>{10});
	// The grace period started for the first callback's segment ends
	// first; the chained one waits for one that began after it.
	for (int i = 0; i < 3 && invoked.size() < 2; i++) {
		rcu_note_sched_quiescent(0);
		softirq();
	}
	EXPECT_EQ(invoked, (std::vector<int>{10, 20}));
}

TEST_F(Rcu, batch_limit_bounds_each_run_and_lifts_for_a_flood)
{
	std::vector<tracked> cbs(25);
	for (int i = 0; i < 25; i++) {
		cbs[i].id = i;
		call_rcu(&cbs[i].head, record);
	}
	rcu_note_sched_quiescent(0);
	softirq();
	// The first started the grace period; the others wait for the next.
	EXPECT_EQ(invoked.size(), 1u);
	rcu_note_sched_quiescent(0);
	softirq();
	EXPECT_EQ(invoked.size(), 11u);
	EXPECT_TRUE(local_softirq_pending() & (1u << RCU_SOFTIRQ)) << "done callbacks left without a new raise";
	softirq();
	softirq();
	ASSERT_EQ(invoked.size(), 25u);
	for (int i = 0; i < 25; i++)
		EXPECT_EQ(invoked[i], i) << "out of queueing order";

	invoked.clear();
	std::vector<tracked> flood(10001);
	for (auto &t : flood)
		call_rcu(&t.head, record);
	EXPECT_EQ(rcu_sched_cpu.batch_limit, 0x7fffffffu);
	EXPECT_GE(fake_resched_requests, 1) << "a flood must force quiescent states";
	for (int i = 0; i < 2; i++) {
		rcu_note_sched_quiescent(0);
		softirq();
	}
	EXPECT_EQ(invoked.size(), 10001u);
	EXPECT_EQ(rcu_sched_cpu.batch_limit, 10u);
	EXPECT_EQ(rcu_sched_cpu.cb_count, 0u);
}

// Forcing counts the callbacks queued since the last force: a queue
// shorter than it was then is not over the mark.
TEST_F(Rcu, a_queue_past_the_high_mark_since_the_last_force_lifts_the_batch_limit)
{
	int saved = rcu_qhimark;
	rcu_qhimark = 5;
	struct {
		u32 at_force;
		int queued;
		bool lifted;
	} cases[] = {{0, 5, false}, {0, 6, true}, {3, 8, false}, {3, 9, true}, {100, 6, false}};
	for (const auto &c : cases) {
		SCOPED_TRACE(testing::Message() << c.queued << " queued, " << c.at_force << " at the last force");
		rcu_boot_init();
		rcu_sched_cpu.cb_count_at_force = c.at_force;
		std::vector<tracked> cbs((size_t)c.queued);
		for (auto &t : cbs)
			call_rcu(&t.head, record);
		EXPECT_EQ(rcu_sched_cpu.batch_limit == 0x7fffffffu, c.lifted);
		drain();
	}
	rcu_qhimark = saved;
}

TEST_F(Rcu, grace_period_past_its_deadline_asks_for_a_reschedule)
{
	tracked a{{}, 1}, b{{}, 2}, c{{}, 3};
	call_rcu(&a.head, record);
	EXPECT_EQ(fake_resched_requests, 0);
	jiffies = jiffies + RCU_FORCE_DELAY + 1;
	call_rcu(&b.head, record);
	EXPECT_EQ(fake_resched_requests, 1);
	call_rcu(&c.head, record); // the forcing backs off
	EXPECT_EQ(fake_resched_requests, 1);
	for (int i = 0; i < 2; i++) {
		rcu_note_sched_quiescent(0);
		softirq();
	}
	EXPECT_EQ(invoked.size(), 3u);
}

TEST_F(Rcu, barrier_runs_every_earlier_callback_of_its_flavour)
{
	tracked s1{{}, 1}, s2{{}, 2}, b1{{}, 3};
	call_rcu(&s1.head, record);
	call_rcu_bh(&b1.head, record);
	call_rcu(&s2.head, record);
	rcu_barrier_bh();
	EXPECT_EQ(invoked, std::vector<int>{3});
	rcu_barrier();
	EXPECT_EQ(invoked, (std::vector<int>{3, 1, 2}));
	rcu_barrier(); // nothing queued: returns too
	synchronize_sched();
	synchronize_rcu_bh();
	EXPECT_EQ(invoked.size(), 3u);
}

TEST_F(Rcu, tick_notes_quiescent_states_by_context)
{
	tracked s{{}, 1}, b{{}, 2};
	call_rcu(&s.head, record);
	call_rcu_bh(&b.head, record);

	// In softirq context: nothing noted, the softirq still raised.
	preempt_count_add(SOFTIRQ_OFFSET);
	rcu_tick_check(0, 0);
	preempt_count_add(-SOFTIRQ_OFFSET);
	EXPECT_FALSE(rcu_sched_cpu.passed_qs);
	EXPECT_FALSE(rcu_bh_cpu.passed_qs);
	EXPECT_TRUE(local_softirq_pending() & (1u << RCU_SOFTIRQ));

	// In the kernel outside softirqs: the bottom-half flavour only.
	rcu_tick_check(0, 0);
	EXPECT_FALSE(rcu_sched_cpu.passed_qs);
	EXPECT_TRUE(rcu_bh_cpu.passed_qs);

	// In user mode: both.
	rcu_tick_check(0, 1);
	EXPECT_TRUE(rcu_sched_cpu.passed_qs);
	softirq();
	EXPECT_EQ(invoked, (std::vector<int>{1, 2}));
}

TEST_F(Rcu, idle_tick_counts_only_once_the_scheduler_runs)
{
	tracked s{{}, 1};
	call_rcu(&s.head, record);
	fake_cpu_idle = 1;
	rcu_scheduler_active = 0;
	rcu_tick_check(0, 0);
	EXPECT_FALSE(rcu_sched_cpu.passed_qs);
	rcu_mark_scheduler_running();
	rcu_tick_check(0, 0);
	EXPECT_TRUE(rcu_sched_cpu.passed_qs);
	fake_cpu_idle = 0;
	rcu_scheduler_active = 0;
	drain();
}

TEST_F(Rcu, no_pending_work_once_the_grace_periods_settle)
{
	tracked s{{}, 1}, b{{}, 2};
	call_rcu(&s.head, record);
	call_rcu_bh(&b.head, record);
	for (int i = 0; i < 4; i++) {
		both_quiescent();
		softirq();
	}
	ASSERT_EQ(invoked.size(), 2u);
	EXPECT_FALSE(rcu_pending_check(&rcu_sched_flavour, &rcu_sched_cpu));
	EXPECT_FALSE(rcu_pending_check(&rcu_bh_flavour, &rcu_bh_cpu));
	irq_stat.softirq_pending = 0;
	rcu_tick_check(0, 1);
	EXPECT_FALSE(local_softirq_pending() & (1u << RCU_SOFTIRQ)) << "an idle RCU raised its softirq every tick";
}

} // namespace
