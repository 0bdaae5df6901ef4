// include/orvane/clockchips.h: clock-event devices, programmable timers
// that interrupt after a delay (one-shot) or at a fixed rate (periodic).
#pragma once
#include <orvane/types.h>
#include <orvane/list.h>
#include <orvane/ktime.h>

// clockevent_device.features
#define CLOCK_EVT_FEAT_PERIODIC 0x1
#define CLOCK_EVT_FEAT_ONESHOT 0x2
#define CLOCK_EVT_FEAT_DUMMY 0x8

extern "C" {
struct notifier;

enum clock_event_mode {
	CLOCK_EVT_MODE_UNUSED = 0,
	CLOCK_EVT_MODE_SHUTDOWN = 1,
	CLOCK_EVT_MODE_PERIODIC = 2,
	CLOCK_EVT_MODE_ONESHOT = 3,
	CLOCK_EVT_MODE_RESUME = 4,
};

// Reasons passed on the clock-events chain, with their argument.
enum clock_event_notifiers {
	CLOCK_EVT_NOTIFY_ADD = 0,          // the device
	CLOCK_EVT_NOTIFY_BROADCAST_ON = 1, // 1-5: broadcast control, unused here
	CLOCK_EVT_NOTIFY_BROADCAST_OFF = 2,
	CLOCK_EVT_NOTIFY_BROADCAST_FORCE = 3,
	CLOCK_EVT_NOTIFY_BROADCAST_ENTER = 4,
	CLOCK_EVT_NOTIFY_BROADCAST_EXIT = 5,
	CLOCK_EVT_NOTIFY_SUSPEND = 6,      // none
	CLOCK_EVT_NOTIFY_RESUME = 7,       // none
	CLOCK_EVT_NOTIFY_CPU_DYING = 8,    // pointer to the processor number
	CLOCK_EVT_NOTIFY_CPU_DEAD = 9,     // pointer to the processor number
};

// The processors a device serves, one bit each.
struct cpumask {
	unsigned long bits[1];
};

// Owned by the registering code, never freed.
struct clockevent_device {
	const char *name;
	u32 features;
	u32 max_delta_ns;
	u32 min_delta_ns; // raised at run time when programming keeps failing
	u32 mult;         // cycles = (ns * mult) >> shift
	s32 shift;
	s32 rating;
	s32 irq;
	const struct cpumask *cpumask;
	int (*set_next_event)(u32 cycles, struct clockevent_device *dev);
	void (*set_mode)(enum clock_event_mode mode, struct clockevent_device *dev);
	void (*event_handler)(struct clockevent_device *dev);
	struct list_head list; // on the device list or the released list
	s32 mode;
	ktime_t next_event; // infinite after a shutdown
};

void clockevents_register_device(struct clockevent_device *dev);
void clockevents_notify(unsigned long reason, void *arg);
int clockevents_notifier_add(struct notifier *nb);
void clockevents_mode_set(struct clockevent_device *dev, enum clock_event_mode mode);
void clockevents_device_shutdown(struct clockevent_device *dev);
void clockevents_device_swap(struct clockevent_device *old, struct clockevent_device *nw);
// 0, or -ETIME when expires is not after now (nothing stored then).
int clockevents_program(struct clockevent_device *dev, ktime_t expires, ktime_t now);
u32 clockevent_delta2ns(u32 cycles, struct clockevent_device *dev);
void clockevents_noop_handler(struct clockevent_device *dev);
}
