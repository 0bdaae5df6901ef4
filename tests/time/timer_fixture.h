// A fresh timer wheel at a chosen jiffy, and ticks driven one at a time.
#pragma once
#include <orvane/timer.h>
#include <orvane/jiffies.h>
#include "fake_printk.h"
#include "fake_sched.h"
#include "fake_time_services.h"
#include <gtest/gtest.h>
#include <cstring>
#include <vector>

extern "C" void kfree(const void *p);

class wheel : public ::testing::Test {
protected:
	// Starts every test on a new, empty base; the previous heap base is
	// freed (the first one is the static boot base).
	void start_at(u64 j)
	{
		jiffies_64 = j;
		jiffies = (u32)j;
		ASSERT_EQ(timer_wheel_cpu_callback(nullptr, 3, nullptr), 1);
		struct timer probe;
		init_timer(&probe);
		static void *previous;
		static int prepared;
		if (prepared++ > 1 && previous)
			kfree(previous);
		previous = probe.base_and_flags;
	}
	void SetUp() override
	{
		fake_time_services_reset();
		fake_sched_reset();
		fake_printk_clear();
		start_at(INITIAL_JIFFIES);
	}
	// One tick and the timer softirq after it.
	void tick(u32 n = 1)
	{
		while (n--) {
			global_tick(1);
			timer_run_softirq(nullptr);
		}
	}
};

// A timer that records the jiffy it ran at.
struct probe_timer {
	struct timer t;
	std::vector<u32> ran;
	std::vector<int> *order = nullptr;
	int id = 0;
};

inline void probe_fn(unsigned long data)
{
	auto *p = (probe_timer *)data;
	p->ran.push_back((u32)jiffies);
	if (p->order)
		p->order->push_back(p->id);
}

inline void probe_setup(probe_timer *p, int id = 0, std::vector<int> *order = nullptr)
{
	setup_timer(&p->t, probe_fn, (unsigned long)p);
	p->id = id;
	p->order = order;
}
