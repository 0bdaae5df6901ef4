/*
 * Checks how raised softirq vectors get run, either by per-vector threads or inline at interrupt
 * exit and bottom-half enable, and how tasklets are built on them. softirq_preemption selects the
 * mode: 1 leaves the work to the threads, 0 allows inline runs. Most tests register record_vector,
 * raise vectors through the fixture's interrupt helper and compare the order collected in ran. The
 * per-vector statistics count inline runs but not thread runs, which tells the two apart.
 */
#include <orvane/timer.h>
#include <orvane/timekeeping.h>
#include "fake_sched.h"
#include "irq_fixture.h"
#include <orvane/bitops.h>

namespace {

std::vector<int> ran; // vectors in the order their handlers ran
// No vector has the number -1, so by default nothing raises itself again.
int reraise_vector = -1;

// The handler receives a pointer into softirq_vector, so subtracting the array's start gives the
// vector number. Raising that number here makes it pending again while it is still being handled.
void record_vector(struct softirq_action *a)
{
	int nr = (int)(a - softirq_vector);
	ran.push_back(nr);
	if (nr == reraise_vector)
		softirq_raise(nr);
}

// Each test begins with threaded mode on, interrupts enabled, nothing pending and no softirq
// threads. A test that needs threads calls start_threads first, as thread() returns null until
// then.
class softirqs : public ::testing::Test {
protected:
	void SetUp() override
	{
		fake_kthread_reset();
		fake_sched_reset();
		fake_printk_clear();
		std::memset(softirq_vector, 0, sizeof(softirq_vector));
		std::memset(softirq_thread_slot, 0, sizeof(softirq_thread_slot));
		std::memset(&per_cpu__kstat, 0, sizeof(per_cpu__kstat));
		irq_stat.softirq_pending = 0;
		softirq_running_mask = 0;
		softirq_preemption = 1;
		// This has to follow the clearing of softirq_vector: the tasklet tests register no
		// handlers themselves and rely on those installed here.
		softirq_boot_init();
		ran.clear();
		reraise_vector = -1;
		local_irq_enable();
	}
	void TearDown() override
	{
		irq_stat.softirq_pending = 0;
		softirq_preemption = 1;
		fake_kthread_reset();
	}
	void start_threads() { ASSERT_EQ(softirq_threads_start(), 0); }
	struct task_struct *thread(int nr) { return softirq_thread_slot[nr].task; }
	// An interrupt that raises the given vectors.
	void interrupt(std::initializer_list<int> vectors)
	{
		// Pending vectors are dealt with in hardirq_exit, not at the raise. An empty list is
		// therefore useful too: it gives an exit that runs whatever was raised before.
		local_irq_disable();
		hardirq_enter();
		for (int nr : vectors)
			softirq_raise_and_wake(nr);
		hardirq_exit();
		local_irq_enable();
	}
	u32 inline_runs()
	{
		u32 n = 0;
		for (u32 c : per_cpu__kstat.softirqs)
			n += c;
		return n;
	}
};

TEST_F(softirqs, threads_are_made_per_vector_and_woken_online)
{
	start_threads();
	EXPECT_EQ(fake_kthread_created, NR_SOFTIRQS);
	EXPECT_STREQ(thread(NET_RX_SOFTIRQ)->comm, "sirq-net-rx/0");
	EXPECT_STREQ(thread(BLOCK_IOPOLL_SOFTIRQ)->comm, "sirq-block-iopo"); // 15 characters fit
	EXPECT_STREQ(thread(HI_SOFTIRQ)->comm, "sirq-high/0");
	for (int nr = 0; nr < NR_SOFTIRQS; nr++) {
		fake_kthread *k = fake_kthread_of(thread(nr));
		EXPECT_EQ(k->bound_cpu, 0) << nr;
		EXPECT_EQ(k->wakeups, 1) << nr;
		// Running a thread once takes it to its first sleep. Tests that count wakeups do this
		// first, because a raise does not wake a thread that is already runnable.
		fake_kthread_run(thread(nr));
		EXPECT_EQ(k->priority, 49) << nr;
		EXPECT_NE(thread(nr)->run_state, 0) << nr; // nothing pending: asleep
	}
}

TEST_F(softirqs, a_failed_thread_creation_is_reported)
{
	// One creation is made to fail, and the message names vector 0. The later callback still
	// returns 1 although that vector has no thread.
	fake_kthread_fail_next = -ENOMEM;
	EXPECT_EQ(softirq_threads_cpu_callback(nullptr, 3, (void *)0UL), 0x8002);
	EXPECT_TRUE(printed("ksoftirqd 0 for 0 failed\n"));
	EXPECT_EQ(softirq_threads_cpu_callback(nullptr, 7, (void *)0UL), 1);
}

TEST_F(softirqs, with_preemption_raising_only_wakes_the_thread)
{
	softirq_register_action(TIMER_SOFTIRQ, record_vector);
	start_threads();
	fake_kthread_run(thread(TIMER_SOFTIRQ));
	int wakeups = fake_kthread_of(thread(TIMER_SOFTIRQ))->wakeups;
	softirq_raise(TIMER_SOFTIRQ); // process context
	interrupt({TIMER_SOFTIRQ});
	EXPECT_TRUE(ran.empty());
	EXPECT_EQ(inline_runs(), 0u);
	// Two raises give one wakeup: the first makes the sleeping thread runnable, and the second
	// finds it so.
	EXPECT_EQ(fake_kthread_of(thread(TIMER_SOFTIRQ))->wakeups, wakeups + 1); // runnable after the first
	fake_kthread_run(thread(TIMER_SOFTIRQ));
	EXPECT_EQ(ran, std::vector<int>{TIMER_SOFTIRQ});
	EXPECT_EQ(inline_runs(), 0u); // thread runs are not counted
	EXPECT_EQ(local_softirq_pending(), 0u);
	EXPECT_EQ(softirq_running_mask, 0u);
	EXPECT_EQ(fake_rcu_bh_quiescent, 1);
}

// A bottom-half enable with vectors pending wakes exactly their threads,
// the lowest and highest vector included; with no threads yet the bits wait.
TEST_F(softirqs, with_preemption_a_bh_enable_wakes_only_the_pending_vectors_threads)
{
	const u32 pending = (1u << HI_SOFTIRQ) | (1u << BLOCK_SOFTIRQ) | (1u << RCU_SOFTIRQ);
	// The bits are written directly instead of raised, so any wakeup seen later must come from the
	// bottom-half enable.
	irq_stat.softirq_pending = pending;
	local_bh_disable();
	local_bh_enable();
	EXPECT_EQ(local_softirq_pending(), pending);

	start_threads();
	int before[NR_SOFTIRQS];
	for (int nr = 0; nr < NR_SOFTIRQS; nr++) {
		fake_kthread_run(thread(nr));
		before[nr] = fake_kthread_of(thread(nr))->wakeups;
	}
	// The threads took the first set of bits when they ran above, so the bits are planted again.
	irq_stat.softirq_pending = pending;
	local_bh_disable();
	local_bh_enable();
	// Shifting the mask by nr yields 1 for a pending vector and 0 for another, which is exactly
	// the number of extra wakeups expected.
	for (int nr = 0; nr < NR_SOFTIRQS; nr++)
		EXPECT_EQ(fake_kthread_of(thread(nr))->wakeups, before[nr] + ((pending >> nr) & 1)) << nr;
	EXPECT_EQ(inline_runs(), 0u);
	irq_stat.softirq_pending = 0;
}

TEST_F(softirqs, without_preemption_vectors_run_inline_in_order)
{
	softirq_preemption = 0;
	for (int nr = 0; nr < NR_SOFTIRQS; nr++)
		softirq_register_action(nr, record_vector);
	// The vectors are raised in the reverse of the expected order, so the result shows that they
	// run by vector number and not by time of raising.
	interrupt({RCU_SOFTIRQ, NET_RX_SOFTIRQ, TIMER_SOFTIRQ});
	EXPECT_EQ(ran, (std::vector<int>{TIMER_SOFTIRQ, NET_RX_SOFTIRQ, RCU_SOFTIRQ}));
	EXPECT_EQ(per_cpu__kstat.softirqs[NET_RX_SOFTIRQ], 1u);
	EXPECT_EQ(preempt_count(), 0u);
	EXPECT_EQ(local_softirq_pending(), 0u);

	// Nested interrupt levels: only the last one out runs them.
	ran.clear();
	local_irq_disable();
	hardirq_enter();
	hardirq_enter();
	softirq_raise_and_wake(SCHED_SOFTIRQ);
	// One interrupt level is still open after this exit, so the vector has to wait.
	hardirq_exit();
	EXPECT_TRUE(ran.empty());
	hardirq_exit();
	local_irq_enable();
	EXPECT_EQ(ran, std::vector<int>{SCHED_SOFTIRQ});
}

TEST_F(softirqs, a_self_raising_vector_runs_inline_at_most_twenty_times)
{
	softirq_preemption = 0;
	softirq_register_action(NET_TX_SOFTIRQ, record_vector);
	start_threads();
	reraise_vector = NET_TX_SOFTIRQ;
	// The handler raises its vector on each run, so the pending mask never empties. After 20
	// inline runs the loop gives up, leaves the bit set and wakes the thread, so that other work
	// gets the processor.
	interrupt({NET_TX_SOFTIRQ});
	EXPECT_EQ(ran.size(), 20u);
	EXPECT_EQ(per_cpu__kstat.softirqs[NET_TX_SOFTIRQ], 20u);
	EXPECT_TRUE(local_softirq_pending() & (1u << NET_TX_SOFTIRQ));
	EXPECT_EQ(thread(NET_TX_SOFTIRQ)->run_state, 0); // handed to its thread
	// This must come before the thread runs, or the thread would find its vector pending again
	// after each call. With it the thread adds one run, 21 in all, while the inline count stays at
	// 20.
	reraise_vector = -1;
	fake_kthread_run(thread(NET_TX_SOFTIRQ));
	EXPECT_EQ(ran.size(), 21u);
	EXPECT_EQ(per_cpu__kstat.softirqs[NET_TX_SOFTIRQ], 20u);
}

TEST_F(softirqs, a_vector_running_in_its_thread_is_not_run_inline)
{
	softirq_preemption = 0;
	softirq_register_action(BLOCK_SOFTIRQ, record_vector);
	// Running the vector inline now would enter a handler that is already halfway through on the
	// same processor.
	softirq_running_mask = 1u << BLOCK_SOFTIRQ; // its thread was interrupted in the handler
	interrupt({BLOCK_SOFTIRQ});
	EXPECT_TRUE(ran.empty());
	EXPECT_TRUE(local_softirq_pending() & (1u << BLOCK_SOFTIRQ)); // left for the thread
	softirq_running_mask = 0;
}

TEST_F(softirqs, bottom_half_disabling)
{
	softirq_preemption = 0;
	softirq_register_action(TIMER_SOFTIRQ, record_vector);
	local_bh_disable();
	EXPECT_TRUE(in_interrupt());
	// The disabled bottom half still counts as interrupt context, so this interrupt's exit runs
	// nothing. The outermost local_bh_enable then picks up the pending vector.
	interrupt({TIMER_SOFTIRQ});
	EXPECT_TRUE(ran.empty());
	local_bh_enable();
	EXPECT_EQ(ran, std::vector<int>{TIMER_SOFTIRQ});
	EXPECT_EQ(preempt_count(), 0u);

	unsigned warns = host_warn_count;
	local_bh_disable();
	_local_bh_enable(); // interrupts on: warned about, once per boot
	local_bh_disable();
	_local_bh_enable();
	// Two calls with interrupts on give one warning, and the third call, with them off, would give
	// none. The sum holds while no earlier test in the same process has used up the warning.
	EXPECT_EQ(host_warn_count, warns + 1);
	local_irq_disable();
	local_bh_disable();
	_local_bh_enable();
	local_irq_enable();
	EXPECT_EQ(preempt_count(), 0u);
}

TEST_F(softirqs, remote_work_raises_only_when_the_list_was_empty)
{
	start_threads();
	struct list_head a, b;
	send_remote_softirq(&a, 0, BLOCK_SOFTIRQ);
	EXPECT_EQ(local_softirq_pending(), 1u << BLOCK_SOFTIRQ);
	// The bit is cleared by hand to show whether the second item raises it again. It does not,
	// since the list already holds a, and b is simply queued behind it.
	irq_stat.softirq_pending = 0;
	send_remote_softirq(&b, 0, BLOCK_SOFTIRQ);
	EXPECT_EQ(local_softirq_pending(), 0u);
	EXPECT_EQ(softirq_work_list[BLOCK_SOFTIRQ].next, &a);
	EXPECT_EQ(a.next, &b);
}

int tasklet_runs;
// Adding the data value lets one total show which tasklets ran: with 1 and 100, a total of 101
// means one run of each.
void count_tasklet(unsigned long data) { tasklet_runs += (int)data; }

TEST_F(softirqs, tasklets_are_scheduled_once_and_wait_while_disabled)
{
	tasklet_runs = 0;
	softirq_preemption = 0;
	struct tasklet t, h;
	tasklet_init(&t, count_tasklet, 1);
	tasklet_init(&h, count_tasklet, 100);
	tasklet_schedule(&t);
	// The tasklet is already scheduled, so this call adds nothing. A second run would have made
	// the total 102.
	tasklet_schedule(&t);
	tasklet_hi_schedule(&h);
	EXPECT_EQ(local_softirq_pending(), (1u << TASKLET_SOFTIRQ) | (1u << HI_SOFTIRQ));
	interrupt({});
	EXPECT_EQ(tasklet_runs, 101);
	EXPECT_EQ(t.state, 0u);

	tasklet_disable(&t);
	tasklet_schedule(&t);
	// The disabled tasklet is set aside with its pending bit and its vector is not raised again,
	// which would only spin. The disable count then goes 1, 2, 1, 0, and the step to 0 raises the
	// vector once more.
	interrupt({});
	EXPECT_EQ(tasklet_runs, 101);
	EXPECT_EQ(t.state, 1ul << TASKLET_STATE_PENDING);
	tasklet_disable(&t);
	tasklet_enable(&t); // count 1: still disabled
	EXPECT_EQ(local_softirq_pending(), 0u);
	tasklet_enable(&t);
	EXPECT_EQ(local_softirq_pending(), 1u << TASKLET_SOFTIRQ);
	interrupt({});
	EXPECT_EQ(tasklet_runs, 102);
	interrupt({TASKLET_SOFTIRQ});
	EXPECT_EQ(tasklet_runs, 102);
}

TEST_F(softirqs, tasklet_kill_waits_for_a_scheduled_tasklet)
{
	tasklet_runs = 0;
	start_threads();
	struct tasklet t;
	tasklet_init(&t, count_tasklet, 1);
	tasklet_schedule(&t);
	int sleeps = 0;
	// The real msleep sleeps on a timer: its sleep ends when the ticks pass.
	static bool wheel_ready;
	// The static flag keeps this set-up to one time per process, even if the test is repeated.
	if (!wheel_ready) {
		wheel_ready = timer_wheel_cpu_callback(nullptr, 3, nullptr) != 0x8002;
		timekeeping_boot_init(); // the tick advances wall time on the bound clock
	}
	// While tasklet_kill sleeps, the hook plays the rest of the system. Running the thread clears
	// the scheduled state that the kill waits for, and the ticks let the timed sleep end. Without
	// either one the kill would not return.
	fake_schedule_hook = [&] {
		sleeps++;
		fake_kthread_run(thread(TASKLET_SOFTIRQ));
		global_tick(2);
	};
	tasklet_kill(&t);
	EXPECT_EQ(tasklet_runs, 1);
	EXPECT_GE(sleeps, 1);
	EXPECT_EQ(t.state, 0u);
	// Unscheduled: kill returns at once.
	tasklet_kill(&t);
	// The total is still 1, so the first kill slept exactly once and the second not at all.
	EXPECT_EQ(sleeps, 1);

	hardirq_enter();
	tasklet_kill(&t);
	hardirq_exit();
	EXPECT_TRUE(printed("Attempt to kill tasklet from interrupt\n"));
}

TEST_F(softirqs, a_listed_tasklet_without_its_scheduled_bit_still_runs_after_a_warning)
{
	tasklet_runs = 0;
	softirq_preemption = 0;
	struct tasklet t;
	tasklet_init(&t, count_tasklet, 1);
	tasklet_schedule(&t);
	// The tasklet stays on the list while its state says it is not scheduled, a mismatch that
	// normal calls do not produce.
	clear_bit(TASKLET_STATE_SCHED, &t.state);
	unsigned warns = host_warn_count;
	interrupt({});
	EXPECT_EQ(tasklet_runs, 1);
	EXPECT_EQ(host_warn_count, warns + 1);
}

TEST_F(softirqs, idle_warning_is_limited_to_ten)
{
	irq_stat.softirq_pending = 0x42;
	for (int i = 0; i < 15; i++)
		softirq_pending_idle_warn();
	int n = 0;
	// Each match moves p one character on, so the next search finds the following line. The mask
	// 0x42 is printed in hex, and 15 calls leave 10 lines.
	for (const char *p = fake_printk_log; (p = std::strstr(p, "<3>NOHZ: local_softirq_pending 42\n")); p++)
		n++;
	EXPECT_EQ(n, 10);
}

TEST_F(softirqs, the_preempt_option)
{
	// The message depends on the resulting value being 0, whether it came from the word or the
	// number. The last case shows that a hex prefix is understood.
	struct opt_case {
		const char *text;
		int value;
		bool message;
	} cases[] = {{"off", 0, true}, {"1", 1, false}, {"0", 0, true}, {"0x2", 2, false}};
	for (const auto &c : cases) {
		fake_printk_clear();
		// The option parser takes writable text, so each literal is copied. The longest, "0x2",
		// needs 4 of the 8 bytes.
		char buf[8];
		std::strcpy(buf, c.text);
		EXPECT_EQ(softirq_preempt_setup(buf), 1) << c.text;
		EXPECT_EQ(softirq_preemption, c.value) << c.text;
		EXPECT_EQ(printed("turning off softirq preemption!\n"), c.message) << c.text;
	}
}

} // namespace
