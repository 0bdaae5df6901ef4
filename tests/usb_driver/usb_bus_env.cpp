#include "usb_bus_env.h"
#include "kheaders_prep.h"
#include <orvane/device.h>
#include <orvane/err.h>
#include <orvane/fcntl.h>
#include <orvane/file.h>
#include "../../drivers/usb/core/usb_core.h"

using namespace usbrec;

namespace {

struct device *controller;
struct notifier bus_nb = {usb_bus_notify, nullptr, 0};

void usb_test_bus_boot()
{
	static bool booted;
	if (booted)
		return;
	booted = true;
	ASSERT_EQ(bus_register(&usbcore_bus_type), 0);
	bus_register_notifier(&usbcore_bus_type, &bus_nb);
	ASSERT_EQ(usb_register_device_driver(&usb_generic_dev_driver, nullptr), 0);
	controller = root_device_register("usbtest");
	ASSERT_FALSE(IS_ERR(controller));
}

} // namespace

void UsbBusTest::SetUp()
{
	SysfsTest::SetUp();
	usb_test_bus_boot();
	fake_usb_reset();
	fake_printk_clear();
	bus = std::make_unique<rec_bus>(1, controller);
}

void UsbBusTest::TearDown()
{
	// Children first; the generic driver unconfigures each on its way out.
	for (auto it = devs.rbegin(); it != devs.rend(); ++it) {
		struct device *d = &(*it)->udev->dev;
		if (device_is_registered(d))
			device_unregister(d);
		else
			put_device(d);
	}
	devs.clear();
	bus.reset();
	SysfsTest::TearDown();
}

rec_device *UsbBusTest::plug(const dev_spec &d, const std::vector<cfg_spec> &cfgs, rec_device *parent, bool add_it)
{
	int devnum = parent ? (int)devs.size() + 1 : 1;
	devs.push_back(std::make_unique<rec_device>(bus->bus(), parent ? parent->udev : nullptr, devnum, d, cfgs, true,
						    parent ? (unsigned)devs.size() : 0));
	rec_device *r = devs.back().get();
	if (!parent)
		bus->bus()->root_hub = r->udev;
	if (add_it)
		add(r);
	return r;
}

void UsbBusTest::add(rec_device *r)
{
	EXPECT_EQ(device_add(&r->udev->dev), 0);
}

std::string UsbBusTest::path(struct device *dev)
{
	std::string p;
	for (struct kobject *k = &dev->kobj; k && k != &devices_kset->kobj; k = k->parent)
		p = "/" + std::string(kobject_name(k)) + p;
	return "devices" + p;
}

ssize_t UsbBusTest::store(struct device *dev, const char *name, const std::string &text)
{
	struct file *f = open_file(mnt, (path(dev) + "/" + name).c_str(), O_WRONLY);
	if (IS_ERR(f))
		return PTR_ERR(f);
	ssize_t r = write_text(f, text);
	fput(f);
	return r;
}
