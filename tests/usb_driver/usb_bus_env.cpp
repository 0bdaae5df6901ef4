/*
 * Brings up the simulated USB core for each test and turns short device descriptions into scripted
 * devices that the real hub code enumerates. SetUp installs the sleep hook before it starts the
 * controller, because code that waits needs the hook to make time pass. Plugging and unplugging
 * change the simulated port and then run the hub events, so the device tree has settled when they
 * return. The sysfs helpers build a path from the kobject tree and go through the test's mount.
 */
#include "usb_bus_env.h"
#include "kheaders_prep.h"
#include <orvane/device.h>
#include <orvane/err.h>
#include <orvane/fcntl.h>
#include <orvane/file.h>
#include "../../drivers/usb/core/usb_core.h"
#include "../../drivers/usb/core/hub.h"
#include "fake_workqueue.h"
#include "fake_sched.h"

using namespace usbrec;

namespace {
// Ticks slept since SetUp zeroed it, so the limit in the hook covers a whole test and not one
// sleep.
unsigned long sleep_ticks;
} // namespace

void UsbBusTest::SetUp()
{
	usb_sim_boot();
	// A sleep passes time: every schedule is one tick of the timer wheel,
	// whose timers wake the sleeper. A sleep that long is a hang.
	sleep_ticks = 0;
	fake_schedule_hook = [] {
		fake_schedules = 0;
		ASSERT_LT(++sleep_ticks, 100000u) << "a sleeper is never woken";
		usb_sim_run_timers(1);
	};
	SysfsTest::SetUp();
	fake_printk_clear();
	sim = usb_sim_create(4);
	ASSERT_EQ(usb_sim_start(sim), 0);
	run_hub_events();
}

void UsbBusTest::TearDown()
{
	// The controller goes first, and the hub events that its removal queues are run before the
	// scheduler and sysfs fixtures are taken down.
	usb_sim_destroy(sim);
	run_hub_events();
	fake_sched_reset();
	SysfsTest::TearDown();
}

// The hub's delayed activation runs on the work queue, then "khubd" handles
// what it found; a few rounds settle everything a test plugs.
void UsbBusTest::run_hub_events()
{
	for (int i = 0; i < 4; i++) {
		fake_workqueue_run();
		hub_events();
	}
}

usb_sim_dev *UsbBusTest::make(const dev_spec &s, const std::vector<cfg_spec> &cfgs, const char *manufacturer,
			      const char *product, const char *serial)
{
	usb_sim_dev *d = usb_sim_dev_create(sim, s.speed);
	// String index 0 means "no string" in a USB descriptor, so a missing string gets 0 and the
	// others keep the fixed indexes 1 to 3 used below.
	usb_sim_dev_set_desc(d, USB_DT_DEVICE, 0,
			     usb_sim_device_desc(s.bcdusb, s.cls, s.maxp0, s.vendor, s.product, (u8)cfgs.size(),
						 manufacturer ? 1 : 0, product ? 2 : 0, serial ? 3 : 0, s.bcddev, s.sub,
						 s.proto));
	for (size_t i = 0; i < cfgs.size(); i++) {
		const cfg_spec &c = cfgs[i];
		usb_sim_config_builder b(c.value, c.attr, c.maxpower);
		for (const auto &iad : c.iads)
			b.raw({USB_DT_INTERFACE_ASSOCIATION_SIZE, USB_DT_INTERFACE_ASSOCIATION, iad.bFirstInterface,
			       iad.bInterfaceCount, iad.bFunctionClass, iad.bFunctionSubClass, iad.bFunctionProtocol,
			       0});
		for (const auto &alts : c.ifaces)
			for (const alt_spec &a : alts) {
				// Endpoints must follow their own altsetting directly: in a configuration's
				// descriptor set, an endpoint belongs to the interface descriptor before it.
				b.intf(a.ifnum, a.alt, (u8)a.eps.size(), a.cls, a.sub, a.proto);
				for (const ep_spec &e : a.eps)
					b.ep(e.addr, e.attr, e.maxp, e.interval);
			}
		usb_sim_dev_set_desc(d, USB_DT_CONFIG, (u8)i, b.done());
	}
	usb_sim_dev_set_langids(d, {0x0409});
	if (manufacturer)
		usb_sim_dev_set_string(d, 1, manufacturer);
	if (product)
		usb_sim_dev_set_string(d, 2, product);
	if (serial)
		usb_sim_dev_set_string(d, 3, serial);
	return d;
}

struct usb_device *UsbBusTest::plug(usb_sim_dev *d, unsigned port)
{
	EXPECT_EQ(usb_sim_plug(sim, nullptr, port, d), 0);
	run_hub_events();
	struct usb_device *rh = usb_sim_root_hub(sim);
	// Ports count from 1 and the array from 0. The entry is null when enumeration made no device.
	return rh->children[port - 1];
}

void UsbBusTest::unplug(usb_sim_dev *d)
{
	usb_sim_unplug(sim, d);
	run_hub_events();
}

std::string UsbBusTest::path(struct device *dev)
{
	std::string p;
	// Climbs from the device towards the "devices" set and puts each name in front, so child "b"
	// under "a" gives "devices/a/b".
	for (struct kobject *k = &dev->kobj; k && k != &devices_kset->kobj; k = k->parent)
		p = "/" + std::string(kobject_name(k)) + p;
	return "devices" + p;
}

ssize_t UsbBusTest::store(struct device *dev, const char *name, const std::string &text)
{
	// A failed open returns its negative errno in place of a byte count, and there is then no file
	// to put.
	struct file *f = open_file(mnt, (path(dev) + "/" + name).c_str(), O_WRONLY);
	if (IS_ERR(f))
		return PTR_ERR(f);
	ssize_t r = write_text(f, text);
	fput(f);
	return r;
}
