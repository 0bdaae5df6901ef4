// hub_fixture.h: the USB core started as the boot starts it, over the
// scripted controller and devices; khubd's work is run by the test, one
// pass at a time, and sleeps pass in virtual time.
#pragma once
#include <gtest/gtest.h>
#include <cstring>
#include <string>
#include "usb_sim.h"
#include "fake_printk.h"
#include "fake_sched.h"
#include "fake_crypto_deps.h"
#include "model_boot.h"
#include "kheaders_prep.h"
#include <orvane/debugfs.h>
#include <orvane/jiffies.h>
#include "../../drivers/usb/core/hub.h"

extern "C" unsigned fake_workqueue_run(void);

inline void hub_test_boot()
{
	static bool done;
	usb_sim_virtual_sleeps();
	if (done)
		return;
	done = true;
	model_test_boot();
	// debugfs registers among the core start-up calls, before usbcore.
	ASSERT_EQ(debugfs_boot_init(), 0);
	ASSERT_EQ(usb_init(), 0);
}

inline unsigned logged(const char *text)
{
	unsigned n = 0;
	for (const char *p = fake_printk_log; (p = std::strstr(p, text)); p += std::strlen(text))
		n++;
	return n;
}

inline struct usb_device *child(struct usb_device *hub, unsigned port) { return hub->children[port - 1]; }

// The kernel record of a scripted device, found through its parent.
inline struct usb_device *udev_of(usb_sim *sim, usb_sim_dev *d)
{
	if (!d->portnum)
		return nullptr;
	struct usb_device *parent = d->parent ? udev_of(sim, d->parent) : usb_sim_root_hub(sim);
	return parent ? child(parent, d->portnum) : nullptr;
}

// Device numbers in use on a bus, the root hub's included.
inline unsigned devnums_used(usb_sim *sim)
{
	unsigned n = 0;
	for (unsigned i = 1; i <= USB_MAX_DEVNUM; i++)
		n += test_bit(i, usb_sim_hcd(sim)->self.devmap);
	return n;
}

class Hub : public ::testing::Test {
protected:
	usb_sim *sim = nullptr;

	void SetUp() override
	{
		hub_test_boot();
		fake_printk_clear();
	}
	void TearDown() override
	{
		if (sim)
			usb_sim_destroy(sim);
		usb_sim_run_khubd();
		old_scheme_first = false;
		use_both_schemes = true;
		blinkenlights = false;
	}
	void start(unsigned ports = 4, int generation = HCD_USB2)
	{
		usb_sim_options opt;
		opt.nports = ports;
		opt.generation = generation;
		// The board's controller: a TT in the root hub serves low and
		// full speed on the root ports.
		opt.has_tt = generation == HCD_USB2;
		start_opts(opt);
	}
	void start_opts(const usb_sim_options &opt)
	{
		sim = usb_sim_create_opts(opt);
		ASSERT_EQ(usb_sim_start(sim), 0);
		usb_sim_run_khubd();
	}
	struct usb_device *root() { return usb_sim_root_hub(sim); }
	usb_sim_dev *plug_std(usb_sim_dev *hub, unsigned port, enum usb_device_speed speed, u16 pid = 0x5678)
	{
		usb_sim_dev *d = usb_sim_dev_create(sim, speed);
		usb_sim_dev_std(d, 0x1234, pid);
		EXPECT_EQ(usb_sim_plug(sim, hub, port, d), 0);
		return d;
	}
};
