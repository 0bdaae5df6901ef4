// Priority-inheritance mutexes between real host tasks: the loan a waiter
// gives travels along a chain of owners and is taken back when the waiter
// gives up, deadlocks are found only when asked for, and the chain walk
// stops at max_lock_depth.
#include "host_tasks.h"
#include "fake_printk.h"
#include <orvane/rtmutex.h>
#include <orvane/errno.h>
#include <gtest/gtest.h>
#include <cstring>
#include <string>

namespace {

// A task parks on its gate until the test opens it.
struct gate {
	volatile bool open = false;
	struct task_struct *task = nullptr;
	void wait()
	{
		task = get_current();
		while (!open) {
			set_current_state(TASK_UNINTERRUPTIBLE);
			if (!open)
				schedule();
		}
		set_current_state(TASK_RUNNING);
	}
	void release()
	{
		open = true;
		if (task)
			wake_up_process(task);
	}
};

struct rtmutex_test : ::testing::Test {
	struct rt_mutex a = {}, b = {}, c = {};
	void SetUp() override
	{
		host_sched_boot();
		__rt_mutex_init(&a, "a");
		__rt_mutex_init(&b, "b");
		__rt_mutex_init(&c, "c");
		fake_printk_clear();
	}
	void TearDown() override
	{
		max_lock_depth = 1024;
		host_sched_release();
	}
	void run() { ASSERT_TRUE(host_sched_run_until_idle()); }
	static int prio_of_nice(int nice) { return 120 + nice; }
	void interrupt(struct task_struct *t)
	{
		host_signal_pending(t);
		try_wake_up(t, TASK_INTERRUPTIBLE, 0, 0);
	}
};

TEST_F(rtmutex_test, uncontended_lock_and_unlock_touch_only_the_owner_word)
{
	struct task_struct *t = host_task_create("solo", [&] {
		rt_mutex_lock(&a);
		EXPECT_EQ(a.owner_word, (unsigned long)get_current());
		EXPECT_EQ(rt_mutex_trylock(&a), 0) << "the owner's own trylock fails";
		rt_mutex_unlock(&a);
		EXPECT_EQ(a.owner_word, 0ul);
		EXPECT_EQ(rt_mutex_trylock(&a), 1);
		rt_mutex_unlock(&a);
	});
	run();
	EXPECT_TRUE(host_task_exited(t));
	EXPECT_FALSE(spin_is_locked(&a.wait_lock));
	rt_mutex_destroy(&a);
}

TEST_F(rtmutex_test, zero_filled_lock_is_usable)
{
	struct rt_mutex z;
	memset(&z, 0, sizeof(z));
	gate g;
	int got = -1;
	host_task_create("holder", [&] {
		rt_mutex_lock(&z);
		g.wait();
		rt_mutex_unlock(&z);
	}, nullptr, 0);
	run();
	struct task_struct *w = host_task_create("waiter", [&] {
		got = rt_mutex_lock_interruptible(&z, 0);
		rt_mutex_unlock(&z);
	});
	run();
	EXPECT_EQ(got, -1) << "waits behind the holder";
	EXPECT_NE(z.owner_word & RT_MUTEX_HAS_WAITERS, 0ul);
	g.release();
	run();
	EXPECT_EQ(got, 0);
	EXPECT_TRUE(host_task_exited(w));
	EXPECT_EQ(z.owner_word, 0ul);
}

TEST_F(rtmutex_test, contended_paths_take_the_wait_lock_uncontended_ones_do_not)
{
	// A wait lock with a broken magic is reported when taken.
	a.wait_lock.rlock.magic = 0x12345678;
	host_task_create("solo", [&] {
		rt_mutex_lock(&a);
		rt_mutex_unlock(&a);
		EXPECT_EQ(rt_mutex_lock_interruptible(&a, 0), 0);
		rt_mutex_unlock(&a);
	});
	run();
	EXPECT_EQ(strstr(fake_printk_log, "bad magic"), nullptr) << fake_printk_log;
	__rt_mutex_init(&a, "a");
}

// A nice change of a boosted owner moves its own priority underneath; the
// loan stays while the waiter waits, and what is left after it is the new
// nice value.
TEST_F(rtmutex_test, nice_change_keeps_the_inherited_priority)
{
	gate low_gate;
	struct task_struct *low = host_task_create("low", [&] {
		rt_mutex_lock(&a);
		low_gate.wait();
		rt_mutex_unlock(&a);
	}, nullptr, 0);
	run();
	host_task_create("high", [&] {
		rt_mutex_lock(&a);
		rt_mutex_unlock(&a);
	}, nullptr, -10);
	run();
	ASSERT_EQ(low->prio, prio_of_nice(-10));
	set_user_nice(low, 5);
	EXPECT_EQ(low->normal_prio_value, prio_of_nice(5));
	EXPECT_EQ(low->prio, prio_of_nice(-10)) << "the boost outlives the nice change";
	set_user_nice(low, -15);
	EXPECT_EQ(low->prio, prio_of_nice(-15)) << "a better nice value than the loan's wins";
	set_user_nice(low, 5);
	EXPECT_EQ(low->prio, prio_of_nice(-10));
	low_gate.release();
	run();
	EXPECT_TRUE(host_task_exited(low));
	EXPECT_EQ(low->prio, prio_of_nice(5)) << "the new nice value after the release";
}

// low owns a; mid owns b and waits on a; high waits on b. high's priority
// reaches low through mid, and goes again when high gives up.
TEST_F(rtmutex_test, boost_and_deboost_through_two_levels)
{
	gate low_gate;
	int high_ret = 1;
	struct task_struct *low = host_task_create("low", [&] {
		rt_mutex_lock(&a);
		low_gate.wait();
		rt_mutex_unlock(&a);
	}, nullptr, 10);
	run();
	struct task_struct *mid = host_task_create("mid", [&] {
		rt_mutex_lock(&b);
		rt_mutex_lock(&a);
		rt_mutex_unlock(&a);
		rt_mutex_unlock(&b);
	}, nullptr, 5);
	run();
	EXPECT_EQ(low->prio, prio_of_nice(5)) << "one level";
	struct task_struct *high = host_task_create("high", [&] {
		high_ret = rt_mutex_lock_interruptible(&b, 0);
		if (!high_ret)
			rt_mutex_unlock(&b);
	}, nullptr, -10);
	run();
	EXPECT_EQ(mid->prio, prio_of_nice(-10));
	EXPECT_EQ(low->prio, prio_of_nice(-10)) << "two levels";
	EXPECT_EQ(high_ret, 1);

	interrupt(high);
	run();
	EXPECT_EQ(high_ret, -EINTR);
	EXPECT_EQ(mid->prio, prio_of_nice(5));
	EXPECT_EQ(low->prio, prio_of_nice(5)) << "the loan is taken back along the chain";

	low_gate.release();
	run();
	EXPECT_TRUE(host_task_exited(low) && host_task_exited(mid) && host_task_exited(high));
	EXPECT_EQ(low->prio, prio_of_nice(10)) << "the boost ends with the release";
	EXPECT_EQ(a.owner_word, 0ul);
	EXPECT_EQ(b.owner_word, 0ul);
}

// A released lock goes to the top waiter as pending owner. The releaser
// locks again before the waiter has run: with a better priority it takes
// the lock back at once, with an equal one it queues behind the waiter.
TEST_F(rtmutex_test, pending_owner_is_stolen_only_by_better_priority)
{
	const struct {
		const char *name;
		int owner_nice;
		const char *want;
	} cases[] = {
		{"better", -15, "owner w1 "},
		{"equal", 0, "w1 owner "},
	};
	for (const auto &c : cases) {
		SCOPED_TRACE(c.name);
		gate hold;
		std::string trace;
		host_task_create("owner", [&] {
			rt_mutex_lock(&a);
			hold.wait();
			rt_mutex_unlock(&a);
			rt_mutex_lock(&a);
			trace += "owner ";
			rt_mutex_unlock(&a);
		}, nullptr, c.owner_nice);
		run();
		host_task_create("w1", [&] {
			rt_mutex_lock(&a);
			trace += "w1 ";
			rt_mutex_unlock(&a);
		}, nullptr, 0);
		run();
		hold.release();
		run();
		EXPECT_EQ(trace, c.want);
		EXPECT_EQ(a.owner_word, 0ul);
	}
}

// With SIGKILL pending the interruptible and killable waits give up; the
// plain one waits for the lock.
TEST_F(rtmutex_test, only_interruptible_waits_end_on_signals)
{
	const struct {
		const char *name;
		int how; // 0 plain, 1 killable, 2 interruptible
		int want;
	} cases[] = {
		{"plain", 0, 0},
		{"killable", 1, -EINTR},
		{"interruptible", 2, -EINTR},
	};
	for (const auto &c : cases) {
		SCOPED_TRACE(c.name);
		gate g;
		host_task_create("owner", [&] {
			rt_mutex_lock(&a);
			g.wait();
			rt_mutex_unlock(&a);
		});
		run();
		int ret = 1;
		struct task_struct *w = host_task_create("waiter", [&] {
			if (c.how == 0) {
				rt_mutex_lock(&a);
				ret = 0;
			} else {
				ret = c.how == 1 ? rt_mutex_lock_killable(&a, 0) : rt_mutex_lock_interruptible(&a, 0);
			}
			if (!ret)
				rt_mutex_unlock(&a);
		});
		run();
		host_signal_pending(w, true);
		try_wake_up(w, TASK_INTERRUPTIBLE | TASK_WAKEKILL, 0, 0);
		run();
		EXPECT_EQ(ret, c.want == 0 ? 1 : c.want) << "after the signal";
		g.release();
		run();
		EXPECT_EQ(ret, c.want);
		EXPECT_TRUE(host_task_exited(w));
		EXPECT_EQ(a.owner_word, 0ul);
	}
}

struct deadlock_case {
	const char *name;
	int detect;
	int want; // what the second locker gets; 1: it waits
};

TEST_F(rtmutex_test, crossed_locks_deadlock_only_when_detection_is_asked)
{
	const deadlock_case cases[] = {
		{"detect", 1, -EDEADLK},
		{"no detection: both wait", 0, 1},
	};
	for (const auto &c : cases) {
		SCOPED_TRACE(c.name);
		gate g1, g2;
		int second = 1;
		struct task_struct *t1 = host_task_create("t1", [&] {
			rt_mutex_lock(&a);
			g1.wait();
			rt_mutex_lock(&b);
			rt_mutex_unlock(&b);
			rt_mutex_unlock(&a);
		});
		struct task_struct *t2 = host_task_create("t2", [&] {
			rt_mutex_lock(&b);
			g2.wait();
			second = rt_mutex_lock_interruptible(&a, c.detect);
			if (!second)
				rt_mutex_unlock(&a);
			rt_mutex_unlock(&b);
		});
		run();
		g1.release();
		run();
		g2.release();
		run();
		EXPECT_EQ(second, c.want);
		if (c.want == 1) {
			EXPECT_FALSE(host_task_exited(t1) || host_task_exited(t2));
			interrupt(t2);
			run();
			EXPECT_EQ(second, -EINTR);
		}
		EXPECT_TRUE(host_task_exited(t1) && host_task_exited(t2));
		EXPECT_EQ(a.owner_word, 0ul);
		EXPECT_EQ(b.owner_word, 0ul);
	}
}

TEST_F(rtmutex_test, chain_longer_than_max_lock_depth_is_cut_and_reported_once)
{
	max_lock_depth = 1;
	gate low_gate;
	host_task_create("low", [&] {
		rt_mutex_lock(&a);
		low_gate.wait();
		rt_mutex_unlock(&a);
	}, nullptr, 10);
	run();
	host_task_create("mid", [&] {
		rt_mutex_lock(&b);
		rt_mutex_lock(&a);
		rt_mutex_unlock(&a);
		rt_mutex_unlock(&b);
	}, nullptr, 5);
	run();
	int first = 1, second = 1;
	host_task_create("deep1", [&] { first = rt_mutex_lock_interruptible(&b, 1); }, nullptr, -5);
	run();
	EXPECT_EQ(first, -EDEADLK);
	EXPECT_NE(strstr(fake_printk_log, "Maximum lock depth 1 reached task: deep1 ("), nullptr) << fake_printk_log;
	fake_printk_clear();
	host_task_create("deep2", [&] { second = rt_mutex_lock_interruptible(&b, 1); }, nullptr, -5);
	run();
	EXPECT_EQ(second, -EDEADLK);
	EXPECT_EQ(strstr(fake_printk_log, "Maximum lock depth"), nullptr) << "printed again with the same depth";
	low_gate.release();
	run();
	EXPECT_EQ(b.owner_word, 0ul);
}

TEST_F(rtmutex_test, priority_change_of_a_blocked_task_rewalks_its_chain)
{
	gate g;
	struct task_struct *owner = host_task_create("owner", [&] {
		rt_mutex_lock(&a);
		g.wait();
		rt_mutex_unlock(&a);
	}, nullptr, 10);
	run();
	struct task_struct *waiter = host_task_create("waiter", [&] {
		rt_mutex_lock(&a);
		rt_mutex_unlock(&a);
	}, nullptr, 0);
	run();
	EXPECT_EQ(owner->prio, prio_of_nice(0));
	struct sched_param p = {.sched_priority = 10};
	ASSERT_EQ(sched_setscheduler_kernel(waiter, SCHED_FIFO, &p), 0);
	EXPECT_EQ(owner->prio, 89) << "the owner follows its waiter to real-time priority 10";
	g.release();
	run();
	EXPECT_EQ(owner->prio, prio_of_nice(10));
	EXPECT_TRUE(host_task_exited(waiter));
}

} // namespace
