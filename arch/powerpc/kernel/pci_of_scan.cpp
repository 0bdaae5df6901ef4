// orvane:host-build
// The device tree's view of PCI: the node of a function and the function
// of a node, and buses built from the tree's nodes instead of configuration
// space (firmware that described every function).
#include <orvane/pci.h>
#include <orvane/of.h>
#include <orvane/of_address.h>
#include <orvane/printk.h>
#include <orvane/string.h>
#include <orvane/errno.h>
#include <orvane/vsprintf.h>
#include <orvane/export.h>
#include <asm/pci-bridge.h>
#include <asm/machdep.h>
#include "../../../drivers/pci/pci.h"

namespace {

u32 prop_u32(struct of_node *np, const char *name, u32 dflt)
{
	int len = 0;
	const be32 *p = (const be32 *)of_get_property(np, name, &len);
	return p && len >= 4 ? (u32)of_read_cells(p, 1) : dflt;
}

// The child whose "reg" names devfn; multi-function containers are
// searched through.
struct of_node *of_child_by_devfn(struct of_node *parent, unsigned int devfn)
{
	for (struct of_node *np = parent->child; np; np = np->sibling) {
		int len = 0;
		const u8 *reg = (const u8 *)of_get_property(np, "reg", &len);
		if (reg && len >= 4 && reg[2] == devfn)
			return np;
		if (np->name && !strcmp(np->name, "multifunc-device")) {
			struct of_node *found = of_child_by_devfn(np, devfn);
			if (found)
				return found;
		}
	}
	return nullptr;
}

// The node of a bus: the bridge's child of its parent bus's node, or the
// host bridge's node for a root bus.
struct of_node *pci_bus_of_node(struct pci_bus *bus)
{
	if (bus->self && bus->parent) {
		struct of_node *pn = pci_bus_of_node(bus->parent);
		return pn ? of_child_by_devfn(pn, bus->self->dev_fn) : nullptr;
	}
	struct pcibios_controller *hose = (struct pcibios_controller *)bus->arch_data;
	return hose ? hose->dn : nullptr;
}

u32 of_pci_space_flags(u32 space, bool rom)
{
	u32 flags = 0;
	switch ((space >> 24) & 3) {
	case 1:
		flags = IORESOURCE_IO;
		break;
	case 2:
	case 3:
		flags = IORESOURCE_MEM;
		if (space & 0x40000000)
			flags |= IORESOURCE_PREFETCH;
		if (((space >> 24) & 3) == 3)
			flags |= IORESOURCE_MEM_64;
		if (!rom)
			flags |= IORESOURCE_SIZEALIGN;
		break;
	}
	return flags;
}

void of_read_assigned(struct pci_dev *dev, struct of_node *node)
{
	int len = 0;
	const be32 *addrs = (const be32 *)of_get_property(node, "assigned-addresses", &len);
	if (!addrs)
		return;
	for (; len >= 20; addrs += 5, len -= 20) {
		u32 space = (u32)of_read_cells(addrs, 1);
		u32 reg = space & 0xff;
		u64 base = of_read_cells(addrs + 1, 2);
		u64 size = of_read_cells(addrs + 3, 2);
		u32 flags = of_pci_space_flags(space, reg == dev->rom_reg);
		if (!flags || !size)
			continue;
		struct resource *res;
		if (reg >= PCI_BASE_ADDRESS_0 && reg <= 0x24) {
			res = &dev->resources[(reg - PCI_BASE_ADDRESS_0) >> 2];
		} else if (dev->rom_reg && reg == dev->rom_reg) {
			res = &dev->resources[PCI_ROM_RESOURCE];
			flags |= IORESOURCE_READONLY | IORESOURCE_SIZEALIGN;
		} else {
			printk("<3>PCI: bad cfg reg num 0x%x\n", reg);
			continue;
		}
		res->start = base;
		res->end = base + size - 1;
		res->flags = flags;
		res->name = pci_name(dev);
	}
}

void of_scan_bus_common(struct of_node *node, struct pci_bus *bus, bool rescan)
{
	for (struct of_node *child = node->child; child; child = child->sibling) {
		if (!of_device_is_available(child))
			continue;
		int len = 0;
		const be32 *reg = (const be32 *)of_get_property(child, "reg", &len);
		if (!reg || len < 20)
			continue;
		int devfn = ((u32)of_read_cells(reg, 1) >> 8) & 0xff;
		if (rescan) {
			// Functions already on the bus stay as they are.
			struct pci_dev *present = pci_get_slot(bus, (unsigned int)devfn);
			if (present) {
				pci_dev_put(present);
				continue;
			}
		}
		of_create_pci_dev(child, bus, devfn);
	}
	if (!rescan)
		pci_bridge_windows_fixup(bus);
	pci_bus_devices_setup(bus);
	struct pci_dev *dev;
	list_for_each_entry (dev, &bus->devices, bus_link) {
		if (dev->header_type == PCI_HEADER_TYPE_BRIDGE || dev->header_type == PCI_HEADER_TYPE_CARDBUS) {
			struct of_node *dn = dev->dev.archdata.of_node;
			if (dn && !dev->child_bus)
				of_scan_pci_bridge(dn, dev);
		}
	}
}

} // namespace

extern "C" {

struct of_node *pci_busdev_to_OF_node(struct pci_bus *bus, int devfn)
{
	struct of_node *parent = pci_bus_of_node(bus);
	return parent ? of_child_by_devfn(parent, (unsigned int)devfn) : nullptr;
}

struct of_node *pci_device_to_OF_node(struct pci_dev *dev)
{
	if (dev->dev.archdata.of_node)
		return dev->dev.archdata.of_node;
	return dev->bus ? pci_busdev_to_OF_node(dev->bus, (int)dev->dev_fn) : nullptr;
}

int pci_device_from_OF_node(struct of_node *node, u8 *bus, u8 *devfn)
{
	// Only nodes below a host bridge are PCI functions.
	bool below = false;
	for (struct of_node *np = node->parent; np && !below; np = np->parent)
		below = pci_find_hose_for_OF_device(np) && pci_find_hose_for_OF_device(np)->dn == np;
	if (!below)
		return -ENODEV;
	int len = 0;
	const be32 *reg = (const be32 *)of_get_property(node, "reg", &len);
	if (!reg || len < 4)
		return -ENODEV;
	u32 hi = (u32)of_read_cells(reg, 1);
	u8 fw_bus = (u8)(hi >> 16);
	*devfn = (u8)(hi >> 8);
	if (!pci_of_bus_map) {
		*bus = fw_bus;
		return 0;
	}
	for (int i = 0; i < pci_bus_total; i++) {
		if (pci_of_bus_map[i] == fw_bus) {
			*bus = (u8)i;
			return 0;
		}
	}
	return -ENODEV;
}

struct pci_dev *of_create_pci_dev(struct of_node *node, struct pci_bus *bus, int devfn)
{
	struct pci_dev *dev = alloc_pci_dev();
	if (!dev)
		return nullptr;
	dev->bus = bus;
	dev->arch_data = bus->arch_data;
	dev->dev_fn = (unsigned int)devfn;
	dev->dev.archdata.of_node = of_node_get(node);
	dev->vendor_id = (u16)prop_u32(node, "vendor-id", 0xffff);
	dev->device_id = (u16)prop_u32(node, "device-id", 0xffff);
	dev->subsys_vendor_id = (u16)prop_u32(node, "subsystem-vendor-id", 0);
	dev->subsys_device_id = (u16)prop_u32(node, "subsystem-id", 0);
	dev_set_name(&dev->dev, "%04x:%02x:%02x.%d", pci_domain_nr(bus), bus->number, PCI_SLOT(devfn), PCI_FUNC(devfn));
	dev->class_code = prop_u32(node, "class-code", 0);
	dev->revision = (u8)prop_u32(node, "revision-id", 0);
	dev->dma_mask = 0xffffffffull;
	const char *type = node->type ? node->type : "";
	if (!strcmp(type, "pci") || !strcmp(type, "pciex")) {
		dev->header_type = PCI_HEADER_TYPE_BRIDGE;
		dev->rom_reg = PCI_ROM_ADDRESS1;
	} else if (!strcmp(type, "cardbus")) {
		dev->header_type = PCI_HEADER_TYPE_CARDBUS;
		dev->rom_reg = 0;
	} else {
		dev->header_type = PCI_HEADER_TYPE_NORMAL;
		dev->rom_reg = PCI_ROM_ADDRESS;
	}
	dev->irq = 0;
	// What the probe of a scanned function sets besides the header's
	// values: without it the function would not bind and its "config"
	// file would be empty.
	pci_dev_bus_setup(dev);
	dev->power_state = PCI_POWER_UNKNOWN;
	dev->config_size = pci_config_space_bytes(dev);
	of_read_assigned(dev, node);
	pci_fixup_device(pci_fixup_early, dev);
	// Insertion runs the header pass; a second run would move the BARs
	// to CPU addresses twice.
	pci_bus_insert_dev(dev, bus);
	return dev;
}

void of_scan_bus(struct of_node *node, struct pci_bus *bus) { of_scan_bus_common(node, bus, false); }
void of_rescan_bus(struct of_node *node, struct pci_bus *bus) { of_scan_bus_common(node, bus, true); }

void of_scan_pci_bridge(struct of_node *node, struct pci_dev *dev)
{
	int len = 0;
	const be32 *busrange = (const be32 *)of_get_property(node, "bus-range", &len);
	if (!busrange || len != 8) {
		printk("<7>Can't get bus-range for PCI-PCI bridge %s\n", node->full_name);
		return;
	}
	const be32 *ranges = (const be32 *)of_get_property(node, "ranges", &len);
	if (!ranges) {
		printk("<7>Can't get ranges for PCI-PCI bridge %s\n", node->full_name);
		return;
	}
	struct pci_bus *bus = pci_add_new_bus(dev->bus, dev, (int)of_read_cells(busrange, 1));
	if (!bus) {
		printk("<3>Failed to create pci bus for %s\n", node->full_name);
		return;
	}
	bus->primary = dev->bus->number;
	bus->subordinate = (unsigned char)of_read_cells(busrange + 1, 1);
	bus->bridge_ctl = 0;
	for (int i = 0; i < PCI_BUS_NUM_WINDOWS; i++)
		bus->windows[i] = nullptr;
	// Windows 0 (I/O) and 1-3 (memory) are the bridge's own resources.
	int memno = 0;
	bool have_io = false;
	for (; len >= 32; len -= 32, ranges += 8) {
		u32 space = (u32)of_read_cells(ranges, 1);
		u32 flags = of_pci_space_flags(space, true);
		u64 size = of_read_cells(ranges + 6, 2);
		if (!flags || !size)
			continue;
		struct resource *res;
		if (flags & IORESOURCE_IO) {
			if (have_io) {
				printk("<3>PCI: ignoring extra I/O range for bridge %s\n", node->full_name);
				continue;
			}
			have_io = true;
			res = &dev->resources[PCI_BRIDGE_RESOURCES];
			bus->windows[0] = res;
		} else {
			if (memno >= 3) {
				printk("<3>PCI: too many memory ranges for bridge %s\n", node->full_name);
				continue;
			}
			res = &dev->resources[PCI_BRIDGE_RESOURCES + 1 + memno];
			bus->windows[1 + memno++] = res;
		}
		res->start = of_read_cells(ranges + 1, 2);
		res->end = res->start + size - 1;
		res->flags = flags;
		res->name = pci_name(dev);
	}
	snprintf(bus->name, sizeof(bus->name), "PCI Bus %04x:%02x", pci_domain_nr(bus), bus->number);
	int mode = 0;
	if (ppc_md.pci_probe_mode_get)
		mode = ppc_md.pci_probe_mode_get(bus);
	if (mode == 1)
		of_scan_bus(node, bus);
	else if (mode == 0)
		pci_scan_child_bus(bus);
}

EXPORT_SYMBOL(pci_busdev_to_OF_node);
EXPORT_SYMBOL(pci_device_to_OF_node);
EXPORT_SYMBOL(pci_device_from_OF_node);
EXPORT_SYMBOL(of_create_pci_dev);
EXPORT_SYMBOL(of_scan_bus);
EXPORT_SYMBOL(of_rescan_bus);
EXPORT_SYMBOL(of_scan_pci_bridge);
}
