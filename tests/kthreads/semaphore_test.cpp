// Counting semaphores: trylock's inverted sense, hand-over to the first
// waiter in arrival order, time-outs and signals.
#include "kt_fixture.h"
#include <orvane/semaphore.h>

namespace {
// Adds no set-up of its own for s, so each test calls sema_init before using it.
struct sem : kt {
	struct counting_semaphore s;
};
}

TEST_F(sem, trylock_takes_a_unit_only_when_one_is_left)
{
	drive([&] {
		// Three units give result 0 and leave 2. With none left the result is 1 and the unsigned
		// count stays 0 instead of wrapping.
		struct {
			u32 units;
			int result;
			u32 left;
		} cases[] = {{0, 1, 0}, {1, 0, 0}, {3, 0, 2}};
		for (auto &c : cases) {
			sema_init(&s, c.units);
			EXPECT_EQ(down_trylock(&s), c.result) << c.units;
			EXPECT_EQ(s.units, c.left) << c.units;
		}
	});
}

TEST_F(sem, up_hands_the_unit_to_the_first_waiter_only)
{
	drive([&] {
		sema_init(&s, 0);
		std::vector<int> order;
		task_fn w[3] = {{[&] { down(&s); order.push_back(0); }},
				{[&] { down(&s); order.push_back(1); }},
				{[&] { down(&s); order.push_back(2); }}};
		// Settling after each spawn queues that task before the next one starts, which fixes the
		// arrival order.
		for (auto &f : w) {
			spawn_fn(f);
			settle();
		}
		settle();
		up(&s);
		EXPECT_EQ(down_trylock(&s), 1) << "the unit went to the waiter, not the count";
		settle();
		EXPECT_EQ(order, (std::vector<int>{0}));
		EXPECT_EQ(s.units, 0u);
		// Two of these go to waiters 1 and 2; the third finds no waiter and raises the count to 1.
		up(&s);
		up(&s);
		up(&s);
		settle();
		EXPECT_EQ(order, (std::vector<int>{0, 1, 2}));
		EXPECT_EQ(s.units, 1u);
	});
}

TEST_F(sem, down_timeout_expires_or_gets_the_unit)
{
	drive([&] {
		sema_init(&s, 0);
		// Kept in 32 bits, so the unsigned differences below stay right even if the counter wraps.
		u32 start = (u32)jiffies;
		EXPECT_EQ(down_timeout(&s, 0), -ETIME);
		EXPECT_EQ((u32)jiffies, start) << "a zero time-out does not sleep";
		EXPECT_TRUE(list_empty(&s.waiters));

		EXPECT_EQ(down_timeout(&s, 5), -ETIME);
		EXPECT_GE((u32)jiffies - start, 5u);
		EXPECT_TRUE(list_empty(&s.waiters));

		// The two-tick delay makes the test body really wait before the unit arrives.
		task_fn giver{[&] { schedule_timeout_uninterruptible(2); up(&s); }};
		spawn_fn(giver);
		start = (u32)jiffies;
		EXPECT_EQ(down_timeout(&s, 100), 0);
		EXPECT_LT((u32)jiffies - start, 100u);
		EXPECT_EQ(s.units, 0u);
	});
}

TEST_F(sem, signals_end_interruptible_and_killable_waits)
{
	drive([&] {
		sema_init(&s, 0);
		set_tsk_thread_flag(current, TIF_SIGPENDING);
		EXPECT_EQ(down_interruptible(&s), -EINTR);
		clear_tsk_thread_flag(current, TIF_SIGPENDING);
		EXPECT_TRUE(list_empty(&s.waiters));

		int r = 1;
		task_fn k{[&] { r = down_killable(&s); }};
		task_struct *t = spawn_fn(k);
		settle();
		send_signal(t, false);
		settle();
		EXPECT_EQ(r, 1) << "SIGTERM does not end a killable wait";
		send_signal(t, true);
		settle();
		EXPECT_EQ(r, -EINTR);
		EXPECT_TRUE(list_empty(&s.waiters));
		// The killed waiter has left the queue, so this unit goes to the count.
		up(&s);
		EXPECT_EQ(s.units, 1u);
	});
}
