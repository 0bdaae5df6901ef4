// Physical slots: a named object per slot of a bus in /sys/bus/pci/slots,
// linked to the functions whose device number is the slot's, and the
// report a driver makes when its interrupt seems lost.
#include "pci-files.h"
#include <orvane/bug.h>
#include <orvane/err.h>
#include <orvane/errno.h>
#include <orvane/export.h>
#include <orvane/init.h>
#include <orvane/kobject.h>
#include <orvane/printk.h>
#include <orvane/rwsem.h>
#include <orvane/slab.h>
#include <orvane/string.h>
#include <orvane/vsprintf.h>
#include <asm/pci-bridge.h>

extern "C" {
struct kset *pci_slots_kset;
EXPORT_SYMBOL(pci_slots_kset);
}

namespace {

constexpr unsigned char placeholder_number = 0xff;

// A number the slot's byte holds without becoming another slot: -1 for a
// placeholder, else below the placeholder's own byte.
bool slot_number_fits(int slot_nr) { return slot_nr == -1 || (slot_nr >= 0 && slot_nr < placeholder_number); }

constexpr const char *report_contact = "pci-bugs@orvane.invalid";

struct pci_slot *to_pci_slot(struct kobject *kobj) { return container_of(kobj, struct pci_slot, kobj); }

ssize_t address_show(struct pci_slot *slot, char *buf)
{
	int domain = pci_domain_nr(slot->bus);
	if (slot->number == placeholder_number)
		return sprintf(buf, "%04x:%02x\n", domain, slot->bus->number);
	return sprintf(buf, "%04x:%02x:%02x\n", domain, slot->bus->number, slot->number);
}

struct pci_slot_attribute slot_attr_address = {{"address", nullptr, 0444}, address_show, nullptr};
struct attribute *slot_default_attrs[] = {&slot_attr_address.attr, nullptr};

// Points the functions of the slot's number at it (or, with set false,
// unlinks those that point at it).
void link_devices(struct pci_slot *slot, bool set) REQUIRES(pci_topology_lock)
{
	struct pci_dev *dev;
	list_for_each_entry (dev, &slot->bus->devices, bus_link) {
		if (set && PCI_SLOT(dev->dev_fn) == slot->number)
			dev->slot = slot;
		else if (!set && dev->slot == slot)
			dev->slot = nullptr;
	}
}

struct pci_slot *find_slot(struct pci_bus *bus, int slot_nr) REQUIRES(pci_topology_lock)
{
	struct pci_slot *slot;
	list_for_each_entry (slot, &bus->slots, list)
		if (slot->number == slot_nr)
			return slot;
	return nullptr;
}

// A slot of that number exists already: one more reference, and a
// hot-plug controller claims it, under the name it asks for.
struct pci_slot *reuse_slot(struct pci_slot *slot, const char *name, struct hotplug_slot *hotplug)
	REQUIRES(pci_topology_lock)
{
	kobject_get(&slot->kobj);
	if (!hotplug)
		return slot;
	int err = 0;
	if (slot->hotplug) {
		err = -EBUSY;
	} else if (strcmp(kobject_name(&slot->kobj), name)) {
		char *unique = pci_unique_slot_name(name);
		err = unique ? kobject_rename(&slot->kobj, unique) : -ENOMEM;
		kfree(unique);
	}
	if (err) {
		kobject_put(&slot->kobj);
		return (struct pci_slot *)ERR_PTR(err);
	}
	return slot;
}

} // namespace

extern "C" {

ssize_t pci_slot_show_dispatch(struct kobject *kobj, struct attribute *attr, char *buf)
{
	auto *a = container_of(attr, struct pci_slot_attribute, attr);
	return a->show ? a->show(to_pci_slot(kobj), buf) : -EIO;
}

ssize_t pci_slot_store_dispatch(struct kobject *kobj, struct attribute *attr, const char *buf, size_t count)
{
	auto *a = container_of(attr, struct pci_slot_attribute, attr);
	return a->store ? a->store(to_pci_slot(kobj), buf, count) : -EIO;
}

// The last reference goes inside pci_destroy_slot's (or a failed
// creation's) section under pci_topology_lock.
void pci_slot_free(struct kobject *kobj) NO_THREAD_SAFETY_ANALYSIS
{
	struct pci_slot *slot = to_pci_slot(kobj);
	// A slot whose creation failed was never on the bus's list.
	if (!list_empty(&slot->list)) {
		struct device *bd = &slot->bus->dev;
		printk(KERN_DEBUG "%s %s: dev %02x, released physical slot %s\n", dev_driver_string(bd), dev_name(bd),
		       slot->number, kobject_name(kobj));
		link_devices(slot, false);
		list_del(&slot->list);
	}
	kfree(slot);
}

constinit const struct sysfs_attr_ops pci_slot_sysfs_ops = {
	.show = pci_slot_show_dispatch,
	.store = pci_slot_store_dispatch,
};

struct ktype pci_slot_kobj_type = {
	.release = pci_slot_free,
	.sysfs_ops = &pci_slot_sysfs_ops,
	.default_attrs = slot_default_attrs,
	.child_ns_type = nullptr,
	.namespace_tag = nullptr,
};

char *pci_unique_slot_name(const char *name)
{
	size_t len = strlen(name);
	size_t room = len + 1;
	char *cur = (char *)kmalloc(room, GFP_KERNEL);
	if (!cur)
		return nullptr;
	memcpy(cur, name, room);
	int dup = 0, next_width = 1;
	while (struct kobject *taken = kset_lookup_by_name(pci_slots_kset, cur)) {
		kobject_put(taken);
		dup++;
		if (dup == next_width) {
			// One more digit: "-1" at first, then a byte per power of ten.
			room = dup == 1 ? len + 3 : room + 1;
			next_width *= 10;
			char *bigger = (char *)krealloc(cur, room, GFP_KERNEL);
			if (!bigger) {
				kfree(cur);
				return nullptr;
			}
			cur = bigger;
		}
		snprintf(cur, room, "%s-%d", name, dup);
	}
	return cur;
}

struct pci_slot *pci_create_slot(struct pci_bus *parent, int slot_nr, const char *name,
				 struct hotplug_slot *hotplug)
{
	if (!pci_slots_kset)
		return (struct pci_slot *)ERR_PTR(-ENODEV);
	if (!slot_number_fits(slot_nr))
		return (struct pci_slot *)ERR_PTR(-EINVAL);
	rwsem_write_guard guard(&pci_topology_lock);
	if (slot_nr != -1) {
		if (struct pci_slot *slot = find_slot(parent, slot_nr))
			return reuse_slot(slot, name, hotplug);
	}
	auto *slot = (struct pci_slot *)kzalloc(sizeof(struct pci_slot), GFP_KERNEL);
	if (!slot)
		return (struct pci_slot *)ERR_PTR(-ENOMEM);
	INIT_LIST_HEAD(&slot->list);
	slot->bus = parent;
	slot->number = (unsigned char)slot_nr;
	slot->kobj.kset = pci_slots_kset;
	char *slot_name = pci_unique_slot_name(name);
	if (!slot_name) {
		kfree(slot);
		return (struct pci_slot *)ERR_PTR(-ENOMEM);
	}
	int err = kobject_init_and_add(&slot->kobj, &pci_slot_kobj_type, nullptr, "%s", slot_name);
	kfree(slot_name);
	if (err) {
		kobject_put(&slot->kobj);
		return (struct pci_slot *)ERR_PTR(err);
	}
	list_add(&slot->list, &parent->slots);
	link_devices(slot, true);
	printk(KERN_DEBUG "%s %s: dev %02x, created physical slot %s\n", dev_driver_string(&parent->dev),
	       dev_name(&parent->dev), slot->number, kobject_name(&slot->kobj));
	return slot;
}
EXPORT_SYMBOL_GPL(pci_create_slot);

void pci_destroy_slot(struct pci_slot *slot)
{
	struct device *bd = &slot->bus->dev;
	printk(KERN_DEBUG "%s %s: dev %02x, dec refcount to %d\n", dev_driver_string(bd), dev_name(bd), slot->number,
	       atomic_read(&slot->kobj.kref.refcount) - 1);
	rwsem_write_guard guard(&pci_topology_lock);
	kobject_put(&slot->kobj);
}
EXPORT_SYMBOL_GPL(pci_destroy_slot);

// The functions follow the slot to its new number, so each still points
// at the slot of its own device number.
void pci_renumber_slot(struct pci_slot *slot, int slot_nr)
{
	rwsem_write_guard guard(&pci_topology_lock);
	if (!slot_number_fits(slot_nr) || find_slot(slot->bus, slot_nr)) {
		WARN_ON(1);
		return;
	}
	link_devices(slot, false);
	slot->number = (unsigned char)slot_nr;
	link_devices(slot, true);
}
EXPORT_SYMBOL_GPL(pci_renumber_slot);

int pci_slot_boot_init(void)
{
	// The bus type registers at an earlier level; without it there is no
	// /sys/bus/pci to hold the set.
	pci_slots_kset = pci_bus_type.p ? kset_create_and_add("slots", nullptr, &bus_get_kset(&pci_bus_type)->kobj)
				       : nullptr;
	if (!pci_slots_kset) {
		printk(KERN_ERR "PCI: Slot initialization failure\n");
		return -ENOMEM;
	}
	return 0;
}

void pci_report_misrouted_irq(struct pci_dev *dev, const char *reason)
{
	const char *drv = dev_driver_string(&dev->dev), *name = pci_name(dev);
	// A function on a root bus has no bridge above it: the bus names it.
	struct pci_dev *bridge = dev->bus->self;
	const char *bridge_name = bridge ? pci_name(bridge) : dev_name(&dev->bus->dev);
	printk(KERN_ERR "%s %s: Potentially misrouted IRQ (Bridge %s %04x:%04x)\n", drv, name, bridge_name,
	       bridge ? bridge->vendor_id : 0, bridge ? bridge->device_id : 0);
	printk(KERN_ERR "%s %s: %s\n", drv, name, reason);
	printk(KERN_ERR "%s %s: Please report to %s\n", drv, name, report_contact);
	WARN_ON(1);
}

int pci_lost_interrupt(struct pci_dev *dev)
{
	if (dev->msix_on) {
		pci_report_misrouted_irq(dev, "MSIX routing failure");
		return PCI_LOST_IRQ_DISABLE_MSIX;
	}
	if (dev->msi_on) {
		pci_report_misrouted_irq(dev, "MSI routing failure");
		return PCI_LOST_IRQ_DISABLE_MSI;
	}
	pci_report_misrouted_irq(dev, "unknown cause (not MSI or ACPI)");
	return PCI_LOST_IRQ_NO_INFORMATION;
}
EXPORT_SYMBOL(pci_lost_interrupt);

} // extern "C"

subsys_initcall(pci_slot_boot_init);
