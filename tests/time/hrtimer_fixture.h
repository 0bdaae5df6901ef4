// A fake clock and a fake one-shot tick device under the timer queue.
#pragma once
#include "kernel_time_names.h"
#include <orvane/time.h>
#include <orvane/hrtimer.h>
#include <orvane/clockchips.h>
#include <orvane/interrupt.h>
#include <orvane/errno.h>
#include "fake_printk.h"
#include "fake_sched.h"
#include <gtest/gtest.h>
#include <cstring>
#include <functional>
#include <vector>

extern "C" unsigned host_warn_count;

struct fake_tick_device {
	s64 now_ns = 0;          // monotonic
	s64 real_offset_ns = 0;  // wall = monotonic + this
	s64 min_delta_ns = 0;    // the device cannot fire sooner than this
	s64 programmed_ns = -1;  // when the next interrupt comes; -1: none
	int programs = 0, forced = 0;
	int oneshot_ok = 0;      // what the one-shot check answers
	int last_allow = -1;
	int sched_timer_setups = 0;
};
extern fake_tick_device ftd;

inline ktime_t ns(s64 v) { return ns_to_ktime(v); }

class hrtimer_env : public ::testing::Test {
protected:
	void SetUp() override
	{
		ftd = fake_tick_device{};
		std::memset(&hrtimer_base_cpu0, 0, sizeof(hrtimer_base_cpu0));
		std::memset(softirq_vector, 0, sizeof(softirq_vector));
		irq_stat.softirq_pending = 0;
		hrtimer_hres_enabled = 1;
		fake_sched_reset();
		fake_printk_clear();
		hrtimer_boot_init();
		local_irq_enable();
	}
	void TearDown() override
	{
		irq_stat.softirq_pending = 0;
		local_irq_enable();
	}
	clockevent_device dev{};
	static hrtimer_cpu_base *cb() { return &hrtimer_base_cpu0; }
	static bool softirq_pending() { return irq_stat.softirq_pending & (1u << HRTIMER_SOFTIRQ); }
	static void run_softirq()
	{
		irq_stat.softirq_pending &= ~(1u << HRTIMER_SOFTIRQ);
		softirq_vector[HRTIMER_SOFTIRQ].action(&softirq_vector[HRTIMER_SOFTIRQ]);
	}
	void go_highres()
	{
		ftd.oneshot_ok = 1;
		hrtimer_softirq_check_highres();
		ASSERT_EQ(cb()->hres_active, 1);
	}
	// The device's interrupt, as the tick code would deliver it.
	void device_interrupt()
	{
		ftd.programmed_ns = -1;
		local_irq_disable();
		hrtimer_expiry_interrupt(&dev);
		local_irq_enable();
	}
	// Advances the clock to the programmed event and takes the interrupt.
	bool advance_to_event()
	{
		if (ftd.programmed_ns < 0)
			return false;
		if (ftd.now_ns < ftd.programmed_ns)
			ftd.now_ns = ftd.programmed_ns;
		device_interrupt();
		return true;
	}
	// Low-resolution tick at the current time.
	void tick()
	{
		local_irq_disable();
		hrtimer_lowres_expire();
		local_irq_enable();
	}
};

// A timer that records its runs; the hook can restart or change it.
struct probe_timer {
	struct hrtimer t;
	int runs = 0;
	int id = 0;
	bool irqs_off = false;
	std::vector<int> *log = nullptr;
	std::function<enum hrtimer_restart(probe_timer *)> during;
};

enum hrtimer_restart probe_fn(struct hrtimer *t);

inline void probe_init(probe_timer *p, int clock, enum hrtimer_mode mode, int irqsafe = 1)
{
	hrtimer_init(&p->t, clock, mode);
	p->t.function = probe_fn;
	p->t.irqsafe = irqsafe;
}
