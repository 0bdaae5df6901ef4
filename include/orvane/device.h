// include/orvane/device.h: the device model.
#pragma once

extern "C" {
// Shuts every device down on the way to a restart, halt or power-off.
void device_shutdown(void);
void driver_model_boot_init(void);
// Waits until no probe runs.
void wait_for_device_probe(void);
// -EBUSY while a probe runs, else 0.
int driver_probes_pending(void);
}

// Device classes and the devices created in them. The sysfs side is not
// built yet: a device record carries its number, class and name so that a
// class's node hook can be asked about it.
#include <orvane/types.h>
extern "C" {
struct module;
struct lock_class_key;
struct device;

struct device_class {
	const char *name;
	// Node name (allocated, or null for the device's own) and mode.
	char *(*devnode)(struct device *dev, u32 *mode);
};

struct device {
	struct device *parent;
	u32 devt;
	struct device_class *dev_class;
	void *driver_data;
	char name[32];
	void *platform_data; // the board's description of the device
};

// The device-model part of a bus-specific driver.
struct driver_desc {
	const char *name;
	struct module *owner;
};

// A class or an error pointer.
struct device_class *__class_create(struct module *owner, const char *name, struct lock_class_key *key);
void class_destroy(struct device_class *cls);
// A device or an error pointer.
struct device *device_create(struct device_class *cls, struct device *parent, u32 devt, void *drvdata,
			     const char *fmt, ...) __attribute__((format(printf, 5, 6)));
void device_destroy(struct device_class *cls, u32 devt);
void device_unregister(struct device *dev);
}
