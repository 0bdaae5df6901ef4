// arch/powerpc/kernel/time_services.h: the clock-source and clock-event
// records and calls of the generic time code, declared here until the
// time-keeping and tick branches bring their headers (time_standins.cpp
// stands in for the calls meanwhile).
#pragma once
#include <orvane/types.h>
#include <orvane/list.h>
#include <orvane/ktime.h>

#define CLOCK_SOURCE_IS_CONTINUOUS 0x01
#define CLOCK_EVT_FEAT_ONESHOT 0x2
#define CLOCK_EVT_MODE_ONESHOT 3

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

struct clockevent_device {
	const char *name;
	unsigned int features;
	unsigned long max_delta_ns;
	unsigned long min_delta_ns;
	u32 mult;
	int shift;
	int rating;
	int irq;
	unsigned long cpumask;
	int (*set_next_event)(unsigned long evt, struct clockevent_device *dev);
	void (*set_mode)(int mode, struct clockevent_device *dev);
	void (*event_handler)(struct clockevent_device *dev);
	struct list_head list;
	int mode;
	ktime_t next_event;
};

int clocksource_register(struct clocksource *cs);
void clockevents_register_device(struct clockevent_device *dev);
unsigned long clockevent_delta2ns(unsigned long latch, struct clockevent_device *dev);
void perf_event_do_pending(void);
}
