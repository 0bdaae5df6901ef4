// Making found functions and buses visible: adding them to the device
// model (drivers bind from then on), enabling the bridges, walking a bus
// tree, and finding buses by number.
#include "enum.h"
#include <orvane/mutex.h>
#include <orvane/export.h>
#include <asm/pci-bridge.h>

namespace {

int pci_any_dev(struct device *, void *) { return 1; }

// Depth first, a bridge's bus right after the bridge; called with
// pci_topology_lock held for reading.
int pci_walk_devices(struct pci_bus *bus, int (*cb)(struct pci_dev *, void *), void *data)
{
	struct pci_dev *dev;
	list_for_each_entry(dev, &bus->devices, bus_link) {
		mutex_lock(&dev->dev.mutex);
		int ret = cb(dev, data);
		mutex_unlock(&dev->dev.mutex);
		if (ret)
			return ret;
		if (dev->child_bus) {
			ret = pci_walk_devices(dev->child_bus, cb, data);
			if (ret)
				return ret;
		}
	}
	return 0;
}

struct pci_bus *pci_find_in_tree(struct pci_bus *bus, int busnr)
{
	if (bus->number == busnr)
		return bus;
	struct pci_bus *child;
	list_for_each_entry(child, &bus->children, node) {
		struct pci_bus *found = pci_find_in_tree(child, busnr);
		if (found)
			return found;
	}
	return nullptr;
}

unsigned char pci_max_in_tree(struct pci_bus *bus)
{
	unsigned char max = bus->subordinate;
	struct pci_bus *child;
	list_for_each_entry(child, &bus->children, node) {
		unsigned char n = pci_max_in_tree(child);
		if (n > max)
			max = n;
	}
	return max;
}

} // namespace

int pci_bus_add_device(struct pci_dev *dev)
{
	int retval = device_add(&dev->dev);
	if (retval)
		return retval;
	// The device model's reference, dropped when the function is stopped.
	get_device(&dev->dev);
	dev->added = 1;
	(void)pci_proc_add_device(dev);
	(void)pci_sysfs_add_device(dev);
	return 0;
}
EXPORT_SYMBOL(pci_bus_add_device);

int pci_bus_register_child(struct pci_bus *bus)
{
	bus->dev.parent = bus->bridge;
	int retval = device_add(&bus->dev);
	if (retval)
		return retval;
	bus->added = 1;
	(void)device_create_file(&bus->dev, &pcibus_attr_cpuaffinity);
	(void)device_create_file(&bus->dev, &pcibus_attr_cpulistaffinity);
	pci_sysfs_add_legacy(bus);
	return 0;
}

void pci_bus_add_devices(struct pci_bus *bus)
{
	struct pci_dev *dev;
	list_for_each_entry(dev, &bus->devices, bus_link) {
		if (dev->added)
			continue;
		if (pci_bus_add_device(dev))
			pci_dev_log(KERN_ERR, dev, "Error adding device, continuing\n");
	}
	list_for_each_entry(dev, &bus->devices, bus_link) {
		if (!dev->added || !dev->child_bus)
			continue;
		struct pci_bus *child = dev->child_bus;
		if (list_empty(&child->node)) {
			rwsem_write_guard guard(&pci_topology_lock);
			list_add_tail(&child->node, &dev->bus->children);
		}
		pci_bus_add_devices(child);
		if (!child->added && pci_bus_register_child(child))
			pci_dev_log(KERN_ERR, dev, "Error adding bus, continuing\n");
	}
}
EXPORT_SYMBOL(pci_bus_add_devices);

void pci_enable_bridges(struct pci_bus *bus)
{
	struct pci_dev *dev;
	list_for_each_entry(dev, &bus->devices, bus_link) {
		if (!dev->child_bus)
			continue;
		if (!atomic_read(&dev->enable_count)) {
			// A bridge that cannot be enabled forwards nothing; what is
			// behind it stays unreachable, and the enable says why.
			if (pci_enable_device(dev) == 0)
				pci_set_master(dev);
		}
		pci_enable_bridges(dev->child_bus);
	}
}
EXPORT_SYMBOL(pci_enable_bridges);

void pci_walk_bus(struct pci_bus *top, int (*cb)(struct pci_dev *, void *), void *data)
{
	rwsem_read_guard guard(&pci_topology_lock);
	pci_walk_devices(top, cb, data);
}
EXPORT_SYMBOL_GPL(pci_walk_bus);

struct pci_bus *pci_find_next_bus(const struct pci_bus *from)
{
	rwsem_read_guard guard(&pci_topology_lock);
	struct list_head *n = from ? from->node.next : pci_root_buses.next;
	if (n == &pci_root_buses)
		return nullptr;
	return list_entry(n, struct pci_bus, node);
}
EXPORT_SYMBOL(pci_find_next_bus);

struct pci_bus *pci_find_bus(int domain, int busnr)
{
	for (struct pci_bus *root = pci_find_next_bus(nullptr); root; root = pci_find_next_bus(root)) {
		if (pci_domain_nr(root) != domain)
			continue;
		rwsem_read_guard guard(&pci_topology_lock);
		struct pci_bus *found = pci_find_in_tree(root, busnr);
		if (found)
			return found;
	}
	return nullptr;
}
EXPORT_SYMBOL(pci_find_bus);

unsigned char pci_bus_max_busnr(struct pci_bus *bus)
{
	rwsem_read_guard guard(&pci_topology_lock);
	return pci_max_in_tree(bus);
}
EXPORT_SYMBOL_GPL(pci_bus_max_busnr);

int no_pci_devices(void)
{
	struct device *dev = bus_find_device(&pci_bus_type, nullptr, nullptr, pci_any_dev);
	int none = dev == nullptr;
	put_device(dev);
	return none;
}
EXPORT_SYMBOL(no_pci_devices);
