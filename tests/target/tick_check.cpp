// In-kernel check of the tick on the board: the boot has switched time
// keeping to the time base, the first timer softirq after that has moved
// the tick to high resolution, and jiffies keep 1000 Hz against the time
// base.
#include <orvane/types.h>
#include <orvane/printk.h>
#include <orvane/ktest.h>
#include <orvane/errno.h>
#include <orvane/irqflags.h>
#include <orvane/jiffies.h>
#include <orvane/clocksource.h>
#include <orvane/timekeeping.h>
#include <orvane/hrtimer.h>
#include <orvane/tick.h>
#include <asm/time.h>
#include <asm/time-hw.h>
#include "highres_wait.h"

static void spin_until(u64 tb) { while (tb_read() < tb) __asm__ __volatile__("" ::: "memory"); }

static int tick_rate(void)
{
	int hres = highres_wait();
	struct tick_device *td = tick_device_get(0);
	printk(KERN_INFO "tick_rate: clock %s, tick device %s, one-shot %d, high resolution %d\n",
	       timekeeper.clock ? timekeeper.clock->name : "none", td->evtdev ? td->evtdev->name : "none",
	       td->mode == TICKDEV_MODE_ONESHOT, hres);
	if (timekeeper.clock != &timebase_clocksource || td->evtdev != &decrementer_cpu0 || !hres)
		return -ENODEV;

	// Count from a tick edge over 200 ms of time base.
	u32 j = jiffies;
	while (jiffies == j)
		__asm__ __volatile__("" ::: "memory");
	local_irq_disable();
	u32 j0 = jiffies;
	u64 t0 = tb_read();
	local_irq_enable();
	spin_until(t0 + tb_ticks_per_sec / 5);
	local_irq_disable();
	u32 counted = jiffies - j0;
	local_irq_enable();
	printk(KERN_INFO "tick_rate: %u jiffies in 200 ms of time base\n", counted);
	return counted >= 199 && counted <= 201 ? 0 : -ERANGE;
}
KTEST_LATE(tick_rate);
