// Wait queues, completions and bit waits between real host tasks.
#include "sched_fixture.h"
#include <orvane/completion.h>
#include <orvane/errno.h>
#include <orvane/timer.h>

namespace {
// Task body that queues itself, sleeps once and then logs its name. The queue and trace are
// pointers, so copies of the object still share the test's own.
struct waiter {
	struct waitqueue_head *q;
	bool exclusive;
	std::string *trace;
	std::string name;
	bool woken = false;
	void operator()()
	{
		// The entry lives on this task's stack, so finish_wait has to run before the function
		// returns, or the queue could keep a link to a dead frame.
		DEFINE_WAIT(w);
		if (exclusive)
			prepare_to_wait_exclusive(q, &w, TASK_UNINTERRUPTIBLE);
		else
			prepare_to_wait(q, &w, TASK_UNINTERRUPTIBLE);
		// prepare_to_wait has already set the sleeping state, which is what makes this call block.
		schedule();
		finish_wait(q, &w);
		*trace += name + " ";
	}
};
} // namespace

TEST_F(sched_test, exclusive_limit_wakes_all_plain_and_one_exclusive)
{
	DECLARE_WAIT_QUEUE_HEAD(q);
	const char *names[] = {"x1", "p1", "x2", "p2", "x3"};
	// Plain waiters go to the front and exclusive ones to the back, so the queue ends up as p2 p1
	// x1 x2 x3.
	for (const char *n : names)
		spawn(n, waiter{&q, n[0] == 'x', &trace, n});
	run();
	EXPECT_EQ(trace, "");
	// The walk passes p2 and p1, which don't count towards the limit, and stops after x1, the one
	// exclusive waiter allowed. The FIFO class then runs them in the order they were woken.
	wake_up(&q);
	run();
	EXPECT_EQ(trace, "p2 p1 x1 ") << "plain waiters sit at the front";
	trace.clear();
	// A count of 0 means no limit, so both remaining exclusive waiters go at once.
	wake_up_nr(&q, 0);
	run();
	EXPECT_EQ(trace, "x2 x3 ");
	EXPECT_FALSE(waitqueue_active(&q));
}

TEST_F(sched_test, autoremove_leaves_the_queue_and_finish_wait_takes_no_lock)
{
	DECLARE_WAIT_QUEUE_HEAD(q);
	struct task_struct *t = spawn("t", [&] {
		DEFINE_WAIT(w);
		prepare_to_wait(&q, &w, TASK_INTERRUPTIBLE);
		schedule();
		// An empty link is what lets finish_wait skip the lock. The task holds that lock around
		// the call below, so taking it again would hang the test.
		EXPECT_TRUE(list_empty(&w.link)) << "the wake function took it off";
		spin_lock(&q.lock); // finish_wait must not need it now
		finish_wait(&q, &w);
		spin_unlock(&q.lock);
		EXPECT_EQ(get_current()->run_state, TASK_RUNNING);
	});
	run();
	wake_up_interruptible(&q);
	run();
	EXPECT_TRUE(host_task_exited(t));
}

namespace {
int own_wake_calls;
void *own_wake_key;
// Records the call and returns 0, reporting that it woke nobody. It leaves the entry linked, so
// the entry hears every wake-up until it is removed by hand.
int own_wake(struct wait_queue_entry *e, unsigned int mode, int wake_flags, void *key)
{
	own_wake_calls++;
	own_wake_key = key;
	return 0;
}
} // namespace

TEST_F(sched_test, a_wake_up_nobody_waits_for_takes_no_lock_and_a_waiter_still_hears_it)
{
	DECLARE_WAIT_QUEUE_HEAD(q);
	spin_lock_irq(&q.lock); // an empty head's wake-up must not need it
	wake_up(&q);
	__wake_up_sync(&q, TASK_INTERRUPTIBLE, 1);
	__wake_up_sync_key(&q, TASK_NORMAL, 1, nullptr);
	spin_unlock_irq(&q.lock);
	// A null head is accepted and ignored.
	__wake_up_sync_key(nullptr, TASK_NORMAL, 1, nullptr);

	own_wake_calls = 0;
	// Only the address is compared, so the value is never set.
	int key;
	DEFINE_WAIT_FUNC(e, own_wake);
	add_wait_queue(&q, &e);
	__wake_up_sync_key(&q, TASK_NORMAL, 1, &key);
	EXPECT_EQ(own_wake_calls, 1);
	EXPECT_EQ(own_wake_key, &key);
	__wake_up_sync(&q, TASK_INTERRUPTIBLE, 1);
	EXPECT_EQ(own_wake_calls, 2);
	remove_wait_queue(&q, &e);
	wake_up(&q);
	EXPECT_EQ(own_wake_calls, 2);

	spawn("t", [&] {
		DEFINE_WAIT(w);
		prepare_to_wait(&q, &w, TASK_INTERRUPTIBLE);
		schedule();
		finish_wait(&q, &w);
		trace += "woken ";
	});
	run();
	EXPECT_TRUE(waitqueue_active(&q));
	// The same head, used without a waiter above, must still reach a real sleeper.
	__wake_up_sync(&q, TASK_INTERRUPTIBLE, 1);
	run();
	EXPECT_EQ(trace, "woken ");
	EXPECT_FALSE(waitqueue_active(&q));
}

// A lone sleeper is woken as the walk over many would wake it: only in a
// state the call names, its entry taken off only by autoremove's function.
TEST_F(sched_test, a_lone_sleeper_is_woken_as_the_walk_would)
{
	struct lone_case {
		const char *name;
		bool autoremove;
		int state;
		unsigned int first_mode; // a wake-up before the one that wakes
		bool entry_left_after_wake;
	};
	const lone_case cases[] = {
		{"autoremove, woken", true, TASK_INTERRUPTIBLE, 0, false},
		{"autoremove, other state first", true, TASK_UNINTERRUPTIBLE, TASK_INTERRUPTIBLE, false},
		{"default function", false, TASK_INTERRUPTIBLE, 0, true},
		{"default function, other state first", false, TASK_UNINTERRUPTIBLE, TASK_INTERRUPTIBLE, true},
	};
	for (const lone_case &c : cases) {
		SCOPED_TRACE(c.name);
		DECLARE_WAIT_QUEUE_HEAD(q);
		bool left = false;
		trace.clear();
		// The body captures this iteration's locals by reference, so the task has to be finished
		// before the loop moves on; the exit check at the end confirms it.
		struct task_struct *t = spawn("t", [&] {
			if (c.autoremove) {
				DEFINE_WAIT(w);
				prepare_to_wait(&q, &w, c.state);
				schedule();
				// Read before finish_wait, which would unlink the entry and hide what the wake-up
				// did.
				left = !list_empty(&w.link);
				finish_wait(&q, &w);
			} else {
				DECLARE_WAITQUEUE(w, get_current());
				add_wait_queue(&q, &w);
				// Set after queueing and before schedule, so a wake-up in between puts the state
				// back to running and is not lost.
				set_current_state(c.state);
				schedule();
				left = !list_empty(&w.link);
				remove_wait_queue(&q, &w);
				set_current_state(TASK_RUNNING);
			}
			trace += "woken ";
		});
		run();
		// 0 means the case has no earlier wake-up. Otherwise an interruptible wake-up is sent to
		// an uninterruptible sleeper, which must stay asleep and queued.
		if (c.first_mode) {
			__wake_up(&q, c.first_mode, 1, nullptr);
			run();
			EXPECT_EQ(trace, "") << "a state the call does not name stays asleep";
			EXPECT_TRUE(waitqueue_active(&q));
		}
		// TASK_NORMAL covers both interruptible and uninterruptible sleepers, so it reaches the
		// task in every case.
		__wake_up_sync(&q, TASK_NORMAL, 1);
		run();
		EXPECT_EQ(trace, "woken ");
		EXPECT_EQ(left, c.entry_left_after_wake);
		EXPECT_FALSE(waitqueue_active(&q));
		EXPECT_TRUE(host_task_exited(t));
	}
}

TEST_F(sched_test, wake_up_before_schedule_is_not_lost)
{
	DECLARE_WAIT_QUEUE_HEAD(q);
	spawn("t", [&] {
		DEFINE_WAIT(w);
		prepare_to_wait(&q, &w, TASK_UNINTERRUPTIBLE);
		wake_up(&q); // as an interrupt between queueing and sleeping would
		EXPECT_EQ(get_current()->run_state, TASK_RUNNING);
		// The state is running again, so the task stays runnable and finishes in a single run,
		// with no second wake-up.
		schedule();
		finish_wait(&q, &w);
		trace += "done ";
	});
	run();
	EXPECT_EQ(trace, "done ");
}

TEST_F(sched_test, completions_count_and_complete_all_releases_everyone)
{
	struct completion c;
	init_completion(&c);
	// Nobody waits yet, so the two calls are banked as a count of 2. The first two waits below
	// take them without sleeping, and the third blocks until the next complete.
	complete(&c);
	complete(&c);
	EXPECT_EQ(completion_done(&c), 1);
	spawn("w", [&] {
		wait_for_completion(&c);
		wait_for_completion(&c);
		trace += "two ";
		EXPECT_EQ(try_wait_for_completion(&c), 0);
		wait_for_completion(&c);
		trace += "three ";
	});
	run();
	EXPECT_EQ(trace, "two ");
	complete(&c);
	run();
	EXPECT_EQ(trace, "two three ");

	init_completion(&c);
	for (int i = 0; i < 3; i++)
		spawn("all", [&] { wait_for_completion(&c); trace += "a "; });
	run();
	complete_all(&c);
	run();
	EXPECT_EQ(trace, "two three a a a ");
	// complete_all leaves a huge count instead of a lasting flag; three waiters took one each, and
	// the try below takes a fourth.
	EXPECT_EQ(c.done_count, 0x7fffffffu - 3) << "each waiter takes one";
	EXPECT_EQ(try_wait_for_completion(&c), 1);
	EXPECT_EQ(c.done_count, 0x7fffffffu - 4);
}

TEST_F(sched_test, complete_wakes_one_waiter_at_a_time)
{
	struct completion c;
	init_completion(&c);
	// The tasks share a name because the test checks how many wake, not which.
	for (int i = 0; i < 2; i++)
		spawn("w", [&] { wait_for_completion(&c); trace += "w "; });
	run();
	complete(&c);
	run();
	EXPECT_EQ(trace, "w ");
	complete(&c);
	run();
	EXPECT_EQ(trace, "w w ");
}

TEST_F(sched_test, completion_timeouts)
{
	struct completion c;
	init_completion(&c);
	// Starts at a value neither wait can return, so the 0 below has to come from the time-out.
	unsigned long left = 99;
	spawn("timeout", [&] { left = wait_for_completion_timeout(&c, 3); });
	run();
	for (int i = 0; i < 3; i++) {
		host_timer_tick();
		run();
	}
	EXPECT_EQ(left, 0u) << "nothing completed it";

	init_completion(&c);
	spawn("in_time", [&] { left = wait_for_completion_timeout(&c, 5); });
	run();
	host_timer_tick();
	complete(&c);
	run();
	// 5 ticks allowed and 1 used leaves 4.
	EXPECT_EQ(left, 4u);

	// Completed by a timer of the same tick, just before the time-out's own.
	init_completion(&c);
	struct timer t;
	setup_timer(&t, [](unsigned long data) { complete((struct completion *)data); }, (unsigned long)&c);
	// Armed before the waiter first runs, so it is ahead of the waiter's own timer for the same
	// tick. The completion is therefore counted by the time the time-out fires.
	mod_timer(&t, jiffies + 1);
	spawn("same_tick", [&] { left = wait_for_completion_timeout(&c, 1); });
	run();
	host_timer_tick();
	run();
	EXPECT_EQ(left, 1u) << "a completion at the time-out still counts";
	// The late waiter also took the completion, rather than leaving it for the next one.
	EXPECT_EQ(c.done_count, 0u);
}

TEST_F(sched_test, interruptible_waits_end_on_signals)
{
	struct completion c;
	init_completion(&c);
	struct {
		const char *name;
		std::function<long()> wait;
		bool kill;
		long expect;
	} cases[] = {
		{"interruptible", [&] { return (long)wait_for_completion_interruptible(&c); }, false, -ERESTARTSYS},
		{"interruptible_timeout", [&] { return wait_for_completion_interruptible_timeout(&c, 10); }, false,
		 -ERESTARTSYS},
		{"killable_by_kill", [&] { return (long)wait_for_completion_killable(&c); }, true, -ERESTARTSYS},
	};
	for (auto &k : cases) {
		// Stays 1 until the wait returns, which shows that the task really slept.
		long r = 1;
		struct task_struct *t = spawn(k.name, [&] { r = k.wait(); });
		run();
		EXPECT_EQ(r, 1) << k.name << " sleeps first";
		host_signal_pending(t, k.kill);
		wake_up_process(t); // the signal code wakes it
		run();
		EXPECT_EQ(r, k.expect) << k.name;
	}
	// A plain signal does not end a killable wait.
	long r = 1;
	struct task_struct *t = spawn("killable", [&] { r = wait_for_completion_killable(&c); });
	// Posted before the task has run at all, so the wait meets a signal that is already pending
	// and must still go to sleep.
	host_signal_pending(t, false);
	run();
	EXPECT_EQ(r, 1);
	complete(&c);
	run();
	EXPECT_EQ(r, 0);
}

namespace {
// The bit waits call these to sleep. A 0 makes the wait look at the bit again, while a nonzero
// value ends it and becomes its result.
int bit_sleep(void *) { schedule(); return 0; }
int bit_abort(void *) { schedule(); return -EINTR; }
} // namespace

TEST_F(sched_test, bit_waits_wake_only_their_word_and_bit)
{
	// Both words use bit 3, so only the address can tell the two waits apart.
	u32 word = 1u << 3, other_word = 1u << 3;
	spawn("mine", [&] {
		EXPECT_EQ(out_of_line_wait_on_bit(&word, 3, bit_sleep, TASK_UNINTERRUPTIBLE), 0);
		trace += "mine ";
	});
	spawn("other", [&] {
		EXPECT_EQ(out_of_line_wait_on_bit(&other_word, 3, bit_sleep, TASK_UNINTERRUPTIBLE), 0);
		trace += "other ";
	});
	run();
	wake_up_bit(&word, 3);
	run();
	EXPECT_EQ(trace, "") << "the bit is still set";
	// The bit has to be cleared before the wake-up, as a woken waiter that finds it set goes back
	// to sleep.
	__atomic_fetch_and(&word, ~(1u << 3), __ATOMIC_SEQ_CST);
	wake_up_bit(&word, 3);
	run();
	EXPECT_EQ(trace, "mine ");
	other_word = 0;
	wake_up_bit(&other_word, 3);
	run();
	EXPECT_EQ(trace, "mine other ");
}

TEST_F(sched_test, bit_lock_abort_hands_the_wake_up_on)
{
	// Bit 0 starts out set, so the lock is held and both tasks have to queue, the quitter first.
	u32 word = 1;
	int got = 0;
	struct task_struct *quitter = nullptr;
	quitter = spawn("quitter", [&] {
		EXPECT_EQ(out_of_line_wait_on_bit_lock(&word, 0, bit_abort, TASK_UNINTERRUPTIBLE), -EINTR);
		trace += "quit ";
	});
	spawn("taker", [&] {
		EXPECT_EQ(out_of_line_wait_on_bit_lock(&word, 0, bit_sleep, TASK_UNINTERRUPTIBLE), 0);
		got++;
		trace += "took ";
	});
	run();
	(void)quitter;
	word = 0;
	// One wake-up is sent, and it goes to a task that leaves without the lock. Unless that task
	// passes it on, the taker sleeps on with the bit free.
	wake_up_bit(&word, 0); // wakes the first exclusive waiter, which quits
	run();
	EXPECT_EQ(trace, "quit took ");
	EXPECT_EQ(got, 1);
	EXPECT_EQ(word, 1u) << "the taker owns the bit";
}

TEST_F(sched_test, sleep_on_and_io_timeout)
{
	DECLARE_WAIT_QUEUE_HEAD(q);
	long left = -1;
	spawn("sleeper", [&] { left = interruptible_sleep_on_timeout(&q, 10); });
	run();
	host_timer_tick();
	host_timer_tick();
	wake_up_interruptible(&q);
	run();
	// 10 ticks allowed and 2 used leaves 8.
	EXPECT_EQ(left, 8);
	EXPECT_FALSE(waitqueue_active(&q));

	spawn("io", [&] {
		// The time-out call does not choose a sleeping state, so the task sets one first.
		set_task_state(get_current(), TASK_UNINTERRUPTIBLE);
		left = io_schedule_timeout_wait(2);
	});
	run();
	host_timer_tick();
	host_timer_tick();
	run();
	// Both ticks were used up; left still held 8 from the first half, so the 0 is this wait's own
	// result.
	EXPECT_EQ(left, 0);
}
