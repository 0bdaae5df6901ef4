// The trace clocks: the local and processor clocks as read, and the global
// one never back and never twice the same.
#include <gtest/gtest.h>
#include "ktypes.h"
#include "fake_printk.h"
#include "host_tasks.h"
#include <orvane/trace_clock.h>

TEST(trace_clock, local_and_cpu_read_their_clocks)
{
	host_clock_ns = 123456;
	fake_cpu_clock_ns = 777;
	EXPECT_EQ(trace_time_local(), 123456u);
	EXPECT_EQ(trace_time_cpu(), 777u);
}

TEST(trace_clock, global_is_strictly_increasing_whatever_the_clock_does)
{
	// A clock that stands still, goes back and then jumps ahead.
	static const unsigned long long readings[] = {5000, 5000, 5000, 4000, 4999, 5003, 9000, 9000, 1};
	fake_cpu_clock_ns = 4000;
	u64 last = trace_time_global();
	for (unsigned long long r : readings) {
		fake_cpu_clock_ns = r;
		u64 now = trace_time_global();
		EXPECT_GT(now, last) << "reading " << r;
		// It follows the clock whenever the clock is ahead.
		if (r > last)
			EXPECT_EQ(now, r);
		else
			EXPECT_EQ(now, last + 1) << "reading " << r;
		last = now;
	}
}
