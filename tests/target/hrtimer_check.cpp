// In-kernel check of the decrementer on the board: after time_init, an
// event programmed through the clock-event device interrupts once, within
// its slack of the time base, with interrupts enabled only for the wait.
#include <orvane/types.h>
#include <orvane/printk.h>
#include <orvane/ktest.h>
#include <orvane/errno.h>
#include <orvane/irqflags.h>
#include <orvane/hardirq.h>
#include <orvane/clockchips.h>
#include <asm/time.h>
#include <asm/time-hw.h>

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
	time_init();
	struct clockevent_device *dev = &decrementer_cpu0;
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
	dev->event_handler = nullptr;

	printk(KERN_INFO "decrementer_event: fired %d, late by %llu ticks, in hard irq %d\n", fired,
	       (unsigned long long)(fired ? fired_tb - due : 0), fired_hardirq != 0);
	if (fired != 1)
		return -ETIME;
	if (fired_tb < due || fired_tb - due > slack)
		return -ERANGE;
	return fired_hardirq ? 0 : -EINVAL;
}
KTEST(decrementer_event);
