// include/orvane/timecompare.h: offset and skew between a driver's
// hardware time-stamp counter and a kernel clock.
#pragma once
#include <orvane/types.h>
#include <orvane/ktime.h>

extern "C" {
struct timecounter;

struct timecompare {
	struct timecounter *source;
	ktime_t (*target)(void);
	int num_samples;
	s64 offset;       // target - source, ns, at last_update
	s64 skew;         // drift of the offset per source ns, << 30
	u64 last_update;  // source ns of the last measurement; 0: never
};

// One measurement; the number of samples it used (0: none).
int timecompare_offset(struct timecompare *sync, s64 *offset, u64 *source_tstamp);
void __timecompare_update(struct timecompare *sync, u64 source_tstamp);
ktime_t timecompare_transform(struct timecompare *sync, u64 source_tstamp);
}
