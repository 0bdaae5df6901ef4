// The platform bus: devices no probing bus finds (the SoC blocks of the
// tree, the board's serial ports), their resources and the drivers that
// bind to them by tree table, id table or name; and the DMA mask a device
// needs to reach every page of memory.
#include <orvane/platform_device.h>
#include <orvane/of_device.h>
#include <orvane/device.h>
#include <orvane/ioport.h>
#include <orvane/kobject_uevent.h>
#include <orvane/slab.h>
#include <orvane/string.h>
#include <orvane/vsprintf.h>
#include <orvane/printk.h>
#include <orvane/err.h>
#include <orvane/errno.h>
#include <orvane/export.h>
#include <orvane/bug.h>
#include <orvane/mm.h>
#include <orvane/of.h>
#include <orvane/bootmem.h>

namespace {

// What platform_device_alloc gives: the record, its DMA mask and its name.
struct platform_object {
	struct platform_device pdev;
	// Lives in the same allocation as the device, so dev.dma_mask can point at it for the device's
	// whole life.
	u64 dma_mask;
	char name[1];
};

platform_object *to_object(platform_device *pdev) { return container_of(pdev, platform_object, pdev); }

// Only devices from platform_device_alloc get this release, as it frees the whole platform_object.
// Their resources and platform data must be heap copies or null.
void platform_device_release(struct device *dev)
{
	// The device core drops the tree node's reference.
	platform_object *pa = to_object(to_platform_device(dev));
	kfree(dev->platform_data);
	kfree(pa->pdev.resource);
	kfree(pa);
}

bool claimable(const resource *r) { return r->flags & (IORESOURCE_MEM | IORESOURCE_IO); }

// Walks down from below, which is itself left out: a failed claim at index 2 releases 1 and then
// 0.
void release_claims(platform_device *pdev, u32 below)
{
	while (below--) {
		resource *r = &pdev->resource[below];
		if (claimable(r) && r->parent)
			release_resource(r);
	}
}

// The table ends at an entry with an empty name. A hit is also stored in id_entry, where
// platform_uevent reads it.
const platform_device_id *platform_match_id(const platform_device_id *id, platform_device *pdev)
{
	for (; id->name[0]; id++)
		if (str_equal(pdev->name, id->name)) {
			pdev->id_entry = id;
			return id;
		}
	return nullptr;
}

int platform_bus_match(struct device *dev, struct driver_desc *drv)
{
	platform_device *pdev = to_platform_device(dev);
	platform_driver *pdrv = to_platform_driver(drv);
	if (of_match_device(drv->of_match_table, dev))
		return 1;
	// A driver with an id table is judged by it once the tree match fails; its own name is not
	// tried as well.
	if (pdrv->id_table)
		return platform_match_id(pdrv->id_table, pdev) != nullptr;
	return str_equal(pdev->name, drv->name);
}

int platform_uevent(struct device *dev, struct uevent_env *env)
{
	platform_device *pdev = to_platform_device(dev);
	int rc = of_device_uevent_vars(dev, env);
	// Any other result, success included, ends here, so the "platform:" alias is added only after
	// -ENODEV.
	if (rc != -ENODEV)
		return rc;
	add_uevent_var(env, "MODALIAS=%s%s", "platform:", pdev->id_entry ? pdev->id_entry->name : pdev->name);
	return 0;
}

ssize_t modalias_show(struct device *dev, struct device_attribute *, char *buf)
{
	platform_device *pdev = to_platform_device(dev);
	int len = snprintf(buf, PAGE_SIZE, "platform:%s\n", pdev->name);
	// snprintf returns the length the full text would have had, so a cut-off text is reported as
	// the PAGE_SIZE - 1 characters really present.
	return len > (int)PAGE_SIZE - 1 ? (ssize_t)PAGE_SIZE - 1 : len;
}

struct device_attribute platform_dev_attrs[] = {
	{{"modalias", nullptr, 0444}, modalias_show, nullptr},
	{{nullptr, nullptr, 0}, nullptr, nullptr},
};

// Bridges the driver core's device hook to the platform driver's own. platform_driver_register
// installs it only when probe is set, hence no null check.
int platform_drv_probe(struct device *dev)
{
	return to_platform_driver(dev->driver)->probe(to_platform_device(dev));
}

// Replaces the wrapper after platform_driver_probe, when the driver's probe pointer is null.
int platform_drv_probe_fail(struct device *) { return -ENXIO; }

int platform_drv_remove(struct device *dev)
{
	return to_platform_driver(dev->driver)->remove(to_platform_device(dev));
}

void platform_drv_shutdown(struct device *dev)
{
	to_platform_driver(dev->driver)->shutdown(to_platform_device(dev));
}

// The mask of the low bits up to and covering v.
u64 low_bits_covering(u64 v)
{
	// Grows through 0, 1, 3, 7 and so on until it reaches v: 0x5000 gives 0x7fff, and 0 gives 0.
	u64 mask = 0;
	while (mask < v)
		mask = mask << 1 | 1;
	return mask;
}

} // namespace

extern "C" {

struct device platform_bus = {.init_name = "platform"};

struct bus_type platform_bus_type = {
	.name = "platform",
	.dev_attrs = platform_dev_attrs,
	.match = platform_bus_match,
	.uevent = platform_uevent,
};

struct resource *platform_get_resource(struct platform_device *dev, unsigned int type, unsigned int num)
{
	for (u32 i = 0; i < dev->num_resources; i++) {
		resource *r = &dev->resource[i];
		// num counts down only on entries of the right type, since && skips the decrement
		// otherwise. In a list of memory, interrupt, memory, asking for memory number 1 returns
		// index 2.
		if (type == (r->flags & IORESOURCE_TYPE_BITS) && num-- == 0)
			return r;
	}
	return nullptr;
}

int platform_get_irq(struct platform_device *dev, unsigned int num)
{
	resource *r = platform_get_resource(dev, IORESOURCE_IRQ, num);
	return r ? (int)r->start : -ENXIO;
}

struct resource *platform_get_resource_byname(struct platform_device *dev, unsigned int type, const char *name)
{
	for (u32 i = 0; i < dev->num_resources; i++) {
		resource *r = &dev->resource[i];
		if (type == (r->flags & IORESOURCE_TYPE_BITS) && r->name && strcmp(r->name, name) == 0)
			return r;
	}
	return nullptr;
}

int platform_get_irq_byname(struct platform_device *dev, const char *name)
{
	resource *r = platform_get_resource_byname(dev, IORESOURCE_IRQ, name);
	return r ? (int)r->start : -ENXIO;
}

struct platform_device *platform_device_alloc(const char *name, int id)
{
	size_t len = strlen(name);
	// name[1] already has room for the terminator, so len extra bytes suffice: "uart" adds 4 and
	// copies 5.
	auto *pa = (platform_object *)kzalloc(sizeof(platform_object) + len, GFP_KERNEL);
	if (!pa)
		return nullptr;
	memcpy(pa->name, name, len + 1);
	pa->pdev.name = pa->name;
	pa->pdev.id = id;
	// From here the reference count governs the memory: give it up with platform_device_put, not
	// kfree.
	device_initialize(&pa->pdev.dev);
	pa->pdev.dev.release = platform_device_release;
	pa->pdev.dev.dma_mask = &pa->dma_mask;
	// DMA operations: the architecture's lookup answers the direct ones
	// for a device that names none.
	return &pa->pdev;
}

// Replaces the device's resources with a shallow copy, so the name strings must outlive the
// device. The old array goes to kfree and must be null or from the heap, which rules out a static
// one.
int platform_device_add_resources(struct platform_device *pdev, const struct resource *res, unsigned int num)
{
	auto *r = (resource *)kmalloc(sizeof(resource) * num, GFP_KERNEL);
	if (!r)
		return -ENOMEM;
	memcpy(r, res, sizeof(resource) * num);
	kfree(pdev->resource);
	pdev->resource = r;
	pdev->num_resources = num;
	return 0;
}

int platform_device_add_data(struct platform_device *pdev, const void *data, size_t size)
{
	void *d = kmalloc(size, GFP_KERNEL);
	if (!d)
		return -ENOMEM;
	memcpy(d, data, size);
	kfree(pdev->dev.platform_data);
	pdev->dev.platform_data = d;
	return 0;
}

// Names the device, claims its memory and port ranges, then adds it. The device must already be
// initialised. On failure the claims are undone, but the reference stays with the caller.
int platform_device_add(struct platform_device *pdev)
{
	if (!pdev)
		return -EINVAL;
	if (!pdev->dev.parent)
		pdev->dev.parent = &platform_bus;
	pdev->dev.bus = &platform_bus_type;
	int ret;
	// An id of -1 means no number: "uart" with id 0 becomes "uart.0", with -1 just "uart".
	if (pdev->id != -1)
		ret = dev_set_name(&pdev->dev, "%s.%d", pdev->name, pdev->id);
	else
		ret = dev_set_name(&pdev->dev, "%s", pdev->name);
	if (ret)
		return ret;
	u32 i = 0;
	for (; i < pdev->num_resources; i++) {
		resource *r = &pdev->resource[i];
		if (!claimable(r))
			continue; // interrupts and the like are never inserted
		resource *p = r->parent;
		if (!p)
			p = (r->flags & IORESOURCE_MEM) ? &iomem_resource : &ioport_resource;
		// Claimed before device_add, because adding can bind a driver at once, and it should find
		// its ranges in place.
		if (resource_insert_locked(p, r)) {
			printk(KERN_ERR "%s: failed to claim resource %d\n", dev_name(&pdev->dev), (int)i);
			ret = -EBUSY;
			goto failed;
		}
	}
	ret = device_add(&pdev->dev);
	if (ret == 0) {
		// Adding the device settles its name's storage: name the
		// resources only now.
		for (u32 k = 0; k < pdev->num_resources; k++)
			if (!pdev->resource[k].name)
				pdev->resource[k].name = dev_name(&pdev->dev);
		return 0;
	}
failed:
	// i is the entry that failed, or num_resources if device_add did, so only claims that
	// succeeded are undone.
	release_claims(pdev, i);
	return ret;
}

int platform_device_register(struct platform_device *pdev)
{
	// A device from platform_device_alloc is initialised already and goes straight to
	// platform_device_add instead.
	device_initialize(&pdev->dev);
	return platform_device_add(pdev);
}

void platform_device_del(struct platform_device *pdev)
{
	if (!pdev)
		return;
	// Removal comes first, so a bound driver is detached before its ranges are released.
	device_del(&pdev->dev);
	for (u32 i = 0; i < pdev->num_resources; i++) {
		resource *r = &pdev->resource[i];
		if (claimable(r) && r->parent)
			release_resource(r);
	}
}

void platform_device_put(struct platform_device *pdev)
{
	if (pdev)
		put_device(&pdev->dev);
}

// The put may free the device, so pdev must not be used afterwards unless the caller holds another
// reference.
void platform_device_unregister(struct platform_device *pdev)
{
	platform_device_del(pdev);
	platform_device_put(pdev);
}

// Failure comes back as an ERR_PTR, never as null, so callers must test with IS_ERR.
struct platform_device *platform_device_register_simple(const char *name, int id, const struct resource *res,
							 unsigned int num)
{
	platform_device *pdev = platform_device_alloc(name, id);
	if (!pdev)
		return (platform_device *)ERR_PTR(-ENOMEM);
	int ret = num ? platform_device_add_resources(pdev, res, num) : 0;
	if (ret == 0)
		ret = platform_device_add(pdev);
	if (ret) {
		platform_device_put(pdev);
		return (platform_device *)ERR_PTR(ret);
	}
	return pdev;
}

struct platform_device *platform_device_register_with_data(struct device *parent, const char *name, int id,
							    const void *data, size_t size)
{
	platform_device *pdev = platform_device_alloc(name, id);
	if (!pdev)
		return (platform_device *)ERR_PTR(-ENOMEM);
	// A null parent is fine: platform_device_add puts platform_bus in its place.
	pdev->dev.parent = parent;
	int ret = size ? platform_device_add_data(pdev, data, size) : 0;
	if (ret == 0)
		ret = platform_device_add(pdev);
	if (ret) {
		platform_device_put(pdev);
		return (platform_device *)ERR_PTR(ret);
	}
	return pdev;
}

int platform_add_devices(struct platform_device **devs, int num)
{
	for (int i = 0; i < num; i++) {
		int ret = platform_device_register(devs[i]);
		if (ret) {
			// Takes back the earlier devices in reverse; the pre-decrement leaves out the one that
			// failed.
			while (--i >= 0)
				platform_device_unregister(devs[i]);
			return ret;
		}
	}
	return 0;
}

// The driver's probe, remove and shutdown must be set before this call, as a wrapper is installed
// only for those present.
int platform_driver_register(struct platform_driver *drv)
{
	drv->driver.bus = &platform_bus_type;
	if (drv->probe)
		drv->driver.probe = platform_drv_probe;
	if (drv->remove)
		drv->driver.remove = platform_drv_remove;
	if (drv->shutdown)
		drv->driver.shutdown = platform_drv_shutdown;
	return driver_register(&drv->driver);
}

void platform_driver_unregister(struct platform_driver *drv) { driver_unregister(&drv->driver); }

// Registers a driver for the devices present now. If none of them is bound afterwards, the driver
// is unregistered and -ENODEV returned.
int platform_driver_probe(struct platform_driver *drv, int (*probe)(struct platform_device *))
{
	// Keeps user space from binding devices through sysfs later, when the probe pointer is gone.
	drv->driver.suppress_bind_attrs = true;
	drv->probe = probe;
	int code = platform_driver_register(drv);
	if (code) {
		drv->probe = nullptr;
		return code;
	}
	// Under the bus's driver-list lock no driver walk sees the swap half
	// done; devices added from now on are refused.
	struct bus_private *bp = platform_bus_type.p;
	spin_lock(&bp->klist_drivers.k_lock);
	drv->probe = nullptr;
	bool bound = !list_empty(&drv->driver.p->klist_devices.k_list);
	drv->driver.probe = platform_drv_probe_fail;
	spin_unlock(&bp->klist_drivers.k_lock);
	if (!bound) {
		platform_driver_unregister(drv);
		return -ENODEV;
	}
	return 0;
}


}

EXPORT_SYMBOL(platform_bus);
EXPORT_SYMBOL(platform_bus_type);
EXPORT_SYMBOL(platform_get_resource);
EXPORT_SYMBOL(platform_get_irq);
EXPORT_SYMBOL(platform_get_resource_byname);
EXPORT_SYMBOL(platform_get_irq_byname);
EXPORT_SYMBOL(platform_device_alloc);
EXPORT_SYMBOL(platform_device_add_resources);
EXPORT_SYMBOL(platform_device_add_data);
EXPORT_SYMBOL(platform_device_add);
EXPORT_SYMBOL(platform_device_register);
EXPORT_SYMBOL(platform_device_del);
EXPORT_SYMBOL(platform_device_put);
EXPORT_SYMBOL(platform_device_unregister);
EXPORT_SYMBOL(platform_device_register_simple);
EXPORT_SYMBOL(platform_device_register_with_data);
EXPORT_SYMBOL(platform_add_devices);
EXPORT_SYMBOL(platform_driver_register);
EXPORT_SYMBOL(platform_driver_unregister);
EXPORT_SYMBOL(platform_driver_probe);

extern "C" u64 dma_get_required_mask(void)
{
	u64 high = (u64)max_pfn - 1;
	u64 addr = high << 12;
	// The last page lies below 4 GiB. With max_pfn 0x80000 it starts at 0x7ffff000, and the mask
	// is 0x7fffffff.
	if (addr >> 32 == 0)
		return low_bits_covering(addr);
	// high >> 20 is the upper 32 bits of the address, since a page number already lacks the low
	// 12. max_pfn 0x120000 gives 1 there, and the mask 0x1ffffffff.
	return low_bits_covering(high >> 20) << 32 | 0xffffffffull;
}

EXPORT_SYMBOL(dma_get_required_mask);
