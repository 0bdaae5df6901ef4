// The "usb" bus as the start-up leaves it (bus type, device notifier,
// generic device driver) over the real driver model and sysfs, and devices
// a test plugs in: the generic driver configures them, which makes their
// interfaces, which the bus offers to interface drivers.
#pragma once
#include "../sysfs/sysfs_fixture.h"
#include "usb_records.h"
#include "fake_neighbours.h"
#include "fake_printk.h"

class UsbBusTest : public SysfsTest {
protected:
	std::unique_ptr<usbrec::rec_bus> bus;
	std::vector<std::unique_ptr<usbrec::rec_device>> devs;

	void SetUp() override;
	void TearDown() override;
	// A device made and configured by the generic driver; no parent: the
	// bus's root hub (devnum 1). Not added when add is false.
	usbrec::rec_device *plug(const usbrec::dev_spec &d, const std::vector<usbrec::cfg_spec> &cfgs,
				 usbrec::rec_device *parent = nullptr, bool add = true);
	static void add(usbrec::rec_device *r);
	// The device's directory in the test's sysfs mount ("devices/...").
	static std::string path(struct device *dev);
	std::string attr(struct device *dev, const char *name) { return read(path(dev) + "/" + name); }
	// Writes text to an attribute; the write's result.
	ssize_t store(struct device *dev, const char *name, const std::string &text);
	bool has(struct device *dev, const char *name) { return exists(mnt, (path(dev) + "/" + name).c_str()); }
	static bool logged(const char *text) { return strstr(fake_printk_log, text) != nullptr; }
};
