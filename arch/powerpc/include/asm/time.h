// asm/time.h: the e500 time base and decrementer as the kernel's clock
// source, clock-event device, delays and scheduler clock.
#pragma once
#include <orvane/types.h>
#include <orvane/bitops.h>
#include <orvane/clockchips.h>
#include <asm/time-hw.h>
#include <orvane/abi/rtc.h> // struct rtc_time of the board's clock hooks

// The time-base rates the kernel accepts from the device tree; outside
// them the clock arithmetic breaks down and the value is a fault.
#define TB_FREQ_MIN 1000000ul
#define TB_FREQ_MAX 2000000000ul

struct trap_frame;
struct clockevent_device;
struct clocksource;

// The scheduler clock's conversion of the time base to nanoseconds, in one
// record so a reading reaches all of it from one address:
// ((tb - origin) x scale) >> 64 << shift.
struct tb_ns_conversion {
	u64 origin; // the time base at the clock's zero
	u64 scale;
	u32 shift;
	// The scale's high word once the scheduler clock runs, when the short
	// form serves (the low word zero); 0 before it runs or for a rate that
	// needs the full product. The scheduler's reading tests this alone.
	u32 sched_short;
};

extern "C" {
extern unsigned long tb_freq_hz;
extern unsigned long ppc_proc_freq;
extern unsigned long tb_ticks_per_sec;
extern unsigned long tb_ticks_per_jiffy;
extern unsigned long tb_ticks_per_usec;
extern u32 tb_us_scale;
extern u64 tb_xsec_factor;
extern u64 tb_at_time_init;
extern unsigned long tick_ns;
extern u64 last_tick_len;
extern u64 ticklen_to_xs;
extern struct tb_ns_conversion tb_ns;
extern long timezone_offset;
extern u64 decr_next_event_tb;
extern u8 perf_kick_pending;
extern unsigned long loops_per_jiffy;

extern struct clocksource timebase_clocksource;
extern struct clockevent_device decrementer_clockevent;
// The processor's registered copy of the template.
extern struct clockevent_device decrementer_cpu0;

void calibrate_decr_from_tree(void);
void time_init(void);
void timer_interrupt(struct trap_frame *frame);
int decr_set_next_event(u32 ticks, struct clockevent_device *dev);
void decr_set_mode(enum clock_event_mode mode, struct clockevent_device *dev);
void __delay(unsigned long ticks);
void udelay(unsigned long usecs);
u64 timebase_clock_ns(void);
// The scheduler clock starts running: the record's short word is set.
void timebase_sched_clock_start(void);
// The scheduler clock of d ticks since boot through the full 64-bit scale.
u64 timebase_ns_wide(u64 d);
void perf_pending_kick_decrementer(void);
void to_tm(int seconds, struct rtc_time *tm);
// The clock source's mult for a time base of freq Hz, with shift 22.
u32 timebase_mult(unsigned long freq);
// The 32-bit scale m for which high-word(in x m) approximates out.
u32 tb_scale_factor(u32 in, u32 out);
}

// The high word of a x b.
static inline __attribute__((always_inline)) u32 tb_mul_hi32(u32 a, u32 b)
{
#ifdef __powerpc__
	return __builtin_ppc_mulhwu(a, b);
#else
	return (u32)(((u64)a * b) >> 32);
#endif
}

// The product's high half shifted back up by tb_ns.shift. The shift is
// below 31 (the scale exceeds 64 bits by less than 1e9 < 2^30 times), so
// the 64-bit shift needs no case for 32 or more. The low word's top k
// bits, which move into the high word, are its rotation less its shift
// (the two share no bit), which needs no 32 - k and no case for k = 0.
static inline u64 tb_ns_shifted(u64 r, u32 k)
{
	u32 hi = (u32)(r >> 32), lo = (u32)r;
	u32 lo_shifted = lo << k;
	u32 carried = rol32(lo, k) ^ lo_shifted;
	return ((u64)((hi << k) | carried) << 32) | lo_shifted;
}

// ((d x scale) >> 64) << shift for a 64-bit count of ticks d: the partial
// products are built from 32-bit multiplies, as the compiler's 64-bit
// multiplies of zero-extended words would multiply the known-zero high
// words too.
static inline u64 tb_ns_wide_inline(u64 d)
{
	u64 s = tb_ns.scale;
	u32 dl = (u32)d, dh = (u32)(d >> 32), sl = (u32)s, sh = (u32)(s >> 32);
	u64 mid = (u64)tb_mul_hi32(dl, sl) + dl * sh + dh * sl;
	u64 r = (((u64)tb_mul_hi32(dh, sh) << 32) | (dh * sh)) + tb_mul_hi32(dl, sh) + tb_mul_hi32(dh, sl) +
		(u32)(mid >> 32);
	return tb_ns_shifted(r, tb_ns.shift);
}

// The same for a scale whose low word is zero, as every rate that divides
// 10^9 x 2^n leaves it (400 MHz: 5/8 x 2^64): then (d x scale) >> 64 is
// the upper 64 bits of the 96-bit d x high word, three multiplies instead
// of seven, with the same result bit for bit.
static inline u64 tb_ns_short_inline(u64 d, u32 sh, u32 shift)
{
	u32 dl = (u32)d, dh = (u32)(d >> 32);
	return tb_ns_shifted(((u64)tb_mul_hi32(dh, sh) << 32) + dh * sh + tb_mul_hi32(dl, sh), shift);
}

// The record's address in a register: each field one load from it, not a
// fresh address each.
static inline const struct tb_ns_conversion *tb_ns_record(void)
{
	const struct tb_ns_conversion *c = &tb_ns;
	__asm__("" : "+r"(c));
	return c;
}

// The time base since boot in nanoseconds; a scale with a nonzero low word
// takes the full product out of line.
static inline u64 timebase_ns_inline(void)
{
	const struct tb_ns_conversion *c = tb_ns_record();
	u64 d = tb_read() - c->origin;
	if (__builtin_expect(!(u32)c->scale, 1))
		return tb_ns_short_inline(d, (u32)(c->scale >> 32), c->shift);
	return timebase_ns_wide(d);
}
