// include/orvane/platform_device.h: devices that sit on no probing bus,
// announced by the tree or by the code that knows they exist, with their
// register, port and interrupt resources, and the drivers that bind to
// them by tree table, id table or name.
#pragma once
#include <orvane/types.h>
#include <orvane/device.h>
#include <orvane/list.h>

extern "C" {
struct resource;

// One entry of a driver's id table; the table ends with an empty name.
struct platform_device_id {
	char name[20];
	u32 driver_data;
};

struct platform_device {
	const char *name;
	int id; // -1 when there is only one
	struct device dev;
	u32 num_resources;
	struct resource *resource;
	const struct platform_device_id *id_entry; // set by the bus match
};

struct platform_driver {
	int (*probe)(struct platform_device *dev);
	int (*remove)(struct platform_device *dev);
	void (*shutdown)(struct platform_device *dev);
	int (*suspend)(struct platform_device *dev, u32 state);
	int (*resume)(struct platform_device *dev);
	struct driver_desc driver;
	const struct platform_device_id *id_table;
};

static inline struct platform_device *to_platform_device(struct device *dev)
{
	return container_of(dev, struct platform_device, dev);
}
static inline struct platform_driver *to_platform_driver(struct driver_desc *drv)
{
	return container_of(drv, struct platform_driver, driver);
}

extern struct device platform_bus;
extern struct bus_type platform_bus_type;

// A new device (reference 1) owning a copy of its name, or null.
struct platform_device *platform_device_alloc(const char *name, int id);
// Copies: 0 or -ENOMEM.
int platform_device_add_resources(struct platform_device *pdev, const struct resource *res, unsigned int num);
int platform_device_add_data(struct platform_device *pdev, const void *data, size_t size);
// Claims the memory and port resources and adds the device: 0, -EINVAL,
// -EBUSY (a resource in the way) or the device core's error.
int platform_device_add(struct platform_device *pdev);
int platform_device_register(struct platform_device *pdev);
void platform_device_del(struct platform_device *pdev);
void platform_device_put(struct platform_device *pdev);
void platform_device_unregister(struct platform_device *pdev);
// The device, or an error pointer.
struct platform_device *platform_device_register_simple(const char *name, int id, const struct resource *res,
							 unsigned int num);
struct platform_device *platform_device_register_with_data(struct device *parent, const char *name, int id,
							    const void *data, size_t size);
// All or none: 0 or the first error.
int platform_add_devices(struct platform_device **devs, int num);

struct resource *platform_get_resource(struct platform_device *dev, unsigned int type, unsigned int num);
// The interrupt number, or -ENXIO.
int platform_get_irq(struct platform_device *dev, unsigned int num);
struct resource *platform_get_resource_byname(struct platform_device *dev, unsigned int type, const char *name);
int platform_get_irq_byname(struct platform_device *dev, const char *name);

int platform_driver_register(struct platform_driver *drv);
void platform_driver_unregister(struct platform_driver *drv);
// Binds the devices present now and never later ones; -ENODEV when it
// bound none.
int platform_driver_probe(struct platform_driver *drv, int (*probe)(struct platform_device *));

// Early platform devices: board code may list devices and drivers before
// the driver model is up and probe them by class. A driver's requested id
// comes from a boot-option value: its name (id -1) or its name, a dot and
// a decimal id.
#define EARLY_PLATFORM_ID_UNSET (-2)
#define EARLY_PLATFORM_ID_ERROR (-3)

struct early_platform_driver {
	const char *class_str;
	struct platform_driver *pdrv;
	struct list_head list;
	int requested_id;
};

// Lists the devices; a device listed already is skipped.
void early_platform_add_devices(struct platform_device **devs, int num);
// Lists the driver (once) and parses buf (or null) for its requested id;
// a driver named by buf moves to the head of the list. 0.
int early_platform_driver_register(struct early_platform_driver *epdrv, const char *buf);
// Probes up to nr_probe devices for the drivers of class_str: the number
// probed.
int early_platform_driver_probe(const char *class_str, int nr_probe);
// Empties the device list, leaving each device ready for device_initialize.
void early_platform_cleanup(void);

// The DMA mask that reaches all of memory.
u64 dma_get_required_mask(void);
}
