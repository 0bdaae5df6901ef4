// The device core as far as the platform bus needs it until the real one
// lands: reference-counted devices on their bus's list, drivers on the
// bus's driver list, and binding by the bus's match rule when either side
// arrives. No sysfs, no uevents, no deferred probing.
#include <orvane/device.h>
#include <orvane/kobject.h>
#include <orvane/kref.h>
#include <orvane/klist.h>
#include <orvane/mutex.h>
#include <orvane/slab.h>
#include <orvane/errno.h>
#include <orvane/devres.h>
#include <orvane/bug.h>
#include <orvane/string.h>

namespace {

DEFINE_MUTEX(bind_mutex);

// Only the reference count of the object is used: no sysfs behind it.
void device_obj_release(struct kref *kref)
{
	struct device *dev = kobj_to_dev(container_of(kref, struct kobject, kref));
	char *name = dev->kobj.name;
	kfree(dev->p);
	dev->p = nullptr;
	if (dev->release)
		dev->release(dev);
	else if (dev->type && dev->type->release)
		dev->type->release(dev);
	kfree(name);
}

bool bus_ready(struct bus_type *bus)
{
	if (bus->p)
		return true;
	auto *p = (struct bus_private *)kzalloc(sizeof(struct bus_private), GFP_KERNEL);
	if (!p)
		return false;
	klist_init(&p->klist_devices, nullptr, nullptr);
	klist_init(&p->klist_drivers, nullptr, nullptr);
	p->flags = BUS_FLAG_AUTOPROBE;
	p->bus = bus;
	bus->p = p;
	return true;
}

struct device *dev_of_bus_node(struct klist_node *n)
{
	return container_of(n, struct device_private, knode_bus)->device;
}

struct device *dev_of_driver_node(struct klist_node *n)
{
	return container_of(n, struct device_private, knode_driver)->device;
}

// Called with bind_mutex held.
bool try_bind(struct device *dev, struct driver_desc *drv)
{
	if (dev->driver || (dev->bus->match && !dev->bus->match(dev, drv)))
		return false;
	dev->driver = drv;
	int ret = dev->bus->probe ? dev->bus->probe(dev) : drv->probe ? drv->probe(dev) : 0;
	if (ret) {
		devres_release_on_detach(dev);
		dev->driver = nullptr;
		return false;
	}
	klist_add_tail(&dev->p->knode_driver, &drv->p->klist_devices);
	return true;
}

void unbind(struct device *dev)
{
	struct driver_desc *drv = dev->driver;
	if (!drv)
		return;
	if (dev->bus->remove)
		dev->bus->remove(dev);
	else if (drv->remove)
		drv->remove(dev);
	devres_release_on_detach(dev);
	klist_del(&dev->p->knode_driver);
	dev->driver = nullptr;
}

devres *node_to_devres(devres_node *n) { return container_of(n, devres, node); }
devres *payload_to_devres(void *res) { return (devres *)((u8 *)res - offsetof(devres, data)); }

} // namespace

extern "C" {

// Managed resources: a list per device, newest last, released newest first.

void *devres_alloc(dr_release_t release, size_t size, gfp_t gfp)
{
	auto *dr = (devres *)kzalloc(sizeof(devres) + size, gfp);
	if (!dr)
		return nullptr;
	INIT_LIST_HEAD(&dr->node.entry);
	dr->node.release = release;
	return dr->data;
}

void devres_free(void *res)
{
	if (!res)
		return;
	devres *dr = payload_to_devres(res);
	BUG_ON(!list_empty(&dr->node.entry));
	kfree(dr);
}

void devres_add(struct device *dev, void *res)
{
	devres *dr = payload_to_devres(res);
	unsigned long flags;
	spin_lock_irqsave(&dev->devres_lock, flags);
	BUG_ON(!list_empty(&dr->node.entry));
	list_add_tail(&dr->node.entry, &dev->devres_head);
	spin_unlock_irqrestore(&dev->devres_lock, flags);
}

void *devres_remove(struct device *dev, dr_release_t release, dr_match_t match, void *match_data)
{
	void *found = nullptr;
	unsigned long flags;
	spin_lock_irqsave(&dev->devres_lock, flags);
	for (list_head *e = dev->devres_head.prev; e != &dev->devres_head; e = e->prev) {
		devres *dr = node_to_devres(container_of(e, devres_node, entry));
		if (dr->node.release == release && (!match || match(dev, dr->data, match_data))) {
			list_del_init(e);
			found = dr->data;
			break;
		}
	}
	spin_unlock_irqrestore(&dev->devres_lock, flags);
	return found;
}

int devres_destroy(struct device *dev, dr_release_t release, dr_match_t match, void *match_data)
{
	void *res = devres_remove(dev, release, match, match_data);
	if (!res)
		return -ENOENT;
	devres_free(res);
	return 0;
}

int devres_release_on_detach(struct device *dev)
{
	if (!dev->devres_head.next)
		return -ENODEV;
	int n = 0;
	for (;;) {
		unsigned long flags;
		spin_lock_irqsave(&dev->devres_lock, flags);
		if (list_empty(&dev->devres_head)) {
			spin_unlock_irqrestore(&dev->devres_lock, flags);
			return n;
		}
		list_head *e = dev->devres_head.prev;
		list_del_init(e);
		spin_unlock_irqrestore(&dev->devres_lock, flags);
		devres *dr = node_to_devres(container_of(e, devres_node, entry));
		dr->node.release(dev, dr->data);
		kfree(dr);
		n++;
	}
}

void device_initialize(struct device *dev)
{
	kref_init(&dev->kobj.kref);
	dev->kobj.state |= KOBJ_STATE_INITIALIZED;
	mutex_init(&dev->mutex, "&dev->mutex");
	INIT_LIST_HEAD(&dev->deferred_probe);
	INIT_LIST_HEAD(&dev->dma_pools);
	INIT_LIST_HEAD(&dev->devres_head);
	spin_lock_init(&dev->devres_lock);
	spin_lock_init(&dev->power.lock);
	dev->power.flags &= ~DEVICE_POWER_CAN_WAKEUP;
}

int device_add(struct device *dev)
{
	if (!dev)
		return -EINVAL;
	if (dev->init_name) {
		int err = dev_set_name(dev, "%s", dev->init_name);
		if (err)
			return err;
		dev->init_name = nullptr;
	}
	if (!dev->kobj.name)
		return -EINVAL;
	if (!dev->p) {
		dev->p = (struct device_private *)kzalloc(sizeof(struct device_private), GFP_KERNEL);
		if (!dev->p)
			return -ENOMEM;
		dev->p->device = dev;
	}
	// The bus's root device is registered by the driver model's start-up,
	// which does not run here: count its references from the first child.
	if (dev->parent && !(dev->parent->kobj.state & KOBJ_STATE_INITIALIZED))
		device_initialize(dev->parent);
	get_device(dev->parent);
	if (dev->bus) {
		if (!bus_ready(dev->bus)) {
			put_device(dev->parent);
			return -ENOMEM;
		}
		mutex_lock(&bind_mutex);
		klist_add_tail(&dev->p->knode_bus, &dev->bus->p->klist_devices);
		struct klist_iter i;
		klist_iter_init(&dev->bus->p->klist_drivers, &i);
		for (struct klist_node *n; !dev->driver && (n = klist_next(&i));)
			try_bind(dev, container_of(n, struct driver_core, knode_bus)->driver);
		klist_iter_exit(&i);
		mutex_unlock(&bind_mutex);
	}
	return 0;
}

int device_register(struct device *dev)
{
	device_initialize(dev);
	return device_add(dev);
}

void device_del(struct device *dev)
{
	if (dev->bus && dev->p && klist_node_attached(&dev->p->knode_bus)) {
		mutex_lock(&bind_mutex);
		unbind(dev);
		klist_del(&dev->p->knode_bus);
		mutex_unlock(&bind_mutex);
	}
	put_device(dev->parent);
}

void device_unregister(struct device *dev)
{
	device_del(dev);
	put_device(dev);
}

struct device *get_device(struct device *dev)
{
	if (dev)
		kref_get(&dev->kobj.kref);
	return dev;
}

void put_device(struct device *dev)
{
	if (dev)
		kref_put(&dev->kobj.kref, device_obj_release);
}

int bus_register(struct bus_type *bus) { return bus_ready(bus) ? 0 : -ENOMEM; }

struct device *bus_find_device(struct bus_type *bus, struct device *start, void *data,
			       int (*match)(struct device *dev, void *data))
{
	if (!bus || !bus->p)
		return nullptr;
	struct klist_iter i;
	klist_iter_init_node(&bus->p->klist_devices, &i, start && start->p ? &start->p->knode_bus : nullptr);
	struct device *found = nullptr;
	for (struct klist_node *n; (n = klist_next(&i));) {
		struct device *dev = dev_of_bus_node(n);
		if (match(dev, data) && get_device(dev)) {
			found = dev;
			break;
		}
	}
	klist_iter_exit(&i);
	return found;
}

struct device *driver_find_device(struct driver_desc *drv, struct device *start, void *data,
				  int (*match)(struct device *dev, void *data))
{
	if (!drv || !drv->p)
		return nullptr;
	struct klist_iter i;
	klist_iter_init_node(&drv->p->klist_devices, &i, start && start->p ? &start->p->knode_driver : nullptr);
	struct device *found = nullptr;
	for (struct klist_node *n; (n = klist_next(&i));) {
		struct device *dev = dev_of_driver_node(n);
		if (match(dev, data) && get_device(dev)) {
			found = dev;
			break;
		}
	}
	klist_iter_exit(&i);
	return found;
}

int driver_register(struct driver_desc *drv)
{
	if (!drv->bus || !bus_ready(drv->bus))
		return -EINVAL;
	auto *p = (struct driver_core *)kzalloc(sizeof(struct driver_core), GFP_KERNEL);
	if (!p)
		return -ENOMEM;
	klist_init(&p->klist_devices, nullptr, nullptr);
	p->driver = drv;
	mutex_lock(&bind_mutex);
	struct klist_iter i;
	klist_iter_init(&drv->bus->p->klist_drivers, &i);
	for (struct klist_node *n; (n = klist_next(&i));) {
		if (strcmp(container_of(n, struct driver_core, knode_bus)->driver->name, drv->name) == 0) {
			klist_iter_exit(&i);
			mutex_unlock(&bind_mutex);
			kfree(p);
			return -EBUSY;
		}
	}
	klist_iter_exit(&i);
	drv->p = p;
	klist_add_tail(&p->knode_bus, &drv->bus->p->klist_drivers);
	klist_iter_init(&drv->bus->p->klist_devices, &i);
	for (struct klist_node *n; (n = klist_next(&i));)
		try_bind(dev_of_bus_node(n), drv);
	klist_iter_exit(&i);
	mutex_unlock(&bind_mutex);
	return 0;
}

void driver_unregister(struct driver_desc *drv)
{
	if (!drv || !drv->p)
		return;
	mutex_lock(&bind_mutex);
	struct klist_iter i;
	klist_iter_init(&drv->bus->p->klist_devices, &i);
	for (struct klist_node *n; (n = klist_next(&i));) {
		struct device *dev = dev_of_bus_node(n);
		if (dev->driver == drv)
			unbind(dev);
	}
	klist_iter_exit(&i);
	klist_del(&drv->p->knode_bus);
	mutex_unlock(&bind_mutex);
	kfree(drv->p);
	drv->p = nullptr;
}

}
