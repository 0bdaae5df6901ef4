// Kernel threads: created asleep by kthreadd, run after a wake-up, stopped
// with their exit code returned.
#include "kt_fixture.h"

namespace {
struct loop_state {
	int runs = 0;
	int result = 0;
};

// Counts one entry and leaves the loop only on a stop request. s sits on the test's stack, so the
// thread has to be stopped before s goes out of scope.
int stoppable_loop(void *arg)
{
	auto *s = static_cast<loop_state *>(arg);
	s->runs++;
	while (!kthread_should_stop()) {
		// The sleeping state is set before the second check. A stop that arrives between the two
		// puts the state back to running, so schedule() cannot sleep through it.
		set_task_state(current, TASK_INTERRUPTIBLE);
		if (!kthread_should_stop())
			schedule();
		set_task_state(current, TASK_RUNNING);
	}
	return s->result;
}

// Ends without waiting for a stop request, so the thread is already dead when kthread_stop is
// called.
int returns_at_once(void *arg)
{
	auto *s = static_cast<loop_state *>(arg);
	s->runs++;
	return s->result;
}
}

TEST_F(kt, created_thread_sleeps_until_woken_and_stop_returns_its_result)
{
	drive([&] {
		loop_state s;
		s.result = 42;
		task_struct *t = kthread_create(stoppable_loop, &s, "worker/%d", 7);
		ASSERT_FALSE(IS_ERR(t));
		EXPECT_STREQ(t->comm, "worker/7");
		settle();
		// settle() lets every runnable task run, so this state shows that the new thread waits for
		// an explicit wake-up.
		EXPECT_EQ(t->run_state, TASK_UNINTERRUPTIBLE);
		EXPECT_EQ(s.runs, 0) << "runs only once woken";

		wake_up_process(t);
		settle();
		EXPECT_EQ(s.runs, 1);
		EXPECT_EQ(t->run_state, TASK_INTERRUPTIBLE);
		EXPECT_EQ(kthread_stop(t), 42);
		EXPECT_EQ(t->run_state, TASK_DEAD);
	});
}

TEST_F(kt, names_are_formatted_and_truncated_to_fifteen_bytes)
{
	// Each format is printed with the argument 9. "fourteen-bytes%d" has room for the digit as its
	// fifteenth byte, while in "fifteen-bytes-x%d" the digit would be the sixteenth and is
	// dropped.
	const struct {
		const char *fmt;
		const char *want;
	} cases[] = {
		{"", ""},
		{"plain", "plain"},
		{"exactly15bytes!", "exactly15bytes!"},
		{"sixteen-bytes-xy", "sixteen-bytes-x"},
		{"fifteen-bytes-x%d", "fifteen-bytes-x"},
		{"fourteen-bytes%d", "fourteen-bytes9"},
		{"%d/tail", "9/tail"},
		{"a%%b", "a%b"},
	};
	drive([&] {
		for (const auto &c : cases) {
			loop_state s;
			task_struct *t = kthread_create(stoppable_loop, &s, c.fmt, 9);
			ASSERT_FALSE(IS_ERR(t));
			EXPECT_STREQ(t->comm, c.want) << c.fmt;
			// The thread was never woken, so the stop gives -EINTR and not the 0 in s.result. It
			// also ends the thread before this round's s is gone.
			EXPECT_EQ(kthread_stop(t), -EINTR);
		}
	});
}

// The plain copy's one-mask test lets NUL, '%' and six other bytes
// through to the exact tests: names of every length, a conversion at every
// place (past the fifteenth byte it changes nothing), and those six bytes
// at the ends and inside.
TEST_F(kt, names_come_out_as_formatted_for_every_length_place_and_byte)
{
	// Seventeen letters, two more than a name keeps, so the longest cases are cut.
	const std::string base = "abcdefghijklmnopq";
	std::vector<std::pair<std::string, std::string>> cases;
	for (size_t len = 0; len <= base.size(); len++)
		cases.push_back({base.substr(0, len), base.substr(0, std::min<size_t>(len, 15))});
	// With at = 3 the format "abc%ddefghijklmnopq" gives "abc9defghijklmn". From at = 15 on, the
	// digit falls behind the cut.
	for (size_t at = 0; at <= 16; at++) {
		std::string fmt = base.substr(0, at) + "%d" + base.substr(at);
		cases.push_back({fmt, (base.substr(0, at) + "9" + base.substr(at)).substr(0, 15)});
	}
	for (char odd : std::string("\x01\x04\x05 !$")) {
		// The first byte, one inside, the last one kept and the first one cut off.
		for (size_t at : {0, 7, 14, 15}) {
			std::string name = base.substr(0, 16);
			name[at] = odd;
			cases.push_back({name, name.substr(0, 15)});
		}
		cases.push_back({std::string(1, odd) + "%d", std::string(1, odd) + "9"});
	}
	drive([&] {
		for (const auto &c : cases) {
			loop_state s;
			task_struct *t = kthread_create(stoppable_loop, &s, c.first.c_str(), 9);
			ASSERT_FALSE(IS_ERR(t));
			EXPECT_STREQ(t->comm, c.second.c_str()) << c.first;
			EXPECT_EQ(kthread_stop(t), -EINTR);
		}
	});
}

TEST_F(kt, stop_of_a_thread_that_never_ran_gives_eintr)
{
	drive([&] {
		loop_state s;
		task_struct *t = kthread_create(stoppable_loop, &s, "never");
		ASSERT_FALSE(IS_ERR(t));
		EXPECT_EQ(kthread_stop(t), -EINTR);
		EXPECT_EQ(s.runs, 0);
	});
}

TEST_F(kt, stop_after_the_thread_returned_gives_its_value_at_once)
{
	drive([&] {
		loop_state s;
		s.result = 5;
		task_struct *t = kthread_create(returns_at_once, &s, "short");
		wake_up_process(t);
		settle();
		ASSERT_EQ(s.runs, 1);
		// The exit clears this pointer when it signals, so null means that the stop has nothing
		// left to wait for and must use the kept status.
		EXPECT_EQ(t->transient.vfork_completion, nullptr);
		EXPECT_EQ(kthread_stop(t), 5);
	});
}

// Two requesters back to back: the fork failure reaches the first only.
TEST_F(kt, a_fork_failure_reaches_only_its_own_requester)
{
	drive([&] {
		loop_state s;
		task_struct *got[2] = {};
		task_fn a{[&] { got[0] = kthread_create(stoppable_loop, &s, "a"); }};
		task_fn b{[&] { got[1] = kthread_create(stoppable_loop, &s, "b"); }};
		spawn_fn(a);
		spawn_fn(b);
		// One kernel_thread call consumes the error and resets it to 0. It is set while both
		// requesters are still only queued, so a, first in line, meets it.
		kts::fork_error = -EAGAIN;
		settle();
		ASSERT_TRUE(IS_ERR(got[0]));
		EXPECT_EQ(PTR_ERR(got[0]), -EAGAIN);
		ASSERT_FALSE(IS_ERR(got[1]));
		EXPECT_STREQ(got[1]->comm, "b");
		EXPECT_EQ(kthread_stop(got[1]), -EINTR);
	});
}

TEST_F(kt, creation_before_kthreadd_runs_is_refused)
{
	drive([&] {
		// Without a creator task nobody would serve the request, so the call must hand back an
		// error pointer and not wait.
		kthread_creator_task = nullptr;
		loop_state s;
		EXPECT_EQ(PTR_ERR(kthread_create(stoppable_loop, &s, "early")), -EAGAIN);
	});
}

TEST_F(kt, kthreadd_names_itself_and_ignores_the_freezer)
{
	drive([&] {
		ASSERT_NE(kthread_creator_task, nullptr);
		EXPECT_STREQ(kthread_creator_task->comm, "kthreadd");
		// Comparing with the whole mask demands both bits; a plain non-zero test would pass with
		// one.
		EXPECT_EQ(kthread_creator_task->process_flags & 0x80008000u, 0x80008000u);
	});
}
