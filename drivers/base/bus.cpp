// Buses and drivers: /sys/bus/<bus> with its control files, the bus's
// device and driver lists, its notifier chain, driver registration and
// putting devices on and off their bus.
#include "base.h"
#include <orvane/bug.h>
#include <orvane/err.h>
#include <orvane/errno.h>
#include <orvane/export.h>
#include <orvane/printk.h>
#include <orvane/slab.h>
#include <orvane/string.h>
#include <orvane/sysfs_kept.h>
#include <orvane/vsprintf.h>

namespace {

struct bus_type *kobj_to_bus(struct kobject *kobj)
{
	return container_of(to_kset(kobj), struct bus_private, subsys)->bus;
}

ssize_t bus_attr_show(struct kobject *kobj, struct attribute *attr, char *buf)
{
	auto *battr = container_of(attr, struct bus_attribute, attr);
	return battr->show ? battr->show(kobj_to_bus(kobj), buf) : 0;
}

ssize_t bus_attr_store(struct kobject *kobj, struct attribute *attr, const char *buf, size_t count)
{
	auto *battr = container_of(attr, struct bus_attribute, attr);
	return battr->store ? battr->store(kobj_to_bus(kobj), buf, count) : 0;
}

constinit const struct sysfs_attr_ops bus_sysfs_ops = {
	.show = bus_attr_show,
	.store = bus_attr_store,
};

struct ktype bus_ktype = {
	.release = nullptr,
	.sysfs_ops = &bus_sysfs_ops,
	.default_attrs = nullptr,
	.child_ns_type = nullptr,
	.namespace_tag = nullptr,
};

struct driver_desc *kobj_to_drv(struct kobject *kobj) { return container_of(kobj, struct driver_core, kobj)->driver; }

ssize_t drv_attr_show(struct kobject *kobj, struct attribute *attr, char *buf)
{
	auto *dattr = container_of(attr, struct driver_attribute, attr);
	return dattr->show ? dattr->show(kobj_to_drv(kobj), buf) : -EIO;
}

ssize_t drv_attr_store(struct kobject *kobj, struct attribute *attr, const char *buf, size_t count)
{
	auto *dattr = container_of(attr, struct driver_attribute, attr);
	return dattr->store ? dattr->store(kobj_to_drv(kobj), buf, count) : -EIO;
}

constinit const struct sysfs_attr_ops driver_sysfs_ops = {
	.show = drv_attr_show,
	.store = drv_attr_store,
};

void driver_release(struct kobject *kobj) { kfree(container_of(kobj, struct driver_core, kobj)); }

struct ktype driver_ktype = {
	.release = driver_release,
	.sysfs_ops = &driver_sysfs_ops,
	.default_attrs = nullptr,
	.child_ns_type = nullptr,
	.namespace_tag = nullptr,
};

int bus_uevent_filter(struct kset *, struct kobject *kobj) { return kobj->ktype == &bus_ktype; }

void klist_devices_get(struct klist_node *n) { get_device(dev_of_knode_bus(n)); }
void klist_devices_put(struct klist_node *n) { put_device(dev_of_knode_bus(n)); }

struct bus_type *bus_get(struct bus_type *bus)
{
	if (bus && bus->p) {
		kset_get(&bus->p->subsys);
		return bus;
	}
	return nullptr;
}

void bus_put(struct bus_type *bus)
{
	if (bus && bus->p)
		kset_put(&bus->p->subsys);
}

struct device *next_device(struct klist_iter *i)
{
	struct klist_node *n = klist_next(i);
	return n ? dev_of_knode_bus(n) : nullptr;
}

struct driver_desc *next_driver(struct klist_iter *i)
{
	struct klist_node *n = klist_next(i);
	return n ? container_of(n, struct driver_core, knode_bus)->driver : nullptr;
}

// Rescan one device: bind it when it is unbound.
int bus_rescan_device(struct device *dev)
{
	if (dev->driver)
		return 0;
	device_lock_parent(dev);
	int ret = device_attach(dev);
	device_unlock_parent(dev);
	return ret < 0 ? ret : 0;
}

int rescan_each(struct device *dev, void *) { return bus_rescan_device(dev); }

ssize_t bus_uevent_store(struct bus_type *bus, const char *buf, size_t count)
{
	enum kobject_action action;
	if (uevent_action_parse(buf, count, &action) == 0)
		kobject_uevent(&bus->p->subsys.kobj, action);
	return (ssize_t)count;
}

ssize_t drivers_autoprobe_show(struct bus_type *bus, char *buf)
{
	return sprintf(buf, "%d\n", (bus->p->flags & BUS_FLAG_AUTOPROBE) ? 1 : 0);
}

ssize_t drivers_autoprobe_store(struct bus_type *bus, const char *buf, size_t count)
{
	if (count && buf[0] == '0')
		bus->p->flags &= ~BUS_FLAG_AUTOPROBE;
	else
		bus->p->flags |= BUS_FLAG_AUTOPROBE;
	return (ssize_t)count;
}

ssize_t drivers_probe_store(struct bus_type *bus, const char *buf, size_t count)
{
	struct device *dev = bus_find_device_by_name(bus, nullptr, buf);
	if (!dev)
		return -ENODEV;
	ssize_t ret = bus_rescan_device(dev) != 0 ? -EINVAL : (ssize_t)count;
	put_device(dev);
	return ret;
}

struct bus_attribute bus_attr_uevent = {{"uevent", nullptr, 0200}, nullptr, bus_uevent_store};
struct bus_attribute bus_attr_drivers_probe = {{"drivers_probe", nullptr, 0200}, nullptr, drivers_probe_store};
struct bus_attribute bus_attr_drivers_autoprobe = {
	{"drivers_autoprobe", nullptr, 0644}, drivers_autoprobe_show, drivers_autoprobe_store};

ssize_t driver_uevent_store(struct driver_desc *drv, const char *buf, size_t count)
{
	enum kobject_action action;
	if (uevent_action_parse(buf, count, &action) == 0)
		kobject_uevent(&drv->p->kobj, action);
	return (ssize_t)count;
}

ssize_t driver_bind_store(struct driver_desc *drv, const char *buf, size_t count)
{
	struct bus_type *bus = bus_get(drv->bus);
	struct device *dev = bus_find_device_by_name(bus, nullptr, buf);
	ssize_t err = -ENODEV;
	if (dev && !dev->driver && (!bus->match || bus->match(dev, drv))) {
		device_lock_parent(dev);
		mutex_lock(&dev->mutex);
		int r = really_probe(drv, dev);
		mutex_unlock(&dev->mutex);
		device_unlock_parent(dev);
		err = r > 0 ? (ssize_t)count : r == 0 ? -ENODEV : r;
	}
	put_device(dev);
	bus_put(bus);
	return err;
}

ssize_t driver_unbind_store(struct driver_desc *drv, const char *buf, size_t count)
{
	struct bus_type *bus = bus_get(drv->bus);
	struct device *dev = bus_find_device_by_name(bus, nullptr, buf);
	ssize_t err = -ENODEV;
	if (dev && dev->driver == drv) {
		device_lock_parent(dev);
		device_release_driver(dev);
		device_unlock_parent(dev);
		err = (ssize_t)count;
	}
	put_device(dev);
	bus_put(bus);
	return err;
}

struct driver_attribute driver_attr_uevent = {{"uevent", nullptr, 0200}, nullptr, driver_uevent_store};
struct driver_attribute driver_attr_bind = {{"bind", nullptr, 0200}, nullptr, driver_bind_store};
struct driver_attribute driver_attr_unbind = {{"unbind", nullptr, 0200}, nullptr, driver_unbind_store};

int device_add_bus_attrs(struct device *dev) { return device_create_attr_array(dev, dev->bus->dev_attrs); }

void device_remove_bus_attrs(struct device *dev) { device_remove_attr_array(dev, dev->bus->dev_attrs); }

int driver_add_attrs(struct bus_type *bus, struct driver_desc *drv)
{
	struct driver_attribute *attrs = bus->drv_attrs;
	if (!attrs)
		return 0;
	for (int i = 0; attrs[i].attr.name; i++) {
		int error = driver_create_file(drv, &attrs[i]);
		if (error) {
			while (--i >= 0)
				driver_remove_file(drv, &attrs[i]);
			return error;
		}
	}
	return 0;
}

void driver_remove_attrs(struct bus_type *bus, struct driver_desc *drv)
{
	struct driver_attribute *attrs = bus->drv_attrs;
	if (!attrs)
		return;
	for (int i = 0; attrs[i].attr.name; i++)
		driver_remove_file(drv, &attrs[i]);
}

void bus_remove_attrs(struct bus_type *bus, int upto)
{
	for (int i = 0; i < upto; i++)
		bus_remove_file(bus, &bus->bus_attrs[i]);
}

int bus_add_attrs(struct bus_type *bus)
{
	if (!bus->bus_attrs)
		return 0;
	for (int i = 0; bus->bus_attrs[i].attr.name; i++) {
		int error = bus_create_file(bus, &bus->bus_attrs[i]);
		if (error) {
			bus_remove_attrs(bus, i);
			return error;
		}
	}
	return 0;
}

int match_name(struct device *dev, void *data) { return sysfs_streq(dev_name(dev), (const char *)data); }

} // namespace

extern "C" {

const struct kset_uevent_callbacks bus_uevent_ops = {
	.filter = bus_uevent_filter,
	.name = nullptr,
	.uevent = nullptr,
	.class_filter = nullptr,
};

int bus_register(struct bus_type *bus)
{
	auto *priv = (struct bus_private *)kzalloc(sizeof(struct bus_private), GFP_KERNEL);
	if (!priv)
		return -ENOMEM;
	priv->bus = bus;
	bus->p = priv;
	__init_anon_rwsem(&priv->bus_notifier.rwsem, "&(&priv->bus_notifier)->rwsem", nullptr);
	priv->bus_notifier.head = nullptr;

	int error = kobject_set_name(&priv->subsys.kobj, "%s", bus->name);
	if (error)
		goto out;
	priv->subsys.kobj.kset = bus_kset;
	priv->subsys.kobj.ktype = &bus_ktype;
	priv->flags = BUS_FLAG_AUTOPROBE;
	error = kset_register(&priv->subsys);
	if (error)
		goto out_name;
	error = bus_create_file(bus, &bus_attr_uevent);
	if (error)
		goto bus_uevent_fail;
	priv->devices_kset = kset_create_and_add("devices", nullptr, &priv->subsys.kobj);
	if (!priv->devices_kset) {
		error = -ENOMEM;
		goto bus_devices_fail;
	}
	priv->drivers_kset = kset_create_and_add("drivers", nullptr, &priv->subsys.kobj);
	if (!priv->drivers_kset) {
		error = -ENOMEM;
		goto bus_drivers_fail;
	}
	klist_init(&priv->klist_devices, klist_devices_get, klist_devices_put);
	klist_init(&priv->klist_drivers, nullptr, nullptr);
	{
		// "drivers_probe" and "drivers_autoprobe" in one change, all or
		// none, numbered as one after the other.
		static const struct attribute *const probe_files[] = {&bus_attr_drivers_probe.attr,
								      &bus_attr_drivers_autoprobe.attr, nullptr};
		error = sysfs_create_files_kept(&priv->subsys.kobj, probe_files);
	}
	if (error)
		goto bus_probe_files_fail;
	error = bus_add_attrs(bus);
	if (error)
		goto bus_attrs_fail;
	return 0;

bus_attrs_fail:
	bus_remove_file(bus, &bus_attr_drivers_autoprobe);
	bus_remove_file(bus, &bus_attr_drivers_probe);
bus_probe_files_fail:
	kset_unregister(priv->drivers_kset);
bus_drivers_fail:
	kset_unregister(priv->devices_kset);
bus_devices_fail:
	bus_remove_file(bus, &bus_attr_uevent);
bus_uevent_fail:
	// The bus set has no release: its name goes with the last reference.
	kset_unregister(&priv->subsys);
	goto out;
out_name:
	kfree(priv->subsys.kobj.name);
out:
	kfree(priv);
	bus->p = nullptr;
	return error;
}
EXPORT_SYMBOL(bus_register);

void bus_unregister(struct bus_type *bus)
{
	struct bus_private *priv = bus->p;
	if (!priv)
		return;
	if (bus->bus_attrs) {
		int n = 0;
		while (bus->bus_attrs[n].attr.name)
			n++;
		bus_remove_attrs(bus, n);
	}
	bus_remove_file(bus, &bus_attr_drivers_autoprobe);
	bus_remove_file(bus, &bus_attr_drivers_probe);
	kset_unregister(priv->drivers_kset);
	kset_unregister(priv->devices_kset);
	bus_remove_file(bus, &bus_attr_uevent);
	kset_unregister(&priv->subsys);
	kfree(priv);
	bus->p = nullptr;
}
EXPORT_SYMBOL(bus_unregister);

int bus_create_file(struct bus_type *bus, struct bus_attribute *attr)
{
	if (!bus_get(bus))
		return -EINVAL;
	int error = sysfs_create_file(&bus->p->subsys.kobj, &attr->attr);
	bus_put(bus);
	return error;
}
EXPORT_SYMBOL(bus_create_file);

void bus_remove_file(struct bus_type *bus, struct bus_attribute *attr)
{
	if (bus_get(bus)) {
		sysfs_remove_file(&bus->p->subsys.kobj, &attr->attr);
		bus_put(bus);
	}
}
EXPORT_SYMBOL(bus_remove_file);

int bus_register_notifier(struct bus_type *bus, struct notifier *nb)
{
	return blocking_notifier_chain_register(&bus->p->bus_notifier, nb);
}
EXPORT_SYMBOL(bus_register_notifier);

int bus_unregister_notifier(struct bus_type *bus, struct notifier *nb)
{
	return blocking_notifier_chain_unregister(&bus->p->bus_notifier, nb);
}
EXPORT_SYMBOL(bus_unregister_notifier);

int bus_for_each_dev(struct bus_type *bus, struct device *start, void *data, int (*fn)(struct device *dev, void *data))
{
	if (!bus || !bus->p)
		return -EINVAL;
	struct klist_iter i;
	klist_iter_init_node(&bus->p->klist_devices, &i, start && start->p ? &start->p->knode_bus : nullptr);
	int error = 0;
	struct device *dev;
	while (!error && (dev = next_device(&i)) != nullptr)
		error = fn(dev, data);
	klist_iter_exit(&i);
	return error;
}
EXPORT_SYMBOL(bus_for_each_dev);

struct device *bus_find_device(struct bus_type *bus, struct device *start, void *data,
			       int (*match)(struct device *dev, void *data))
{
	if (!bus || !bus->p)
		return nullptr;
	struct klist_iter i;
	klist_iter_init_node(&bus->p->klist_devices, &i, start && start->p ? &start->p->knode_bus : nullptr);
	struct device *dev;
	while ((dev = next_device(&i)) != nullptr)
		if (match(dev, data) && get_device(dev))
			break;
	klist_iter_exit(&i);
	return dev;
}
EXPORT_SYMBOL(bus_find_device);

struct device *bus_find_device_by_name(struct bus_type *bus, struct device *start, const char *name)
{
	return bus_find_device(bus, start, (void *)name, match_name);
}
EXPORT_SYMBOL(bus_find_device_by_name);

int bus_for_each_drv(struct bus_type *bus, struct driver_desc *start, void *data,
		     int (*fn)(struct driver_desc *drv, void *data))
{
	if (!bus || !bus->p)
		return -EINVAL;
	struct klist_iter i;
	klist_iter_init_node(&bus->p->klist_drivers, &i, start && start->p ? &start->p->knode_bus : nullptr);
	int error = 0;
	struct driver_desc *drv;
	while (!error && (drv = next_driver(&i)) != nullptr)
		error = fn(drv, data);
	klist_iter_exit(&i);
	return error;
}
EXPORT_SYMBOL(bus_for_each_drv);

int bus_rescan_devices(struct bus_type *bus)
{
	return bus_for_each_dev(bus, nullptr, nullptr, rescan_each);
}
EXPORT_SYMBOL(bus_rescan_devices);

int device_reprobe(struct device *dev)
{
	if (dev->driver) {
		device_lock_parent(dev);
		device_release_driver(dev);
		device_unlock_parent(dev);
	}
	return bus_rescan_device(dev);
}
EXPORT_SYMBOL(device_reprobe);

struct kset *bus_get_kset(struct bus_type *bus) { return &bus->p->subsys; }
EXPORT_SYMBOL(bus_get_kset);

struct klist *bus_get_device_klist(struct bus_type *bus) { return &bus->p->klist_devices; }
EXPORT_SYMBOL(bus_get_device_klist);

void bus_sort_breadthfirst(struct bus_type *bus, int (*compare)(const struct device *a, const struct device *b))
{
	struct klist *devices = &bus->p->klist_devices;
	LIST_HEAD(sorted);
	spin_lock(&devices->k_lock);
	while (!list_empty(&devices->k_list)) {
		struct klist_node *n = list_first_entry(&devices->k_list, struct klist_node, n_node);
		struct device *dev = dev_of_knode_bus(n);
		list_del(&n->n_node);
		struct list_head *pos = &sorted;
		struct klist_node *e;
		list_for_each_entry(e, &sorted, n_node) {
			if (compare(dev, dev_of_knode_bus(e)) <= 0) {
				pos = &e->n_node;
				break;
			}
		}
		list_add_tail(&n->n_node, pos);
	}
	list_splice(&sorted, &devices->k_list);
	spin_unlock(&devices->k_lock);
}
EXPORT_SYMBOL(bus_sort_breadthfirst);

int bus_link_device(struct device *dev)
{
	struct bus_type *bus = bus_get(dev->bus);
	if (!bus)
		return 0;
	int error = device_add_bus_attrs(dev);
	if (error)
		goto out_put;
	{
		// The bus's link to the device and the device's two to the bus,
		// numbered in that order, in one change, all or none.
		static const struct attribute *const no_files[] = {nullptr};
		const struct sysfs_link_spec links[] = {
			{&dev->kobj, dev_name(dev), &bus->p->devices_kset->kobj},
			{&bus->p->subsys.kobj, "subsystem", nullptr},
			{&bus->p->subsys.kobj, "bus", nullptr},
			{nullptr, nullptr, nullptr},
		};
		error = sysfs_create_files_links(&dev->kobj, no_files, links);
	}
	if (error)
		goto out_attrs;
	klist_add_tail(&dev->p->knode_bus, &bus->p->klist_devices);
	return 0;

out_attrs:
	device_remove_bus_attrs(dev);
out_put:
	bus_put(bus);
	return error;
}

void bus_unlink_device(struct device *dev)
{
	struct bus_type *bus = dev->bus;
	if (!bus || !bus->p)
		return;
	sysfs_remove_link(&dev->kobj, "subsystem");
	sysfs_remove_link(&dev->kobj, "bus");
	sysfs_remove_link(&bus->p->devices_kset->kobj, dev_name(dev));
	device_remove_bus_attrs(dev);
	if (klist_node_attached(&dev->p->knode_bus))
		klist_del(&dev->p->knode_bus);
	device_release_driver(dev);
	bus_put(bus);
}

static void driver_files_create_each(struct bus_type *bus, struct driver_desc *drv);

// A driver's files ("uevent", the bus's, "unbind" and "bind") in one
// change, numbered as one after another: 0, or an error with none made.
// Without files of the bus they come from a table in the image and can
// wait for the first look into the driver's directory.
static int driver_files_create(struct bus_type *bus, struct driver_desc *drv)
{
	static const struct attribute *const own_files[] = {&driver_attr_uevent.attr, &driver_attr_unbind.attr,
							    &driver_attr_bind.attr, nullptr};
	static const struct attribute *const uevent_only[] = {&driver_attr_uevent.attr, nullptr};
	const struct driver_attribute *battrs = bus->drv_attrs;
	if (!battrs || !battrs[0].attr.name)
		return sysfs_create_files_kept(&drv->p->kobj, drv->suppress_bind_attrs ? uevent_only : own_files);
	constexpr int most = 16;
	const struct attribute *files[most + 4];
	int n = 0;
	files[n++] = &driver_attr_uevent.attr;
	for (; battrs->attr.name; battrs++) {
		if (n == most + 1)
			return -E2BIG;
		files[n++] = &battrs->attr;
	}
	if (!drv->suppress_bind_attrs) {
		files[n++] = &driver_attr_unbind.attr;
		files[n++] = &driver_attr_bind.attr;
	}
	files[n] = nullptr;
	return sysfs_create_files(&drv->p->kobj, files);
}

int bus_add_driver(struct driver_desc *drv)
{
	struct bus_type *bus = bus_get(drv->bus);
	if (!bus)
		return -EINVAL;
	auto *priv = (struct driver_core *)kzalloc(sizeof(struct driver_core), GFP_KERNEL);
	if (!priv) {
		bus_put(bus);
		return -ENOMEM;
	}
	klist_init(&priv->klist_devices, nullptr, nullptr);
	priv->driver = drv;
	drv->p = priv;
	priv->kobj.kset = bus->p->drivers_kset;
	kobject_init(&priv->kobj, &driver_ktype);
	int error = kobject_add(&priv->kobj, nullptr, "%s", drv->name);
	if (!error && (bus->p->flags & BUS_FLAG_AUTOPROBE))
		error = driver_attach(drv);
	if (error) {
		kobject_put(&priv->kobj);
		drv->p = nullptr;
		bus_put(bus);
		return error;
	}
	klist_add_tail(&priv->knode_bus, &bus->p->klist_drivers);
	module_link_driver(drv->owner, drv);

	if (driver_files_create(bus, drv))
		driver_files_create_each(bus, drv);
	kobject_uevent(&priv->kobj, KOBJ_ADD);
	return 0;
}

// A driver's files one at a time, each failure reported on its own.
static void driver_files_create_each(struct bus_type *bus, struct driver_desc *drv)
{
	if (driver_create_file(drv, &driver_attr_uevent))
		printk(KERN_ERR "%s: uevent attr (%s) failed\n", "bus_add_driver", drv->name);
	if (driver_add_attrs(bus, drv))
		printk(KERN_ERR "%s: driver_add_attrs(%s) failed\n", "bus_add_driver", drv->name);
	if (!drv->suppress_bind_attrs) {
		int e = driver_create_file(drv, &driver_attr_unbind);
		if (!e) {
			e = driver_create_file(drv, &driver_attr_bind);
			if (e)
				driver_remove_file(drv, &driver_attr_unbind);
		}
		if (e)
			printk(KERN_ERR "%s: add_bind_files(%s) failed\n", "bus_add_driver", drv->name);
	}
}

void bus_drop_driver(struct driver_desc *drv)
{
	if (!drv->bus)
		return;
	if (!drv->suppress_bind_attrs) {
		driver_remove_file(drv, &driver_attr_bind);
		driver_remove_file(drv, &driver_attr_unbind);
	}
	driver_remove_attrs(drv->bus, drv);
	driver_remove_file(drv, &driver_attr_uevent);
	klist_remove(&drv->p->knode_bus);
	driver_unbind_all(drv);
	module_unlink_driver(drv);
	kobject_put(&drv->p->kobj);
	drv->p = nullptr;
	bus_put(drv->bus);
}

int driver_register(struct driver_desc *drv)
{
	BUG_ON(!drv->bus || !drv->bus->p);
	if ((drv->bus->probe && drv->probe) || (drv->bus->remove && drv->remove) ||
	    (drv->bus->shutdown && drv->shutdown))
		printk(KERN_WARNING "Driver '%s' needs updating - please use bus_type methods\n", drv->name);
	struct driver_desc *other = driver_find(drv->name, drv->bus);
	if (other) {
		put_driver(other);
		printk(KERN_ERR "Error: Driver '%s' is already registered, aborting...\n", drv->name);
		return -EBUSY;
	}
	int error = bus_add_driver(drv);
	if (error)
		return error;
	error = device_groups_add(&drv->p->kobj, drv->groups);
	if (error)
		bus_drop_driver(drv);
	return error;
}
EXPORT_SYMBOL(driver_register);

void driver_unregister(struct driver_desc *drv)
{
	if (!drv || !drv->p) {
		printk(KERN_WARNING "Unexpected driver unregister!\n");
		WARN_ON(1);
		return;
	}
	device_groups_remove(&drv->p->kobj, drv->groups);
	bus_drop_driver(drv);
}
EXPORT_SYMBOL(driver_unregister);

struct driver_desc *driver_find(const char *name, struct bus_type *bus)
{
	if (!bus || !bus->p)
		return nullptr;
	struct kobject *k = kset_lookup_by_name(bus->p->drivers_kset, name);
	return k ? container_of(k, struct driver_core, kobj)->driver : nullptr;
}
EXPORT_SYMBOL(driver_find);

struct driver_desc *get_driver(struct driver_desc *drv)
{
	if (drv && drv->p) {
		kobject_get(&drv->p->kobj);
		return drv;
	}
	return nullptr;
}
EXPORT_SYMBOL(get_driver);

void put_driver(struct driver_desc *drv)
{
	if (drv && drv->p)
		kobject_put(&drv->p->kobj);
}
EXPORT_SYMBOL(put_driver);

int driver_create_file(struct driver_desc *drv, const struct driver_attribute *attr)
{
	return drv && drv->p ? sysfs_create_file(&drv->p->kobj, &attr->attr) : -EINVAL;
}
EXPORT_SYMBOL(driver_create_file);

void driver_remove_file(struct driver_desc *drv, const struct driver_attribute *attr)
{
	if (drv && drv->p)
		sysfs_remove_file(&drv->p->kobj, &attr->attr);
}
EXPORT_SYMBOL(driver_remove_file);

int driver_add_kobj(struct driver_desc *drv, struct kobject *kobj, const char *fmt, ...)
{
	va_list ap;
	va_start(ap, fmt);
	char *name = kvasprintf(GFP_KERNEL, fmt, ap);
	va_end(ap);
	if (!name)
		return -ENOMEM;
	int error = kobject_add(kobj, &drv->p->kobj, "%s", name);
	kfree(name);
	return error;
}
EXPORT_SYMBOL(driver_add_kobj);

int driver_for_each_device(struct driver_desc *drv, struct device *start, void *data,
			   int (*fn)(struct device *dev, void *data))
{
	if (!drv || !drv->p)
		return -EINVAL;
	struct klist_iter i;
	klist_iter_init_node(&drv->p->klist_devices, &i, start && start->p ? &start->p->knode_driver : nullptr);
	int error = 0;
	struct klist_node *n;
	while (!error && (n = klist_next(&i)) != nullptr)
		error = fn(dev_of_knode_driver(n), data);
	klist_iter_exit(&i);
	return error;
}
EXPORT_SYMBOL(driver_for_each_device);

struct device *driver_find_device(struct driver_desc *drv, struct device *start, void *data,
				  int (*match)(struct device *dev, void *data))
{
	if (!drv || !drv->p)
		return nullptr;
	struct klist_iter i;
	klist_iter_init_node(&drv->p->klist_devices, &i, start && start->p ? &start->p->knode_driver : nullptr);
	struct device *found = nullptr;
	struct klist_node *n;
	while ((n = klist_next(&i)) != nullptr) {
		struct device *dev = dev_of_knode_driver(n);
		if (match(dev, data)) {
			found = get_device(dev);
			break;
		}
	}
	klist_iter_exit(&i);
	return found;
}
EXPORT_SYMBOL(driver_find_device);

}
