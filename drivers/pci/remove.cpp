// Taking functions and buses away again: stopping (out of the device
// model, drivers unbound) and removing (off the bus lists, resources
// released), and the rescan that finds what appeared since.
#include "enum.h"
#include <orvane/export.h>

void pci_stop_bus_device(struct pci_dev *dev)
{
	if (dev->child_bus) {
		struct pci_dev *d, *tmp;
		list_for_each_entry_safe(d, tmp, &dev->child_bus->devices, bus_link)
			pci_stop_bus_device(d);
	}
	if (!dev->added)
		return;
	(void)pci_proc_remove_device(dev);
	pci_sysfs_remove_device(dev);
	device_unregister(&dev->dev);
	dev->added = 0;
}
EXPORT_SYMBOL(pci_stop_bus_device);

void pci_remove_bus(struct pci_bus *bus)
{
	(void)pci_proc_remove_bus(bus);
	{
		rwsem_write_guard guard(&pci_topology_lock);
		list_del_init(&bus->node);
	}
	// A root bus is registered when it is created, a child bus when it is
	// added; one never registered goes with its last reference.
	if (!bus->added && bus->parent) {
		put_device(&bus->dev);
		return;
	}
	pci_sysfs_remove_legacy(bus);
	device_remove_file(&bus->dev, &pcibus_attr_cpuaffinity);
	device_remove_file(&bus->dev, &pcibus_attr_cpulistaffinity);
	device_unregister(&bus->dev);
}
EXPORT_SYMBOL(pci_remove_bus);

void pci_remove_behind_bridge(struct pci_dev *dev)
{
	if (!dev->child_bus)
		return;
	struct pci_dev *d, *tmp;
	list_for_each_entry_safe(d, tmp, &dev->child_bus->devices, bus_link)
		pci_remove_bus_device(d);
}
EXPORT_SYMBOL(pci_remove_behind_bridge);

void pci_remove_bus_device(struct pci_dev *dev)
{
	// Already taken off its bus (a removal behind a bridge removed first):
	// the bus list's reference is gone with it.
	{
		rwsem_read_guard guard(&pci_topology_lock);
		if (list_empty(&dev->bus_link))
			return;
	}
	pci_stop_bus_device(dev);
	if (dev->child_bus) {
		struct pci_bus *b = dev->child_bus;
		pci_remove_behind_bridge(dev);
		// Walkers follow child_bus under the lock; unlink it before the
		// bus can go.
		{
			rwsem_write_guard guard(&pci_topology_lock);
			dev->child_bus = nullptr;
		}
		pci_remove_bus(b);
	}
	{
		rwsem_write_guard guard(&pci_topology_lock);
		list_del_init(&dev->bus_link);
	}
	msi_remove_pci_irq_vectors(dev);
	pci_free_rom_copy(dev);
	for (int i = 0; i < PCI_NUM_RESOURCES; i++) {
		if (dev->resources[i].parent)
			release_resource(&dev->resources[i]);
	}
	// The bus list's reference.
	put_device(&dev->dev);
}
EXPORT_SYMBOL(pci_remove_bus_device);

unsigned int pci_rescan_bus(struct pci_bus *bus)
{
	unsigned int max = pci_scan_child_bus(bus);
	{
		rwsem_read_guard guard(&pci_topology_lock);
		struct pci_dev *dev;
		list_for_each_entry(dev, &bus->devices, bus_link) {
			bool bridge = dev->header_type == PCI_HEADER_TYPE_BRIDGE ||
				      dev->header_type == PCI_HEADER_TYPE_CARDBUS;
			if (bridge && dev->child_bus)
				pci_bus_size_bridges(dev->child_bus);
		}
	}
	pci_bus_assign_resources(bus);
	pci_enable_bridges(bus);
	pci_bus_add_devices(bus);
	return max;
}
EXPORT_SYMBOL_GPL(pci_rescan_bus);
