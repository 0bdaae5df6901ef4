// Waits, interrupts on, for the boot's switch of the tick to high
// resolution: the decrementer's periodic tick raises the timer softirq
// that makes it, so a few ticks are enough. Whether it happened.
#pragma once
#include <orvane/irqflags.h>
#include <orvane/hrtimer.h>
#include <asm/time.h>
#include <asm/time-hw.h>

static inline bool highres_wait(void)
{
	local_irq_enable();
	u64 give_up = tb_read() + tb_ticks_per_sec / 20;
	while (!hrtimer_base_cpu0.hres_active && tb_read() < give_up)
		__asm__ __volatile__("" ::: "memory");
	return hrtimer_base_cpu0.hres_active;
}
