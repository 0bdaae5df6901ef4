// asm/sched-clock.h (host): the scheduler clock is whatever the test
// program makes sched_clock_now answer.
#pragma once
#include <orvane/sched.h>

static inline u64 sched_clock_read(void) { return sched_clock_now(0); }
static inline void sched_clock_arch_start(void) {}
