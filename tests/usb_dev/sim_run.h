// The USB core started as at boot over the scripted controller of
// tests/support/usb_sim, with a device enumerated by the hub driver: hub
// events and queued work run from the test, sleeps pass in virtual time.
#pragma once
#include <gtest/gtest.h>
#include "usb_sim.h"
#include "fake_printk.h"
#include "fake_sched.h"
#include "fake_workqueue.h"
#include "kheaders_prep.h"
#include <orvane/jiffies.h>
#include "../../drivers/usb/core/hub.h"

inline void sim_sleeps_pass()
{
	fake_schedule_hook = [] {
		fake_schedules = 0;
		jiffies_64 = jiffies_64 + 1;
		jiffies = (u32)jiffies_64;
	};
}

// What khubd would do, until nothing is left.
inline void sim_run_khubd()
{
	for (int pass = 0; pass < 200; pass++) {
		unsigned ran = fake_workqueue_run();
		bool queued;
		{
			spin_irqsave_guard guard(&hub_event_lock);
			queued = !list_empty(&hub_event_list);
		}
		if (!ran && !queued)
			return;
		hub_events();
	}
	ADD_FAILURE() << "khubd never settles";
}

// A controller with two root ports and dev plugged into port 1.
struct sim_plugged {
	usb_sim *sim = nullptr;
	usb_sim_dev *dev = nullptr;

	explicit sim_plugged(enum usb_device_speed speed, const std::function<void(usb_sim_dev *)> &script)
	{
		sim_sleeps_pass();
		usb_sim_boot();
		sim = usb_sim_create(2);
		EXPECT_EQ(usb_sim_start(sim), 0);
		sim_run_khubd();
		dev = usb_sim_dev_create(sim, speed);
		script(dev);
		fake_printk_clear();
		EXPECT_EQ(usb_sim_plug(sim, nullptr, 1, dev), 0);
		sim_run_khubd();
	}
	~sim_plugged()
	{
		usb_sim_destroy(sim);
		sim_run_khubd();
		fake_schedule_hook = nullptr;
	}
	struct usb_device *udev() const { return usb_sim_root_hub(sim)->children[0]; }
};
