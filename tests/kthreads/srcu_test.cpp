// Sleepable RCU: a writer waits exactly for the readers of the old phase.
#include "kt_fixture.h"
#include <orvane/srcu.h>

TEST_F(kt, srcu_writer_waits_only_for_readers_before_the_flip)
{
	drive([&] {
		struct srcu_struct sp;
		ASSERT_EQ(init_srcu_struct(&sp), 0);

		// No readers: one flip, no sleep.
		u32 j = jiffies;
		synchronize_srcu(&sp);
		EXPECT_EQ(srcu_batches_completed(&sp), 1);
		EXPECT_EQ(jiffies, j);

		bool reader_done = false, writer_done = false, late_in = false, late_out = false;
		task_fn reader{[&] {
			int idx = srcu_read_lock(&sp);
			sleep_ticks(20); // sleeping inside the section is allowed
			reader_done = true;
			srcu_read_unlock(&sp, idx);
		}};
		task_fn writer{[&] {
			synchronize_srcu(&sp);
			writer_done = true;
		}};
		task_fn late{[&] {
			int idx = srcu_read_lock(&sp);
			late_in = true;
			while (!writer_done)
				sleep_ticks(1);
			srcu_read_unlock(&sp, idx);
			late_out = true;
		}};
		spawn_fn(reader);
		settle();
		spawn_fn(writer);
		settle();
		spawn_fn(late); // enters after the flip: it must not hold the writer
		settle();
		EXPECT_TRUE(late_in);
		EXPECT_FALSE(writer_done);
		sleep_ticks(30);
		EXPECT_TRUE(reader_done);
		EXPECT_TRUE(writer_done);
		sleep_ticks(2);
		EXPECT_TRUE(late_out);
		EXPECT_EQ(srcu_batches_completed(&sp), 2);

		// Clean-up with an active reader warns and keeps the counters.
		int idx = srcu_read_lock(&sp);
		fake_printk_clear();
		cleanup_srcu_struct(&sp);
		EXPECT_NE(sp.reader_counts, nullptr);
		EXPECT_NE(std::strstr(fake_printk_log, "readers still active"), nullptr);
		srcu_read_unlock(&sp, idx);
		cleanup_srcu_struct(&sp);
		EXPECT_EQ(sp.reader_counts, nullptr);
	});
}
