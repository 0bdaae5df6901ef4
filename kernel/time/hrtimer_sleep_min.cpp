// The high-resolution sleep in whole jiffies: the same relative sleep,
// rounded up.
#include <orvane/hrtimer.h>
#include <orvane/ktime.h>
#include <orvane/sched.h>

extern "C" int schedule_hrtimeout_range(ktime_t *expires, unsigned long, int)
{
	s64 ns = ktime_to_ns(*expires);
	schedule_timeout(ns <= 0 ? 0 : (long)((ns + 999999) / 1000000));
	return 0;
}
