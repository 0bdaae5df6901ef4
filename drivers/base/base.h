// drivers/base/base.h: what the driver core's files share among themselves.
#pragma once
#include <orvane/device.h>

extern "C" {

// The devices set's callbacks and the device attribute dispatch.
extern const struct kset_uevent_callbacks device_uevent_ops;
extern const struct kset_uevent_callbacks bus_uevent_ops;

int device_private_create(struct device *dev);
// "%s:%s" of the class name and the device's kobject name, or null.
char *class_link_name(struct device *dev);
int device_groups_add(struct kobject *kobj, const struct attribute_group **groups);
void device_groups_remove(struct kobject *kobj, const struct attribute_group **groups);

// Binding.
int driver_sysfs_add(struct device *dev);
void driver_sysfs_drop(struct device *dev);
void driver_bound(struct device *dev);
// With dev->mutex held: removes the bound driver.
void device_unbind_locked(struct device *dev);
void driver_unbind_all(struct driver_desc *drv);

// The parent's lock, taken before the device's when there is a parent.
static inline void device_lock_parent(struct device *dev) NO_THREAD_SAFETY_ANALYSIS
{
	if (dev->parent)
		mutex_lock(&dev->parent->mutex);
}
// Releases the parent lock only when there is a parent.
static inline void device_unlock_parent(struct device *dev) NO_THREAD_SAFETY_ANALYSIS
{
	if (dev->parent)
		mutex_unlock(&dev->parent->mutex);
}

// The class's first device with number devt, referenced, or null.
struct device *class_find_device_devt(struct device_class *cls, u32 devt);

// A null-terminated array of attribute files on a device: all or none.
int device_create_attr_array(struct device *dev, struct device_attribute *attrs);
void device_remove_attr_array(struct device *dev, struct device_attribute *attrs);

static inline struct device *dev_of_knode_bus(struct klist_node *n)
{
	return container_of(n, struct device_private, knode_bus)->device;
}
static inline struct device *dev_of_knode_driver(struct klist_node *n)
{
	return container_of(n, struct device_private, knode_driver)->device;
}
static inline struct device *dev_of_knode_class(struct klist_node *n)
{
	return container_of(n, struct device, knode_class);
}

}
