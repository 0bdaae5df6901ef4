// Binding devices to drivers and unbinding them, the count of probes in
// progress, driver data, and deferred probing: a probe that lacks a
// resource parks its device until some other device binds.
#include "base.h"
#include <orvane/async.h>
#include <orvane/atomic.h>
#include <orvane/bug.h>
#include <orvane/errno.h>
#include <orvane/export.h>
#include <orvane/init.h>
#include <orvane/printk.h>
#include <orvane/sched.h>
#include <orvane/slab.h>
#include <orvane/wait.h>
#include <orvane/workqueue.h>

namespace {

atomic_t probe_count;
DECLARE_WAIT_QUEUE_HEAD(probe_waitqueue);

DEFINE_MUTEX(deferred_probe_mutex);
LIST_HEAD(deferred_probe_pending_list);
LIST_HEAD(deferred_probe_active_list);
bool deferred_probe_enable;
struct workqueue *deferred_wq;

void deferred_probe_work(struct work *);
struct work deferred_probe_work_item;

void deferred_probe_add(struct device *dev)
{
	mutex_lock(&deferred_probe_mutex);
	if (list_empty(&dev->deferred_probe))
		list_add(&dev->deferred_probe, &deferred_probe_pending_list);
	mutex_unlock(&deferred_probe_mutex);
}

void deferred_probe_work(struct work *)
{
	mutex_lock(&deferred_probe_mutex);
	while (!list_empty(&deferred_probe_active_list)) {
		struct device *dev = list_first_entry(&deferred_probe_active_list, struct device, deferred_probe);
		list_del_init(&dev->deferred_probe);
		get_device(dev);
		mutex_unlock(&deferred_probe_mutex);
		bus_autoprobe_device(dev);
		mutex_lock(&deferred_probe_mutex);
		put_device(dev);
	}
	mutex_unlock(&deferred_probe_mutex);
}

int device_try_driver(struct driver_desc *drv, void *data)
{
	auto *dev = (struct device *)data;
	if (drv->bus->match && !drv->bus->match(dev, drv))
		return 0;
	return really_probe(drv, dev);
}

int driver_try_device(struct device *dev, void *data)
{
	auto *drv = (struct driver_desc *)data;
	if (drv->bus->match && !drv->bus->match(dev, drv))
		return 0;
	device_lock_parent(dev);
	mutex_lock(&dev->mutex);
	if (!dev->driver)
		really_probe(drv, dev);
	mutex_unlock(&dev->mutex);
	device_unlock_parent(dev);
	return 0;
}

} // namespace

extern "C" {

int driver_sysfs_add(struct device *dev)
{
	if (dev->bus)
		blocking_notifier_call_chain(&dev->bus->p->bus_notifier, BUS_NOTIFY_BIND_DRIVER, dev);
	int ret = sysfs_create_link(&dev->driver->p->kobj, &dev->kobj, kobject_name(&dev->kobj));
	if (ret == 0) {
		ret = sysfs_create_link(&dev->kobj, &dev->driver->p->kobj, "driver");
		if (ret)
			sysfs_remove_link(&dev->driver->p->kobj, kobject_name(&dev->kobj));
	}
	return ret;
}

void driver_sysfs_drop(struct device *dev)
{
	struct driver_desc *drv = dev->driver;
	if (drv && drv->p) {
		sysfs_remove_link(&drv->p->kobj, kobject_name(&dev->kobj));
		sysfs_remove_link(&dev->kobj, "driver");
	}
}

void driver_bound(struct device *dev)
{
	if (klist_node_attached(&dev->p->knode_driver)) {
		printk(KERN_WARNING "%s: device %s already bound\n", "driver_bound", kobject_name(&dev->kobj));
		return;
	}
	if (dev->bus)
		blocking_notifier_call_chain(&dev->bus->p->bus_notifier, BUS_NOTIFY_BOUND_DRIVER, dev);
	klist_add_tail(&dev->p->knode_driver, &dev->driver->p->klist_devices);
	deferred_probe_remove(dev);
	deferred_probe_trigger();
}

int really_probe(struct driver_desc *drv, struct device *dev)
{
	if (!device_is_registered(dev))
		return -ENODEV;
	int ret = 0;
	atomic_inc(&probe_count);
	WARN_ON(!list_empty(&dev->devres_head));

	dev->driver = drv;
	if (driver_sysfs_add(dev)) {
		printk(KERN_ERR "%s: driver_sysfs_add(%s) failed\n", "really_probe", dev_name(dev));
		devres_release_on_detach(dev);
		driver_sysfs_drop(dev);
		dev->driver = nullptr;
		ret = 0;
		goto probe_failed;
	}
	if (dev->bus && dev->bus->probe)
		ret = dev->bus->probe(dev);
	else if (drv->probe)
		ret = drv->probe(dev);
	if (ret == 0) {
		driver_bound(dev);
		ret = 1;
		goto done;
	}
	devres_release_on_detach(dev);
	driver_sysfs_drop(dev);
	dev->driver = nullptr;
	if (ret == -EPROBE_DEFER) {
		printk(KERN_INFO "%s %s: Driver %s requests probe deferral\n", dev_driver_string(dev), dev_name(dev),
		       drv->name);
		deferred_probe_add(dev);
		ret = 0;
		goto done;
	}
	if (ret == -ENODEV || ret == -ENXIO) {
		ret = 0;
		goto done;
	}
probe_failed:
	printk(KERN_WARNING "%s: probe of %s failed with error %d\n", drv->name, dev_name(dev), ret);
	ret = 0;
done:
	atomic_dec(&probe_count);
	wake_up_all(&probe_waitqueue);
	return ret;
}
EXPORT_SYMBOL(really_probe);

int device_bind_driver(struct device *dev)
{
	int ret = driver_sysfs_add(dev);
	if (ret)
		return ret;
	driver_bound(dev);
	return 0;
}
EXPORT_SYMBOL(device_bind_driver);

int device_attach(struct device *dev)
{
	int ret = 0;
	mutex_lock(&dev->mutex);
	if (dev->driver) {
		if (device_bind_driver(dev) == 0) {
			ret = 1;
		} else {
			dev->driver = nullptr;
			ret = 0;
		}
	} else if (dev->bus) {
		ret = bus_for_each_drv(dev->bus, nullptr, dev, device_try_driver);
	}
	mutex_unlock(&dev->mutex);
	return ret;
}
EXPORT_SYMBOL(device_attach);

int driver_attach(struct driver_desc *drv)
{
	if (!drv->bus)
		return -EINVAL;
	bus_for_each_dev(drv->bus, nullptr, drv, driver_try_device);
	return 0;
}
EXPORT_SYMBOL(driver_attach);

void bus_autoprobe_device(struct device *dev)
{
	struct bus_type *bus = dev->bus;
	if (bus && bus->p && (bus->p->flags & BUS_FLAG_AUTOPROBE))
		WARN_ON(device_attach(dev) < 0);
}

void device_unbind_locked(struct device *dev)
{
	struct driver_desc *drv = dev->driver;
	if (!drv)
		return;
	driver_sysfs_drop(dev);
	if (dev->bus)
		blocking_notifier_call_chain(&dev->bus->p->bus_notifier, BUS_NOTIFY_UNBIND_DRIVER, dev);
	if (dev->bus && dev->bus->remove)
		dev->bus->remove(dev);
	else if (drv->remove)
		drv->remove(dev);
	devres_release_on_detach(dev);
	dev->driver = nullptr;
	if (klist_node_attached(&dev->p->knode_driver))
		klist_remove(&dev->p->knode_driver);
	if (dev->bus)
		blocking_notifier_call_chain(&dev->bus->p->bus_notifier, BUS_NOTIFY_UNBOUND_DRIVER, dev);
}

void device_release_driver(struct device *dev)
{
	mutex_lock(&dev->mutex);
	device_unbind_locked(dev);
	mutex_unlock(&dev->mutex);
}
EXPORT_SYMBOL(device_release_driver);

void driver_unbind_all(struct driver_desc *drv)
{
	struct klist *k = &drv->p->klist_devices;
	for (;;) {
		spin_lock(&k->k_lock);
		if (list_empty(&k->k_list)) {
			spin_unlock(&k->k_lock);
			break;
		}
		struct klist_node *n = list_last_entry(&k->k_list, struct klist_node, n_node);
		struct device *dev = get_device(dev_of_knode_driver(n));
		spin_unlock(&k->k_lock);

		device_lock_parent(dev);
		mutex_lock(&dev->mutex);
		if (dev->driver == drv)
			device_unbind_locked(dev);
		mutex_unlock(&dev->mutex);
		device_unlock_parent(dev);
		put_device(dev);
	}
}

void *dev_get_drvdata(const struct device *dev)
{
	return dev && dev->p ? dev->p->driver_data : nullptr;
}
EXPORT_SYMBOL(dev_get_drvdata);

void dev_set_drvdata(struct device *dev, void *data)
{
	if (!dev)
		return;
	if (!dev->p && device_private_create(dev))
		return;
	dev->p->driver_data = data;
}
EXPORT_SYMBOL(dev_set_drvdata);

int driver_probes_pending(void)
{
	return atomic_read(&probe_count) ? -EBUSY : 0;
}

void wait_for_device_probe(void)
{
	DEFINE_WAIT(wait);
	for (;;) {
		prepare_to_wait(&probe_waitqueue, &wait, TASK_UNINTERRUPTIBLE);
		if (atomic_read(&probe_count) == 0)
			break;
		schedule();
	}
	finish_wait(&probe_waitqueue, &wait);
	async_synchronize_full();
}
EXPORT_SYMBOL(wait_for_device_probe);

void deferred_probe_trigger(void)
{
	if (!deferred_probe_enable)
		return;
	mutex_lock(&deferred_probe_mutex);
	list_splice_tail_init(&deferred_probe_pending_list, &deferred_probe_active_list);
	mutex_unlock(&deferred_probe_mutex);
	queue_work(deferred_wq, &deferred_probe_work_item);
}

void deferred_probe_remove(struct device *dev)
{
	mutex_lock(&deferred_probe_mutex);
	list_del_init(&dev->deferred_probe);
	mutex_unlock(&deferred_probe_mutex);
}

int deferred_probe_init(void)
{
	deferred_wq = create_singlethread_workqueue("deferwq");
	if (WARN_ON(!deferred_wq))
		return -ENOMEM;
	INIT_WORK(&deferred_probe_work_item, deferred_probe_work);
	deferred_probe_enable = true;
	deferred_probe_trigger();
	return 0;
}
late_initcall(deferred_probe_init);

}
