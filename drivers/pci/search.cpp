// Finding PCI functions: by IDs, by class, by bus and slot, the Express
// bridge above a conventional function, and the sorted device order.
#include <orvane/pci.h>
#include <orvane/device.h>
#include <orvane/klist.h>
#include <orvane/hardirq.h>
#include <orvane/slab.h>
#include <orvane/printk.h>
#include <orvane/bug.h>
#include <orvane/kernel.h>
#include <orvane/export.h>
#include <asm/pci-bridge.h>
#include "pci.h"

namespace {

void warn_in_interrupt(void)
{
	// The callers take pci_topology_lock or search the bus's device list, so a look-up from an
	// interrupt is reported with a stack trace. It is a warning and no more: the look-up still
	// goes ahead.
	if (in_interrupt()) {
		printk(KERN_WARNING "PCI device look-up in interrupt context\n");
		dump_stack();
	}
}

int match_by_id(struct device *dev, void *data)
{
	return pci_match_id((const struct pci_id_entry *)data, to_pci_dev(dev)) != nullptr;
}

// The next function after from that matches one entry (a table of one,
// ended by the zero entry that follows it); from's reference is dropped.
struct pci_dev *pci_get_by_id_entry(const struct pci_id_entry *id, struct pci_dev *from)
{
	warn_in_interrupt();
	// A function removed since it was found is no longer on the bus's
	// list: the look-up starts over from the head.
	struct device *start = nullptr;
	if (from && from->dev.p && klist_node_attached(&from->dev.p->knode_bus))
		start = &from->dev;
	struct device *found = bus_find_device(&pci_bus_type, start, (void *)id, match_by_id);
	// The search starts from from's own list node, so its reference may go only after
	// bus_find_device has returned.
	pci_dev_put(from);
	return found ? to_pci_dev(found) : nullptr;
}

int pci_compare_devices(const struct device *a, const struct device *b)
{
	const struct pci_dev *x = to_pci_dev(a), *y = to_pci_dev(b);
	// The sort key is domain, then bus number, then dev_fn, and the first difference decides.
	// Domain 0 bus 5 sorts before domain 1 bus 0.
	int dx = pci_domain_nr(x->bus), dy = pci_domain_nr(y->bus);
	if (dx != dy)
		return dx < dy ? -1 : 1;
	if (x->bus->number != y->bus->number)
		return x->bus->number < y->bus->number ? -1 : 1;
	if (x->dev_fn != y->dev_fn)
		return x->dev_fn < y->dev_fn ? -1 : 1;
	return 0;
}

} // namespace

struct pci_dev *pci_get_subsys(u32 vendor, u32 device, u32 ss_vendor, u32 ss_device, struct pci_dev *from)
{
	if (no_pci_devices()) {
		// from's reference is consumed on the early exits too, so a caller looping with the
		// previous result never has to drop it itself.
		pci_dev_put(from);
		return nullptr;
	}
	// The entry and its terminator.
	struct pci_id_entry *id = (struct pci_id_entry *)kzalloc(2 * sizeof(*id), GFP_KERNEL);
	if (!id) {
		pci_dev_put(from);
		return nullptr;
	}
	id->match_vendor = vendor;
	id->match_device = device;
	id->match_subvendor = ss_vendor;
	id->match_subdevice = ss_device;
	struct pci_dev *dev = pci_get_by_id_entry(id, from);
	kfree(id);
	return dev;
}
EXPORT_SYMBOL(pci_get_subsys);

struct pci_dev *pci_get_device(u32 vendor, u32 device, struct pci_dev *from)
{
	return pci_get_subsys(vendor, device, PCI_ANY_ID, PCI_ANY_ID, from);
}
EXPORT_SYMBOL(pci_get_device);

struct pci_dev *pci_get_class(u32 cls, struct pci_dev *from)
{
	// The class is compared under an all-ones mask, so cls has to carry the programming interface
	// byte as well as class and subclass.
	const struct pci_id_entry id[2] = {{PCI_ANY_ID, PCI_ANY_ID, PCI_ANY_ID, PCI_ANY_ID, cls, PCI_ANY_ID, 0}, {}};
	return pci_get_by_id_entry(id, from);
}
EXPORT_SYMBOL(pci_get_class);

struct pci_dev *pci_get_slot(struct pci_bus *bus, unsigned int devfn)
{
	warn_in_interrupt();
	struct pci_dev *found = nullptr;
	anon_down_read(&pci_topology_lock);
	struct pci_dev *dev;
	list_for_each_entry(dev, &bus->devices, bus_link) {
		if (dev->dev_fn == devfn) {
			// The reference is taken while the lock is still held. pci_remove_bus_device needs the
			// write side to unlink a function and drops the list's reference after that, so dev
			// cannot vanish between the match and the get.
			found = pci_dev_get(dev);
			break;
		}
	}
	anon_up_read(&pci_topology_lock);
	return found;
}
EXPORT_SYMBOL(pci_get_slot);

struct pci_dev *pci_get_bus_and_slot(unsigned int bus, unsigned int devfn)
{
	struct pci_dev *dev = nullptr;
	// Handing dev back as from releases every function that did not match. A match returns with
	// its reference held for the caller; running off the end leaves none held. Domain 0 alone is
	// searched.
	while ((dev = pci_get_device(PCI_ANY_ID, PCI_ANY_ID, dev)) != nullptr) {
		if (pci_domain_nr(dev->bus) == 0 && dev->bus->number == bus && dev->dev_fn == devfn)
			return dev;
	}
	return nullptr;
}
EXPORT_SYMBOL(pci_get_bus_and_slot);

int pci_dev_present(const struct pci_id_entry *ids)
{
	warn_in_interrupt();
	for (; ids->match_vendor || ids->match_subvendor || ids->match_class_mask; ids++) {
		// One entry at a time: the look-up matches against a table.
		const struct pci_id_entry one[2] = {*ids, {}};
		struct pci_dev *found = pci_get_by_id_entry(one, nullptr);
		if (found) {
			pci_dev_put(found);
			return 1;
		}
	}
	return 0;
}
EXPORT_SYMBOL(pci_dev_present);

struct pci_dev *pci_find_device(u32 vendor, u32 device, struct pci_dev *from)
{
	// The look-up below drops a reference on from, so one is added first and the caller's own
	// count comes out unchanged. The result's reference is dropped as well, so the caller receives
	// a pointer it does not hold.
	pci_dev_get(from);
	struct pci_dev *dev = pci_get_subsys(vendor, device, PCI_ANY_ID, PCI_ANY_ID, from);
	pci_dev_put(dev);
	return dev;
}
EXPORT_SYMBOL(pci_find_device);

struct pci_dev *pci_upstream_express_bridge(struct pci_dev *dev)
{
	static bool warned;
	if (dev->pcie)
		return nullptr;
	struct pci_dev *last = nullptr;
	// The walk ends at the root bus, which has no bridge above it. With no Express bridge on the
	// way, the result is the conventional bridge nearest the root: for a device behind A, itself
	// behind B on the root bus, that is B. A device directly on the root bus gives null.
	for (struct pci_bus *bus = dev->bus; bus->self; bus = bus->parent) {
		struct pci_dev *bridge = bus->self;
		if (bridge->pcie) {
			if (bridge->pcie_type == PCI_EXP_TYPE_PCI_BRIDGE)
				return bridge;
			// The flag is shared by all devices, so the message appears once and not per device.
			if (!warned) {
				warned = true;
				printk(KERN_WARNING "PCI: %s: Express bridge %s above a conventional device is no "
						    "Express-to-PCI bridge\n",
				       pci_name(dev), pci_name(bridge));
			}
			return nullptr;
		}
		last = bridge;
	}
	return last;
}
EXPORT_SYMBOL(pci_upstream_express_bridge);

void pci_sort_devices(void)
{
	bus_sort_breadthfirst(&pci_bus_type, pci_compare_devices);
}
