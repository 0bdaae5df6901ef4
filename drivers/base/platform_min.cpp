// The platform bus until the device model lands: devices and drivers on two
// lists, bound by name when either side arrives. No sysfs, no uevents.
#include <orvane/platform_device.h>
#include <orvane/mutex.h>
#include <orvane/slab.h>
#include <orvane/string.h>
#include <orvane/vsprintf.h>
#include <orvane/err.h>
#include <orvane/errno.h>

namespace {

// Keeps devices and drivers on two lists under one mutex and binds a pair when their names are
// equal, whichever side arrives first. A device passes through alloc, add, del and put; its added
// flag decides whether del has work to do and whether put may free it. Adding a device and
// registering a driver both end in bind. Probe and remove hooks run with the mutex held, so they
// must not call back into these registration functions.
DEFINE_MUTEX(platform_bus_mutex);
LIST_HEAD(platform_devices);
LIST_HEAD(platform_drivers);

void bind(struct platform_device *pdev, struct platform_driver *drv)
{
	if (pdev->driver || strcmp(pdev->name, drv->driver.name) != 0)
		return;
	// Set before probe so that the hook already sees its driver; a nonzero result clears it and
	// leaves the device unbound.
	pdev->driver = drv;
	if (drv->probe && drv->probe(pdev) != 0)
		pdev->driver = nullptr;
}

void unbind(struct platform_device *pdev)
{
	struct platform_driver *drv = pdev->driver;
	if (!drv)
		return;
	if (drv->remove)
		drv->remove(pdev);
	pdev->driver = nullptr;
}

} // namespace

extern "C" {

struct platform_device *platform_device_register_simple(const char *, int, const struct resource *, unsigned int)
{
	// Resources are not carried yet: callers that need them get nothing.
	return (struct platform_device *)ERR_PTR(-ENODEV);
}

struct platform_device *platform_device_alloc(const char *name, int id)
{
	auto *pdev = (struct platform_device *)kzalloc(sizeof(struct platform_device), GFP_KERNEL);
	if (!pdev)
		return nullptr;
	// Only the pointer is kept, so the caller's string must outlive the device.
	pdev->name = name;
	pdev->id = id;
	INIT_LIST_HEAD(&pdev->node);
	// For the name "uart", id -1 gives "uart" and id 0 gives "uart.0".
	int err = id == -1 ? dev_set_name(&pdev->dev, "%s", name) : dev_set_name(&pdev->dev, "%s.%d", name, id);
	if (err) {
		kfree(pdev);
		return nullptr;
	}
	return pdev;
}

int platform_device_add(struct platform_device *pdev)
{
	mutex_lock(&platform_bus_mutex);
	struct platform_device *d;
	list_for_each_entry(d, &platform_devices, node) {
		// Name and id must both match to collide. After -EEXIST the device is still not added, so
		// platform_device_put can free it.
		if (d->id == pdev->id && strcmp(d->name, pdev->name) == 0) {
			mutex_unlock(&platform_bus_mutex);
			return -EEXIST;
		}
	}
	list_add_tail(&pdev->node, &platform_devices);
	pdev->added = true;
	struct platform_driver *drv;
	list_for_each_entry(drv, &platform_drivers, node)
		bind(pdev, drv);
	mutex_unlock(&platform_bus_mutex);
	return 0;
}

void platform_device_del(struct platform_device *pdev)
{
	if (!pdev || !pdev->added)
		return;
	mutex_lock(&platform_bus_mutex);
	unbind(pdev);
	list_del_init(&pdev->node);
	pdev->added = false;
	mutex_unlock(&platform_bus_mutex);
}

void platform_device_put(struct platform_device *pdev)
{
	if (pdev && !pdev->added) {
		kfree(pdev->dev.kobj.name);
		kfree(pdev);
	}
}

void platform_device_unregister(struct platform_device *pdev)
{
	// The del step clears added, which is what lets put free the device.
	platform_device_del(pdev);
	platform_device_put(pdev);
}

int platform_driver_register(struct platform_driver *drv)
{
	mutex_lock(&platform_bus_mutex);
	struct platform_driver *d;
	list_for_each_entry(d, &platform_drivers, node) {
		if (strcmp(d->driver.name, drv->driver.name) == 0) {
			mutex_unlock(&platform_bus_mutex);
			return -EBUSY;
		}
	}
	list_add_tail(&drv->node, &platform_drivers);
	struct platform_device *pdev;
	list_for_each_entry(pdev, &platform_devices, node)
		bind(pdev, drv);
	mutex_unlock(&platform_bus_mutex);
	return 0;
}

void platform_driver_unregister(struct platform_driver *drv)
{
	mutex_lock(&platform_bus_mutex);
	struct platform_device *pdev;
	// Devices are released before the driver leaves the list; they stay registered and can bind to
	// a later driver.
	list_for_each_entry(pdev, &platform_devices, node)
		if (pdev->driver == drv)
			unbind(pdev);
	list_del_init(&drv->node);
	mutex_unlock(&platform_bus_mutex);
}

}
