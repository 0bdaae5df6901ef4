// Discovery of the PCI hierarchy: root buses, the slots and functions of
// each bus, a new function's header and BARs, the buses behind bridges
// (numbered in two passes: first what firmware set up, then the rest),
// and the bridges' forwarding windows.
#include "enum.h"
#include <asm/pci-bridge.h>
#include <orvane/slab.h>
#include <orvane/init.h>
#include <orvane/string.h>
#include <orvane/vsprintf.h>
#include <orvane/bitmap.h>
#include <orvane/cpumask.h>
#include <orvane/timer.h>
#include <orvane/errno.h>
#include <orvane/export.h>

LIST_HEAD(pci_root_buses);
// Taken for writing to link or unlink a bus or function, and for reading to look one up by dev_fn.
// It covers the list step alone: pci_scan_child_bus walks bus->devices without it, because the
// bridge scans started from that walk take it for writing in pci_add_new_bus.
DECLARE_ANON_RWSEM(pci_topology_lock);
DEFINE_MUTEX(pci_rescan_mutex);
EXPORT_SYMBOL(pci_root_buses);

namespace {

// There is one processor; the affinity files show all of them.
constexpr int pcibus_cpu_bits = 1;
// The sysfs page less the newline and the terminator.
constexpr unsigned int pcibus_affinity_len = 4096 - 2;

ssize_t pcibus_show_affinity(char *buf, bool list)
{
	const unsigned long *bits = cpu_possible_mask->bits;
	int n = list ? bitmap_scnlistprintf(buf, pcibus_affinity_len, bits, pcibus_cpu_bits)
		     : bitmap_scnprintf(buf, pcibus_affinity_len, bits, pcibus_cpu_bits);
	// The length passed above holds back two bytes of the page, so the newline and the terminator
	// fit even after a cut-off text. The count returned includes the newline but not the
	// terminator.
	buf[n++] = '\n';
	buf[n] = '\0';
	return n;
}

ssize_t pcibus_cpuaffinity_show(struct device *, struct device_attribute *, char *buf)
{
	return pcibus_show_affinity(buf, false);
}

ssize_t pcibus_cpulistaffinity_show(struct device *, struct device_attribute *, char *buf)
{
	return pcibus_show_affinity(buf, true);
}

// Runs when the last reference to a bus goes. The bridge reference was taken by pci_create_bus or
// pci_add_new_bus; it is null when creation failed before that point or the bus was added without
// a bridge device.
void release_pcibus_dev(struct device *dev)
{
	struct pci_bus *bus = to_pci_bus(dev);
	if (bus->bridge)
		put_device(bus->bridge);
	kfree(bus);
}

// The root bridge is a bare struct device with an allocation of its own in pci_create_bus, so
// freeing the pointer frees all of it.
void pci_release_root_bridge(struct device *dev) { kfree(dev); }

void pci_release_dev(struct device *dev)
{
	struct pci_dev *pdev = to_pci_dev(dev);
	if (pdev->vpd && pdev->vpd->vpd_ops->release)
		pdev->vpd->vpd_ops->release(pdev);
	// The capability save buffers set up with the function go with it.
	struct pci_cap_save_buffer *buf, *next;
	// The safe form of the walk fetches the next entry before the body frees the current one.
	list_for_each_entry_safe(buf, next, &pdev->saved_caps, node)
		kfree(buf);
	// The bus stays until the last of its functions goes.
	if (pdev->bus)
		put_device(&pdev->bus->dev);
	kfree(pdev);
}

// The function of that dev_fn already on the bus, if any.
struct pci_dev *pci_bus_known_dev(struct pci_bus *bus, int devfn)
{
	rwsem_read_guard guard(&pci_topology_lock);
	struct pci_dev *dev;
	list_for_each_entry(dev, &bus->devices, bus_link) {
		if (dev->dev_fn == (unsigned int)devfn)
			return dev;
	}
	// A hit is returned without a reference of its own, and the lock ends with the return, so the
	// caller depends on the function staying on the bus.
	return nullptr;
}

// Selects how pci_size_bar probes and where the flags come from: a bar's flags are built from its
// register, a rom's are set by the caller beforehand.
enum class pci_bar_kind { bar, rom };

const char *pci_bar_text(u32 flags)
{
	if (flags & IORESOURCE_IO)
		return "io port";
	if (flags & IORESOURCE_MEM_64)
		return (flags & IORESOURCE_PREFETCH) ? "64bit mmio pref" : "64bit mmio";
	return (flags & IORESOURCE_PREFETCH) ? "32bit mmio pref" : "32bit mmio";
}

// The size less one of the address bits a BAR implements (sz, masked by
// mask), or 0 when it implements none. A register that read all ones
// before sizing (base == maxbase) must also implement every mask bit
// above its size.
u64 pci_bar_extent(u64 base, u64 maxbase, u64 mask)
{
	u64 s = maxbase & mask;
	if (!s)
		return 0;
	// s & (~s + 1) isolates the lowest writable address bit, which is the size. A 32-bit memory
	// BAR that sizes as 0xfff00000 gives 0x100000, so the extent is 0xfffff (1 MiB).
	u64 extent = (s & (~s + 1)) - 1;
	// Equal values can mean a BAR parked at the top of its range or a read-only register.
	// 0xfff00000 with extent 0xfffff fills the whole mask and passes; 0x00100000 leaves upper bits
	// clear and is refused.
	if (base == maxbase && ((base | extent) & mask) != mask)
		return 0;
	return extent;
}

// Reads the register, writes the probe pattern, reads what stuck and
// restores the register.
void pci_probe_reg(struct pci_dev *dev, int pos, u32 pattern, u32 *l, u32 *sz)
{
	pci_read_config_dword(dev, pos, l);
	pci_write_config_dword(dev, pos, pattern);
	pci_read_config_dword(dev, pos, sz);
	pci_write_config_dword(dev, pos, *l);
}

// Sizes one BAR or the ROM BAR; answers 1 when the BAR was 64-bit (it
// took the next register too).
int pci_size_bar(struct pci_dev *dev, pci_bar_kind kind, struct resource *res, int pos)
{
	res->name = pci_name(dev);
	u32 l, sz;
	// The ROM pattern leaves the enable bit clear, so sizing does not switch on the ROM's decoder.
	pci_probe_reg(dev, pos, kind == pci_bar_kind::rom ? ~(u32)PCI_ROM_ADDRESS_ENABLE : 0xffffffffu, &l, &sz);
	// Zero means no bit took the write, all ones that nothing sensible answered. Clearing the
	// flags is how this function marks a resource as absent.
	if (!sz || sz == 0xffffffffu) {
		res->flags = 0;
		return 0;
	}
	// With 0 in place of all ones, the tests below see an unassigned 32-bit memory BAR rather than
	// taking type bits from a meaningless value.
	if (l == 0xffffffffu)
		l = 0;

	u32 mask;
	bool is64 = false;
	if (kind == pci_bar_kind::rom) {
		// Or-ed in, unlike the two cases below, because pci_read_bars has already put the ROM's
		// type flags there.
		res->flags |= l & IORESOURCE_ROM_ENABLE;
		mask = (u32)PCI_ROM_ADDRESS_MASK;
	} else if (l & PCI_BASE_ADDRESS_SPACE_IO) {
		// The register's low type bits are kept in the flags beside the resource type. They must
		// be masked off the address again when start is set.
		res->flags = (l & ~PCI_BASE_ADDRESS_IO_MASK) | IORESOURCE_IO | IORESOURCE_SIZEALIGN;
		mask = PCI_BASE_ADDRESS_IO_MASK;
	} else {
		res->flags = (l & ~PCI_BASE_ADDRESS_MEM_MASK) | IORESOURCE_MEM | IORESOURCE_SIZEALIGN;
		if (l & PCI_BASE_ADDRESS_MEM_PREFETCH)
			res->flags |= IORESOURCE_PREFETCH;
		is64 = (l & PCI_BASE_ADDRESS_MEM_TYPE_MASK) == PCI_BASE_ADDRESS_MEM_TYPE_64;
		mask = PCI_BASE_ADDRESS_MEM_MASK;
	}

	if (!is64) {
		u64 extent = pci_bar_extent(l, sz, mask);
		if (!extent) {
			res->flags = 0;
			return 0;
		}
		// An I/O BAR holding 0xe001 that sizes as 0xffffffe1 has extent 0x1f and becomes
		// 0xe000-0xe01f.
		res->start = l & mask;
		res->end = res->start + extent;
	} else {
		// The upper half: every address bit above 4 GiB that the BAR
		// implements reads back as one, so only the lower half says
		// whether the BAR is there at all.
		u32 lh, szh;
		pci_probe_reg(dev, pos + 4, 0xffffffffu, &lh, &szh);
		// A 16 GiB BAR shows no writable address bit in its lower half and 0xfffffffc in the upper
		// one. The joined value's lowest set bit is 0x400000000, which neither half could tell
		// alone.
		u64 mask64 = (u64)mask | 0xffffffff00000000ull;
		u64 l64 = (u64)lh << 32 | l;
		u64 sz64 = (u64)szh << 32 | (sz & mask);
		u64 extent = pci_bar_extent(l64, sz64, mask64);
		if (!extent) {
			res->flags = 0;
			// Still 1 for a BAR that is dropped: the next register is its upper half and must not
			// be sized as a BAR.
			return 1;
		}
		res->flags |= IORESOURCE_MEM_64;
		res->start = l64 & mask64;
		res->end = res->start + extent;
	}
	pci_dev_log(KERN_DEBUG, dev, "reg %x %s: %pR\n", pos, pci_bar_text(res->flags), res);
	return is64 ? 1 : 0;
}

void pci_read_irq(struct pci_dev *dev)
{
	u8 pin = 0, line = 0;
	pci_read_config_byte(dev, PCI_INTERRUPT_PIN, &pin);
	dev->pin = pin;
	// The line register is read for functions that have an interrupt pin; without one, irq is 0
	// whatever the line register holds.
	if (pin)
		pci_read_config_byte(dev, PCI_INTERRUPT_LINE, &line);
	dev->irq = pin ? line : 0;
}

// Overwrites what sizing left in the resource, so it has to run after pci_read_bars.
// IORESOURCE_FIXED marks the range as one that cannot be moved.
void pci_fixed_io(struct pci_dev *dev, int resno, u64 start, u64 end)
{
	struct resource *res = &dev->resources[resno];
	res->name = pci_name(dev);
	res->start = start;
	res->end = end;
	res->flags = IORESOURCE_IO | IORESOURCE_FIXED;
}

// An IDE controller whose channels run in legacy mode decodes the fixed
// ISA ports, whatever its BARs hold.
void pci_ide_legacy(struct pci_dev *dev)
{
	u8 progif = 0;
	pci_read_config_byte(dev, PCI_CLASS_PROG, &progif);
	// Bit 0 set means the first channel runs in native mode and bit 2 the same for the second.
	// With 0x80 both are legacy and four BARs are replaced; with 0x85 none is.
	if (!(progif & 1)) {
		pci_fixed_io(dev, 0, 0x1f0, 0x1f7);
		pci_fixed_io(dev, 1, 0x3f6, 0x3f6);
	}
	if (!(progif & 4)) {
		pci_fixed_io(dev, 2, 0x170, 0x177);
		pci_fixed_io(dev, 3, 0x376, 0x376);
	}
}

// A PCI Express downstream port with a hot-plug capable slot.
void pci_mark_hotplug_bridge(struct pci_dev *dev)
{
	int pos = pci_find_capability(dev, PCI_CAP_ID_EXP);
	if (!pos)
		return;
	u16 flags = 0;
	pci_read_config_word(dev, pos + PCI_EXP_FLAGS, &flags);
	// The slot capability register has meaning only when the flags say that the port has a slot.
	if (!(flags & PCI_EXP_FLAGS_SLOT))
		return;
	u32 slot = 0;
	pci_read_config_dword(dev, pos + PCI_EXP_SLTCAP, &slot);
	if (slot & PCI_EXP_SLTCAP_HPC)
		dev->hotplug_bridge = 1;
}

// With all-bus renumbering, the ancestors of bus must forward up to max.
void pci_raise_parent_subordinate(struct pci_bus *bus, int max)
{
	if (!(pci_platform_flags & PCI_REASSIGN_ALL_BUS))
		return;
	// The walk ends below the root bus, which has no bridge device whose register could be
	// written.
	for (struct pci_bus *parent = bus->parent; parent && parent->parent; parent = parent->parent) {
		// Goes on instead of stopping, because an ancestor further up may still end below max.
		if (parent->subordinate >= max)
			continue;
		parent->subordinate = (unsigned char)max;
		pci_write_config_byte(parent->self, PCI_SUBORDINATE_BUS, (u8)max);
	}
}

// The bus numbers a CardBus bridge keeps for what may be plugged in
// behind it: up to three, fewer when a known bus or an ancestor's range
// ends sooner. base is the highest number in use before the bridge's own.
int pci_cardbus_reserve(struct pci_bus *bus, int base)
{
	int domain = pci_domain_nr(bus);
	for (int i = 0; i < 3; i++) {
		// The bridge's own bus is base + 1, so the candidates are the three numbers after it. With
		// base 4 and bus 7 known, i = 0 finds 6 free and i = 1 returns 6. With nothing in the way
		// the result is 8.
		if (pci_find_bus(domain, base + i + 2))
			return base + i + 1;
		if (pci_platform_flags & PCI_REASSIGN_ALL_BUS)
			continue;
		// Where an ancestor's range ends among the candidates, the bridge takes about half of the
		// spare numbers. With base 4 and an ancestor ending at 7, i = 2 returns 5 + 1 = 6 and
		// leaves 7 for others; an ancestor ending at 6 gives 5.
		for (struct pci_bus *p = bus; p->parent; p = p->parent)
			if (p->subordinate > base + 1 && p->subordinate <= base + i + 1)
				return base + 1 + i / 2;
	}
	return base + 4;
}

// Logs where a child bus's range is not forwarded by an ancestor bridge.
void pci_check_hidden(struct pci_bus *bus, struct pci_bus *child)
{
	// Starts at the bus that holds the bridge and climbs; the root bus is not tested, as no bridge
	// of this kind limits it.
	for (; bus->parent; bus = bus->parent) {
		if (child->subordinate <= bus->subordinate && child->number >= bus->number)
			continue;
		bool wholly = bus->number > child->subordinate && bus->subordinate < child->number;
		printk(KERN_DEBUG "PCI: Bus #%02x (-#%02x) is %s hidden behind%s bridge #%02x (-#%02x)\n", child->number,
		       child->subordinate, wholly ? "wholly" : "partially",
		       bus->self && bus->self->transparent ? " transparent" : "", bus->number, bus->subordinate);
	}
}

} // namespace

struct device_attribute pcibus_attr_cpuaffinity = {{"cpuaffinity", nullptr, 0444}, pcibus_cpuaffinity_show, nullptr};
struct device_attribute pcibus_attr_cpulistaffinity = {
	{"cpulistaffinity", nullptr, 0444}, pcibus_cpulistaffinity_show, nullptr};

// Both ways of creating a bus set this class, so dropping the last reference to a bus device ends
// in release_pcibus_dev.
struct device_class pcibus_class = {
	.name = "pci_bus",
	.dev_release = release_pcibus_dev,
};

// Bus devices join the class as the host bridges are scanned (subsystem
// level), so it is there first.
static int pcibus_class_init(void) { return class_register(&pcibus_class); }
postcore_initcall(pcibus_class_init);

// Gives a zeroed bus with empty lists. Its embedded device is not initialised yet, so until
// device_initialize runs a bus is freed with kfree, and after that with put_device.
struct pci_bus *pci_bus_alloc(void)
{
	struct pci_bus *b = (struct pci_bus *)kzalloc(sizeof(*b), GFP_KERNEL);
	if (!b)
		return nullptr;
	INIT_LIST_HEAD(&b->node);
	INIT_LIST_HEAD(&b->children);
	INIT_LIST_HEAD(&b->devices);
	INIT_LIST_HEAD(&b->slots);
	return b;
}

// The embedded device stays uninitialised until pci_bus_insert_dev. A function given up before
// then has to be freed by hand, along with its name.
struct pci_dev *alloc_pci_dev(void)
{
	struct pci_dev *dev = (struct pci_dev *)kzalloc(sizeof(*dev), GFP_KERNEL);
	if (!dev)
		return nullptr;
	INIT_LIST_HEAD(&dev->bus_link);
	INIT_LIST_HEAD(&dev->saved_caps);
	INIT_LIST_HEAD(&dev->msi_list);
	return dev;
}
EXPORT_SYMBOL(alloc_pci_dev);

// Makes a root bus and its root bridge device but scans nothing. Null comes back for lack of
// memory, a bus number already known in the domain, or a failed registration.
struct pci_bus *pci_create_bus(struct device *parent, int bus, struct pci_bus_ops *ops, void *arch_data)
{
	struct pci_bus *b = pci_bus_alloc();
	struct device *dev = (struct device *)kzalloc(sizeof(*dev), GFP_KERNEL);
	if (!b || !dev) {
		kfree(dev);
		kfree(b);
		return nullptr;
	}
	b->ops = ops;
	b->arch_data = arch_data;
	int domain = pci_domain_nr(b);
	// Looked up before the new bus is linked, so a hit can only be some other bus.
	if (pci_find_bus(domain, bus)) {
		printk(KERN_DEBUG "PCI: Bus %04x:%02x already known\n", domain, bus);
		kfree(dev);
		kfree(b);
		return nullptr;
	}
	{
		rwsem_write_guard guard(&pci_topology_lock);
		list_add_tail(&b->node, &pci_root_buses);
	}

	dev->parent = parent;
	dev->release = pci_release_root_bridge;
	device_initialize(dev);
	dev_set_name(dev, "pci%04x:%02x", domain, bus);
	// Both devices are initialised before either is added, so the error path can use put_device on
	// both whichever step failed.
	device_initialize(&b->dev);
	b->dev.dev_class = &pcibus_class;
	dev_set_name(&b->dev, "%04x:%02x", domain, bus);
	int error = device_add(dev);
	if (error)
		goto dev_reg_err;
	// This reference belongs to the bus and is dropped in release_pcibus_dev; the one from
	// device_initialize stays with the root bridge itself.
	b->bridge = get_device(dev);
	b->dev.parent = b->bridge;
	error = device_add(&b->dev);
	if (error)
		goto class_dev_reg_err;
	if (device_create_file(&b->dev, &pcibus_attr_cpuaffinity))
		goto dev_create_file_err;
	pci_sysfs_add_legacy(b);

	b->number = b->secondary = (unsigned char)bus;
	// A root bus has no bridge registers to narrow it, so its windows are the whole port and
	// memory spaces.
	b->windows[0] = &ioport_resource;
	b->windows[1] = &iomem_resource;
	return b;

// The labels fall through in reverse order of set-up, each entry point undoing what had succeeded.
// device_del takes a device out of the model but leaves the initial reference, which the puts at
// the end drop.
dev_create_file_err:
	device_del(&b->dev);
class_dev_reg_err:
	device_del(dev);
dev_reg_err:
	{
		rwsem_write_guard guard(&pci_topology_lock);
		list_del(&b->node);
	}
	// The bus's release drops its reference on the root bridge, whose
	// own release then frees it.
	put_device(&b->dev);
	put_device(dev);
	return nullptr;
}
EXPORT_SYMBOL(pci_create_bus);

// The root bus's subordinate is known only after the scan, which returns the highest bus number
// found; pci_create_bus leaves it 0.
struct pci_bus *pci_scan_bus_parented(struct device *parent, int bus, struct pci_bus_ops *ops, void *arch_data)
{
	struct pci_bus *b = pci_create_bus(parent, bus, ops, arch_data);
	if (b)
		b->subordinate = (unsigned char)pci_scan_child_bus(b);
	return b;
}
EXPORT_SYMBOL(pci_scan_bus_parented);

// Creates a bus below parent and links it. Its device is initialised but not added to the device
// model here, and the caller sets the final subordinate. A null dev gives a bus with no bridge and
// no windows.
struct pci_bus *pci_add_new_bus(struct pci_bus *parent, struct pci_dev *dev, int busnr)
{
	struct pci_bus *child = pci_bus_alloc();
	if (!child)
		return nullptr;
	child->parent = parent;
	child->ops = parent->ops;
	child->arch_data = parent->arch_data;
	child->bus_flags = parent->bus_flags;
	device_initialize(&child->dev);
	child->dev.dev_class = &pcibus_class;
	dev_set_name(&child->dev, "%04x:%02x", pci_domain_nr(child), busnr);
	child->number = child->secondary = (unsigned char)busnr;
	child->primary = parent->secondary;
	// Provisional and as wide as possible, so that a bridge programmed with it forwards
	// configuration cycles for whatever lies behind. pci_scan_bridge puts the real end in later.
	child->subordinate = 0xff;
	if (dev) {
		child->self = dev;
		child->bridge = get_device(&dev->dev);
		for (int i = 0; i < 4; i++) {
			// The windows point into the bridge's own resources, so pci_bridge_read_windows fills
			// the bridge's resources through them. Their name points at child->name, whose text
			// pci_scan_bridge writes later.
			child->windows[i] = &dev->resources[PCI_BRIDGE_RESOURCES + i];
			child->windows[i]->name = child->name;
		}
		dev->child_bus = child;
	}
	rwsem_write_guard guard(&pci_topology_lock);
	list_add_tail(&child->node, &parent->children);
	return child;
}
EXPORT_SYMBOL(pci_add_new_bus);

int pci_config_space_bytes(struct pci_dev *dev)
{
	// The extended area is tried for host bridges, PCI Express functions and PCI-X ones capable of
	// 266 or 533 MHz. Shifting drops the programming interface (0x060000 becomes 0x0600), so
	// class_code must be set before the call.
	bool probe = (dev->class_code >> 8) == PCI_CLASS_BRIDGE_HOST || pci_find_capability(dev, PCI_CAP_ID_EXP);
	if (!probe) {
		int pos = pci_find_capability(dev, PCI_CAP_ID_PCIX);
		if (!pos)
			return 256;
		u32 status = 0;
		if (pci_read_config_dword(dev, pos + PCI_X_STATUS, &status))
			return 256;
		if (!(status & (PCI_X_STATUS_266MHZ | PCI_X_STATUS_533MHZ)))
			return 256;
	}
	u32 word;
	// A failed read or all ones at the first extended offset means that the area cannot be
	// reached, so the size stays 256.
	if (pci_read_config_dword(dev, 0x100, &word) || word == 0xffffffffu)
		return 256;
	return 4096;
}

void pci_read_bars(struct pci_dev *dev, int count, int rom)
{
	// A 64-bit BAR moves pos on by one more: when BAR 0 is 64-bit, the next one sized is BAR 2,
	// and resource 1 is not filled.
	for (int pos = 0; pos < count; pos++)
		pos += pci_size_bar(dev, pci_bar_kind::bar, &dev->resources[pos], PCI_BASE_ADDRESS_0 + 4 * pos);
	// A rom of 0 means the header has no ROM register, as in the CardBus case. The flags go in
	// before sizing, which adds the enable bit to them or clears them when there is no ROM.
	if (rom) {
		struct resource *res = &dev->resources[PCI_ROM_RESOURCE];
		dev->rom_reg = (u8)rom;
		res->flags = IORESOURCE_MEM | IORESOURCE_PREFETCH | IORESOURCE_READONLY | IORESOURCE_CACHEABLE |
			     IORESOURCE_SIZEALIGN;
		pci_size_bar(dev, pci_bar_kind::rom, res, rom);
	}
}

void pci_dev_bus_setup(struct pci_dev *dev)
{
	struct pci_bus *bus = dev->bus;
	dev->dev.parent = bus->bridge;
	dev->dev.bus = &pci_bus_type;
	dev->channel_state = PCI_CHANNEL_NORMAL;

	int pos = pci_find_capability(dev, PCI_CAP_ID_EXP);
	if (pos) {
		u16 flags = 0;
		dev->pcie = 1;
		pci_read_config_word(dev, pos + PCI_EXP_FLAGS, &flags);
		// The port type sits in bits 4 to 7: flags of 0x0042 give type 4, a root port.
		dev->pcie_type = (u8)((flags & PCI_EXP_FLAGS_TYPE) >> 4);
	}
	struct pci_slot *slot;
	list_for_each_entry(slot, &bus->slots, list) {
		if (slot->number == PCI_SLOT(dev->dev_fn))
			dev->slot = slot;
	}
}

// Needs bus, dev_fn and the IDs set by the caller. An unreadable or unknown header gives -EIO and
// the caller frees the function; a class that disagrees with the header still returns 0.
int pci_setup_new_dev(struct pci_dev *dev)
{
	struct pci_bus *bus = dev->bus;
	u8 hdr;
	if (pci_read_config_byte(dev, PCI_HEADER_TYPE, &hdr))
		return -EIO;
	dev->arch_data = bus->arch_data;
	// Bit 7 says the device has several functions and the rest is the layout: 0x81 is a
	// multifunction device with a bridge header.
	dev->multifunction = (hdr & 0x80) ? 1 : 0;
	dev->header_type = hdr & 0x7f;
	pci_dev_bus_setup(dev);
	dev->dma_mask = 0xffffffffu;

	dev_set_name(&dev->dev, "%04x:%02x:%02x.%d", pci_domain_nr(bus), bus->number, PCI_SLOT(dev->dev_fn),
		     PCI_FUNC(dev->dev_fn));
	u32 cr = 0;
	pci_read_config_dword(dev, PCI_CLASS_REVISION, &cr);
	// The low byte is the revision and the rest the class: 0x06040002 gives revision 02 and
	// class_code 0x060400.
	dev->revision = (u8)cr;
	dev->class_code = cr >> 8;
	pci_dev_log(KERN_DEBUG, dev, "found [%04x:%04x] class %06x header type %02x\n", dev->vendor_id,
		    dev->device_id, dev->class_code >> 8, dev->header_type);

	dev->config_size = pci_config_space_bytes(dev);
	dev->power_state = PCI_POWER_UNKNOWN;
	pci_fixup_device(pci_fixup_early, dev);
	// Taken after the early fixups, so a class corrected by one of them decides the checks below.
	u32 cls = dev->class_code >> 8;

	switch (dev->header_type) {
	case PCI_HEADER_TYPE_NORMAL:
		if (cls == PCI_CLASS_BRIDGE_PCI)
			goto bad;
		pci_read_irq(dev);
		pci_read_bars(dev, 6, PCI_ROM_ADDRESS);
		pci_read_config_word(dev, PCI_SUBSYSTEM_VENDOR_ID, &dev->subsys_vendor_id);
		pci_read_config_word(dev, PCI_SUBSYSTEM_ID, &dev->subsys_device_id);
		if (cls == PCI_CLASS_STORAGE_IDE)
			pci_ide_legacy(dev);
		break;
	case PCI_HEADER_TYPE_BRIDGE:
		if (cls != PCI_CLASS_BRIDGE_PCI)
			goto bad;
		pci_read_irq(dev);
		dev->transparent = (dev->class_code & 0xff) == 1;
		pci_read_bars(dev, 2, PCI_ROM_ADDRESS1);
		pci_mark_hotplug_bridge(dev);
		break;
	case PCI_HEADER_TYPE_CARDBUS:
		if (cls != PCI_CLASS_BRIDGE_CARDBUS)
			goto bad;
		pci_read_irq(dev);
		pci_read_bars(dev, 1, 0);
		pci_read_config_word(dev, PCI_CB_SUBSYSTEM_VENDOR_ID, &dev->subsys_vendor_id);
		pci_read_config_word(dev, PCI_CB_SUBSYSTEM_ID, &dev->subsys_device_id);
		break;
	default:
		pci_dev_log(KERN_ERR, dev, "unknown header type %02x, ignoring device\n", dev->header_type);
		return -EIO;
	}
	return 0;

bad:
	// The mismatch is found before the interrupt and BARs are read, so the function stays known
	// but has class 0 and no resources from its BARs.
	pci_dev_log(KERN_ERR, dev, "ignoring class %02x (doesn't match header type %02x)\n", cls, dev->header_type);
	dev->class_code = 0;
	return 0;
}

// From device_initialize on, the function is released through its reference count and no longer
// with kfree. It goes on the bus list last, so that a lookup does not meet one whose capabilities
// are half set up.
void pci_bus_insert_dev(struct pci_dev *dev, struct pci_bus *bus)
{
	device_initialize(&dev->dev);
	dev->dev.release = pci_release_dev;
	// The reference device_initialize gives is the bus list's; adding to
	// the device model takes one of its own, so a function that was never
	// added goes with its removal from the list.
	dev->dev.dma_mask = &dev->dma_mask;
	dev->dev.coherent_dma_mask = 0xffffffffu;
	dev->dma_limits.max_segment_size = 65536;
	dev->dma_limits.segment_boundary_mask = 0xffffffffu;

	pci_fixup_device(pci_fixup_header, dev);
	dev->state_saved = 0;
	pci_msi_init_pci_dev(dev);
	pci_alloc_save_buffers(dev);
	pci_pm_setup(dev);
	pci_platform_wake_setup(dev);
	pci_vpd22_init(dev);
	pci_setup_ari(dev);

	// A function reached by reference keeps its bus readable.
	dev->bus = bus;
	// Paired with the put_device in pci_release_dev.
	get_device(&bus->dev);
	rwsem_write_guard guard(&pci_topology_lock);
	list_add_tail(&dev->bus_link, &bus->devices);
}
EXPORT_SYMBOL(pci_bus_insert_dev);

// A function already on the bus is returned as it is, so scanning again does not create
// duplicates. A new one comes back listed but with added still 0, which pci_scan_slot counts.
struct pci_dev *pci_scan_single_device(struct pci_bus *bus, int devfn)
{
	struct pci_dev *known = pci_bus_known_dev(bus, devfn);
	if (known)
		return known;

	u32 l;
	if (pci_bus_read_config_dword(bus, devfn, PCI_VENDOR_ID, &l))
		return nullptr;
	// A function busy with its own start answers "retry"; give it about
	// a minute, doubling the sleep each round.
	for (unsigned int delay = 1; l == 0xffff0001u; delay *= 2) {
		// The sleeps run 1, 2, 4 and so on to 32768 ms: 16 of them, 65535 ms in total, before
		// giving up.
		if (delay > 32768) {
			printk(KERN_WARNING "pci %04x:%02x:%02x.%d: not responding\n", pci_domain_nr(bus), bus->number,
			       PCI_SLOT(devfn), PCI_FUNC(devfn));
			return nullptr;
		}
		msleep(delay);
		if (pci_bus_read_config_dword(bus, devfn, PCI_VENDOR_ID, &l))
			return nullptr;
	}
	// An empty slot reads as all ones. The other patterns have a vendor ID of 0 or 0xffff, which
	// no real function uses.
	if (l == 0xffffffffu || l == 0 || l == 0x0000ffffu || l == 0xffff0000u)
		return nullptr;

	struct pci_dev *dev = alloc_pci_dev();
	if (!dev)
		return nullptr;
	dev->bus = bus;
	dev->dev_fn = (unsigned int)devfn;
	dev->vendor_id = (u16)l;
	dev->device_id = (u16)(l >> 16);
	if (pci_setup_new_dev(dev)) {
		// The device is not initialised yet, so there is no reference to drop. The name may have
		// been allocated before the set-up failed.
		kfree(dev->dev.kobj.name);
		kfree(dev);
		return nullptr;
	}
	pci_bus_insert_dev(dev, bus);
	return dev;
}
EXPORT_SYMBOL(pci_scan_single_device);

// Expects devfn to be function 0 and returns how many functions are not yet added. Without
// function 0 the others are not tried, and they are probed only when it reports multifunction.
int pci_scan_slot(struct pci_bus *bus, int devfn)
{
	struct pci_dev *dev = pci_scan_single_device(bus, devfn);
	if (!dev)
		return 0;
	int nr = dev->added ? 0 : 1;
	if (!dev->multifunction)
		return nr;
	for (int fn = 1; fn < 8; fn++) {
		struct pci_dev *f = pci_scan_single_device(bus, devfn + fn);
		if (!f)
			continue;
		if (!f->added)
			nr++;
		f->multifunction = 1;
	}
	return nr;
}
EXPORT_SYMBOL(pci_scan_slot);

// Takes the highest bus number used so far and returns the new highest. Pass 0 follows bridges
// with usable numbers, pass 1 numbers the rest; pci_scan_child_bus calls it for both, and it calls
// back for the bus behind.
int pci_scan_bridge(struct pci_bus *bus, struct pci_dev *dev, int max, int pass)
{
	int domain = pci_domain_nr(bus);
	u32 buses = 0;
	pci_read_config_dword(dev, PCI_PRIMARY_BUS, &buses);
	pci_dev_log(KERN_DEBUG, dev, "scanning behind bridge, config %06x, pass %d\n", buses & 0xffffff, pass);
	// A value of 0x40070201 means primary 1, secondary 2, subordinate 7; the top byte is the
	// secondary latency timer, not a bus number.
	int primary = buses & 0xff, secondary = (buses >> 8) & 0xff, subordinate = (buses >> 16) & 0xff;
	bool broken = false;
	if (!pass && (primary != bus->number || secondary <= primary)) {
		pci_dev_log(KERN_DEBUG, dev, "bus configuration invalid, reconfiguring\n");
		broken = true;
	}

	// A master abort while probing empty slots behind the bridge must not
	// become a system error.
	u16 bctl = 0;
	// From here on each exit goes through out, which writes bctl back; a plain return would leave
	// the bridge control changed.
	pci_read_config_word(dev, PCI_BRIDGE_CONTROL, &bctl);
	pci_write_config_word(dev, PCI_BRIDGE_CONTROL, bctl & ~PCI_BRIDGE_CTL_MASTER_ABORT);

	bool cardbus = dev->header_type == PCI_HEADER_TYPE_CARDBUS;
	bool renumber = (pci_platform_flags & PCI_REASSIGN_ALL_BUS) != 0;
	struct pci_bus *child = nullptr;
	if (dev->child_bus) {
		// Numbered by an earlier scan and live: a rescan looks behind it
		// again and leaves its numbers as they are.
		if (pass)
			goto out;
		child = dev->child_bus;
		if (!cardbus) {
			int cmax = (int)pci_scan_child_bus(child);
			if (cmax > max)
				max = cmax;
		}
		// The whole range given to the bridge counts as used, even where the rescan found fewer
		// buses, so later bridges are numbered above it.
		if (child->subordinate > max)
			max = child->subordinate;
		goto out;
	}
	if ((secondary || subordinate) && !renumber && !cardbus && !broken) {
		if (pass)
			goto out;
		child = pci_find_bus(domain, secondary);
		if (!child) {
			child = pci_add_new_bus(bus, dev, secondary);
			if (!child)
				goto out;
			child->primary = (unsigned char)primary;
			child->subordinate = (unsigned char)subordinate;
			child->bridge_ctl = bctl;
		}
		int cmax = (int)pci_scan_child_bus(child);
		if (cmax > max)
			max = cmax;
		// With firmware numbers 2 to 5 and buses found up to 3, max becomes 5, which keeps the
		// unused 4 and 5 for this bridge.
		if (child->subordinate > max)
			max = child->subordinate;
	} else {
		// The zeroed numbers also carry the decision over: broken is not worked out in pass 1,
		// which instead reads secondary and subordinate as 0 and so comes to this branch again.
		if (!pass) {
			// Forwarding stays off until pass 1 numbers the bridge.
			if (renumber || broken)
				pci_write_config_dword(dev, PCI_PRIMARY_BUS, buses & 0xff000000u);
			goto out;
		}
		// Status error bits are cleared by writing ones, so this wipes errors recorded earlier.
		pci_write_config_word(dev, PCI_STATUS, 0xffff);
		// Bus numbers have eight bits. When none is left, or the next one is taken, the bridge
		// stays without a child bus.
		if (max + 1 > 0xff || pci_find_bus(domain, max + 1))
			goto out;
		child = pci_add_new_bus(bus, dev, max + 1);
		if (!child)
			goto out;
		int base = max++;
		buses = (buses & 0xff000000u) | (u32)child->primary | (u32)child->secondary << 8 |
			(u32)child->subordinate << 16;
		if (cardbus)
			buses = (buses & 0x00ffffffu) | 0xb0u << 24;
		pci_write_config_dword(dev, PCI_PRIMARY_BUS, buses);
		if (!cardbus) {
			child->bridge_ctl = bctl;
			// Ancestors have to forward the new number before the scan can reach it, and are
			// widened again afterwards for the buses found deeper down.
			pci_raise_parent_subordinate(child, max);
			max = (int)pci_scan_child_bus(child);
			pci_raise_parent_subordinate(child, max);
		} else {
			// Nothing is scanned behind a CardBus bridge; numbers are only set aside. With base
			// 0xfe the reserve could reach 0x102, hence the limit.
			max = pci_cardbus_reserve(bus, base);
			if (max > 0xff)
				max = 0xff;
		}
		// Replaces the provisional 0xff, so that numbers above max are free for the next bridge.
		pci_write_config_byte(dev, PCI_SUBORDINATE_BUS, (u8)max);
		child->subordinate = (unsigned char)max;
	}
	snprintf(child->name, sizeof(child->name), cardbus ? "PCI CardBus %04x:%02x" : "PCI Bus %04x:%02x", domain,
		 child->number);
	pci_check_hidden(bus, child);
out:
	pci_write_config_word(dev, PCI_BRIDGE_CONTROL, bctl);
	return max;
}
EXPORT_SYMBOL(pci_scan_bridge);

unsigned int pci_scan_child_bus(struct pci_bus *bus)
{
	int domain = pci_domain_nr(bus);
	unsigned int max = bus->secondary;
	printk(KERN_DEBUG "PCI: Scanning bus %04x:%02x\n", domain, bus->number);
	for (int devfn = 0; devfn < 0x100; devfn += 8)
		pci_scan_slot(bus, devfn);
	// A live bus is fixed up again for the functions found since; the
	// platform leaves its windows alone.
	if (!bus->added)
		printk(KERN_DEBUG "PCI: Fixups for bus %04x:%02x\n", domain, bus->number);
	// Runs once the functions are listed and before any bridge among them is scanned.
	pcibios_fixup_bus(bus);
	if (!bus->parent)
		bus->added = 1;
	// Two passes keep new numbers clear of firmware's. If the first bridge is unnumbered and the
	// second holds buses 1 to 3, pass 0 raises max to 3 and pass 1 gives the first bridge 4; one
	// pass would have given it 1.
	for (int pass = 0; pass < 2; pass++) {
		struct pci_dev *dev;
		list_for_each_entry(dev, &bus->devices, bus_link) {
			if (dev->header_type == PCI_HEADER_TYPE_BRIDGE || dev->header_type == PCI_HEADER_TYPE_CARDBUS)
				max = (unsigned int)pci_scan_bridge(bus, dev, (int)max, pass);
		}
	}
	printk(KERN_DEBUG "PCI: Bus scan for %04x:%02x returning with max=%02x\n", domain, bus->number, max);
	return max & 0xff;
}
EXPORT_SYMBOL(pci_scan_child_bus);

void pci_bridge_read_windows(struct pci_bus *child)
{
	struct pci_dev *dev = child->self;
	if (!child->parent || !dev)
		return;
	// A transparent bridge also passes on what its own windows do not claim, so the parent's
	// windows are shared by pointer after them. Its own windows are still read below.
	if (dev->transparent) {
		pci_dev_log(KERN_INFO, dev, "transparent bridge\n");
		for (int i = 3; i < PCI_BUS_NUM_WINDOWS; i++)
			child->windows[i] = child->parent->windows[i - 3];
	}

	struct resource *res = child->windows[0];
	u8 io_base_lo = 0, io_limit_lo = 0;
	pci_read_config_byte(dev, PCI_IO_BASE, &io_base_lo);
	pci_read_config_byte(dev, PCI_IO_LIMIT, &io_limit_lo);
	// The upper four bits of each byte are address bits 12 to 15, so windows come in 4 KiB steps.
	// Bytes 0x20 and 0x30 give 0x2000-0x3fff once the limit is filled up with 0xfff.
	u32 base = (u32)(io_base_lo & 0xf0) << 8, limit = (u32)(io_limit_lo & 0xf0) << 8;
	if ((io_base_lo & 0x0f) == PCI_IO_RANGE_TYPE_32) {
		u16 base_hi = 0, limit_hi = 0;
		pci_read_config_word(dev, PCI_IO_BASE_UPPER16, &base_hi);
		pci_read_config_word(dev, PCI_IO_LIMIT_UPPER16, &limit_hi);
		base |= (u32)base_hi << 16;
		limit |= (u32)limit_hi << 16;
	}
	// A base above the limit is how a bridge closes a window; the resource is then left as it was.
	if (base <= limit) {
		res->flags = (io_base_lo & 0x0f) | IORESOURCE_IO;
		// A start or end that is already set is kept, unlike in the two memory windows, which are
		// overwritten.
		if (!res->start)
			res->start = base;
		if (!res->end)
			res->end = limit + 0xfff;
		pci_dev_log(KERN_DEBUG, dev, "bridge io port: %pR\n", res);
	}

	res = child->windows[1];
	u16 mem_base_lo = 0, mem_limit_lo = 0;
	pci_read_config_word(dev, PCI_MEMORY_BASE, &mem_base_lo);
	pci_read_config_word(dev, PCI_MEMORY_LIMIT, &mem_limit_lo);
	// The registers hold address bits 20 to 31, so the step is 1 MiB: 0xe000 and 0xe010 give
	// 0xe0000000-0xe01fffff.
	base = (u32)(mem_base_lo & 0xfff0) << 16;
	limit = (u32)(mem_limit_lo & 0xfff0) << 16;
	if (base <= limit) {
		res->flags = (mem_base_lo & 0x0f) | IORESOURCE_MEM;
		res->start = base;
		res->end = limit + 0xfffff;
		pci_dev_log(KERN_DEBUG, dev, "bridge 32bit mmio: %pR\n", res);
	}

	res = child->windows[2];
	pci_read_config_word(dev, PCI_PREF_MEMORY_BASE, &mem_base_lo);
	pci_read_config_word(dev, PCI_PREF_MEMORY_LIMIT, &mem_limit_lo);
	u64 base64 = (u64)(mem_base_lo & 0xfff0) << 16, limit64 = (u64)(mem_limit_lo & 0xfff0) << 16;
	bool is64 = (mem_base_lo & 0x0f) == PCI_PREF_RANGE_TYPE_64;
	if (is64) {
		u32 base_hi = 0, limit_hi = 0;
		pci_read_config_dword(dev, PCI_PREF_BASE_UPPER32, &base_hi);
		pci_read_config_dword(dev, PCI_PREF_LIMIT_UPPER32, &limit_hi);
		// Upper halves in the wrong order are taken as not in use, and the window is judged by its
		// lower halves alone.
		if (base_hi <= limit_hi) {
			base64 |= (u64)base_hi << 32;
			limit64 |= (u64)limit_hi << 32;
		}
	}
	if (base64 <= limit64) {
		res->flags = (mem_base_lo & 0x0f) | IORESOURCE_MEM | IORESOURCE_PREFETCH;
		if (mem_base_lo & PCI_PREF_RANGE_TYPE_64)
			res->flags |= IORESOURCE_MEM_64;
		res->start = base64;
		res->end = limit64 + 0xfffff;
		pci_dev_log(KERN_DEBUG, dev, "bridge %sbit mmio pref: %pR\n", is64 ? "64" : "32", res);
	}
}
EXPORT_SYMBOL(pci_bridge_read_windows);
