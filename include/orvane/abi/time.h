// include/orvane/abi/time.h: time records, clock ids, timer flags, interval
// timers.
#pragma once
#include <orvane/abi/types.h>

// User-space layouts: 8 bytes each on every build.
struct timespec {
	abi_s32 tv_sec;
	abi_s32 tv_nsec;
};
struct timeval {
	abi_s32 tv_sec;
	abi_s32 tv_usec;
};
struct timezone {
	abi_s32 tz_minuteswest;
	abi_s32 tz_dsttime;
};
// A timer setting: the period (zero for one shot), then the first expiry.
struct itimerspec {
	struct timespec it_interval;
	struct timespec it_value;
};

ABI_ASSERT(sizeof(struct timespec) == 8);
ABI_ASSERT(sizeof(struct timeval) == 8);
ABI_ASSERT(sizeof(struct timezone) == 8);
ABI_ASSERT(sizeof(struct itimerspec) == 16);

// An interval timer setting: 16 bytes.
struct itimerval {
	struct timeval it_interval;
	struct timeval it_value;
};
ABI_ASSERT(sizeof(struct itimerval) == 16 && __builtin_offsetof(struct itimerval, it_value) == 8);

#define CLOCK_REALTIME 0
#define CLOCK_MONOTONIC 1
#define CLOCK_PROCESS_CPUTIME_ID 2
#define CLOCK_THREAD_CPUTIME_ID 3
#define CLOCK_MONOTONIC_RAW 4
#define CLOCK_REALTIME_COARSE 5
#define CLOCK_MONOTONIC_COARSE 6
#define MAX_CLOCKS 16
#define TIMER_ABSTIME 1

#define ITIMER_REAL 0
#define ITIMER_VIRTUAL 1
#define ITIMER_PROF 2
