// include/orvane/platform_device.h: devices that sit on no probing bus,
// announced by the code that knows they exist, and the drivers that bind
// to them by name.
#pragma once
#include <orvane/types.h>
#include <orvane/list.h>
#include <orvane/device.h>

extern "C" {
struct resource;

struct platform_device {
	const char *name;
	int id; // -1 when there is only one
	struct device dev;
	u32 num_resources;
	struct resource *resource;
	struct platform_driver *driver; // bound driver, or null
	struct list_head node;          // on the bus while added
	bool added;
};

struct platform_driver {
	int (*probe)(struct platform_device *dev);
	int (*remove)(struct platform_device *dev);
	void (*shutdown)(struct platform_device *dev);
	int (*suspend)(struct platform_device *dev, u32 state);
	int (*resume)(struct platform_device *dev);
	struct driver_desc driver;
	struct list_head node; // on the bus while registered
};

// The root of the platform devices (/sys/devices/platform) and their bus,
// both registered by the driver model's start-up.
extern struct device platform_bus;
extern struct bus_type platform_bus_type;

// The device, or an error pointer.
struct platform_device *platform_device_register_simple(const char *name, int id, const struct resource *res,
							 unsigned int nres);
// A zeroed device with its name set, or null.
struct platform_device *platform_device_alloc(const char *name, int id);
// 0, or -EEXIST when a device of that name and id is already added.
int platform_device_add(struct platform_device *pdev);
void platform_device_del(struct platform_device *pdev);
// Frees a device that is not added.
void platform_device_put(struct platform_device *pdev);
void platform_device_unregister(struct platform_device *pdev);
// Binds the driver to every added device of its name; 0 or -EBUSY when a
// driver of that name is registered already.
int platform_driver_register(struct platform_driver *drv);
void platform_driver_unregister(struct platform_driver *drv);
}
