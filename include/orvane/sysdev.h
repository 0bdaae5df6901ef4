// include/orvane/sysdev.h: system devices, the core devices of the machine
// that sit on no bus: /sys/devices/system/<class>/<class><id>.
#pragma once
#include <orvane/types.h>
#include <orvane/list.h>
#include <orvane/kobject.h>
#include <orvane/sysfs.h>

extern "C" {

struct sysdev;

struct sysdev_class {
	const char *name;
	struct list_head drivers;
	void (*shutdown)(struct sysdev *dev);
	int (*suspend)(struct sysdev *dev, u32 state);
	int (*resume)(struct sysdev *dev);
	struct kset kset; // lives in the "system" set
};

struct sysdev {
	u32 id;
	struct sysdev_class *cls;
	struct kobject kobj; // member of cls->kset
};

// Hooks run for every device of a class.
struct sysdev_driver {
	struct list_head entry;
	int (*add)(struct sysdev *dev);
	int (*remove)(struct sysdev *dev);
	void (*shutdown)(struct sysdev *dev);
	int (*suspend)(struct sysdev *dev, u32 state);
	int (*resume)(struct sysdev *dev);
};

struct sysdev_attribute {
	struct attribute attr;
	ssize_t (*show)(struct sysdev *dev, struct sysdev_attribute *attr, char *buf);
	ssize_t (*store)(struct sysdev *dev, struct sysdev_attribute *attr, const char *buf, size_t count);
};

struct sysdev_class_attribute {
	struct attribute attr;
	ssize_t (*show)(struct sysdev_class *cls, char *buf);
	ssize_t (*store)(struct sysdev_class *cls, const char *buf, size_t count);
};

// An attribute whose generic show and store read and write *var.
struct sysdev_ext_attribute {
	struct sysdev_attribute attr;
	void *var;
};

// The "system" set, /sys/devices/system.
extern struct kset *system_kset;

[[nodiscard]] int sysdev_class_register(struct sysdev_class *cls);
void sysdev_class_unregister(struct sysdev_class *cls);
int sysdev_class_create_file(struct sysdev_class *cls, struct sysdev_class_attribute *attr);
void sysdev_class_remove_file(struct sysdev_class *cls, struct sysdev_class_attribute *attr);

// 0, -EINVAL without a class, or the kobject error.
[[nodiscard]] int sysdev_register(struct sysdev *dev);
void sysdev_unregister(struct sysdev *dev);
int sysdev_create_file(struct sysdev *dev, struct sysdev_attribute *attr);
void sysdev_remove_file(struct sysdev *dev, struct sysdev_attribute *attr);

int sysdev_driver_register(struct sysdev_class *cls, struct sysdev_driver *drv);
void sysdev_driver_unregister(struct sysdev_class *cls, struct sysdev_driver *drv);

ssize_t sysdev_show_int(struct sysdev *dev, struct sysdev_attribute *attr, char *buf);
ssize_t sysdev_store_int(struct sysdev *dev, struct sysdev_attribute *attr, const char *buf, size_t count);
ssize_t sysdev_show_ulong(struct sysdev *dev, struct sysdev_attribute *attr, char *buf);
ssize_t sysdev_store_ulong(struct sysdev *dev, struct sysdev_attribute *attr, const char *buf, size_t count);

// Run with interrupts disabled; a failed suspend undoes what it did.
int sysdev_suspend(u32 state);
int sysdev_resume(void);
// Shuts the system devices down, last of all before the machine stops.
void sysdev_classes_shutdown(void);
// The restart and power-off paths' name for it.
void sysdev_shutdown(void);

// A class of the given name with its device 0 (the time-keeping classes);
// 0 or the first error.
int sysdev_class_device_register(const char *cls);
// A file of device 0 of such a class, read and written through show and
// store (either may be null: that direction answers -EIO).
int sysdev_attribute_create(const char *cls, const char *name, u32 mode, ssize_t (*show)(char *buf),
			    ssize_t (*store)(const char *buf, size_t count));
}
