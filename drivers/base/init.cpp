// The driver model's start-up: the top-level sysfs directories and the
// built-in platform bus, and the links between drivers and their modules.
#include "base.h"
#include <orvane/sysdev.h>
#include <orvane/cpu.h>
#include <orvane/errno.h>
#include <orvane/export.h>
#include <orvane/module.h>
#include <orvane/moduleparam.h>
#include <orvane/platform_device.h>
#include <orvane/slab.h>
#include <orvane/vsprintf.h>

extern "C" {

struct kset *bus_kset;
struct kobject *firmware_kobj;
EXPORT_SYMBOL(firmware_kobj);
struct kset *system_kset;

}

namespace {

int devices_init(void)
{
	devices_kset = kset_create_and_add("devices", &device_uevent_ops, nullptr);
	if (!devices_kset)
		return -ENOMEM;
	dev_kobj = kobject_create_and_add("dev", nullptr);
	if (!dev_kobj)
		goto dev_kobj_err;
	sysfs_dev_block_kobj = kobject_create_and_add("block", dev_kobj);
	if (!sysfs_dev_block_kobj)
		goto block_kobj_err;
	sysfs_dev_char_kobj = kobject_create_and_add("char", dev_kobj);
	if (!sysfs_dev_char_kobj)
		goto char_kobj_err;
	return 0;

char_kobj_err:
	kobject_put(sysfs_dev_block_kobj);
	sysfs_dev_block_kobj = nullptr;
block_kobj_err:
	kobject_put(dev_kobj);
	dev_kobj = nullptr;
dev_kobj_err:
	kset_unregister(devices_kset);
	devices_kset = nullptr;
	return -ENOMEM;
}

int buses_init(void)
{
	bus_kset = kset_create_and_add("bus", &bus_uevent_ops, nullptr);
	return bus_kset ? 0 : -ENOMEM;
}

int classes_init(void)
{
	class_kset = kset_create_and_add("class", nullptr, nullptr);
	return class_kset ? 0 : -ENOMEM;
}

int firmware_init(void)
{
	firmware_kobj = kobject_create_and_add("firmware", nullptr);
	return firmware_kobj ? 0 : -ENOMEM;
}

int platform_bus_init(void)
{
	// Early devices were the boot's; the bus takes over from here.
	early_platform_cleanup();
	int error = device_register(&platform_bus);
	if (error)
		return error;
	error = bus_register(&platform_bus_type);
	if (error)
		device_unregister(&platform_bus);
	return error;
}

int system_bus_init(void)
{
	system_kset = kset_create_and_add("system", nullptr, devices_kset ? &devices_kset->kobj : nullptr);
	return system_kset ? 0 : -ENOMEM;
}

// The object of a driver's module: its owner's, or for a built-in driver
// the one of its module name among the loaded modules' objects.
struct kobject *driver_module_kobj(struct driver_desc *drv)
{
	if (drv->owner)
		return &drv->owner->sysfs_object.kobj;
	return drv->p ? drv->p->module_kobj : nullptr;
}

} // namespace

extern "C" {

void driver_model_boot_init(void)
{
	// Each step stands alone: a failure leaves its directory missing and
	// the registrations that need it fail later on their own.
	(void)devices_init();
	(void)buses_init();
	(void)classes_init();
	(void)firmware_init();
	(void)platform_bus_init();
	(void)system_bus_init();
	(void)cpu_dev_init();
}

char *driver_link_name(struct driver_desc *drv)
{
	return kasprintf(GFP_KERNEL, "%s:%s", drv->bus->name, drv->name);
}

void module_link_driver(struct module *mod, struct driver_desc *drv)
{
	if (!drv || !drv->p)
		return;
	struct module_kobj *mk = nullptr;
	if (mod) {
		mk = &mod->sysfs_object;
	} else if (drv->mod_name && module_kset) {
		struct kobject *kobj = kset_lookup_by_name(module_kset, drv->mod_name);
		if (kobj) {
			mk = container_of(kobj, struct module_kobj, kobj);
			drv->p->module_kobj = kobj;
			kobject_put(kobj);
		}
	}
	if (!mk)
		return;
	// Failures leave the links out; nothing depends on them.
	(void)sysfs_create_link(&drv->p->kobj, &mk->kobj, "module");
	char *name = driver_link_name(drv);
	if (!name)
		return;
	if (!mk->drivers_dir)
		mk->drivers_dir = kobject_create_and_add("drivers", &mk->kobj);
	if (mk->drivers_dir)
		(void)sysfs_create_link(mk->drivers_dir, &drv->p->kobj, name);
	kfree(name);
}

void module_unlink_driver(struct driver_desc *drv)
{
	if (!drv || !drv->p)
		return;
	sysfs_remove_link(&drv->p->kobj, "module");
	struct kobject *kobj = driver_module_kobj(drv);
	if (!kobj)
		return;
	struct module_kobj *mk = container_of(kobj, struct module_kobj, kobj);
	if (!mk->drivers_dir)
		return;
	char *name = driver_link_name(drv);
	if (name) {
		sysfs_remove_link(mk->drivers_dir, name);
		kfree(name);
	}
}

}
