// A bus, a driver and a device for the guest program of the driver model
// to bind and unbind through their sysfs files: "ktbus" takes every device
// to "ktdrv", whose probes and removes are counted in the device's
// "events" file; the driver links to /sys/module/kernel.
#include <orvane/types.h>
#include <orvane/ktest.h>
#include <orvane/device.h>
#include <orvane/errno.h>
#include <orvane/vsprintf.h>

namespace {
int probes, removes;

int kt_match(struct device *, struct driver_desc *) { return 1; }
int kt_probe(struct device *) { return probes++, 0; }
int kt_remove(struct device *) { return removes++, 0; }
void kt_release(struct device *) {}

ssize_t events_show(struct device *, struct device_attribute *, char *buf)
{
	return sprintf(buf, "probes=%d removes=%d\n", probes, removes);
}
struct device_attribute kt_dev_attrs[] = {
	{{"events", nullptr, 0444}, events_show, nullptr},
	{{nullptr, nullptr, 0}, nullptr, nullptr},
};

struct bus_type kt_bus = {.name = "ktbus", .dev_attrs = kt_dev_attrs, .match = kt_match};
// Built in, under the name of the module directory of the kernel's own
// parameters.
struct driver_desc kt_drv = {
	.name = "ktdrv", .bus = &kt_bus, .mod_name = "kernel", .probe = kt_probe, .remove = kt_remove};
struct device kt_dev = {.init_name = "ktdev0", .bus = &kt_bus, .release = kt_release};
} // namespace

extern "C" int device_model(void)
{
	int err = bus_register(&kt_bus);
	if (!err)
		err = driver_register(&kt_drv);
	if (!err)
		err = device_register(&kt_dev);
	if (!err && kt_dev.driver != &kt_drv)
		err = -ENODEV;
	return err;
}
KTEST_LATE(device_model);
