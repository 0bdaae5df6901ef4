// asm/sched-clock.h: the scheduler clock's reading in line, for the switch
// and wake-up paths that read it on every pass: the time base since boot
// scaled to nanoseconds.
#pragma once
#include <orvane/compiler.h>
#include <orvane/types.h>
#include <asm/time.h>

// The record's short-form word says at once that the clock runs and that
// the short form serves: then *ns is the reading and the answer true.
// Anything else (not running yet, a rate that needs the full product) is
// false, and the caller goes the general way (sched_clock_now), which
// tests the flag.
static inline __attribute__((always_inline)) bool arch_sched_clock_read(u64 *ns)
{
	const struct tb_ns_conversion *c = tb_ns_record();
	u32 sh = c->sched_short;
	if (likely(sh)) {
		*ns = tb_ns_short_inline(tb_read() - c->origin, sh, c->shift);
		return true;
	}
	return false;
}

// The scheduler clock starts running (sched_clock_mark_running).
static inline __attribute__((always_inline)) void sched_clock_arch_start(void) { timebase_sched_clock_start(); }
