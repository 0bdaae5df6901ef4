// drivers/pci/setup-res.cpp: placing one resource of a device: claiming
// what the firmware set up, allocating an address inside the bus's windows
// for one that has none, writing the address into its BAR, and switching
// decoding on when the device is enabled.
#include "setup.h"
#include <asm/pci-bridge.h>
#include <orvane/errno.h>
#include <orvane/export.h>
#include <orvane/printk.h>
#include <orvane/slab.h>

// Interrupt controllers (base class 8, subclass 0).
#define CLASS_INTERRUPT_CONTROLLER 0x0800

extern "C" {

static const char *drv_name(struct pci_dev *dev) { return dev_driver_string(&dev->dev); }

// The address bits a BAR must keep after a write.
static u32 bar_address_mask(const struct resource *res)
{
	// An I/O BAR uses its two lowest bits for type information and a memory BAR its four lowest,
	// so those are left out of the comparison.
	return (res->flags & IORESOURCE_IO) ? 0xfffffffcu : 0xfffffff0u;
}

void pci_write_bar(struct pci_dev *dev, int resno)
{
	struct resource *res = &dev->resources[resno];
	// An empty resource has nothing to write, and a fixed one must stay where the hardware has it.
	if (!res->flags || (res->flags & IORESOURCE_FIXED))
		return;
	struct pci_bus_region region;
	pcibios_resource_to_bus(dev, &region, res);
	printk("<7>%s %s: BAR %d: got res %pR bus [%#llx-%#llx] flags %#lx\n", drv_name(dev), pci_name(dev), resno,
	       res, (unsigned long long)region.start, (unsigned long long)region.end, (unsigned long)res->flags);
	// The low four flag bits are the BAR's own type bits. A bus address of 0xe0000000 with 0xc in
	// the flags is written as 0xe000000c.
	u32 nw = (u32)region.start | (res->flags & 0xf);
	int kind = 0;
	int reg = pci_resource_register(dev, resno, &kind);
	if (!reg)
		return;
	if (resno == PCI_ROM_RESOURCE) {
		// Decoding of the ROM is switched on only for one marked enabled;
		// its low bits say where the image lives, not register bits.
		if (!(res->flags & IORESOURCE_ROM_ENABLE))
			return;
		nw = ((u32)region.start & PCI_ROM_ADDRESS_MASK) | PCI_ROM_ADDRESS_ENABLE;
	}
	u32 check = 0;
	pci_write_config_dword(dev, reg, nw);
	pci_read_config_dword(dev, reg, &check);
	u32 mask = bar_address_mask(res);
	if ((nw ^ check) & mask)
		printk("<3>%s %s: BAR %d: error updating (%#08x != %#08x)\n", drv_name(dev), pci_name(dev), resno, nw,
		       check);
	// A 64-bit memory BAR takes up two registers, with the upper address half in the next one.
	// Testing the I/O bit along with the type bits keeps an I/O address from passing for that
	// type.
	if (resno != PCI_ROM_RESOURCE &&
	    (nw & (PCI_BASE_ADDRESS_SPACE_IO | PCI_BASE_ADDRESS_MEM_TYPE_MASK)) == PCI_BASE_ADDRESS_MEM_TYPE_64) {
		u32 high = (u32)(region.start >> 32);
		pci_write_config_dword(dev, reg + 4, high);
		pci_read_config_dword(dev, reg + 4, &check);
		if (check != high)
			printk("<3>%s %s: BAR %d: error updating (high %#08x != %#08x)\n", drv_name(dev), pci_name(dev),
			       resno, high, check);
	}
	res->flags &= ~IORESOURCE_UNSET;
	printk("<7>%s %s: BAR %d: moved to bus [%#llx-%#llx] flags %#lx\n", drv_name(dev), pci_name(dev), resno,
	       (unsigned long long)region.start, (unsigned long long)region.end, (unsigned long)res->flags);
}

int pci_claim_resource(struct pci_dev *dev, int resno)
{
	struct resource *res = &dev->resources[resno];
	// Claiming keeps the address the device already has: the resource is entered in the tree under
	// the window that contains it, and no register is written. Without such a window the result is
	// -EINVAL, and on an overlap it is request_resource's error.
	struct resource *root = pci_find_parent_resource(dev, res);
	int err = -EINVAL;
	if (root) {
		err = request_resource(root, res);
		if (!err)
			return 0;
	}
	printk("<3>%s %s: BAR %d: %s of %s %pR\n", drv_name(dev), pci_name(dev), resno,
	       root ? "address space collision on" : "no parent found for", resno < PCI_BRIDGE_RESOURCES ? "device" : "bridge",
	       res);
	return err;
}
EXPORT_SYMBOL(pci_claim_resource);

int pci_bus_alloc_resource(struct pci_bus *bus, struct resource *res, u64 size, u64 align, u64 min,
			   unsigned int type_mask,
			   void (*alignf)(void *data, struct resource *res, u64 size, u64 align), void *alignf_data)
{
	int ret = -ENOMEM;
	// I/O and memory must match whatever the caller passes. Adding IORESOURCE_PREFETCH to
	// type_mask makes that property match as well; leaving it out lets a prefetchable range fall
	// back to a plain window.
	type_mask |= IORESOURCE_IO | IORESOURCE_MEM;
	for (int i = 0; i < PCI_BUS_NUM_WINDOWS; i++) {
		struct resource *r = bus->windows[i];
		if (!r)
			continue;
		if ((r->flags ^ res->flags) & type_mask)
			continue;
		// A window that prefetches would let a plain BAR's reads be
		// merged or repeated.
		if ((r->flags & IORESOURCE_PREFETCH) && !(res->flags & IORESOURCE_PREFETCH))
			continue;
		// min matters only for a window starting at 0, where it keeps the lowest addresses free;
		// elsewhere the window's own start is the lower bound. The first window with room wins. If
		// none has, the last error is returned, or -ENOMEM when no window was suitable.
		ret = allocate_resource(r, res, size, r->start ? r->start : min, ~(u64)0, align, alignf, alignf_data);
		if (ret == 0)
			return 0;
	}
	return ret;
}
EXPORT_SYMBOL(pci_bus_alloc_resource);

// A BAR without the 64-bit type keeps only 32 address bits: a place
// whose bus address lies above them would decode somewhere else.
static bool pci_bus_address_fits(struct pci_dev *dev, int resno)
{
	struct resource *res = &dev->resources[resno];
	if (res->flags & IORESOURCE_MEM_64)
		return true;
	struct pci_bus_region region;
	pcibios_resource_to_bus(dev, &region, res);
	// The last byte decides: 0xfff00000 to 0xffffffff still fits, while a range crossing 4 GB does
	// not, even if it starts below.
	if (region.end <= 0xffffffffull)
		return true;
	printk("<6>%s %s: BAR %d: bus address [%#llx-%#llx] does not fit a 32-bit BAR\n", drv_name(dev),
	       pci_name(dev), resno, (unsigned long long)region.start, (unsigned long long)region.end);
	return false;
}

int pci_assign_resource(struct pci_dev *dev, int resno)
{
	struct resource *res = &dev->resources[resno];
	u64 align = resource_align_value(res);
	// No usable alignment means the resource cannot be placed, so it is refused before the
	// allocator sees it.
	if (!align) {
		printk("<6>%s %s: BAR %d: can't allocate resource (bogus alignment) %pR flags %#lx\n", drv_name(dev),
		       pci_name(dev), resno, res, (unsigned long)res->flags);
		return -EINVAL;
	}
	// The allocator leaves its last try in start and end; a failure
	// gives the caller the resource as it was.
	u64 start = res->start, end = res->end;
	u64 size = end - start + 1;
	u64 min = (res->flags & IORESOURCE_IO) ? 0x1000 : 0x10000000;
	int ret = -ENOMEM;
	// The search moves up to the parent bus only through a transparent bridge, which also forwards
	// addresses outside its windows. Behind any other bridge, an address from further up would
	// never reach the device.
	for (struct pci_bus *bus = dev->bus; bus; bus = bus->parent) {
		// A prefetchable range first tries windows that prefetch and then any memory window. A
		// plain one gets a single try, since pci_bus_alloc_resource refuses it prefetching windows
		// anyway.
		ret = pci_bus_alloc_resource(bus, res, size, align, min, IORESOURCE_PREFETCH, pcibios_align_resource, dev);
		if (ret < 0 && (res->flags & IORESOURCE_PREFETCH))
			ret = pci_bus_alloc_resource(bus, res, size, align, min, 0, pcibios_align_resource, dev);
		if (ret == 0 && !pci_bus_address_fits(dev, resno)) {
			// The allocation succeeded, so the range is in the tree and has to come out again
			// before start and end are restored below.
			release_resource(res);
			ret = -ENOMEM;
			break;
		}
		if (ret == 0) {
			// From here start is a real address. Left set, the flag would have it read as an
			// alignment. Bridge windows are not BARs; their registers are written later by
			// pci_program_bridge_windows or pci_setup_cardbus.
			res->flags &= ~IORESOURCE_STARTALIGN;
			if (resno < PCI_BRIDGE_RESOURCES)
				pci_write_bar(dev, resno);
			return 0;
		}
		if (!bus->parent || !bus->self || !bus->self->transparent)
			break;
	}
	res->start = start;
	res->end = end;
	printk("<6>%s %s: BAR %d: can't allocate %s resource %pR\n", drv_name(dev), pci_name(dev), resno,
	       (res->flags & IORESOURCE_IO) ? "I/O" : "mem", res);
	return ret;
}
EXPORT_SYMBOL(pci_assign_resource);

void pci_sort_by_alignment(struct pci_dev *dev, struct pci_sorted_res *head)
{
	u32 cls = dev->class_code >> 8;
	// Host bridges and functions without a defined class are left out, so their resources are
	// never moved.
	if (cls == PCI_CLASS_NOT_DEFINED || cls == PCI_CLASS_BRIDGE_HOST)
		return;
	if (cls == CLASS_INTERRUPT_CONTROLLER) {
		// A working interrupt controller keeps where the firmware put it.
		u16 cmd = 0;
		pci_read_config_word(dev, PCI_COMMAND, &cmd);
		if (cmd & (PCI_COMMAND_IO | PCI_COMMAND_MEMORY))
			return;
	}
	for (int i = 0; i < PCI_NUM_RESOURCES - 1; i++) {
		struct resource *r = &dev->resources[i];
		// Resources already in the tree are skipped, so a rescan places the new ones and leaves
		// the rest where they are.
		if ((r->flags & IORESOURCE_FIXED) || !r->flags || r->parent)
			continue;
		u64 align = resource_align_value(r);
		if (!align) {
			printk("<4>%s %s: BAR %d: bogus alignment %pR flags %#lx\n", drv_name(dev), pci_name(dev), i, r,
			       (unsigned long)r->flags);
			continue;
		}
		struct pci_sorted_res *at = head;
		// The list runs from the largest alignment to the smallest, and equal ones keep the order
		// they arrived in. Adding 4 KB, 1 MB and 64 KB gives 1 MB, 64 KB, 4 KB. The list is shared
		// by all devices on the bus, so this order holds across them.
		while (at->next && resource_align_value(at->next->res) >= align)
			at = at->next;
		struct pci_sorted_res *n = (struct pci_sorted_res *)kmalloc(sizeof(*n), GFP_KERNEL);
		if (!n)
			panic("pdev_sort_resources(): kmalloc() failed!\n");
		n->next = at->next;
		n->res = r;
		n->dev = dev;
		at->next = n;
	}
}

int pci_enable_bar_decoding(struct pci_dev *dev, int mask)
{
	u16 cmd = 0;
	pci_read_config_word(dev, PCI_COMMAND, &cmd);
	u16 old = cmd;
	for (int i = 0; i < PCI_NUM_RESOURCES - 1; i++) {
		// Bit i of mask selects resource i: 0x3 asks for the first two.
		if (!(mask & (1 << i)))
			continue;
		struct resource *r = &dev->resources[i];
		if (!(r->flags & (IORESOURCE_IO | IORESOURCE_MEM)))
			continue;
		if (i == PCI_ROM_RESOURCE && !(r->flags & IORESOURCE_ROM_ENABLE))
			continue;
		// A BAR outside the tree may overlap another device's range, so it must not start
		// decoding. The command register is written after the loop, so failing here leaves the
		// device as it was.
		if (!r->parent) {
			printk("<3>%s %s: device not available because of BAR %d %pR collisions\n", drv_name(dev),
			       pci_name(dev), i, r);
			return -EINVAL;
		}
		if (r->flags & IORESOURCE_IO)
			cmd |= PCI_COMMAND_IO;
		if (r->flags & IORESOURCE_MEM)
			cmd |= PCI_COMMAND_MEMORY;
	}
	// Decoding bits are added and never cleared, and a device that already has them gets no write.
	if (cmd != old) {
		printk("<6>%s %s: enabling device (%04x -> %04x)\n", drv_name(dev), pci_name(dev), old, cmd);
		pci_write_config_word(dev, PCI_COMMAND, cmd);
	}
	return 0;
}
}
