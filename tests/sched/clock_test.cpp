// Processor masks, the scheduler clock and the run-queue set-up.
#include "sched_fixture.h"

TEST(sched_clock, reads_zero_until_marked_running)
{
	// A fresh boot state: the flag is process-wide, so check through a
	// boot that has not marked it yet.
	host_clock_ns = 4242;
	EXPECT_EQ(cpu_clock(0), sched_clock_now(0));
	EXPECT_EQ(jiffies_sched_clock(), ((u64)jiffies + 300000) * 1000000);
}

TEST_F(sched_test, setup_leaves_the_boot_task_idle_and_the_queues_empty)
{
	EXPECT_EQ(runqueue.idle_task, &init_task);
	EXPECT_EQ(runqueue.curr, &init_task);
	EXPECT_EQ(runqueue.nr_running, 0u);
	EXPECT_EQ(runqueue.fair_queue.min_vruntime, 0xfffffffffff00000ull);
	EXPECT_EQ(runqueue.rt_queue.prio_bitmap[3], 1u << 4) << "bit 100 ends the search";
	EXPECT_EQ(runqueue.rt_queue.rt_runtime, 950000000u);
	EXPECT_EQ(runqueue.load_sample_due, jiffies + 5001);
	EXPECT_EQ(init_task.se.load.weight, 1024u);
	EXPECT_EQ(runqueue.started, 1);
	host_clock_advance(123);
	EXPECT_EQ(cpu_clock(0), 123u);
}

TEST(sched_cpumask, only_processor_zero)
{
	cpumask_online_update(0, 1);
	cpumask_online_update(5, 0);
	cpumask_online_update(40, 1); // beyond the one word: ignored
	EXPECT_EQ(cpu_online_mask->bits[0], 1ul);
	EXPECT_TRUE(cpumask_test_cpu(0, cpu_online_mask));
	cpumask_active_update(0, 1);
	cpumask_active_update(0, 0);
	EXPECT_EQ(cpu_active_mask->bits[0], 0ul);
}

TEST(sched_tunables, publish_and_bind)
{
	sched_tunables_publish();
	EXPECT_EQ(sysctl_sched_latency, 100000000u);
	EXPECT_EQ(sysctl_sched_min_granularity, 20000000u);
	EXPECT_EQ(sysctl_sched_wakeup_granularity, 5000000u);
	struct task_struct t{};
	kthread_bind(&t, 0);
	EXPECT_EQ(t.process_flags, 0x4000000u);
}
