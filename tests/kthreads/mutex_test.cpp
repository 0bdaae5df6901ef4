// Mutexes: free and held counts, FIFO hand-over to waiters, trylock, the
// interruptible and killable waits, and the debugging checks reported once.
#include "kt_fixture.h"
#include <orvane/mutex.h>
#include <orvane/hardirq.h>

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
		ASSERT_NE(first->transient.mutex_waiting_on, nullptr);
		EXPECT_EQ(first->transient.mutex_waiting_on->task, first);
		EXPECT_TRUE(order.empty());

		mutex_unlock(&m);
		settle();
		EXPECT_EQ(order, (std::vector<int>{0, 1, 2}));
		EXPECT_EQ(atomic_read(&m.lock_count), 1);
		EXPECT_EQ(first->transient.mutex_waiting_on, nullptr);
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

// A mutex freed with a waiter still queued is not free for a newcomer's
// quick take: it wins through the count exchange and leaves the waiter
// mark, so its unlock still wakes the waiter.
TEST_F(mx, newcomer_after_an_unlock_with_a_waiter_keeps_the_waiter_mark)
{
	drive([&] {
		EXPECT_EQ(mutex_lock_interruptible(&m), 0);
		EXPECT_EQ(m.holder, ti_of(current));
		bool waiter_ran = false;
		task_fn w{[&] {
			mutex_lock(&m);
			waiter_ran = true;
			mutex_unlock(&m);
		}};
		spawn_fn(w);
		settle();
		mutex_unlock(&m); // wakes the waiter, which has not run yet
		EXPECT_EQ(atomic_read(&m.lock_count), 1);
		EXPECT_EQ(mutex_lock_killable(&m), 0);
		EXPECT_EQ(atomic_read(&m.lock_count), -1);
		EXPECT_EQ(m.holder, ti_of(current));
		settle();
		EXPECT_FALSE(waiter_ran);
		mutex_unlock(&m);
		settle();
		EXPECT_TRUE(waiter_ran);
		EXPECT_EQ(atomic_read(&m.lock_count), 1);
		EXPECT_EQ(warnings(), 0u);
	});
}

// Each misuse the quick paths fold into one compare still reports, and the
// operation completes.
TEST_F(mx, misuse_on_the_quick_paths_reports_and_completes)
{
	struct misuse {
		const char *what;
		bool unlock; // the misuse is at the unlock, else at the lock
		void (*spoil)(struct mutex *);
	};
	static const misuse cases[] = {
		{"lock of a destroyed mutex", false, [](struct mutex *l) { l->self_check = nullptr; }},
		{"lock in interrupt context", false, [](struct mutex *) { preempt_count_add(HARDIRQ_OFFSET); }},
		{"unlock of a destroyed mutex", true, [](struct mutex *l) { l->self_check = nullptr; }},
		{"unlock of a free mutex", true,
		 [](struct mutex *l) {
			 atomic_set(&l->lock_count, 1);
			 l->holder = nullptr;
		 }},
	};
	drive([&] {
		for (const misuse &c : cases) {
			mutex_init(&m, "m");
			rearm_lock_debugging();
			if (c.unlock)
				mutex_lock(&m);
			s32 count_before = (s32)preempt_count();
			c.spoil(&m);
			if (c.unlock) {
				mutex_unlock(&m);
				EXPECT_EQ(atomic_read(&m.lock_count), 1) << c.what;
			} else {
				mutex_lock(&m);
				EXPECT_EQ(atomic_read(&m.lock_count), 0) << c.what;
				EXPECT_EQ(m.holder, ti_of(current)) << c.what;
			}
			preempt_count_add(count_before - (s32)preempt_count());
			EXPECT_EQ(warnings(), 1u) << c.what;
		}
	});
}
