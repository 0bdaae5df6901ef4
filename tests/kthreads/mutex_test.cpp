// Mutexes: free and held counts, FIFO hand-over to waiters, trylock, the
// interruptible and killable waits, and the debugging checks reported once.
#include "kt_fixture.h"
#include <orvane/mutex.h>

namespace {
struct mx : kt {
	struct mutex m;
	void SetUp() override
	{
		kt::SetUp();
		mutex_init(&m, "m");
	}
	static thread_info *ti_of(task_struct *t) { return (thread_info *)t->kernel_stack; }
};
}

TEST_F(mx, free_and_held_states)
{
	drive([&] {
		mutex_lock(&m);
		EXPECT_EQ(atomic_read(&m.lock_count), 0);
		EXPECT_EQ(m.holder, ti_of(current));
		mutex_unlock(&m);
		EXPECT_EQ(atomic_read(&m.lock_count), 1);
		EXPECT_EQ(m.holder, nullptr);

		EXPECT_EQ(mutex_trylock(&m), 1);
		EXPECT_EQ(atomic_read(&m.lock_count), 0);
		int other = -1;
		task_fn f{[&] { other = mutex_trylock(&m); }};
		spawn_fn(f);
		settle();
		EXPECT_EQ(other, 0);
		EXPECT_EQ(atomic_read(&m.lock_count), 0) << "a failed trylock leaves no waiter mark";
		mutex_unlock(&m);
		EXPECT_EQ(warnings(), 0u);
	});
}

TEST_F(mx, waiters_take_it_in_arrival_order)
{
	drive([&] {
		std::vector<int> order;
		mutex_lock(&m);
		task_fn w[3] = {{[&] { mutex_lock(&m); order.push_back(0); mutex_unlock(&m); }},
				{[&] { mutex_lock(&m); order.push_back(1); mutex_unlock(&m); }},
				{[&] { mutex_lock(&m); order.push_back(2); mutex_unlock(&m); }}};
		task_struct *pids[3];
		for (int i = 0; i < 3; i++) {
			pids[i] = spawn_fn(w[i]);
			settle();
		}
		settle();
		EXPECT_EQ(atomic_read(&m.lock_count), -1);
		EXPECT_EQ(list_count_nodes(&m.waiters), 3u);
		task_struct *first = pids[0];
		ASSERT_NE(first->mutex_waiting_on, nullptr);
		EXPECT_EQ(first->mutex_waiting_on->task, first);
		EXPECT_TRUE(order.empty());

		mutex_unlock(&m);
		settle();
		EXPECT_EQ(order, (std::vector<int>{0, 1, 2}));
		EXPECT_EQ(atomic_read(&m.lock_count), 1);
		EXPECT_EQ(first->mutex_waiting_on, nullptr);
		EXPECT_EQ(warnings(), 0u);
	});
}

TEST_F(mx, interruptible_and_killable_waits)
{
	drive([&] {
		mutex_lock(&m);
		int early = 1, killable = 1;
		task_fn sig{[&] {
			set_tsk_thread_flag(current, TIF_SIGPENDING);
			early = mutex_lock_interruptible(&m);
			clear_tsk_thread_flag(current, TIF_SIGPENDING);
		}};
		spawn_fn(sig);
		settle();
		EXPECT_EQ(early, -EINTR) << "a pending signal ends it without sleeping";
		EXPECT_TRUE(list_empty(&m.waiters));

		task_fn kill{[&] { killable = mutex_lock_killable(&m); }};
		task_struct *t = spawn_fn(kill);
		settle();
		send_signal(t, false); // SIGTERM: keeps sleeping
		settle();
		EXPECT_EQ(killable, 1);
		EXPECT_EQ(t->run_state, TASK_KILLABLE);
		send_signal(t, true);
		settle();
		EXPECT_EQ(killable, -EINTR);
		EXPECT_TRUE(list_empty(&m.waiters));
		mutex_unlock(&m);
		EXPECT_EQ(mutex_trylock(&m), 1);
		mutex_unlock(&m);
		EXPECT_EQ(warnings(), 0u);
	});
}

// Each misuse reports once; the first report switches the checks off for
// the run, and the operation completes either way.
TEST_F(mx, misuse_is_reported_once_and_the_operation_completes)
{
	drive([&] {
		// Held by another task (its holder record), released by this one. No
		// task switch between the re-arm and the check.
		task_fn other{[] {}};
		task_struct *o = spawn_fn(other);
		settle();
		mutex_lock(&m);
		m.holder = ti_of(o);
		rearm_lock_debugging();
		mutex_unlock(&m);
		EXPECT_EQ(warnings(), 1u);
		EXPECT_EQ(atomic_read(&m.lock_count), 1) << "unlocked all the same";
		EXPECT_EQ(lock_debugging_enabled, 0);

		mutex_lock(&m);
		mutex_destroy(&m);
		EXPECT_EQ(m.self_check, nullptr);
		mutex_unlock(&m);
		EXPECT_EQ(warnings(), 1u) << "debugging is off after the first report";
	});
}

TEST_F(mx, destroying_a_held_mutex_warns)
{
	drive([&] {
		mutex_lock(&m);
		mutex_destroy(&m);
		EXPECT_EQ(warnings(), 1u);
		EXPECT_EQ(m.self_check, nullptr);
	});
}

TEST_F(mx, atomic_dec_and_mutex_lock)
{
	drive([&] {
		atomic_t c;
		atomic_set(&c, 2);
		EXPECT_EQ(atomic_dec_and_mutex_lock(&c, &m), 0);
		EXPECT_EQ(atomic_read(&c), 1);
		EXPECT_FALSE(mutex_is_locked(&m));
		EXPECT_EQ(atomic_dec_and_mutex_lock(&c, &m), 1);
		EXPECT_EQ(atomic_read(&c), 0);
		EXPECT_TRUE(mutex_is_locked(&m));
		mutex_unlock(&m);
	});
}
