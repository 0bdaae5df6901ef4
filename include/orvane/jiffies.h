// include/orvane/jiffies.h: the tick counter (1000 per second), its
// comparisons and its conversions to and from other time units.
#pragma once
#include <orvane/types.h>

#define HZ 1000
#define USER_HZ 100
// The longest a timer or a sleep can be asked for.
#define MAX_JIFFY_OFFSET ((u32)0x3ffffffe)
// Starts 300 s before the 32-bit wrap so the wrap happens early in every boot.
#define INITIAL_JIFFIES ((u32)(-300 * HZ))

extern "C" {
struct timespec;
struct timeval;

// Written only by the tick (global_tick); jiffies is the low word.
extern volatile u64 jiffies_64;
extern volatile u32 jiffies;

u64 get_jiffies_64(void);

unsigned int jiffies_to_msecs(u32 j);
unsigned int jiffies_to_usecs(u32 j);
u32 msecs_to_jiffies(unsigned int m);
u32 usecs_to_jiffies(unsigned int u);
u32 timespec_to_jiffies(const struct timespec *ts);
void jiffies_to_timespec(u32 j, struct timespec *ts);
u32 timeval_to_jiffies(const struct timeval *tv);
void jiffies_to_timeval(u32 j, struct timeval *tv);
u32 clock_t_to_jiffies(unsigned long ticks);
unsigned long jiffies_to_clock_t(long j);
u64 jiffies_64_to_clock_t(u64 j);
u64 nsec_to_clock_t(u64 ns);
unsigned long jiffies_from_ns(u64 ns);
}

// Wrap-safe comparisons of two jiffies values.
static inline bool time_after(u32 a, u32 b) { return (s32)(b - a) < 0; }
static inline bool time_before(u32 a, u32 b) { return time_after(b, a); }
static inline bool time_after_eq(u32 a, u32 b) { return (s32)(a - b) >= 0; }
static inline bool time_before_eq(u32 a, u32 b) { return time_after_eq(b, a); }
static inline bool time_after64(u64 a, u64 b) { return (s64)(b - a) < 0; }
static inline bool time_before64(u64 a, u64 b) { return time_after64(b, a); }
