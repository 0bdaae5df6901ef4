// arch/powerpc/kernel/time_services.h: the clock-source record and calls
// of time keeping, declared here until the time-keeping branch brings its
// header (time_standins.cpp
// stands in for the calls meanwhile).
#pragma once
#include <orvane/types.h>
#include <orvane/list.h>
#include <orvane/ktime.h>

#define CLOCK_SOURCE_IS_CONTINUOUS 0x01

struct trap_frame;

extern "C" {
struct clocksource {
	const char *name;
	struct list_head list;
	int rating;
	u64 (*read)(struct clocksource *cs);
	int (*enable)(struct clocksource *cs);
	void (*disable)(struct clocksource *cs);
	u64 mask;
	u32 mult;
	u32 shift;
	unsigned long flags;
	u64 cycle_last;
};

int clocksource_register(struct clocksource *cs);
void perf_event_do_pending(void);
// The frame of the interrupt being handled, for the tick's accounting.
extern struct trap_frame *__irq_regs;
}
