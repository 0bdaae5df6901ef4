// Reader/writer semaphores: a queued writer holds back later readers, the
// queue is granted from its head, downgrade wakes only the leading readers.
#include "kt_fixture.h"
#include <orvane/rwsem.h>

namespace {
struct rw : kt {
	struct anon_rwsem s;
	std::vector<std::string> log;
	void SetUp() override
	{
		kt::SetUp();
		init_anon_rwsem(&s);
	}
	task_fn reader(const char *name, bool release = true)
	{
		return {[this, name, release] {
			anon_down_read(&s);
			log.push_back(name);
			if (release)
				anon_up_read(&s);
		}};
	}
	task_fn writer(const char *name, bool release = true)
	{
		return {[this, name, release] {
			anon_down_write(&s);
			log.push_back(name);
			if (release)
				anon_up_write(&s);
		}};
	}
};
}

TEST_F(rw, a_waiting_writer_holds_back_later_readers)
{
	drive([&] {
		anon_down_read(&s);
		task_fn w = writer("W", false), r = reader("R");
		spawn_fn(w);
		settle();
		spawn_fn(r);
		settle();
		EXPECT_TRUE(log.empty()) << "the reader queued behind the writer";
		EXPECT_EQ(anon_down_read_trylock(&s), 0);

		anon_up_read(&s);
		EXPECT_EQ(s.holders, -1) << "counted for the writer before it runs";
		settle();
		EXPECT_EQ(log, (std::vector<std::string>{"W"}));
		anon_up_write(&s);
		settle();
		EXPECT_EQ(log, (std::vector<std::string>{"W", "R"}));
		EXPECT_EQ(s.holders, 0);
		EXPECT_EQ(anon_rwsem_is_locked(&s), 0);
	});
}

TEST_F(rw, a_writer_release_wakes_the_leading_readers_together)
{
	drive([&] {
		anon_down_write(&s);
		task_fn r1 = reader("R1", false), r2 = reader("R2", false), r3 = reader("R3", false), w = writer("W");
		for (auto *f : {&r1, &r2, &r3, &w}) {
			spawn_fn(*f);
			settle();
		}
		anon_up_write(&s);
		EXPECT_EQ(s.holders, 3);
		settle();
		EXPECT_EQ(log, (std::vector<std::string>{"R1", "R2", "R3"}));
		EXPECT_EQ(list_count_nodes(&s.waiters), 1u) << "the writer stays queued";
		for (int i = 0; i < 3; i++)
			anon_up_read(&s);
		settle();
		EXPECT_EQ(log.back(), "W");
		EXPECT_EQ(s.holders, 0);
	});
}

TEST_F(rw, downgrade_wakes_the_readers_ahead_of_a_writer)
{
	drive([&] {
		anon_down_write(&s);
		task_fn r = reader("R", false), w = writer("W");
		spawn_fn(r);
		settle();
		spawn_fn(w);
		settle();
		anon_downgrade_write(&s);
		EXPECT_EQ(s.holders, 2);
		settle();
		EXPECT_EQ(log, (std::vector<std::string>{"R"}));
		anon_up_read(&s);
		anon_up_read(&s);
		settle();
		EXPECT_EQ(log, (std::vector<std::string>{"R", "W"}));
	});
}

TEST_F(rw, trylocks_and_the_held_test)
{
	drive([&] {
		EXPECT_EQ(anon_rwsem_is_locked(&s), 0);
		EXPECT_EQ(anon_down_read_trylock(&s), 1);
		EXPECT_EQ(anon_down_read_trylock(&s), 1);
		EXPECT_EQ(anon_rwsem_is_locked(&s), 1);
		EXPECT_EQ(anon_down_write_trylock(&s), 0);
		anon_up_read(&s);
		anon_up_read(&s);
		EXPECT_EQ(anon_down_write_trylock(&s), 1);
		EXPECT_EQ(s.holders, -1);
		EXPECT_EQ(anon_down_read_trylock(&s), 0);
		anon_up_write(&s);
		EXPECT_EQ(s.holders, 0);
	});
}

// The writer's release is a step back to 0 without the lock: a queued
// writer must still get it (counted before it runs), and a free semaphore
// with a queue must not go to a newcomer's quick try.
TEST_F(rw, a_writer_release_hands_on_to_a_queued_writer)
{
	drive([&] {
		anon_down_write(&s);
		task_fn w1 = writer("W1", false), r = reader("R");
		spawn_fn(w1);
		settle();
		spawn_fn(r);
		settle();
		anon_up_write(&s);
		EXPECT_EQ(s.holders, -1) << "granted to W1 under the lock";
		EXPECT_EQ(anon_down_write_trylock(&s), 0);
		EXPECT_EQ(anon_down_read_trylock(&s), 0);
		settle();
		EXPECT_EQ(log, (std::vector<std::string>{"W1"}));
		anon_up_write(&s);
		settle();
		EXPECT_EQ(log, (std::vector<std::string>{"W1", "R"}));
		EXPECT_EQ(s.holders, 0);
		EXPECT_TRUE(list_empty(&s.waiters));
	});
}

// Between a release's step to 0 and its hand-on a newcomer's try sees the
// queue and fails; the hand-on then grants the head.
TEST_F(rw, a_try_between_the_release_and_its_hand_on_fails)
{
	drive([&] {
		anon_down_write(&s);
		task_fn w1 = writer("W1", false);
		spawn_fn(w1);
		settle();
		s.holders = 0; // the release's step, its hand-on not yet made
		EXPECT_EQ(anon_down_write_trylock(&s), 0);
		EXPECT_EQ(anon_down_read_trylock(&s), 0);
		rwsem_leave_slow(&s);
		EXPECT_EQ(s.holders, -1) << "granted to W1";
		settle();
		EXPECT_EQ(log, (std::vector<std::string>{"W1"}));
		anon_up_write(&s);
		EXPECT_EQ(s.holders, 0);
		EXPECT_TRUE(list_empty(&s.waiters));
	});
}
