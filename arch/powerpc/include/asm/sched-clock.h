// asm/sched-clock.h: the scheduler clock's reading in line, for the switch
// and wake-up paths that read it on every pass: the time base since boot
// scaled to nanoseconds, or 0 until the clock is marked running.
#pragma once
#include <orvane/compiler.h>
#include <orvane/types.h>
#include <orvane/sched.h>
#include <asm/time.h>

// The flag is set once, on this processor, after the time base's scale:
// a plain load sees it in order.
static __always_inline u64 sched_clock_read(void)
{
	if (likely(__atomic_load_n(&sched_clock_running, __ATOMIC_RELAXED)))
		return timebase_ns_inline();
	return 0;
}
