// Asynchronous calls: cookies in order, waits that cover exactly the calls
// before a cookie, and domains that do not wait for one another.
#include "kt_fixture.h"
#include <orvane/async.h>

namespace {
struct call_log {
	std::vector<async_cookie_t> started, finished;
	bool release = false; // calls that block wait for this
	bool block_first = false;
};

void logged_call(void *data, async_cookie_t cookie)
{
	auto *log = static_cast<call_log *>(data);
	log->started.push_back(cookie);
	if (log->block_first && log->started.size() == 1)
		while (!log->release)
			sleep_ticks(1);
	log->finished.push_back(cookie);
}

void held_call(void *data, async_cookie_t cookie)
{
	auto *log = static_cast<call_log *>(data);
	log->started.push_back(cookie);
	while (!log->release)
		sleep_ticks(1);
	log->finished.push_back(cookie);
}
} // namespace

TEST_F(kt, async_calls_run_at_once_until_the_manager_starts)
{
	drive([&] {
		call_log log;
		async_cookie_t a = async_schedule(logged_call, &log);
		async_cookie_t b = async_schedule(logged_call, &log);
		EXPECT_EQ(b, a + 1);
		EXPECT_EQ(log.finished, (std::vector<async_cookie_t>{a, b}));
		async_synchronize_full();
	});
}

// The manager and its workers stay for the rest of the program: one test
// starts them, after the one that needs them absent.
TEST_F(kt, async_waits_cover_the_calls_before_the_cookie_within_a_domain)
{
	drive([&] {
		ASSERT_EQ(async_boot_init(), 0);
		settle();
		call_log log, last;
		log.block_first = true;
		async_cookie_t n = async_schedule(logged_call, &log);
		async_cookie_t n1 = async_schedule(logged_call, &log);
		async_cookie_t n2 = async_schedule(held_call, &last);
		EXPECT_EQ(n1, n + 1);
		EXPECT_EQ(n2, n + 2);
		EXPECT_TRUE(log.started.empty()) << "queued calls wait for a worker";
		settle();
		EXPECT_EQ(log.started.size(), 2u);
		EXPECT_TRUE(log.finished == std::vector<async_cookie_t>{n1});
		log.release = true;
		async_synchronize_cookie(n2);
		EXPECT_EQ(log.finished, (std::vector<async_cookie_t>{n1, n}));
		EXPECT_TRUE(last.finished.empty()) << "the third call is still running";
		last.release = true;
		async_synchronize_full();
		EXPECT_EQ(last.finished, (std::vector<async_cookie_t>{n2}));

		// A domain's wait ignores the calls of other domains.
		LIST_HEAD(mine);
		call_log other, own;
		async_schedule(held_call, &other);
		async_cookie_t c = async_schedule_domain(logged_call, &own, &mine);
		async_synchronize_full_domain(&mine);
		EXPECT_EQ(own.finished, (std::vector<async_cookie_t>{c}));
		EXPECT_TRUE(other.finished.empty());
		other.release = true;
		async_synchronize_full();
		EXPECT_EQ(other.finished.size(), 1u);
		// Idle workers leave after a second, taking their timers along.
		sleep_ticks(1100);
	});
}
