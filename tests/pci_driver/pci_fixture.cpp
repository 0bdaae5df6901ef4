/*
 * Puts PCI functions on one process-wide root bus, backed by a configuration-space model, so that
 * drivers can bind to them. Adding a function first makes sure the bus type is registered, then
 * creates the model function, fills a device record by reading the model back, claims its regions
 * and announces it last. Removal undoes those steps in reverse order.
 */
#include "pci_fixture.h"
#include "model_boot.h"
#include <orvane/device.h>
#include <orvane/slab.h>
#include <orvane/ioport.h>

struct pci_bus pci_bench::root;

// The root bus forwards every address, so each region a test gives a
// function is claimed the way enumeration claims it.
static struct resource root_io = {.start = 0, .end = ~0ull, .name = "bench I/O", .flags = IORESOURCE_IO};
static struct resource root_mem = {.start = 0, .end = ~0ull, .name = "bench memory", .flags = IORESOURCE_MEM};

void pci_bench::boot()
{
	static bool done;
	if (done)
		return;
	done = true;
	model_test_boot();
	// Emptying the lists again would orphan functions still linked on the shared bus, hence the
	// once-only guard.
	INIT_LIST_HEAD(&root.devices);
	INIT_LIST_HEAD(&root.children);
	root.ops = &pci_model_ops;
	root.windows[0] = &root_io;
	root.windows[1] = &root_mem;
	ASSERT_EQ(bus_register(&pci_bus_type), 0);
}

static void release_pci_dev(struct device *d) { kfree(to_pci_dev(d)); }

struct pci_dev *pci_bench::add(unsigned int devfn, u16 vendor, u16 device, u32 class_code, u16 subvendor,
			       u16 subdevice, pci_model_fn **fnp, const std::function<void(struct pci_dev *)> &prepare)
{
	boot();
	pci_model_fn *fn = pci_model_add(nullptr, devfn, vendor, device, class_code, 0);
	fn->set(PCI_SUBSYSTEM_VENDOR_ID, 2, subvendor);
	fn->set(PCI_SUBSYSTEM_ID, 2, subdevice);
	if (fnp)
		*fnp = fn;
	auto *dev = alloc_pci_dev();
	dev->bus = &root;
	dev->dev_fn = devfn;
	u32 v = 0;
	// One dword carries both IDs: 0x00021b36 splits into vendor 0x1b36 and device 0x0002.
	pci_model_ops.read(&root, devfn, PCI_VENDOR_ID, 4, &v);
	dev->vendor_id = (u16)v;
	dev->device_id = (u16)(v >> 16);
	pci_model_ops.read(&root, devfn, PCI_CLASS_REVISION, 4, &v);
	dev->class_code = v >> 8;
	pci_model_ops.read(&root, devfn, PCI_SUBSYSTEM_VENDOR_ID, 4, &v);
	dev->subsys_vendor_id = (u16)v;
	dev->subsys_device_id = (u16)(v >> 16);
	dev->power_state = PCI_D0;
	device_initialize(&dev->dev);
	dev->dev.bus = &pci_bus_type;
	dev->dev.release = release_pci_dev;
	dev_set_name(&dev->dev, "0000:%02x:%02x.%d", root.number, PCI_SLOT(devfn), PCI_FUNC(devfn));
	// The hook runs before the claim loop and device_add(), so regions it sets are claimed and
	// visible to a probing driver.
	if (prepare)
		prepare(dev);
	for (int i = 0; i < PCI_NUM_RESOURCES; i++)
		if (dev->resources[i].flags & (IORESOURCE_IO | IORESOURCE_MEM))
			EXPECT_EQ(pci_claim_resource(dev, i), 0) << "region " << i;
	list_add_tail(&dev->bus_link, &root.devices);
	EXPECT_EQ(device_add(&dev->dev), 0);
	return dev;
}

void pci_bench::remove(struct pci_dev *dev)
{
	device_del(&dev->dev);
	list_del(&dev->bus_link);
	// Regions live inside the record, so they must leave the resource tree before the last
	// reference frees it.
	for (int i = 0; i < PCI_NUM_RESOURCES; i++)
		if (dev->resources[i].parent)
			release_resource(&dev->resources[i]);
	put_device(&dev->dev);
}
