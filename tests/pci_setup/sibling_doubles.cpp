// Stand-ins for the PCI layer's other files, for the assignment, ROM and
// arbiter tests.
#include "pci_model.h"
#include <asm/pci-bridge.h>
#include <orvane/pci.h>

extern "C" {
// enumeration: the root bus list
LIST_HEAD(pci_root_buses);
// driver: the bus type
struct bus_type pci_bus_type = {"pci", nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
				nullptr, nullptr, nullptr, nullptr};

// configuration access: straight to the bus's methods
int pci_bus_read_config_byte(struct pci_bus *b, unsigned int devfn, int where, u8 *val)
{
	u32 v = 0;
	int r = b->ops->read(b, devfn, where, 1, &v);
	*val = (u8)v;
	return r;
}
int pci_bus_read_config_word(struct pci_bus *b, unsigned int devfn, int where, u16 *val)
{
	u32 v = 0;
	int r = b->ops->read(b, devfn, where, 2, &v);
	*val = (u16)v;
	return r;
}
int pci_bus_read_config_dword(struct pci_bus *b, unsigned int devfn, int where, u32 *val)
{
	return b->ops->read(b, devfn, where, 4, val);
}
int pci_bus_write_config_byte(struct pci_bus *b, unsigned int devfn, int where, u8 val)
{
	return b->ops->write(b, devfn, where, 1, val);
}
int pci_bus_write_config_word(struct pci_bus *b, unsigned int devfn, int where, u16 val)
{
	return b->ops->write(b, devfn, where, 2, val);
}
int pci_bus_write_config_dword(struct pci_bus *b, unsigned int devfn, int where, u32 val)
{
	return b->ops->write(b, devfn, where, 4, val);
}

// enumeration: bridges enabled elsewhere
void pci_enable_bridges(struct pci_bus *) {}

// enumeration: a bus by number, domain 0 only
static struct pci_bus *find_below(struct pci_bus *b, int nr)
{
	if (b->number == nr)
		return b;
	struct pci_bus *c;
	list_for_each_entry(c, &b->children, node)
		if (struct pci_bus *f = find_below(c, nr))
			return f;
	return nullptr;
}
struct pci_bus *pci_find_bus(int domain, int busnr)
{
	struct pci_bus *b;
	list_for_each_entry(b, &pci_root_buses, node)
		if (struct pci_bus *f = domain == 0 ? find_below(b, busnr) : nullptr)
			return f;
	return nullptr;
}

// look-ups: no reference counting
struct pci_dev *pci_get_slot(struct pci_bus *bus, unsigned int devfn)
{
	struct pci_dev *d;
	list_for_each_entry(d, &bus->devices, bus_link)
		if (d->dev_fn == devfn)
			return d;
	return nullptr;
}
struct pci_dev *pci_dev_get(struct pci_dev *dev) { return dev; }
void pci_dev_put(struct pci_dev *) {}

// services: the BAR registers of a normal header
int pci_resource_register(struct pci_dev *dev, int resno, int *kind)
{
	if (resno < PCI_ROM_RESOURCE) {
		*kind = 0;
		return PCI_BASE_ADDRESS_0 + 4 * resno;
	}
	*kind = resno == PCI_ROM_RESOURCE ? 1 : 2;
	return resno == PCI_ROM_RESOURCE ? dev->rom_reg : 0;
}

// services: the bus window holding the resource
struct resource *pci_find_parent_resource(const struct pci_dev *dev, struct resource *res)
{
	for (struct resource *w : dev->bus->windows)
		if (w && (w->flags & res->flags & (IORESOURCE_IO | IORESOURCE_MEM)) && res->start >= w->start &&
		    res->end <= w->end)
			return w;
	return nullptr;
}

// services: command bits of the device, VGA forwarding of its bridges
int pci_route_vga(struct pci_dev *dev, bool decode, unsigned int bits, bool change_bridge)
{
	u16 cmd = 0;
	pci_read_config_word(dev, PCI_COMMAND, &cmd);
	pci_write_config_word(dev, PCI_COMMAND, decode ? cmd | bits : cmd & ~bits);
	for (struct pci_bus *b = dev->bus; change_bridge && b; b = b->parent)
		if (b->self) {
			u16 ctl = 0;
			pci_read_config_word(b->self, PCI_BRIDGE_CONTROL, &ctl);
			ctl = decode ? ctl | PCI_BRIDGE_CTL_VGA : ctl & ~PCI_BRIDGE_CTL_VGA;
			pci_write_config_word(b->self, PCI_BRIDGE_CONTROL, ctl);
		}
	return 0;
}

// host bridge: bus addresses are CPU addresses, no alignment rules
int pci_domain_nr(struct pci_bus *) { return 0; }
void pcibios_resource_to_bus(struct pci_dev *, struct pci_bus_region *region, struct resource *res)
{
	region->start = res->start;
	region->end = res->end;
}
void pcibios_align_resource(void *, struct resource *, u64, u64) {}
}
