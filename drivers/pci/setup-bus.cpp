// drivers/pci/setup-bus.cpp: the windows bridges forward. Sizing walks the
// tree from the leaves up so each bridge's window covers what lies behind
// it; assignment walks down, placing a bus's resources largest alignment
// first inside its windows and then programming each bridge's base and
// limit registers from what its own window got.
#include "setup.h"
#include <asm/pci-bridge.h>
#include <orvane/bitops.h>
#include <orvane/errno.h>
#include <orvane/export.h>
#include <orvane/kernel.h>
#include <orvane/printk.h>
#include <orvane/slab.h>

extern "C" {

// The CardBus sizes are used as they stand, whatever card is present. The hotplug sizes are
// floors, raising a window that the devices found so far would leave smaller.
unsigned long cardbus_io_window_size = 256;
unsigned long cardbus_mem_window_size = 64 * 1024 * 1024;
unsigned long hotplug_io_window_size = 256;
unsigned long hotplug_mem_window_size = 2 * 1024 * 1024;

// The bridge whose prefetching must not be used.
#define BROKEN_PREFETCH_VENDOR 0x1011
#define BROKEN_PREFETCH_DEVICE 0x0001

#define IO_WINDOW_GRANULE 4096
#define MEM_WINDOW_GRANULE (1ull << 20)
#define MEM_ALIGN_ORDERS 12 // 1 MB .. 2 GB

static const char *drv_name(struct pci_dev *dev) { return dev_driver_string(&dev->dev); }
// Drops the programming interface byte, leaving class and subclass to compare with the PCI_CLASS
// constants.
static u32 dev_class(const struct pci_dev *dev) { return dev->class_code >> 8; }
// end is inclusive, hence the added one: 0x1000 to 0x1fff is 0x1000 bytes.
static u64 res_size(const struct resource *r) { return r->end - r->start + 1; }

// ---- sizing

// Sizes what a CardBus bridge forwards. A window already placed in the
// resource tree (a rescan) keeps its range: the cards behind it decode it.
static void pci_cardbus_windows(struct pci_dev *bridge)
{
	struct resource *b = &bridge->resources[PCI_BRIDGE_RESOURCES];
	for (int i = 0; i < 2; i++) {
		if (b[i].parent)
			continue;
		// Until assignment, start and end carry just a size: 256 bytes is written as 0 to 255.
		// IORESOURCE_SIZEALIGN tells the allocator's side that the alignment equals that size.
		b[i].start = 0;
		b[i].end = cardbus_io_window_size - 1;
		b[i].flags |= IORESOURCE_IO | IORESOURCE_SIZEALIGN;
	}
	// The two memory windows are sized as a pair, so one already placed leaves both alone.
	if (b[2].parent || b[3].parent)
		return;
	u16 ctl = 0;
	pci_read_config_word(bridge, PCI_CB_BRIDGE_CONTROL, &ctl);
	// The prefetch bit is set and read back, because a bridge may not keep it. What it reads back
	// as decides between a prefetching and a plain window, or one plain window for everything.
	if (!(ctl & PCI_CB_BRIDGE_CTL_PREFETCH_MEM0)) {
		pci_write_config_word(bridge, PCI_CB_BRIDGE_CONTROL, ctl | PCI_CB_BRIDGE_CTL_PREFETCH_MEM0);
		pci_read_config_word(bridge, PCI_CB_BRIDGE_CONTROL, &ctl);
	}
	if (ctl & PCI_CB_BRIDGE_CTL_PREFETCH_MEM0) {
		b[2].start = 0;
		b[2].end = cardbus_mem_window_size - 1;
		b[2].flags |= IORESOURCE_MEM | IORESOURCE_PREFETCH | IORESOURCE_SIZEALIGN;
		b[3].start = 0;
		b[3].end = cardbus_mem_window_size - 1;
		b[3].flags |= IORESOURCE_MEM | IORESOURCE_SIZEALIGN;
	} else {
		// Without a prefetching window, window 3 gets the room of both: 128 MB at the default of
		// 64 MB. Window 2 is left as it was.
		b[3].start = 0;
		b[3].end = 2 * (u64)cardbus_mem_window_size - 1;
		b[3].flags |= IORESOURCE_MEM | IORESOURCE_SIZEALIGN;
	}
}

// Reads back what a window register keeps of an all-ones pattern when the
// firmware left it zero: a register that keeps nothing has no window.
static u32 probe_window_dword(struct pci_dev *bridge, int reg, u32 pattern)
{
	u32 v = 0;
	pci_read_config_dword(bridge, reg, &v);
	// The pattern is written only over a zero register, and the zero is put back, so an address
	// the firmware programmed is never disturbed.
	if (!v) {
		pci_write_config_dword(bridge, reg, pattern);
		pci_read_config_dword(bridge, reg, &v);
		pci_write_config_dword(bridge, reg, 0);
	}
	return v;
}

// Finds which windows a bridge has. A window already in the resource tree
// (a rescan) is live, devices behind it decode through it: its registers
// are not probed, their value stands.
static void pci_probe_bridge_windows(struct pci_bus *bus)
{
	struct pci_dev *bridge = bus->self;
	struct resource *b = &bridge->resources[PCI_BRIDGE_RESOURCES];
	// The plain memory window is taken as present without a probe; the I/O and prefetchable ones
	// are optional in a PCI bridge and have to show themselves below.
	b[1].flags |= IORESOURCE_MEM;

	if (!b[0].parent) {
		u16 io = 0;
		pci_read_config_word(bridge, PCI_IO_BASE, &io);
		if (!io) {
			// Base and limit each keep their address bits in the upper nibble of their byte, so
			// 0xf0f0 sets both without touching the type bits.
			pci_write_config_word(bridge, PCI_IO_BASE, 0xf0f0);
			pci_read_config_word(bridge, PCI_IO_BASE, &io);
			pci_write_config_word(bridge, PCI_IO_BASE, 0);
		}
		if (io)
			b[0].flags |= IORESOURCE_IO;
	}

	if (b[2].parent)
		return;
	if (bridge->vendor_id == BROKEN_PREFETCH_VENDOR && bridge->device_id == BROKEN_PREFETCH_DEVICE)
		return;
	u32 pref = probe_window_dword(bridge, PCI_PREF_MEMORY_BASE, 0xfff0fff0);
	if (!pref)
		return;
	b[2].flags |= IORESOURCE_MEM | IORESOURCE_PREFETCH;
	if ((pref & PCI_PREF_RANGE_TYPE_MASK) == PCI_PREF_RANGE_TYPE_64)
		b[2].flags |= IORESOURCE_MEM_64;
	if (b[2].flags & IORESOURCE_MEM_64) {
		// A bridge can report the 64-bit type and still keep no upper address bits. All ones are
		// written to find out, the flag is withdrawn if zero comes back, and the old value is
		// restored in either case.
		u32 saved = 0, upper = 0;
		pci_read_config_dword(bridge, PCI_PREF_BASE_UPPER32, &saved);
		pci_write_config_dword(bridge, PCI_PREF_BASE_UPPER32, 0xffffffff);
		pci_read_config_dword(bridge, PCI_PREF_BASE_UPPER32, &upper);
		if (!upper)
			b[2].flags &= ~IORESOURCE_MEM_64;
		pci_write_config_dword(bridge, PCI_PREF_BASE_UPPER32, saved);
	}
}

static struct resource *pci_free_bus_window(struct pci_bus *bus, u32 type)
{
	for (int i = 0; i < PCI_BUS_NUM_WINDOWS; i++) {
		struct resource *r = bus->windows[i];
		// The two root resources cover the whole address space and are not a bridge's to resize. A
		// window with a parent is placed already, so on a rescan the sizing functions get null for
		// it and leave it as it is.
		if (!r || r == &ioport_resource || r == &iomem_resource)
			continue;
		if ((r->flags & (IORESOURCE_IO | IORESOURCE_MEM | IORESOURCE_PREFETCH)) == type && !r->parent)
			return r;
	}
	return nullptr;
}

static void pci_size_io_window(struct pci_bus *bus, u64 min_size)
{
	struct resource *w = pci_free_bus_window(bus, IORESOURCE_IO);
	if (!w)
		return;
	u64 small = 0, large = 0;
	struct pci_dev *dev;
	list_for_each_entry(dev, &bus->devices, bus_link) {
		// The resources of a bridge on this bus include its own windows, which
		// pci_bus_size_bridges has sized by now, so whatever lies deeper in the tree is counted
		// here.
		for (int i = 0; i < PCI_NUM_RESOURCES - 1; i++) {
			struct resource *r = &dev->resources[i];
			if (r->parent || !(r->flags & IORESOURCE_IO))
				continue;
			u64 n = res_size(r);
			if (n < 0x400)
				small += n;
			else
				large += n;
		}
	}
	// The floor applies to the small ranges alone, and large ones come on top. An empty hotplug
	// bus asks for 256 bytes, which the rounding below turns into 4096.
	if (small < min_size)
		small = min_size;
	u64 size = ALIGN(small + large, (u64)IO_WINDOW_GRANULE);
	if (!size) {
		// Nothing behind the bridge needs I/O. Clearing the flags keeps the window out of
		// assignment, and pci_program_bridge_windows then closes it.
		w->flags = 0;
		return;
	}
	// With IORESOURCE_STARTALIGN, start holds the wanted alignment and not an address. Three 0x100
	// ranges and one of 0x1000 add up to 0x1300, rounded to 0x2000, so the window reads 0x1000 to
	// 0x2fff.
	w->start = IO_WINDOW_GRANULE;
	w->end = IO_WINDOW_GRANULE + size - 1;
	w->flags |= IORESOURCE_STARTALIGN;
}

// The order of a 1 MB .. 2 GB alignment; below 1 MB counts as 1 MB.
static int mem_align_order(u64 align) { return fls64(align) - 1 - 20; }

static bool pci_size_mem_window(struct pci_bus *bus, u32 mask, u32 type, u64 min_size)
{
	// False means there was no free window of this type, which the caller uses to choose where
	// prefetchable ranges go. A window found but left empty still returns true.
	struct resource *w = pci_free_bus_window(bus, type);
	if (!w)
		return false;
	// The 64-bit flag is put aside and comes back only if no counted range lacks it: a window
	// placed above 4 GB would be out of reach of a 32-bit BAR behind it.
	u32 mem64 = w->flags & IORESOURCE_MEM_64;
	w->flags &= ~IORESOURCE_MEM_64;

	u64 buckets[MEM_ALIGN_ORDERS] = {};
	u64 size = 0;
	int max_order = 0;
	struct pci_dev *dev;
	list_for_each_entry(dev, &bus->devices, bus_link) {
		for (int i = 0; i < PCI_NUM_RESOURCES - 1; i++) {
			struct resource *r = &dev->resources[i];
			if (r->parent || (r->flags & mask) != type)
				continue;
			u64 n = res_size(r);
			u64 align = resource_align_value(r);
			// An alignment of 1 MB gives order 0, 2 GB gives 11 and 4 GB gives 12, which is
			// refused. 64 KB gives -4 and is raised to 0 below.
			int order = mem_align_order(align);
			if (order >= MEM_ALIGN_ORDERS) {
				printk("<4>%s %s: BAR %d bad alignment %llx: %pR\n", drv_name(dev), pci_name(dev), i,
				       (unsigned long long)align, r);
				// With its flags cleared the BAR is passed over by pci_sort_by_alignment too, so
				// it gets no address.
				r->flags = 0;
				continue;
			}
			if (order < 0)
				order = 0;
			size += n;
			// A range larger than its alignment counts towards the window's size but not in the
			// buckets that decide the alignment.
			if (n == align)
				buckets[order] += n;
			if (order > max_order)
				max_order = order;
			if (!(r->flags & IORESOURCE_MEM_64))
				mem64 = 0;
		}
	}

	// The smallest window alignment that still lets every bucket sit on
	// its own alignment inside the window.
	u64 min_align = MEM_WINDOW_GRANULE, sum = buckets[0];
	// One 1 MB and one 8 MB BAR: order 1 keeps 1 MB, order 2 raises min_align to 2 MB, order 3 to
	// 4 MB. The 9 MB total rounds to 12 MB, and any 12 MB range starting on 4 MB contains an
	// aligned 8 MB block with room left for the other. With nothing smaller present, sum stays
	// zero and min_align follows the largest alignment itself.
	for (int order = 1; order <= max_order; order++) {
		u64 align1 = 1ull << (order + 20);
		if (!sum)
			min_align = align1;
		else if (ALIGN(sum + min_align, min_align) < align1)
			min_align = align1 >> 1;
		sum += buckets[order];
	}

	if (size < min_size)
		size = min_size;
	size = ALIGN(size, min_align);
	if (!size) {
		w->flags = 0;
		return true;
	}
	w->start = min_align;
	w->end = min_align + size - 1;
	w->flags |= IORESOURCE_STARTALIGN | mem64;
	return true;
}

void pci_bus_size_bridges(struct pci_bus *bus)
{
	struct pci_dev *dev;
	// Children come first: a parent's window is the sum of ranges that include its child bridges'
	// windows, so those must have their sizes before this bus is added up. CardBus windows have
	// fixed sizes and need no descent.
	list_for_each_entry(dev, &bus->devices, bus_link) {
		if (!dev->child_bus)
			continue;
		if (dev_class(dev) == PCI_CLASS_BRIDGE_CARDBUS)
			pci_cardbus_windows(dev);
		else
			pci_bus_size_bridges(dev->child_bus);
	}
	// A root bus has no bridge whose windows could be sized; its children are done by now.
	if (!bus->self || dev_class(bus->self) == PCI_CLASS_BRIDGE_CARDBUS)
		return;

	u64 min_io = 0, min_mem = 0;
	if (dev_class(bus->self) == PCI_CLASS_BRIDGE_PCI) {
		pci_probe_bridge_windows(bus);
		if (bus->self->hotplug_bridge) {
			min_io = hotplug_io_window_size;
			min_mem = hotplug_mem_window_size;
		}
	}
	pci_size_io_window(bus, min_io);
	// With a free prefetchable window, prefetchable ranges go there and plain ones into the memory
	// window. Otherwise the last call masks with IORESOURCE_MEM alone, so both kinds count towards
	// the memory window, and its hotplug floor doubles to 4 MB by default.
	if (pci_size_mem_window(bus, IORESOURCE_MEM | IORESOURCE_PREFETCH, IORESOURCE_MEM | IORESOURCE_PREFETCH,
				min_mem))
		pci_size_mem_window(bus, IORESOURCE_MEM | IORESOURCE_PREFETCH, IORESOURCE_MEM, min_mem);
	else
		pci_size_mem_window(bus, IORESOURCE_MEM, IORESOURCE_MEM, 2 * min_mem);
}
EXPORT_SYMBOL(pci_bus_size_bridges);

// ---- programming the windows

void pci_setup_cardbus(struct pci_bus *bus)
{
	struct pci_dev *bridge = bus->self;
	printk("<6>%s %s: CardBus bridge, secondary bus %04x:%02x\n", drv_name(bridge), pci_name(bridge),
	       pci_domain_nr(bus), bus->number);
	// The rows are in the order of bus->windows, so the index that picks the window also picks its
	// registers.
	static const struct {
		int base, limit;
		u32 type;
		const char *what;
	} slots[4] = {
		{PCI_CB_IO_BASE_0, PCI_CB_IO_LIMIT_0, IORESOURCE_IO, "IO"},
		{PCI_CB_IO_BASE_1, PCI_CB_IO_LIMIT_1, IORESOURCE_IO, "IO"},
		{PCI_CB_MEMORY_BASE_0, PCI_CB_MEMORY_LIMIT_0, IORESOURCE_MEM, "PREFETCH"},
		{PCI_CB_MEMORY_BASE_1, PCI_CB_MEMORY_LIMIT_1, IORESOURCE_MEM, "MEM"},
	};
	for (int i = 0; i < 4; i++) {
		struct resource *r = bus->windows[i];
		// A window whose flags were cleared after a failed assignment is skipped, and its
		// registers keep their contents.
		if (!r || !(r->flags & slots[i].type))
			continue;
		struct pci_bus_region region;
		pcibios_resource_to_bus(bridge, &region, r);
		printk("<6>%s %s:   %s window: %#08lx-%#08lx\n", drv_name(bridge), pci_name(bridge), slots[i].what,
		       (unsigned long)region.start, (unsigned long)region.end);
		pci_write_config_dword(bridge, slots[i].base, (u32)region.start);
		pci_write_config_dword(bridge, slots[i].limit, (u32)region.end);
	}
}
EXPORT_SYMBOL(pci_setup_cardbus);

static void pci_program_bridge_windows(struct pci_bus *bus)
{
	struct pci_dev *bridge = bus->self;
	// An enabled bridge may be forwarding traffic, so its windows are not moved. This is why the
	// callers enable bridges after assignment and not before.
	if (atomic_read(&bridge->enable_count) > 0)
		return;
	const char *drv = drv_name(bridge), *name = pci_name(bridge);
	printk("<6>%s %s: PCI bridge, secondary bus %04x:%02x\n", drv, name, pci_domain_nr(bus), bus->number);
	struct resource *b = &bridge->resources[PCI_BRIDGE_RESOURCES];
	struct pci_bus_region region;

	u32 l = 0, upper = 0;
	pci_read_config_dword(bridge, PCI_IO_BASE, &l);
	// The upper half of this dword is the secondary status register, not part of the window.
	l &= 0xffff0000u;
	if (b[0].flags & IORESOURCE_IO) {
		pcibios_resource_to_bus(bridge, &region, &b[0]);
		// Base goes into the low byte and limit into the next, each holding address bits 12 to 15
		// in its upper nibble. A window of 0x1000 to 0x2fff gives 0x2010. Bits 16 and up go into
		// the upper register, base low and limit high.
		l |= ((u32)(region.start >> 8) & 0xf0) | ((u32)region.end & 0xf000);
		upper = ((u32)region.end & 0xffff0000u) | (u32)(region.start >> 16);
		printk("<6>%s %s:   IO window: %#04lx-%#04lx\n", drv, name, (unsigned long)region.start,
		       (unsigned long)region.end);
	} else {
		// Base 0xf0 with limit 0 puts the base above the limit, which a bridge takes as an empty
		// window. The memory windows are closed the same way with 0xfff0.
		l |= 0x00f0;
		printk("<6>%s %s:   IO window: disabled\n", drv, name);
	}
	// The upper halves first say "empty" so no wrong range shows while
	// the two halves disagree.
	pci_write_config_dword(bridge, PCI_IO_BASE_UPPER16, 0x0000ffff);
	pci_write_config_dword(bridge, PCI_IO_BASE, l);
	pci_write_config_dword(bridge, PCI_IO_BASE_UPPER16, upper);

	if (b[1].flags & IORESOURCE_MEM) {
		pcibios_resource_to_bus(bridge, &region, &b[1]);
		// Both halves hold address bits 20 to 31: 0x80100000 to 0x802fffff becomes 0x80208010.
		l = ((u32)(region.start >> 16) & 0xfff0) | ((u32)region.end & 0xfff00000u);
		printk("<6>%s %s:   MEM window: %#08lx-%#08lx\n", drv, name, (unsigned long)region.start,
		       (unsigned long)region.end);
	} else {
		l = 0x0000fff0;
		printk("<6>%s %s:   MEM window: disabled\n", drv, name);
	}
	pci_write_config_dword(bridge, PCI_MEMORY_BASE, l);
	// If the upper base still holds an old non-zero value, a zero upper limit closes the
	// prefetchable window while its registers change. The real upper limit is therefore written
	// last.
	pci_write_config_dword(bridge, PCI_PREF_LIMIT_UPPER32, 0);

	u32 base_hi = 0, limit_hi = 0;
	if (b[2].flags & IORESOURCE_PREFETCH) {
		pcibios_resource_to_bus(bridge, &region, &b[2]);
		l = ((u32)(region.start >> 16) & 0xfff0) | ((u32)region.end & 0xfff00000u);
		bool is64 = b[2].flags & IORESOURCE_MEM_64;
		if (is64) {
			base_hi = (u32)(region.start >> 32);
			limit_hi = (u32)(region.end >> 32);
		}
		int width = is64 ? 16 : 8;
		printk("<6>%s %s:   PREFETCH window: %#0*llx-%#0*llx\n", drv, name, width,
		       (unsigned long long)region.start, width, (unsigned long long)region.end);
	} else {
		l = 0x0000fff0;
		printk("<6>%s %s:   PREFETCH window: disabled\n", drv, name);
	}
	pci_write_config_dword(bridge, PCI_PREF_MEMORY_BASE, l);
	pci_write_config_dword(bridge, PCI_PREF_BASE_UPPER32, base_hi);
	pci_write_config_dword(bridge, PCI_PREF_LIMIT_UPPER32, limit_hi);

	pci_write_config_word(bridge, PCI_BRIDGE_CONTROL, bus->bridge_ctl);
}

void pci_close_bridge_windows(struct pci_dev *dev)
{
	printk("<7>%s %s: Disabling bridge window.\n", drv_name(dev), pci_name(dev));
	// The memory and prefetchable windows are closed by putting base above limit, in the upper
	// halves too. The I/O window is not touched.
	pci_write_config_dword(dev, PCI_MEMORY_BASE, 0x0000fff0);
	pci_write_config_dword(dev, PCI_PREF_LIMIT_UPPER32, 0);
	pci_write_config_dword(dev, PCI_PREF_MEMORY_BASE, 0x0000fff0);
	pci_write_config_dword(dev, PCI_PREF_BASE_UPPER32, 0xffffffff);
}

// ---- assignment

void pci_bus_assign_resources(struct pci_bus *bus)
{
	// head is a sentinel on the stack; the nodes behind it are allocated by pci_sort_by_alignment
	// and freed in this loop.
	struct pci_sorted_res head = {nullptr, nullptr, nullptr};
	struct pci_dev *dev;
	list_for_each_entry(dev, &bus->devices, bus_link)
		pci_sort_by_alignment(dev, &head);
	for (struct pci_sorted_res *n = head.next; n;) {
		struct resource *r = n->res;
		int idx = (int)(r - n->dev->resources);
		if (pci_assign_resource(n->dev, idx)) {
			// A cleared resource is ignored from here on: later sorting skips it, and a bridge
			// window in this state is programmed as disabled.
			r->start = 0;
			r->end = 0;
			r->flags = 0;
		}
		struct pci_sorted_res *next = n->next;
		kfree(n);
		n = next;
	}

	// This second pass waits until the whole bus is placed, because a child's resources are
	// allocated inside the bridge windows that the first pass has just given addresses.
	list_for_each_entry(dev, &bus->devices, bus_link) {
		struct pci_bus *child = dev->child_bus;
		if (!child)
			continue;
		pci_bus_assign_resources(child);
		switch (dev_class(dev)) {
		case PCI_CLASS_BRIDGE_PCI:
			pci_program_bridge_windows(child);
			break;
		case PCI_CLASS_BRIDGE_CARDBUS:
			pci_setup_cardbus(child);
			break;
		default:
			printk("<6>%s %s: not setting up bridge for bus %04x:%02x\n", drv_name(dev), pci_name(dev),
			       pci_domain_nr(child), child->number);
			break;
		}
	}
}
EXPORT_SYMBOL(pci_bus_assign_resources);

void pci_dump_bus_windows(struct pci_bus *bus)
{
	for (int i = 0; i < PCI_BUS_NUM_WINDOWS; i++) {
		struct resource *r = bus->windows[i];
		// An end of zero marks a window that got no address.
		if (!r || !r->end)
			continue;
		const char *kind = (r->flags & IORESOURCE_IO)		? "io: "
				   : (r->flags & IORESOURCE_PREFETCH) ? "pref mem"
								      : "mem:";
		printk("<7>%s %s: resource %d %s %pR\n", dev_driver_string(&bus->dev), dev_name(&bus->dev), i, kind, r);
	}
	struct pci_dev *dev;
	list_for_each_entry(dev, &bus->devices, bus_link)
		if (dev->child_bus)
			pci_dump_bus_windows(dev->child_bus);
}

void pci_assign_all_unassigned(void)
{
	struct pci_bus *bus;
	// All root buses are sized before the first is assigned. Enabling follows assignment, since
	// pci_program_bridge_windows leaves an enabled bridge alone.
	list_for_each_entry(bus, &pci_root_buses, node)
		pci_bus_size_bridges(bus);
	list_for_each_entry(bus, &pci_root_buses, node) {
		pci_bus_assign_resources(bus);
		pci_enable_bridges(bus);
	}
	list_for_each_entry(bus, &pci_root_buses, node)
		pci_dump_bus_windows(bus);
}
}
