// include/orvane/ktime.h: kernel time values as two signed 32-bit words,
// seconds first; normalised values keep nanoseconds in 0..999999999.
#pragma once
#include <orvane/types.h>

extern "C" {
struct ktime {
	s32 sec;
	s32 nsec;
};
typedef struct ktime ktime_t;
}

#define NSEC_PER_SEC 1000000000L
#define KTIME_SEC_MAX 0x7fffffff

// Nothing programmed.
static constexpr ktime_t KTIME_INFINITE = {0x7fffffff, (s32)0xffffffff};
// What an overflowing sum saturates to.
static constexpr ktime_t KTIME_SATURATED = {0x7fffffff, 0};

static inline ktime_t ktime_set(s32 sec, s32 nsec) { return ktime_t{sec, nsec}; }
static inline s64 ktime_to_ns(ktime_t kt) { return (s64)kt.sec * NSEC_PER_SEC + kt.nsec; }
static inline ktime_t ns_to_ktime(s64 ns)
{
	// Division truncates toward zero, so a negative ns leaves a negative remainder, and one
	// borrowed second brings it back into 0..999999999: -1 gives 0 and -1, then {-1, 999999999}.
	s64 sec = ns / NSEC_PER_SEC;
	s64 rem = ns % NSEC_PER_SEC;
	if (rem < 0) {
		sec--;
		rem += NSEC_PER_SEC;
	}
	return ktime_t{(s32)sec, (s32)rem};
}
static inline bool ktime_equal(ktime_t a, ktime_t b) { return a.sec == b.sec && a.nsec == b.nsec; }
static inline bool ktime_before(ktime_t a, ktime_t b) { return a.sec < b.sec || (a.sec == b.sec && a.nsec < b.nsec); }
static inline ktime_t ktime_add(ktime_t a, ktime_t b)
{
	// Seconds are added as u32, so an overflow wraps instead of being undefined. Two normalised
	// nanosecond parts sum to at most 1999999998, which fits an s32 and needs one carry at most.
	ktime_t r{(s32)((u32)a.sec + (u32)b.sec), a.nsec + b.nsec};
	if (r.nsec >= NSEC_PER_SEC) {
		r.sec = (s32)((u32)r.sec + 1);
		r.nsec -= NSEC_PER_SEC;
	}
	return r;
}
static inline ktime_t ktime_sub(ktime_t a, ktime_t b)
{
	ktime_t r{(s32)((u32)a.sec - (u32)b.sec), a.nsec - b.nsec};
	// One borrow is enough for normalised inputs: {2, 0} - {0, 1} gives {2, -1}, then {1,
	// 999999999}.
	if (r.nsec < 0) {
		r.sec = (s32)((u32)r.sec - 1);
		r.nsec += NSEC_PER_SEC;
	}
	return r;
}
