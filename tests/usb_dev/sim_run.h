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

// A controller with two root ports and dev plugged into port 1.
struct sim_plugged {
	usb_sim *sim = nullptr;
	usb_sim_dev *dev = nullptr;

	explicit sim_plugged(enum usb_device_speed speed, const std::function<void(usb_sim_dev *)> &script)
	{
		usb_sim_virtual_sleeps();
		usb_sim_boot();
		sim = usb_sim_create(2);
		EXPECT_EQ(usb_sim_start(sim), 0);
		usb_sim_run_khubd();
		dev = usb_sim_dev_create(sim, speed);
		script(dev);
		fake_printk_clear();
		EXPECT_EQ(usb_sim_plug(sim, nullptr, 1, dev), 0);
		usb_sim_run_khubd();
	}
	~sim_plugged()
	{
		usb_sim_destroy(sim);
		usb_sim_run_khubd();
		fake_schedule_hook = nullptr;
	}
	struct usb_device *udev() const { return usb_sim_root_hub(sim)->children[0]; }
};
