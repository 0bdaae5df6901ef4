// In-kernel checks of the decrementer and the high-resolution timers on the
// board, after the boot has started time keeping on the time base: an event
// programmed through the clock-event device interrupts once, within its
// slack of the time base; a high-resolution timer fires within its slack.
#include <orvane/types.h>
#include <orvane/printk.h>
#include <orvane/ktest.h>
#include <orvane/errno.h>
#include <orvane/irqflags.h>
#include <orvane/hardirq.h>
#include <orvane/clockchips.h>
#include <orvane/timekeeping.h>
#include <orvane/hrtimer.h>
#include <asm/time.h>
#include <asm/time-hw.h>
#include "highres_wait.h"

static volatile u64 fired_tb;
static volatile int fired;
static volatile u32 fired_hardirq;

static void record_event(struct clockevent_device *)
{
	fired_tb = tb_read();
	fired_hardirq = hardirq_count();
	fired = fired + 1;
}

static int decrementer_event(void)
{
	// The tick owns the device: borrow it with interrupts off and give it
	// back afterwards, re-armed for the timer queue's next expiry.
	if (!highres_wait())
		return -ENODEV;
	local_irq_disable();
	struct clockevent_device *dev = &decrementer_cpu0;
	void (*tick_handler)(struct clockevent_device *) = dev->event_handler;
	dev->event_handler = record_event;
	const u32 delay = (u32)(tb_ticks_per_usec * 500); // 0.5 ms
	const u64 slack = tb_ticks_per_usec * 50;
	const u64 give_up = tb_ticks_per_usec * 20000;

	u64 start = tb_read();
	dev->set_next_event(delay, dev);
	u64 due = decr_next_event_tb;
	local_irq_enable();
	while (!fired && tb_read() - start < give_up)
		__asm__ __volatile__("" ::: "memory");
	// Stay a while longer: a second interrupt would be a fault.
	u64 seen = tb_read();
	while (tb_read() - seen < delay)
		__asm__ __volatile__("" ::: "memory");
	local_irq_disable();
	dev->event_handler = tick_handler;
	hrtimer_run_early();
	local_irq_enable();

	printk(KERN_INFO "decrementer_event: fired %d, late by %llu ticks, in hard irq %d\n", fired,
	       (unsigned long long)(fired ? fired_tb - due : 0), fired_hardirq != 0);
	if (fired != 1)
		return -ETIME;
	if (fired_tb < due || fired_tb - due > slack)
		return -ERANGE;
	return fired_hardirq ? 0 : -EINVAL;
}
KTEST_LATE(decrementer_event);

static volatile u64 hr_fired_tb;
static volatile int hr_fired;

static enum hrtimer_restart hr_record(struct hrtimer *)
{
	hr_fired_tb = tb_read();
	hr_fired = hr_fired + 1;
	return HRTIMER_NORESTART;
}

// A relative high-resolution timer fires once, after its expiry and within
// its slack, measured on the time base. The boot has moved the queue to
// high resolution by now, so the slack is the interrupt's latency, not a
// tick.
static int hrtimer_fire(void)
{
	if (!highres_wait())
		return -ENODEV;
	static struct hrtimer t;
	hrtimer_init(&t, CLOCK_MONOTONIC, HRTIMER_MODE_REL);
	t.function = hr_record;
	t.irqsafe = 1;
	const u64 delay = tb_ticks_per_usec * 3000; // 3 ms
	const u64 slack = tb_ticks_per_usec * 200;
	local_irq_disable();
	u64 start = tb_read();
	hrtimer_start(&t, ktime_set(0, 3000000), HRTIMER_MODE_REL);
	local_irq_enable();
	while (!hr_fired && tb_read() - start < delay * 20)
		__asm__ __volatile__("" ::: "memory");
	hrtimer_cancel(&t);
	u64 late = hr_fired ? hr_fired_tb - start : 0;
	printk(KERN_INFO "hrtimer_fire: fired %d after %llu us\n", hr_fired,
	       (unsigned long long)(late / tb_ticks_per_usec));
	if (hr_fired != 1)
		return -ETIME;
	if (late < delay || late - delay > slack)
		return -ERANGE;
	return 0;
}
KTEST_LATE(hrtimer_fire);
