// The mutex entry points (the fast path) against the full operations of
// kernel/mutex.cpp: from the same starting state both leave the mutex in
// the same state, the free and sound cases by the fast path's own stores,
// the others through its fall-back.
#include "../tasks/task_fixture.h"
#include "../../kernel/fastpath/fastpath.h"
#include "../../kernel/mutex-debug.h"
#include <orvane/errno.h>

namespace {

struct mutex_state {
	int count;
	struct thread_info *holder;
	bool no_waiters, wait_lock_free;
	bool operator==(const mutex_state &) const = default;
};

mutex_state state_of(const struct mutex *m)
{
	return {atomic_read(&m->lock_count), m->holder, list_empty(&m->waiters),
		m->wait_lock.rlock.lock_word == 1};
}

struct FastMutex : TasksTest {
	struct mutex fast, plain;
	struct thread_info *me() { return (struct thread_info *)cur()->kernel_stack; }
	void SetUp() override
	{
		TasksTest::SetUp();
		mutex_init_state(&fast);
		mutex_init_state(&plain);
	}
	// Both mutexes held by another thread's stack.
	void held_elsewhere()
	{
		static char other_stack[64];
		for (struct mutex *m : {&fast, &plain}) {
			atomic_set(&m->lock_count, 0);
			m->holder = (struct thread_info *)other_stack;
		}
	}
};

TEST_F(FastMutex, free_lock_and_unlock_agree)
{
	ASSERT_TRUE(mutex_lock_fast_applies(&fast));
	mutex_lock(&fast);
	mutex_lock_slowpath(&plain);
	EXPECT_EQ(state_of(&fast), state_of(&plain));
	EXPECT_EQ(fast.holder, me());
	EXPECT_EQ(atomic_read(&fast.lock_count), 0);

	ASSERT_TRUE(mutex_unlock_fast_applies(&fast));
	mutex_unlock(&fast);
	mutex_unlock_slowpath(&plain);
	EXPECT_EQ(state_of(&fast), state_of(&plain));
	EXPECT_EQ(fast.holder, nullptr);
	EXPECT_EQ(atomic_read(&fast.lock_count), 1);

	// The interruptible and killable forms take a free mutex the same way.
	EXPECT_EQ(mutex_lock_interruptible(&fast), 0);
	EXPECT_EQ(mutex_lock_interruptible_slowpath(&plain), 0);
	EXPECT_EQ(state_of(&fast), state_of(&plain));
	mutex_unlock(&fast);
	mutex_unlock_slowpath(&plain);
	EXPECT_EQ(mutex_lock_killable(&fast), 0);
	EXPECT_EQ(mutex_lock_killable_slowpath(&plain), 0);
	EXPECT_EQ(state_of(&fast), state_of(&plain));
	mutex_unlock(&fast);
	mutex_unlock_slowpath(&plain);
	EXPECT_EQ(state_of(&fast), state_of(&plain));
}

// A held mutex goes to the full path, which queues the caller; with a
// signal pending the interruptible wait gives up at once, leaving no
// waiter behind, and the killable one only for SIGKILL.
TEST_F(FastMutex, contended_lock_falls_back)
{
	held_elsewhere();
	EXPECT_FALSE(mutex_lock_fast_applies(&fast));
	set_tsk_thread_flag(cur(), TIF_SIGPENDING);
	EXPECT_EQ(mutex_lock_interruptible(&fast), -EINTR);
	EXPECT_EQ(mutex_lock_interruptible_slowpath(&plain), -EINTR);
	EXPECT_EQ(state_of(&fast), state_of(&plain));
	EXPECT_TRUE(state_of(&fast).no_waiters);
	EXPECT_NE(fast.holder, me());

	cur()->private_pending.signal[0] |= 1u << (SIGKILL - 1);
	EXPECT_EQ(mutex_lock_killable(&fast), -EINTR);
	EXPECT_EQ(mutex_lock_killable_slowpath(&plain), -EINTR);
	EXPECT_EQ(state_of(&fast), state_of(&plain));
	cur()->private_pending.signal[0] &= ~(1u << (SIGKILL - 1));
	clear_tsk_thread_flag(cur(), TIF_SIGPENDING);
}

// With lock debugging off the release is the full one, which keeps the
// holder word as it is: the fast path's stores would clear it.
TEST_F(FastMutex, unlock_without_debugging_falls_back)
{
	mutex_lock(&fast);
	mutex_lock_slowpath(&plain);
	int was = lock_debugging_enabled;
	lock_debugging_enabled = 0;
	EXPECT_FALSE(mutex_unlock_fast_applies(&fast));
	mutex_unlock(&fast);
	mutex_unlock_slowpath(&plain);
	lock_debugging_enabled = was;
	EXPECT_EQ(state_of(&fast), state_of(&plain));
	EXPECT_EQ(atomic_read(&fast.lock_count), 1);
	EXPECT_EQ(fast.holder, me());
}

// A mutex that failed its self-check is never taken by the fast path.
TEST_F(FastMutex, broken_self_check_is_not_fast)
{
	fast.self_check = &plain;
	EXPECT_FALSE(mutex_lock_fast_applies(&fast));
	fast.self_check = &fast;
	EXPECT_TRUE(mutex_lock_fast_applies(&fast));
}

} // namespace
