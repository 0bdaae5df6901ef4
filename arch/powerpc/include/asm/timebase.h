// asm/timebase.h: the e500's free-running time base, read as one 64-bit
// value (upper half read again to catch a carry between the two reads),
// and its rate as the device tree gives it.
#pragma once
#include <orvane/types.h>

static inline u64 get_tb(void)
{
	u32 hi, lo, hi2;
	do {
		// Book-E reads the time base through its SPR numbers (TBU 269, TBL 268).
		__asm__ __volatile__("mfspr %0, 269" : "=r"(hi));
		__asm__ __volatile__("mfspr %0, 268" : "=r"(lo));
		__asm__ __volatile__("mfspr %0, 269" : "=r"(hi2));
	} while (hi != hi2);
	return ((u64)hi << 32) | lo;
}

// Time-base ticks per millisecond, for busy waits before any clock exists.
extern "C" u64 tb_ticks_per_ms(void);
