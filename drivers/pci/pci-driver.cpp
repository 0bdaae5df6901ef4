// The PCI bus as the driver model sees it: the bus type, ID matching with
// wildcards and class masks, dynamic IDs added through the "new_id" and
// "remove_id" driver files, and probing, unbinding and shutdown of bound
// functions.
#include <orvane/pci.h>
#include <orvane/device.h>
#include <orvane/kobject_uevent.h>
#include <orvane/slab.h>
#include <orvane/spinlock.h>
#include <orvane/vsprintf.h>
#include <orvane/errno.h>
#include <orvane/export.h>
#include "pci.h"

namespace {

bool pci_id_matches(const struct pci_id_entry *id, const struct pci_dev *dev)
{
	return (id->match_vendor == PCI_ANY_ID || id->match_vendor == dev->vendor_id) &&
	       (id->match_device == PCI_ANY_ID || id->match_device == dev->device_id) &&
	       (id->match_subvendor == PCI_ANY_ID || id->match_subvendor == dev->subsys_vendor_id) &&
	       (id->match_subdevice == PCI_ANY_ID || id->match_subdevice == dev->subsys_device_id) &&
	       ((id->match_class ^ dev->class_code) & id->match_class_mask) == 0;
}

bool pci_id_is_end(const struct pci_id_entry *id)
{
	return id->match_vendor == 0 && id->match_subvendor == 0 && id->match_class_mask == 0;
}

// The first dynamic ID matching dev; called with the dynamic-ID lock held.
const struct pci_id_entry *pci_find_dynid(struct pci_driver *drv, const struct pci_dev *dev)
{
	struct pci_dynid *d;
	list_for_each_entry(d, &drv->dynids.list, node) {
		if (pci_id_matches(&d->id, dev))
			return &d->id;
	}
	return nullptr;
}

// Copies the matching dynamic ID while the lock holds: a "remove_id"
// write may free the record as soon as it is dropped.
bool pci_match_dynid(struct pci_driver *drv, const struct pci_dev *dev, struct pci_id_entry *out)
{
	spin_lock(&drv->dynids.lock);
	const struct pci_id_entry *found = pci_find_dynid(drv, dev);
	if (found)
		*out = *found;
	spin_unlock(&drv->dynids.lock);
	return found != nullptr;
}

int pci_match_driver(struct device *dev, struct driver_desc *drv)
{
	return pci_match_driver_ids(to_pci_driver(drv), to_pci_dev(dev)) != nullptr;
}

int pci_probe_device(struct device *dev)
{
	struct pci_dev *pdev = to_pci_dev(dev);
	struct pci_driver *drv = to_pci_driver(dev->driver);
	pci_dev_get(pdev);
	int err = 0;
	if (!pdev->bound_driver && drv->probe) {
		struct pci_id_entry dynid;
		const struct pci_id_entry *id =
			pci_match_dynid(drv, pdev, &dynid) ? &dynid : pci_match_id(drv->id_table, pdev);
		err = id ? drv->probe(pdev, id) : -ENODEV;
		if (err >= 0) {
			pdev->bound_driver = drv;
			err = 0;
		}
	}
	// The reference of a bound device is kept until it is unbound.
	if (err)
		pci_dev_put(pdev);
	return err;
}

int pci_unbind_device(struct device *dev)
{
	struct pci_dev *pdev = to_pci_dev(dev);
	struct pci_driver *drv = pdev->bound_driver;
	if (drv) {
		if (drv->remove)
			drv->remove(pdev);
		pdev->bound_driver = nullptr;
	}
	// A function left powered is in an unknown state once its driver is gone.
	if (pdev->power_state == PCI_D0)
		pdev->power_state = PCI_POWER_UNKNOWN;
	pci_dev_put(pdev);
	return 0;
}

void pci_shutdown_device(struct device *dev)
{
	struct pci_dev *pdev = to_pci_dev(dev);
	struct pci_driver *drv = pdev->bound_driver;
	if (drv && drv->shutdown)
		drv->shutdown(pdev);
	pci_msi_shutdown(pdev);
	pci_msix_shutdown(pdev);
}

int pci_device_uevent(struct device *dev, struct uevent_env *env)
{
	if (!dev)
		return -ENODEV;
	struct pci_dev *pdev = to_pci_dev(dev);
	if (add_uevent_var(env, "PCI_CLASS=%04X", pdev->class_code) ||
	    add_uevent_var(env, "PCI_ID=%04X:%04X", pdev->vendor_id, pdev->device_id) ||
	    add_uevent_var(env, "PCI_SUBSYS_ID=%04X:%04X", pdev->subsys_vendor_id, pdev->subsys_device_id) ||
	    add_uevent_var(env, "PCI_SLOT_NAME=%s", pci_name(pdev)) ||
	    add_uevent_var(env, "MODALIAS=pci:v%08Xd%08Xsv%08Xsd%08Xbc%02Xsc%02Xi%02x", pdev->vendor_id,
			   pdev->device_id, pdev->subsys_vendor_id, pdev->subsys_device_id,
			   (pdev->class_code >> 16) & 0xff, (pdev->class_code >> 8) & 0xff, pdev->class_code & 0xff))
		return -ENOMEM;
	return 0;
}

// The seven fields of an ID line; absent subsystem IDs are wildcards, the
// rest 0. Answers how many fields were given.
int pci_parse_id_line(const char *buf, struct pci_id_entry *id, bool with_data)
{
	id->match_vendor = id->match_device = 0;
	id->match_subvendor = id->match_subdevice = PCI_ANY_ID;
	id->match_class = id->match_class_mask = 0;
	id->driver_data = 0;
	if (with_data)
		return sscanf(buf, "%x %x %x %x %x %x %lx", &id->match_vendor, &id->match_device, &id->match_subvendor,
			      &id->match_subdevice, &id->match_class, &id->match_class_mask, &id->driver_data);
	return sscanf(buf, "%x %x %x %x %x %x", &id->match_vendor, &id->match_device, &id->match_subvendor,
		      &id->match_subdevice, &id->match_class, &id->match_class_mask);
}

ssize_t new_id_store(struct driver_desc *driver, const char *buf, size_t count)
{
	struct pci_driver *drv = to_pci_driver(driver);
	struct pci_id_entry id;
	if (pci_parse_id_line(buf, &id, true) < 2)
		return -EINVAL;
	// Only a driver_data the driver itself uses may be given: the driver
	// indexes its own tables with it.
	if (drv->id_table) {
		bool known = false;
		for (const struct pci_id_entry *e = drv->id_table; !pci_id_is_end(e); e++) {
			if (e->driver_data == id.driver_data) {
				known = true;
				break;
			}
		}
		if (!known)
			return -EINVAL;
	}
	int err = pci_add_dynid(drv, id.match_vendor, id.match_device, id.match_subvendor, id.match_subdevice,
				id.match_class, id.match_class_mask, id.driver_data);
	return err ? err : (ssize_t)count;
}

ssize_t remove_id_store(struct driver_desc *driver, const char *buf, size_t count)
{
	struct pci_driver *drv = to_pci_driver(driver);
	struct pci_id_entry id;
	if (pci_parse_id_line(buf, &id, false) < 2)
		return -EINVAL;
	ssize_t ret = -ENODEV;
	spin_lock(&drv->dynids.lock);
	struct pci_dynid *d, *n;
	list_for_each_entry_safe(d, n, &drv->dynids.list, node) {
		const struct pci_id_entry *e = &d->id;
		if (e->match_vendor == id.match_vendor && e->match_device == id.match_device &&
		    (id.match_subvendor == PCI_ANY_ID || e->match_subvendor == id.match_subvendor) &&
		    (id.match_subdevice == PCI_ANY_ID || e->match_subdevice == id.match_subdevice) &&
		    ((e->match_class ^ id.match_class) & id.match_class_mask) == 0) {
			list_del(&d->node);
			kfree(d);
			ret = (ssize_t)count;
			break;
		}
	}
	spin_unlock(&drv->dynids.lock);
	return ret;
}

const struct driver_attribute driver_attr_new_id = {{"new_id", nullptr, 0200}, nullptr, new_id_store};
const struct driver_attribute driver_attr_remove_id = {{"remove_id", nullptr, 0200}, nullptr, remove_id_store};

} // namespace

struct bus_type pci_bus_type = {
	.name = "pci",
	.bus_attrs = pci_bus_attrs,
	.dev_attrs = pci_dev_attrs,
	.drv_attrs = nullptr,
	.match = pci_match_driver,
	.uevent = pci_device_uevent,
	.probe = pci_probe_device,
	.remove = pci_unbind_device,
	.shutdown = pci_shutdown_device,
	.suspend = nullptr,
	.resume = nullptr,
	.pm = nullptr,
	.p = nullptr,
};
EXPORT_SYMBOL(pci_bus_type);

struct pci_driver pci_compat_pseudo_driver = {.name = "compat"};
EXPORT_SYMBOL(pci_compat_pseudo_driver);

const struct pci_id_entry *pci_match_id(const struct pci_id_entry *ids, struct pci_dev *dev)
{
	if (!ids)
		return nullptr;
	for (; !pci_id_is_end(ids); ids++)
		if (pci_id_matches(ids, dev))
			return ids;
	return nullptr;
}
EXPORT_SYMBOL(pci_match_id);

const struct pci_id_entry *pci_match_driver_ids(struct pci_driver *drv, struct pci_dev *dev)
{
	spin_lock(&drv->dynids.lock);
	const struct pci_id_entry *found = pci_find_dynid(drv, dev);
	spin_unlock(&drv->dynids.lock);
	return found ? found : pci_match_id(drv->id_table, dev);
}

int pci_add_dynid(struct pci_driver *drv, u32 vendor, u32 device, u32 subvendor, u32 subdevice, u32 cls,
		  u32 class_mask, unsigned long driver_data)
{
	struct pci_dynid *d = (struct pci_dynid *)kzalloc(sizeof(*d), GFP_KERNEL);
	if (!d)
		return -ENOMEM;
	d->id = {vendor, device, subvendor, subdevice, cls, class_mask, driver_data};
	spin_lock(&drv->dynids.lock);
	list_add_tail(&d->node, &drv->dynids.list);
	spin_unlock(&drv->dynids.lock);
	get_driver(&drv->driver);
	int err = driver_attach(&drv->driver);
	put_driver(&drv->driver);
	return err;
}
EXPORT_SYMBOL(pci_add_dynid);

int __pci_register_driver(struct pci_driver *drv, struct module *owner, const char *mod_name)
{
	drv->driver.name = drv->name;
	drv->driver.bus = &pci_bus_type;
	drv->driver.owner = owner;
	drv->driver.mod_name = mod_name;
	spin_lock_init(&drv->dynids.lock);
	INIT_LIST_HEAD(&drv->dynids.list);
	int err = driver_register(&drv->driver);
	if (err)
		return err;
	if (drv->probe) {
		err = driver_create_file(&drv->driver, &driver_attr_new_id);
		if (!err) {
			err = driver_create_file(&drv->driver, &driver_attr_remove_id);
			if (err)
				driver_remove_file(&drv->driver, &driver_attr_new_id);
		}
		if (err) {
			driver_unregister(&drv->driver);
			return err;
		}
	}
	return 0;
}
EXPORT_SYMBOL(__pci_register_driver);

void pci_unregister_driver(struct pci_driver *drv)
{
	driver_remove_file(&drv->driver, &driver_attr_remove_id);
	driver_remove_file(&drv->driver, &driver_attr_new_id);
	driver_unregister(&drv->driver);
	spin_lock(&drv->dynids.lock);
	struct pci_dynid *d, *n;
	list_for_each_entry_safe(d, n, &drv->dynids.list, node) {
		list_del(&d->node);
		kfree(d);
	}
	spin_unlock(&drv->dynids.lock);
}
EXPORT_SYMBOL(pci_unregister_driver);

// In use without a driver: a BAR or the ROM claimed itself, or holding a
// claimed range (what a region request leaves under it).
struct pci_driver *pci_dev_driver(const struct pci_dev *dev)
{
	if (dev->bound_driver)
		return dev->bound_driver;
	// The children change as regions are requested and released.
	struct pci_driver *found = nullptr;
	read_lock(&resource_tree_lock);
	for (int i = 0; i <= PCI_ROM_RESOURCE && !found; i++) {
		const struct resource *r = &dev->resources[i];
		if (r->flags & IORESOURCE_BUSY)
			found = &pci_compat_pseudo_driver;
		for (const struct resource *c = r->child; c && !found; c = c->sibling)
			if (c->flags & IORESOURCE_BUSY)
				found = &pci_compat_pseudo_driver;
	}
	read_unlock(&resource_tree_lock);
	return found;
}
EXPORT_SYMBOL(pci_dev_driver);

struct pci_dev *pci_dev_get(struct pci_dev *dev)
{
	if (dev)
		get_device(&dev->dev);
	return dev;
}
EXPORT_SYMBOL(pci_dev_get);

void pci_dev_put(struct pci_dev *dev)
{
	if (dev)
		put_device(&dev->dev);
}
EXPORT_SYMBOL(pci_dev_put);
