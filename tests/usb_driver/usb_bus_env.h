// The USB core as the start-up leaves it, over the real driver model and
// sysfs, with the scripted controller: a test plugs scripted devices into
// its root ports and runs the hub events, which enumerate them; the generic
// driver configures them, and the bus offers their interfaces to interface
// drivers.
#pragma once
#include "../sysfs/sysfs_fixture.h"
#include "usb_records.h"
#include "usb_sim.h"
#include "fake_printk.h"

class UsbBusTest : public SysfsTest {
protected:
	usb_sim *sim = nullptr;

	void SetUp() override;
	void TearDown() override;
	// A scripted device made from the description (strings 1-3 when given).
	usb_sim_dev *make(const usbrec::dev_spec &d, const std::vector<usbrec::cfg_spec> &cfgs,
			  const char *manufacturer = nullptr, const char *product = nullptr,
			  const char *serial = nullptr);
	// Plugs it into a root port and runs the hub events: the device record
	// the hub made, or null.
	struct usb_device *plug(usb_sim_dev *d, unsigned port = 1);
	struct usb_device *plug(const usbrec::dev_spec &d, const std::vector<usbrec::cfg_spec> &cfgs)
	{
		return plug(make(d, cfgs));
	}
	void unplug(usb_sim_dev *d);
	static void run_hub_events();
	// The device's directory in the test's sysfs mount ("devices/...").
	static std::string path(struct device *dev);
	std::string attr(struct device *dev, const char *name) { return read(path(dev) + "/" + name); }
	// Writes text to an attribute; the write's result.
	ssize_t store(struct device *dev, const char *name, const std::string &text);
	bool has(struct device *dev, const char *name) { return exists(mnt, (path(dev) + "/" + name).c_str()); }
	static bool logged(const char *text) { return strstr(fake_printk_log, text) != nullptr; }
};
