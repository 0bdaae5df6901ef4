// The high-resolution sleep for programs without the real one: it records
// what it was asked and returns at once.
#include "fake_time_services.h"
#include <cstdint>

struct ktime;
int fake_hrtimeout_calls;
int64_t fake_hrtimeout_ns;
unsigned long fake_hrtimeout_slack;
extern "C" int schedule_hrtimeout_range(struct ktime *expires, unsigned long delta, int mode)
{
	const int32_t *w = (const int32_t *)expires; // seconds, nanoseconds
	fake_hrtimeout_calls++;
	fake_hrtimeout_ns = (int64_t)w[0] * 1000000000 + w[1];
	fake_hrtimeout_slack = delta;
	return 0;
}
