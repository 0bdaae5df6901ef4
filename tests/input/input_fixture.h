// The input core booted once over the driver model and /proc, a handler
// that records what reaches its handles, and devices made for a test.
#pragma once
#include <gtest/gtest.h>
#include <string>
#include <vector>
#include "kheaders_prep.h"
#include <orvane/input.h>
#include <orvane/jiffies.h>
#include <orvane/proc_fs.h>
#include <orvane/slab.h>
#include <orvane/timer.h>
#include <orvane/hardirq.h>
#include "model_boot.h"
#include "fake_printk.h"
#include "../../drivers/input/input_priv.h"

struct ev {
	u32 type, code;
	s32 value;
	bool operator==(const ev &o) const { return type == o.type && code == o.code && value == o.value; }
};

inline std::ostream &operator<<(std::ostream &os, const ev &e)
{
	return os << "(" << e.type << "," << e.code << "," << e.value << ")";
}

// One handle of the recording handler: the events it was given.
struct rec_handle {
	struct input_handle handle;
	std::vector<ev> events;
	int starts = 0;
};

// A handler whose connect makes a recording handle, opened unless told not
// to, for every device its table accepts.
struct rec_handler {
	struct input_handler handler {};
	struct input_device_id ids[2] {};
	std::vector<rec_handle *> handles;
	bool open_on_connect = true;
	int connect_result = 0;
	int disconnects = 0;
	// What the last disconnected handle had received, and its open count then.
	std::vector<ev> gone_events;
	int gone_open = -1;

	explicit rec_handler(const char *name);
	rec_handle *handle_of(struct input_dev *dev);
};

inline void input_test_boot()
{
	static bool booted;
	if (booted)
		return;
	booted = true;
	model_test_boot();
	ASSERT_EQ(input_init(), 0);
}

// A device with a name and the given event types set.
inline struct input_dev *make_dev(const char *name, std::initializer_list<u32> types)
{
	struct input_dev *dev = input_allocate_device();
	dev->name = name;
	for (u32 t : types)
		input_set_bit(t, dev->evbit);
	return dev;
}

// Lets the clock run ticks jiffies and fires the timers that expired.
inline void run_timers(unsigned ticks)
{
	for (unsigned i = 0; i < ticks; i++) {
		jiffies_64 = jiffies_64 + 1;
		jiffies = (u32)jiffies_64;
		preempt_count_add(SOFTIRQ_OFFSET);
		timer_run_softirq(nullptr);
		preempt_count_add(-SOFTIRQ_OFFSET);
	}
}

// /proc/bus/input/NAME read whole, in small reads.
std::string proc_input_read(const char *name);
// The text a sysfs attribute of the device shows ("" group for the top).
std::string dev_attr_text(struct input_dev *dev, const char *group, const char *name);
