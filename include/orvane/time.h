// include/orvane/time.h: seconds-and-fraction records shared with user
// space, the kernel's time zone, conversions between time units, calendar
// seconds and the classic time system calls.
#pragma once
#include <orvane/types.h>
#include <orvane/compiler.h>
#include <orvane/jiffies.h>
#include <orvane/syscalls.h>

#define MSEC_PER_SEC 1000L
#define USEC_PER_MSEC 1000L
#define NSEC_PER_USEC 1000L
#define NSEC_PER_MSEC 1000000L
#define USEC_PER_SEC 1000000L
#ifndef NSEC_PER_SEC
#define NSEC_PER_SEC 1000000000L
#endif
#define TIME_SEC_MAX 0x7fffffff

struct superblock;

extern "C" {
#include <orvane/abi/time.h>

extern struct timezone sys_tz;
// Cleared by the first setting of the time zone.
extern int tz_warp_pending;

void set_normalized_timespec(struct timespec *ts, s32 sec, s64 nsec);
struct timespec timespec_sum_clamped(struct timespec a, struct timespec b);
struct timespec timespec_trunc(struct timespec ts, u32 gran);
struct timespec ns_to_timespec(s64 nsec);
struct timeval ns_to_timeval(s64 nsec);
struct timespec current_fs_time(struct superblock *sb);
u32 mktime(u32 year, u32 mon, u32 day, u32 hour, u32 min, u32 sec);

// From the time keeping core, here for the time-value users.
struct timespec current_kernel_time(void);
u32 get_seconds(void);

// ts or tz may be null: nothing is set for that half.
int settime_and_zone(const struct timespec *ts, const struct timezone *tz);

}

static inline bool timespec_valid(const struct timespec *ts)
{
	return ts->tv_sec >= 0 && (u32)ts->tv_nsec < NSEC_PER_SEC;
}
static inline s64 timespec_to_ns(const struct timespec *ts)
{
	return (s64)ts->tv_sec * NSEC_PER_SEC + ts->tv_nsec;
}
static inline int timespec_compare(const struct timespec *a, const struct timespec *b)
{
	if (a->tv_sec != b->tv_sec)
		return a->tv_sec < b->tv_sec ? -1 : 1;
	return a->tv_nsec < b->tv_nsec ? -1 : a->tv_nsec > b->tv_nsec;
}
