// asm/sched-clock.h (host): no reading in line; the scheduler clock is
// whatever the test program makes sched_clock_now answer.
#pragma once
#include <orvane/types.h>

static inline bool arch_sched_clock_read(u64 *) { return false; }
static inline void sched_clock_arch_start(void) {}
