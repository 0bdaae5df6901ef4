// kernel/time/tick-oneshot.cpp: the tick device in one-shot mode: each
// event programmed for an absolute time, retried when it is already past.
#include <orvane/tick.h>
#include <orvane/clockchips.h>
#include <orvane/irqflags.h>
#include <orvane/printk.h>
#include <orvane/errno.h>
#include <orvane/sched.h>
#include <orvane/interrupt.h>
#include <orvane/kernel_stat.h>
#include <orvane/loadavg.h>
#include <orvane/syspage.h>
#include <orvane/irq_regs.h>
#include <orvane/timekeeping.h>
#include <orvane/rcupdate.h>
#include <orvane/softlockup.h>
#include <orvane/profile.h>
#include <orvane/perf_event.h>
#include <orvane/posix-timers.h>
#include <orvane/hrtimer.h>
#include <orvane/kernel.h>
#include <orvane/ktime.h>

extern "C" {

// Arms the tick device for absolute times and moves it into one-shot mode. Setup and resume force
// their event through one retry loop, which returns only once the device has accepted an expiry;
// an unforced call hands the first failure back to its caller. The switch to one-shot mode
// installs the handler and the mode but arms nothing, so its caller must program the first event.
int tick_device_program(struct clockevent_device *dev, ktime_t expires, int force)
{
	ktime_t now = ktime_get();
	int attempts = 0;
	for (;;) {
		int ret = clockevents_program(dev, expires, now);
		if (!ret || !force)
			return ret;
		// The device keeps missing: its shortest delay is too short.
		if (++attempts >= 3) {
			// Grows by half after every third miss, for example 1000, 1500, 2250 ns; a zero delay
			// starts at 5000, since half of zero would never grow.
			dev->min_delta_ns = dev->min_delta_ns ? dev->min_delta_ns + dev->min_delta_ns / 2 : 5000;
			printk(KERN_WARNING "CE: %s increasing min_delta_ns to %lu nsec\n",
			       dev->name ? dev->name : "?", (unsigned long)dev->min_delta_ns);
			attempts = 0;
		}
		now = ktime_get();
		// The requested time is given up after a miss; the event is now due the shortest delay
		// from the present.
		expires = ktime_add(now, ktime_set(0, dev->min_delta_ns));
	}
}

void tick_oneshot_setup(struct clockevent_device *dev, void (*handler)(struct clockevent_device *),
			ktime_t next_event)
{
	dev->event_handler = handler;
	clockevents_mode_set(dev, CLOCK_EVT_MODE_ONESHOT);
	tick_device_program(dev, next_event, 1);
}

void tick_oneshot_resume(void)
{
	struct clockevent_device *dev = tick_device_get(0)->evtdev;
	clockevents_mode_set(dev, CLOCK_EVT_MODE_ONESHOT);
	// Asks for an event at once; if the present time is refused as already past, the forced retry
	// moves it the shortest delay ahead.
	tick_device_program(dev, ktime_get(), 1);
}

int tick_oneshot_active(void)
{
	irqsave_scope irqs;
	return tick_device_get(0)->mode == TICKDEV_MODE_ONESHOT;
}

int tick_oneshot_capable(void)
{
	struct clockevent_device *dev = tick_device_get(0)->evtdev;
	return dev && (dev->features & CLOCK_EVT_FEAT_ONESHOT);
}

int tick_oneshot_switch(void (*handler)(struct clockevent_device *))
{
	struct tick_device *td = tick_device_get(0);
	struct clockevent_device *dev = td->evtdev;
	// The dummy flag is tested as well, because a device may carry the one-shot flag without being
	// functional.
	if (!dev || !(dev->features & CLOCK_EVT_FEAT_ONESHOT) || (dev->features & CLOCK_EVT_FEAT_DUMMY)) {
		printk(KERN_INFO "Clockevents: could not switch to one-shot mode:");
		if (!dev)
			printk(" no tick device\n");
		else if (dev->features & CLOCK_EVT_FEAT_DUMMY)
			printk(" %s is not functional.\n", dev->name);
		else
			printk(" %s does not support one-shot mode.\n", dev->name);
		return -EINVAL;
	}
	// Recorded in the tick device, not in the clock-event device, so that a replacement taken
	// later is also set up in one-shot mode.
	td->mode = TICKDEV_MODE_ONESHOT;
	dev->event_handler = handler;
	clockevents_mode_set(dev, CLOCK_EVT_MODE_ONESHOT);
	return 0;
}

}
