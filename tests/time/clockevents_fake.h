// A fake clock-event device: records what it is programmed with and can
// be told to refuse a number of programmings.
#pragma once
#include <orvane/clockchips.h>
#include <orvane/errno.h>
#include <vector>

struct fake_clockevent {
	struct clockevent_device dev {};
	struct cpumask mask {};
	std::vector<u32> cycles;     // each set_next_event
	std::vector<int> modes;      // each set_mode
	int refuse = 0;              // set_next_event answers -ETIME this often
};

inline fake_clockevent *fake_of(struct clockevent_device *d) { return reinterpret_cast<fake_clockevent *>(d); }

inline int fake_set_next_event(u32 cycles, struct clockevent_device *d)
{
	auto *f = fake_of(d);
	f->cycles.push_back(cycles);
	if (f->refuse) {
		f->refuse--;
		return -ETIME;
	}
	return 0;
}

inline void fake_set_mode(enum clock_event_mode mode, struct clockevent_device *d) { fake_of(d)->modes.push_back(mode); }

// Nanoseconds are cycles unless the test sets mult and shift.
inline void fake_clockevent_init(fake_clockevent *f, const char *name, u32 features, int rating, unsigned long cpus = 1)
{
	f->mask.bits[0] = cpus;
	f->dev.name = name;
	f->dev.features = features;
	f->dev.rating = rating;
	f->dev.mult = 1;
	f->dev.shift = 0;
	f->dev.min_delta_ns = 1000;
	f->dev.max_delta_ns = 0x7fffffff;
	f->dev.cpumask = &f->mask;
	f->dev.set_next_event = fake_set_next_event;
	f->dev.set_mode = fake_set_mode;
}
