// orvane:host-build
// The host bridges' records, their windows read from the device tree, the
// boot probe and the scan of each root bus, the hooks the PCI core calls
// while it scans (resources moved to CPU addresses, interrupts, DMA), the
// resource survey, configuration access before bus records exist, and the
// user-space mappings of PCI memory and legacy space.
#include <orvane/pci.h>
#include <orvane/of.h>
#include <orvane/of_address.h>
#include <orvane/of_irq.h>
#include <orvane/printk.h>
#include <orvane/slab.h>
#include <orvane/string.h>
#include <orvane/errno.h>
#include <orvane/init.h>
#include <orvane/export.h>
#include <orvane/sched.h>
#include <orvane/pid.h>
#include <orvane/memory.h>
#include <orvane/mm_types.h>
#include <orvane/shmem_fs.h>
#include <orvane/irq.h>
#include <orvane/irqdesc.h>
#include <orvane/vsprintf.h>
#include <asm/pci-bridge.h>
#include <orvane/vgacon.h>
#include <asm/machdep.h>
#include <asm/board_cpld.h>
#include <asm/io.h>
#include <asm/io-map.h>
#include <asm/irq.h>
#include <asm/pgtable.h>
#include <asm/page.h>
#include <asm/dma-mapping.h>
#include <asm/current.h>

extern "C" {
// Brings up PCI from the host bridges' records to claimed resources. pci_boot_probe walks the
// shared controller list, and phb_scan gives each scanned bridge a root bus with its windows; the
// fixup hooks then turn bus addresses into CPU addresses as buses and functions are found. The
// survey runs after all the scans and enters windows and BARs in the resource trees, parents
// before children. Address conversion rests on two per-bridge offsets, the port offset and
// pci_mem_offset, which must be final before a scan starts. The rest serves early configuration
// access and user mappings from the same records.
const struct dma_map_ops *pci_dma_ops_current = &dma_direct_ops;
int pci_renumber_buses;
// One past the last bus number in use after the boot probe; it is also the length of
// pci_of_bus_map.
int pci_bus_total;
// Indexed by the kernel's bus number, giving the firmware's number for that bus; 0xff marks an
// entry not filled in. It is built only when buses are renumbered.
u8 *pci_of_bus_map;
}

namespace {

constexpr u32 SPACE_CODE_SHIFT = 24;
constexpr u32 SPACE_PREFETCH = 0x40000000;
constexpr u64 IO_WINDOW_MAX = 0x01000000; // 16 MB
constexpr u32 PROT_CACHE_FIELD = 0x00F00000;

// One scratch record shared by the early accessors. Each call of early_config_bus overwrites it,
// so a pointer to it is good only until the next call.
struct pci_bus early_bus;

struct pci_bus_ops pci_null_ops = {pci_null_read, pci_null_write};

struct pcibios_controller *hose_of(struct pci_bus *bus)
{
	return bus ? (struct pcibios_controller *)bus->arch_data : nullptr;
}

// Moves a device or window resource from bus to CPU addresses.
void resource_to_cpu(struct pcibios_controller *hose, struct resource *res)
{
	if (res->flags & IORESOURCE_IO) {
		// The offset can be negative, when this bridge's window is mapped below isa_io_base, so
		// the sum is cut back to 32 bits. Start 0x1000 with offset -0x10000000 becomes 0xF0001000
		// rather than a sign-extended 64-bit value.
		long off = pci_io_port_offset(hose);
		res->start = (u32)(res->start + off);
		res->end = (u32)(res->end + off);
	} else if (res->flags & IORESOURCE_MEM) {
		res->start += hose->pci_mem_offset;
		res->end += hose->pci_mem_offset;
	}
}

} // namespace

extern "C" {

// Devices copy this pointer in pci_bus_devices_setup, so a change reaches only the devices set up
// after it.
void pci_dma_ops_set(const struct dma_map_ops *ops) { pci_dma_ops_current = ops; }
const struct dma_map_ops *get_pci_dma_ops(void) { return pci_dma_ops_current; }

// The caller's value is left untouched; only the return code tells that nothing was read.
int pci_null_read(struct pci_bus *, unsigned int, int, int, u32 *) { return PCIBIOS_DEVICE_NOT_FOUND; }
int pci_null_write(struct pci_bus *, unsigned int, int, int, u32) { return PCIBIOS_DEVICE_NOT_FOUND; }

// ---- Host-bridge records

struct pcibios_controller *pcibios_controller_alloc(struct of_node *dev)
{
	struct pcibios_controller *phb =
		(struct pcibios_controller *)zalloc_maybe_boot(sizeof(struct pcibios_controller), GFP_KERNEL);
	if (!phb)
		return nullptr;
	// The number and the list position are taken under one lock, so two bridges cannot share a
	// domain number.
	spin_lock(&pcibios_controller_lock);
	phb->global_number = pci_domain_counter++;
	list_add_tail(&phb->list_node, &pcibios_controller_list);
	spin_unlock(&pcibios_controller_lock);
	// The record holds its own reference on the tree node, dropped in pcibios_controller_free.
	phb->dn = of_node_get(dev);
	// Remembers which allocator served the record, so that the free path knows whether kfree may
	// take it.
	phb->is_dynamic = mem_init_done;
	return phb;
}

void pcibios_controller_free(struct pcibios_controller *phb)
{
	spin_lock(&pcibios_controller_lock);
	list_del(&phb->list_node);
	spin_unlock(&pcibios_controller_lock);
	of_node_put(phb->dn);
	// Boot-time memory cannot be given back.
	if (phb->is_dynamic)
		kfree(phb);
}

// ---- Windows from the device tree

void phb_ranges_from_tree(struct pcibios_controller *hose, struct of_node *dev, int primary)
{
	printk("<6>PCI host bridge %s %s ranges:\n", dev->full_name, primary ? "(primary)" : "");
	int rlen = 0;
	const be32 *ranges = (const be32 *)of_get_property(dev, "ranges", &rlen);
	if (!ranges)
		return;
	// An entry is three cells of PCI address, pna cells of parent address and two cells of size.
	// With pna = 2 that makes 7 cells or 28 bytes, with the size at cell 5. A trailing partial
	// entry ends the loop.
	int pna = of_n_addr_cells(dev);
	int np = pna + 5;
	int memno = 0, isa_hole = -1;
	u64 isa_mb = 0;
	while (rlen >= np * 4) {
		// The first cell carries the space code in bits 24 and 25 (1 is I/O, 2 and 3 are memory)
		// and the prefetch flag; the address itself is in the next two cells.
		u32 pci_space = (u32)of_read_cells(ranges, 1);
		u64 pci_addr = of_read_cells(ranges + 1, 2);
		u64 cpu_addr = of_translate_address(dev, ranges + 3);
		u64 size = of_read_cells(ranges + pna + 3, 2);
		ranges += np;
		rlen -= np * 4;
		if (cpu_addr == OF_BAD_ADDR || size == 0)
			continue;
		// Following entries that continue this one in all three spaces.
		while (rlen >= np * 4) {
			u32 nspace = (u32)of_read_cells(ranges, 1);
			u64 npci = of_read_cells(ranges + 1, 2);
			u64 ncpu = of_translate_address(dev, ranges + 3);
			u64 nsize = of_read_cells(ranges + pna + 3, 2);
			// Only the space code is compared, so a merged window takes its prefetch flag from the
			// first entry. Bus 0x80000000 and bus 0x90000000, each of size 0x10000000 and equally
			// adjacent on the CPU side, become one window of 0x20000000.
			if (((nspace ^ pci_space) >> SPACE_CODE_SHIFT & 3) || npci != pci_addr + size ||
			    ncpu != cpu_addr + size)
				break;
			size += nsize;
			ranges += np;
			rlen -= np * 4;
		}
		struct resource *res = nullptr;
		switch ((pci_space >> SPACE_CODE_SHIFT) & 3) {
		case 1: {
			printk("<6>  IO 0x%016llx..0x%016llx -> 0x%016llx\n", (unsigned long long)cpu_addr,
			       (unsigned long long)(cpu_addr + size - 1), (unsigned long long)pci_addr);
			// A non-zero pci_io_size doubles as the mark that the bridge already has its I/O
			// window; a second one is skipped.
			if (hose->pci_io_size) {
				printk("<6> \\--> Skipped (too many) !\n");
				continue;
			}
			if (size > IO_WINDOW_MAX)
				size = IO_WINDOW_MAX;
			u64 map_at = cpu_addr;
			if (drev_bdtype == BOARD_TYPE_FP)
				map_at -= 0x1000;
			hose->io_base_virt = ioremap(map_at, (unsigned long)size);
			// The primary bridge defines port number 0, so its own port offset is 0 and other
			// bridges' ports are numbered relative to its mapping.
			if (primary)
				isa_io_base = (unsigned long)hose->io_base_virt;
			// Both values are measured from bus port 0, not from the window's start. CPU
			// 0xE1001000 for bus 0x1000 with size 0xF000 gives a size of 0x10000 and a base of
			// 0xE1000000.
			hose->pci_io_size = pci_addr + size;
			hose->io_base_phys = cpu_addr - pci_addr;
			res = &hose->io_resource;
			res->flags = IORESOURCE_IO;
			// The start stays a bus address for now. The port offset depends on isa_io_base, which
			// a primary bridge parsed later may still set; phb_io_resource_rebase converts it at
			// scan time.
			res->start = pci_addr;
			break;
		}
		case 2:
		case 3:
			printk("<6> MEM 0x%016llx..0x%016llx -> 0x%016llx %s\n", (unsigned long long)cpu_addr,
			       (unsigned long long)(cpu_addr + size - 1), (unsigned long long)pci_addr,
			       (pci_space & SPACE_PREFETCH) ? "Prefetch" : "");
			if (memno >= 3) {
				printk("<6> \\--> Skipped (too many) !\n");
				continue;
			}
			if (pci_addr == 0) {
				// A window at bus address 0 reaches legacy ISA memory. Its place is noted so that
				// it can be dropped below, while isa_mem_phys and isa_mem_size remain for
				// pci_legacy_mem_map even then.
				isa_mb = cpu_addr;
				isa_hole = memno;
				if (primary || isa_mem_base == 0)
					isa_mem_base = cpu_addr;
				hose->isa_mem_phys = cpu_addr;
				hose->isa_mem_size = size;
			}
			// The first window sets the offset; a window at bus 0 that
			// set it gives way to the first ordinary window.
			if (memno == 0 || (isa_hole >= 0 && pci_addr != 0 && hose->pci_mem_offset == isa_mb))
				hose->pci_mem_offset = cpu_addr - pci_addr;
			else if (pci_addr != 0 && hose->pci_mem_offset != cpu_addr - pci_addr) {
				// A bridge has a single memory offset for all conversions. If the first window
				// maps bus 0x80000000 at CPU 0xC0000000, the offset is 0x40000000, and a later
				// window with equal bus and CPU addresses could not be expressed.
				printk("<6> \\--> Skipped (offset mismatch) !\n");
				continue;
			}
			// memno advances only for accepted windows, so the used slots have no gaps.
			res = &hose->mem_resources[memno++];
			res->flags = IORESOURCE_MEM;
			if (pci_space & SPACE_PREFETCH)
				res->flags |= IORESOURCE_PREFETCH;
			res->start = cpu_addr;
			break;
		}
		if (res) {
			res->name = dev->full_name;
			// Ends are inclusive: start 0x80000000 with size 0x20000000 ends at 0x9FFFFFFF.
			res->end = res->start + size - 1;
			res->parent = res->child = res->sibling = nullptr;
		}
	}
	// An ISA hole whose offset is not the windows' cannot be reached
	// through the memory offset: drop it.
	if (isa_hole >= 0 && hose->pci_mem_offset != isa_mb) {
		printk("<6> Removing ISA hole at 0x%016llx\n", (unsigned long long)isa_mb);
		// Later windows move down one slot and the last used slot is cleared: hole, A, B becomes
		// A, B, empty.
		for (int i = isa_hole + 1; i < memno; i++)
			hose->mem_resources[i - 1] = hose->mem_resources[i];
		memset(&hose->mem_resources[memno - 1], 0, sizeof(hose->mem_resources[0]));
	}
}

// ---- Scanning

void phb_io_resource_rebase(struct pcibios_controller *hose)
{
	// This must run once per bridge, after isa_io_base is final; a second call would add the
	// offset again.
	struct resource *res = &hose->io_resource;
	long off = pci_io_port_offset(hose);
	res->start = (u32)(res->start + off);
	res->end = (u32)(res->end + off);
}

void phb_resources_setup(struct pcibios_controller *hose)
{
	struct pci_bus *bus = hose->bus;
	struct resource *res = &hose->io_resource;
	bus->windows[0] = res;
	// Without an I/O window the bus gets a placeholder spanning 32 bits of port numbers, so that
	// the scan still has a window 0 to work with.
	if (!res->flags) {
		printk("<4>PCI: I/O resource not set for host bridge %s (domain %d)\n",
		       hose->dn ? hose->dn->full_name : "", hose->global_number);
		res->start = (u64)pci_io_port_offset(hose);
		res->end = res->start + 0xFFFFFFFFull;
		res->flags = IORESOURCE_IO;
	}
	for (int i = 0; i < 3; i++) {
		res = &hose->mem_resources[i];
		if (!res->flags) {
			// Only the first memory slot gets a fallback range; the other empty slots leave their
			// bus window unset.
			if (i > 0)
				continue;
			printk("<3>PCI: Memory resource 0 not set for host bridge %s (domain %d)\n",
			       hose->dn ? hose->dn->full_name : "", hose->global_number);
			res->start = hose->pci_mem_offset;
			res->end = ~0ull;
			res->flags = IORESOURCE_MEM;
		}
		// Window 0 is I/O and windows 1 to 3 are memory. reserve_legacy relies on this layout.
		bus->windows[i + 1] = res;
	}
}

void phb_scan(struct pcibios_controller *hose)
{
	struct pci_bus *bus = pci_create_bus(hose->parent, hose->first_busno, hose->ops, hose);
	if (!bus) {
		printk("<3>Failed to create bus for PCI domain %04x\n", hose->global_number);
		return;
	}
	bus->secondary = (unsigned char)hose->first_busno;
	hose->bus = bus;
	// The rebase comes before the set-up, whose I/O placeholder is already in port numbers and
	// must not be shifted again. Both come before the scan, which needs the windows in place.
	phb_io_resource_rebase(hose);
	phb_resources_setup(hose);
	int mode = 0;
	if (hose->dn && ppc_md.pci_probe_mode_get) {
		mode = ppc_md.pci_probe_mode_get(bus);
		// Any other mode keeps the root bus with its windows but looks for no devices, and
		// last_busno stays as the caller set it.
		if (mode != 0 && mode != 1)
			return;
	}
	// Mode 1 creates the devices from the tree's nodes; mode 0 probes configuration space.
	if (mode == 1) {
		of_scan_bus(hose->dn, bus);
		bus->subordinate = pci_bus_max_busnr(bus);
	} else
		bus->subordinate = (unsigned char)pci_scan_child_bus(bus);
	hose->last_busno = bus->subordinate;
}

int pci_boot_probe(void)
{
	printk("<6>PCI: Probing PCI hardware\n");
	pci_renumber_buses = (pci_platform_flags & PCI_REASSIGN_ALL_BUS) != 0;
	int next_busno = 0;
	struct pcibios_controller *hose, *tmp;
	list_for_each_entry_safe (hose, tmp, &pcibios_controller_list, list_node) {
		if (pci_renumber_buses && !(hose->indirect_type & PPC_INDIRECT_TYPE_KEEP_BUSNO))
			hose->first_busno = next_busno;
		// The upper end is left open for the scan, so that lookups by bus number find this bridge
		// for buses still being discovered; phb_scan then narrows it to the last bus found.
		hose->last_busno = 0xff;
		if (!(hose->indirect_type & PPC_INDIRECT_TYPE_FSL_CFG_REG_LINK)) {
			phb_scan(hose);
			if (hose->bus)
				pci_bus_add_devices(hose->bus);
		}
		// The next bridge starts after this one's last bus: if this one ends on bus 3, next_busno
		// becomes 4. When firmware numbers are kept, the value only grows.
		if (pci_renumber_buses || hose->last_busno >= next_busno)
			next_busno = hose->last_busno + 1;
	}
	pci_bus_total = next_busno;
	// The map is sized by pci_bus_total and starts from each first_busno, so both must be settled
	// by now.
	if (pci_renumber_buses)
		pci_of_bus_map_build();
	pci_resource_survey();
	if (ppc_md.pci_after_init_hook)
		ppc_md.pci_after_init_hook();
	return 0;
}
subsys_initcall(pci_boot_probe);

// ---- Hooks of the scan

void pci_header_resources_fixup(struct pci_dev *dev)
{
	struct pcibios_controller *hose = hose_of(dev->bus);
	if (!hose) {
		printk("<3>No host bridge for PCI dev %s !\n", pci_name(dev));
		return;
	}
	for (int i = 0; i < PCI_NUM_RESOURCES; i++) {
		struct resource *res = &dev->resources[i];
		if (!res->flags)
			continue;
		// A BAR at 0 was never assigned: the assignment pass places it.
		if (res->start == 0 && !(pci_platform_flags & PCI_PROBE_ONLY)) {
			// Later claiming and mapping code skips resources with this flag, so the value, still
			// a bus address, is not taken for a CPU address.
			res->flags |= IORESOURCE_UNSET;
			continue;
		}
		resource_to_cpu(hose, res);
	}
	// The board's hook sees the resources after conversion, as CPU addresses.
	if (ppc_md.pci_resources_fixup)
		ppc_md.pci_resources_fixup(dev);
}
DECLARE_PCI_FIXUP_HEADER(PCI_ANY_ID, PCI_ANY_ID, pci_header_resources_fixup);

// The SoC's own function on its root bus must keep its BARs: they map the
// SoC's registers, not PCI space to be assigned.
void pci_fixup_hide_fsl_host(struct pci_dev *dev)
{
	// The shift drops the programming interface byte, which is separately required to be 0. A
	// function on a bus that has a parent is left alone, because the SoC's own function sits on
	// the root bus.
	u32 cls = dev->class_code >> 8;
	if (dev->header_type != PCI_HEADER_TYPE_NORMAL || (dev->class_code & 0xff) != 0 ||
	    (cls != 0x0B20 && cls != PCI_CLASS_BRIDGE_OTHER) || !dev->bus || dev->bus->parent)
		return;
	// With no flags set, the header fixup, the survey and the user mapping code all pass over
	// these entries. The device's registers are not written here.
	for (int i = 0; i < PCI_NUM_RESOURCES; i++) {
		dev->resources[i].start = 0;
		dev->resources[i].end = 0;
		dev->resources[i].flags = 0;
	}
}
DECLARE_PCI_FIXUP_HEADER(0x1957, PCI_ANY_ID, pci_fixup_hide_fsl_host);
DECLARE_PCI_FIXUP_HEADER(0x1057, PCI_ANY_ID, pci_fixup_hide_fsl_host);

void pci_bridge_windows_fixup(struct pci_bus *bus)
{
	struct pcibios_controller *hose = hose_of(bus);
	struct pci_dev *bridge = bus->self;
	// A root bus has no bridge device, so its windows are not converted here; they already hold
	// CPU addresses from phb_resources_setup.
	if (hose && bridge) {
		// Starting from 0 makes a failed read count as both decoders being off.
		u16 cmd = 0;
		pci_read_config_word(bridge, PCI_COMMAND, &cmd);
		for (int i = 0; i < PCI_BUS_NUM_WINDOWS; i++) {
			struct resource *res = bus->windows[i];
			if (!res || !res->flags)
				continue;
			// A transparent bridge's further windows are its parent's.
			if (i >= 3 && bridge->transparent)
				continue;
			// The conversion adds an offset in place, so it must happen once per window;
			// pcibios_fixup_bus ensures this by reading the windows afresh just before.
			resource_to_cpu(hose, res);
			if (pci_platform_flags & PCI_PROBE_ONLY)
				continue;
			// A window left at bus address 0 by a bridge that does not
			// decode it is firmware's placeholder.
			if (res->flags & IORESOURCE_IO) {
				// After the conversion, bus port 0 appears as the port offset, so that is the
				// value to compare with.
				if (res->start == (u64)pci_io_port_offset(hose) && !(cmd & PCI_COMMAND_IO))
					res->flags = 0;
			} else if (res->flags & IORESOURCE_MEM) {
				if (res->start != hose->pci_mem_offset)
					continue;
				bool host_has = false;
				for (int j = 0; j < 3; j++)
					if (hose->mem_resources[j].flags && hose->mem_resources[j].start == hose->pci_mem_offset)
						host_has = true;
				// A memory window at bus address 0 is kept only when the bridge decodes memory and
				// the host has a window starting there too; otherwise it is cleared.
				if (!(cmd & PCI_COMMAND_MEMORY) || !host_has)
					res->flags = 0;
			}
		}
	}
	if (ppc_md.pci_bus_fixup)
		ppc_md.pci_bus_fixup(bus);
	if (ppc_md.pci_bus_dma_setup)
		ppc_md.pci_bus_dma_setup(bus);
}

void pci_bus_devices_setup(struct pci_bus *bus)
{
	struct pci_dev *dev;
	list_for_each_entry (dev, &bus->devices, bus_link) {
		// On a rescan, functions already added keep their interrupt and DMA settings.
		if (dev->added)
			continue;
		// An existing node is kept; otherwise the looked-up node is stored with a reference of its
		// own.
		if (!dev->dev.archdata.of_node)
			dev->dev.archdata.of_node = of_node_get(pci_busdev_to_OF_node(bus, (int)dev->dev_fn));
		dev->dev.archdata.dma_ops = pci_dma_ops_current;
		dev->dev.archdata.dma_offset = pci_dram_offset;
		if (ppc_md.pci_dev_dma_setup)
			ppc_md.pci_dev_dma_setup(dev);
		// The line is read before the board's interrupt hook runs, so the hook can replace the
		// result.
		pci_read_irq_line(dev);
		if (ppc_md.pci_irq_fixup_hook)
			ppc_md.pci_irq_fixup_hook(dev);
	}
}

void pcibios_fixup_bus(struct pci_bus *bus)
{
	// A bus already added is being rescanned: its windows are set and in
	// use, only its new functions need their set-up.
	if (bus->self && !bus->added) {
		pci_bridge_read_windows(bus);
		pci_bridge_windows_fixup(bus);
	}
	pci_bus_devices_setup(bus);
}

void pci_fixup_cardbus(struct pci_bus *bus) { pci_bus_devices_setup(bus); }

int pci_read_irq_line(struct pci_dev *dev)
{
	unsigned int virq = VIRQ_NONE;
	struct of_irq_spec oirq;
	// The tree's interrupt map has priority. The configuration registers are consulted only when
	// it has no answer, and their line number is then taken as an input of the default interrupt
	// controller.
	if (of_irq_map_pci(dev, &oirq) == 0) {
		virq = irq_create_of_mapping(oirq.controller, oirq.specifier, oirq.size);
		of_node_put(oirq.controller);
	} else {
		u8 pin = 0, line = 0;
		// Pin 0 means that the function uses no interrupt. A line of 0 or 0xff, tested next, is
		// taken as not routed.
		if (pci_read_config_byte(dev, PCI_INTERRUPT_PIN, &pin) || pin == 0)
			return -1;
		if (pci_read_config_byte(dev, PCI_INTERRUPT_LINE, &line) || line == 0 || line == 0xff)
			return -1;
		virq = irq_create_mapping(default_irq_host, line);
		// PCI interrupt pins are level-triggered and active low; the bare line number carries no
		// trigger type, so it is set here.
		if (virq != VIRQ_NONE)
			set_irq_type(virq, IRQ_TYPE_LEVEL_LOW);
	}
	// On failure dev->irq keeps its previous value.
	if (virq == VIRQ_NONE)
		return -1;
	dev->irq = virq;
	return 0;
}

int pci_arch_enable_device(struct pci_dev *dev, int mask)
{
	// A non-zero return from the board's hook vetoes the device before any decoder is switched on.
	if (ppc_md.pci_enable_hook && ppc_md.pci_enable_hook(dev))
		return -EINVAL;
	return pci_enable_bar_decoding(dev, mask);
}

// ---- Resource survey

namespace {

struct resource *bus_window_containing(struct pci_bus *bus, struct resource *res)
{
	u32 type = res->flags & (IORESOURCE_IO | IORESOURCE_MEM);
	for (int i = 0; i < PCI_BUS_NUM_WINDOWS; i++) {
		struct resource *w = bus->windows[i];
		// The window must be of the same type and hold the whole range: 0x80000000..0x8FFFFFFF
		// accepts 0x80100000..0x801FFFFF, while a range that crosses its end is refused.
		if (w && (w->flags & type) && w->start <= res->start && res->end <= w->end)
			return w;
	}
	return nullptr;
}

void claim_devices(struct pci_bus *bus, int pass);

void reserve_bus_devices(struct pci_bus *bus, int pass)
{
	struct pci_dev *dev;
	list_for_each_entry (dev, &bus->devices, bus_link) {
		u16 cmd = 0;
		pci_read_config_word(dev, PCI_COMMAND, &cmd);
		for (int i = 0; i <= PCI_ROM_RESOURCE; i++) {
			struct resource *r = &dev->resources[i];
			// Skips what is empty, already claimed, at address 0 or waiting for assignment.
			if (!r->flags || r->parent || !r->start || (r->flags & IORESOURCE_UNSET))
				continue;
			int disabled;
			if (i == PCI_ROM_RESOURCE) {
				// Enabled ROMs are switched off: they are claimed with
				// the decoders that are off.
				disabled = 1;
				if (pass == 0 && (r->flags & IORESOURCE_ROM_ENABLE) && dev->rom_reg) {
					u32 reg = 0;
					r->flags &= ~IORESOURCE_ROM_ENABLE;
					pci_read_config_dword(dev, dev->rom_reg, &reg);
					pci_write_config_dword(dev, dev->rom_reg, reg & ~(u32)PCI_ROM_ADDRESS_ENABLE);
				}
			} else if (r->flags & IORESOURCE_IO)
				disabled = !(cmd & PCI_COMMAND_IO);
			else
				disabled = !(cmd & PCI_COMMAND_MEMORY);
			// Pass 0 claims what the device is decoding now and pass 1 what is switched off, so in
			// a conflict the live range wins and the idle one is moved.
			if (pass != disabled)
				continue;
			struct resource *pr = pci_find_parent_resource(dev, r);
			if (!pr || request_resource(pr, r) < 0) {
				printk("<4>PCI: Cannot allocate resource region %d of device %s, will remap\n", i,
				       pci_name(dev));
				// An unplaced resource keeps only its extent, as 0..length-1:
				// 0x80100000..0x80100FFF becomes 0..0xFFF. The assignment pass can then choose a
				// new place for it.
				u64 size = r->end - r->start;
				r->flags |= IORESOURCE_UNSET;
				r->start = 0;
				r->end = size;
			}
		}
	}
	struct pci_bus *child;
	list_for_each_entry (child, &bus->children, node)
		reserve_bus_devices(child, pass);
}

// Keeps the assignment pass from placing BARs over legacy ports and VGA memory, so it must run
// before that pass. Ranges claimed by devices earlier stay theirs: the request then fails and its
// record is freed. A successful record stays allocated because the resource tree points to it.
void reserve_legacy(struct pci_bus *bus)
{
	struct pcibios_controller *hose = hose_of(bus);
	struct resource *io = bus->windows[0];
	if (io && (io->flags & IORESOURCE_IO)) {
		struct resource *res = (struct resource *)kzalloc(sizeof(*res), GFP_KERNEL);
		if (res) {
			res->name = "Legacy IO";
			res->flags = IORESOURCE_IO;
			res->start = io->start;
			res->end = res->start + 0xfff;
			if (request_resource(io, res)) {
				printk("<7>PCI %04x:%02x Cannot reserve Legacy IO %pR\n", pci_domain_nr(bus), bus->number, res);
				kfree(res);
			}
		}
	}
	u64 offset = hose ? hose->pci_mem_offset : 0;
	for (int i = 1; i < 4; i++) {
		struct resource *w = bus->windows[i];
		if (!w || !(w->flags & IORESOURCE_MEM))
			continue;
		// The window must cover all of bus 0xA0000..0xBFFFF. The arithmetic is unsigned, so a
		// window starting below the offset wraps to a large value and is skipped.
		if (w->start - offset > 0xA0000 || w->end - offset < 0xBFFFF)
			continue;
		struct resource *res = (struct resource *)kzalloc(sizeof(*res), GFP_KERNEL);
		if (!res)
			return;
		res->name = "Legacy VGA memory";
		res->flags = IORESOURCE_MEM;
		res->start = offset + 0xA0000;
		res->end = offset + 0xBFFFF;
		if (request_resource(w, res)) {
			printk("<7>PCI %04x:%02x Cannot reserve VGA memory %pR\n", pci_domain_nr(bus), bus->number, res);
			kfree(res);
		}
		// One reservation per root bus is enough; the remaining windows are not examined.
		return;
	}
}

// Used for buses added after boot. Unlike reserve_bus_devices it looks at neither the pass nor the
// command register, and a resource that cannot be claimed is simply left without a parent.
void claim_devices(struct pci_bus *bus, int)
{
	struct pci_dev *dev;
	list_for_each_entry (dev, &bus->devices, bus_link) {
		for (int i = 0; i < PCI_NUM_RESOURCES; i++) {
			struct resource *r = &dev->resources[i];
			if (r->parent || !r->start || !r->flags || (r->flags & IORESOURCE_UNSET))
				continue;
			(void)pci_claim_resource(dev, i);
		}
	}
	struct pci_bus *child;
	list_for_each_entry (child, &bus->children, node)
		claim_devices(child, 0);
}

} // namespace

void pci_bus_windows_reserve(struct pci_bus *bus)
{
	for (int i = 0; i < PCI_BUS_NUM_WINDOWS; i++) {
		struct resource *res = bus->windows[i];
		// The parent test skips windows already in a tree, which includes those that a transparent
		// bridge shares with its parent bus.
		if (!res || !res->flags || res->start > res->end || res->parent)
			continue;
		if (pci_platform_flags & PCI_REASSIGN_ALL_RSRC) {
			res->flags = 0;
			continue;
		}
		// A root bus's windows go into the global port or memory tree, the others into a window of
		// the parent bus that contains them entirely.
		struct resource *pr = nullptr;
		if (bus->parent)
			pr = bus_window_containing(bus->parent, res);
		else if (res->flags & IORESOURCE_IO)
			pr = &ioport_resource;
		else if (res->flags & IORESOURCE_MEM)
			pr = &iomem_resource;
		// Insertion adopts the windows this one contains.
		if (!pr || resource_insert_locked(pr, res)) {
			printk("<4>PCI: Cannot allocate resource region %d of PCI bridge %d, will remap\n", i, bus->number);
			// Clearing the flags disables the window, so nothing below it can be placed at an
			// address that the parent does not forward.
			res->flags = 0;
		}
	}
	struct pci_bus *child;
	// Children come after their parent, whose windows must be settled before theirs are looked up
	// in them.
	list_for_each_entry (child, &bus->children, node)
		pci_bus_windows_reserve(child);
}

void pcibios_claim_bus_devices(struct pci_bus *bus) { claim_devices(bus, 0); }

void pci_resource_survey(void)
{
	struct pcibios_controller *hose;
	list_for_each_entry (hose, &pcibios_controller_list, list_node)
		if (hose->bus)
			pci_bus_windows_reserve(hose->bus);
	if (!(pci_platform_flags & PCI_REASSIGN_ALL_RSRC)) {
		// The pass loop is the outer one, so live ranges on every bridge are claimed before idle
		// ranges on any of them.
		for (int pass = 0; pass < 2; pass++)
			list_for_each_entry (hose, &pcibios_controller_list, list_node)
				if (hose->bus)
					reserve_bus_devices(hose->bus, pass);
	}
	// With PCI_PROBE_ONLY the firmware's placement is final: nothing is reserved for legacy use
	// and nothing is assigned.
	if (!(pci_platform_flags & PCI_PROBE_ONLY)) {
		list_for_each_entry (hose, &pcibios_controller_list, list_node)
			if (hose->bus)
				reserve_legacy(hose->bus);
		pci_assign_all_unassigned();
	}
	if (ppc_md.pci_after_scan_fixup)
		ppc_md.pci_after_scan_fixup();
}

void pcibios_finish_adding_to_bus(struct pci_bus *bus)
{
	// Windows first, since claiming a device's BAR needs a parent window in the tree; the devices
	// are added last, with their resources claimed.
	pci_bus_windows_reserve(bus);
	pcibios_claim_bus_devices(bus);
	pci_bus_add_devices(bus);
}

// ---- The firmware's bus numbers

namespace {

void of_bus_map_fill(struct of_node *node, int busnr)
{
	for (struct of_node *np = node->child; np; np = np->sibling) {
		int len = 0;
		const be32 *cls = (const be32 *)of_get_property(np, "class-code", &len);
		if (!cls || len < 4)
			continue;
		// The shift drops the programming interface byte, leaving the class and subclass to
		// compare.
		u32 c = (u32)of_read_cells(cls, 1) >> 8;
		if (c != PCI_CLASS_BRIDGE_PCI && c != PCI_CLASS_BRIDGE_CARDBUS)
			continue;
		const be32 *reg = (const be32 *)of_get_property(np, "reg", &len);
		if (!reg || len < 4)
			continue;
		// The bridge's own function is on busnr; its secondary bus is
		// the next kernel number handed out below it.
		const be32 *range = (const be32 *)of_get_property(np, "bus-range", &len);
		u32 first = 0;
		if (!range || len < 8)
			printk("<4>Can't get bus-range for %s, assuming it starts at 0\n", np->full_name);
		else
			first = (u32)of_read_cells(range, 1);
		// Takes the first free number above the parent's and fills that subtree before the next
		// sibling, so numbers run depth first. A bridge on bus 0 gets bus 1, a bridge below it bus
		// 2, and the next bridge on bus 0 gets bus 3. When the map is full the subtree is left
		// out.
		int kbus = busnr + 1;
		for (; kbus < pci_bus_total && pci_of_bus_map[kbus] != 0xff; kbus++) {
		}
		if (kbus < pci_bus_total) {
			pci_of_bus_map[kbus] = (u8)first;
			of_bus_map_fill(np, kbus);
		}
	}
}

} // namespace

void pci_of_bus_map_build(void)
{
	if (pci_bus_total <= 0)
		return;
	pci_of_bus_map = (u8 *)kzalloc((size_t)pci_bus_total, GFP_KERNEL);
	if (!pci_of_bus_map) {
		printk("<3>Can't allocate OF bus map !\n");
		return;
	}
	// Zero is a valid bus number, so free entries must be 0xff; of_bus_map_fill searches for that
	// value.
	memset(pci_of_bus_map, 0xff, (size_t)pci_bus_total);
	struct pcibios_controller *hose;
	list_for_each_entry (hose, &pcibios_controller_list, list_node) {
		if (!hose->dn || hose->first_busno < 0 || hose->first_busno >= pci_bus_total)
			continue;
		int len = 0;
		const be32 *range = (const be32 *)of_get_property(hose->dn, "bus-range", &len);
		u32 first = 0;
		if (!range || len < 8)
			printk("<4>Can't get bus-range for %s, assuming it starts at 0\n", hose->dn->full_name);
		else
			first = (u32)of_read_cells(range, 1);
		pci_of_bus_map[hose->first_busno] = (u8)first;
		of_bus_map_fill(hose->dn, hose->first_busno);
	}
	struct of_node *root = of_find_node_by_path("/");
	if (!root)
		return;
	int len = 0;
	// A tree without this property is left as it is. Where it exists, its value is overwritten in
	// place, so it must be at least as long as the map.
	struct of_property *prop = of_find_property(root, "pci-OF-bus-map", &len);
	if (prop) {
		if (len < pci_bus_total)
			panic("pci-OF-bus-map property is shorter than the bus map");
		memcpy(prop->value, pci_of_bus_map, (size_t)pci_bus_total);
	}
	of_node_put(root);
}

// ---- Configuration access before bus records exist

namespace {

struct pci_bus *early_config_bus(struct pcibios_controller *hose, int busnr)
{
	early_bus.number = (unsigned char)busnr;
	early_bus.arch_data = hose;
	// Without a bridge the null operations answer "device not found", so callers get an error code
	// instead of a null pointer call.
	if (!hose) {
		printk("<3>Can't find hose for PCI bus %d!\n", busnr);
		early_bus.ops = &pci_null_ops;
	} else
		early_bus.ops = hose->ops ? hose->ops : &pci_null_ops;
	return &early_bus;
}

} // namespace

int early_read_config_byte(struct pcibios_controller *hose, int bus, int devfn, int offset, u8 *val)
{
	return pci_bus_read_config_byte(early_config_bus(hose, bus), (unsigned int)devfn, offset, val);
}
int early_read_config_word(struct pcibios_controller *hose, int bus, int devfn, int offset, u16 *val)
{
	return pci_bus_read_config_word(early_config_bus(hose, bus), (unsigned int)devfn, offset, val);
}
int early_read_config_dword(struct pcibios_controller *hose, int bus, int devfn, int offset, u32 *val)
{
	return pci_bus_read_config_dword(early_config_bus(hose, bus), (unsigned int)devfn, offset, val);
}
int early_write_config_byte(struct pcibios_controller *hose, int bus, int devfn, int offset, u8 val)
{
	return pci_bus_write_config_byte(early_config_bus(hose, bus), (unsigned int)devfn, offset, val);
}
int early_write_config_word(struct pcibios_controller *hose, int bus, int devfn, int offset, u16 val)
{
	return pci_bus_write_config_word(early_config_bus(hose, bus), (unsigned int)devfn, offset, val);
}
int early_write_config_dword(struct pcibios_controller *hose, int bus, int devfn, int offset, u32 val)
{
	return pci_bus_write_config_dword(early_config_bus(hose, bus), (unsigned int)devfn, offset, val);
}
int early_find_capability(struct pcibios_controller *hose, int bus, int devfn, int cap)
{
	// The capability search reads through the same scratch bus, so it too works before the bridge
	// has been scanned.
	return pci_bus_find_capability(early_config_bus(hose, bus), (unsigned int)devfn, cap);
}
EXPORT_SYMBOL(early_read_config_byte);
EXPORT_SYMBOL(early_read_config_word);
EXPORT_SYMBOL(early_read_config_dword);
EXPORT_SYMBOL(early_write_config_byte);
EXPORT_SYMBOL(early_write_config_word);
EXPORT_SYMBOL(early_write_config_dword);
EXPORT_SYMBOL(early_find_capability);

// ---- DMA masks

int pci_set_dma_mask(struct pci_dev *dev, u64 mask) { return dma_set_mask(&dev->dev, mask); }

int pci_set_consistent_dma_mask(struct pci_dev *dev, u64 mask)
{
	// This sets the streaming mask as well; the coherent mask follows only when the device accepts
	// the value.
	int rc = dma_set_mask(&dev->dev, mask);
	if (rc == 0)
		dev->dev.coherent_dma_mask = mask;
	return rc;
}
EXPORT_SYMBOL(pci_set_dma_mask);
EXPORT_SYMBOL(pci_set_consistent_dma_mask);

// ---- User-space mappings

namespace {

u32 uncached_prot(u32 prot, bool guarded)
{
	// The cache bits are cleared before the new ones are set, so none of the caller's caching
	// attributes survive. Leaving out the guarded bit lets the processor gather and reorder
	// stores.
	return (prot & ~PROT_CACHE_FIELD) | _PAGE_NO_CACHE | (guarded ? _PAGE_GUARDED : 0);
}

} // namespace

int pci_resource_map_user(struct pci_dev *dev, struct vm_area_struct *vma, int kind, int write_combine)
{
	struct pcibios_controller *hose = hose_of(dev->bus);
	if (!hose)
		return -EINVAL;
	u64 offset = (u64)vma->vm_pgoff << PAGE_SHIFT;
	u64 size = vma->vm_end - vma->vm_start;
	// User space passes bus port numbers, while the resources hold ports shifted by this offset,
	// so an I/O request is shifted before the search.
	long io_offset = pci_io_port_offset(hose);
	if (kind == pci_mmap_io)
		offset += (u64)io_offset;
	struct resource *found = nullptr;
	for (int i = 0; i <= PCI_ROM_RESOURCE; i++) {
		struct resource *rp = &dev->resources[i];
		u32 flags = rp->flags;
		if (!flags || (flags & IORESOURCE_UNSET))
			continue;
		if (kind == pci_mmap_mem ? !(flags & IORESOURCE_MEM) : !(flags & IORESOURCE_IO))
			continue;
		// A BAR smaller than a page still maps as the whole page.
		if (offset < (rp->start & ~(u64)(PAGE_SIZE - 1)) || offset + size - 1 > (rp->end | (PAGE_SIZE - 1)))
			continue;
		// With 4 KB pages, a BAR at 0x80001100..0x800011FF is found for offset 0x80001000 and size
		// 0x1000.
		found = rp;
		break;
	}
	if (!found)
		return -EINVAL;
	// Removes the port offset again and adds the physical address of bus port 0. Port 0x1000 with
	// offset 0x100000 was searched as 0x101000, and with io_base_phys 0xE1000000 it maps
	// 0xE1001000.
	if (kind == pci_mmap_io)
		offset += hose->io_base_phys - (u64)io_offset;
	bool guarded = !(kind == pci_mmap_mem && (write_combine || (found->flags & IORESOURCE_PREFETCH)));
	vma->vm_page_prot = uncached_prot(vma->vm_page_prot, guarded);
	vma->vm_pgoff = (unsigned long)(offset >> PAGE_SHIFT);
	return remap_pfn_range(vma, vma->vm_start, (unsigned long)(offset >> PAGE_SHIFT), (unsigned long)size,
			       vma->vm_page_prot);
}

int pci_legacy_mem_map(struct pci_bus *bus, struct vm_area_struct *vma, int kind)
{
	struct pcibios_controller *hose = hose_of(bus);
	if (!hose)
		return -ENXIO;
	u64 offset = (u64)vma->vm_pgoff << PAGE_SHIFT;
	u64 size = vma->vm_end - vma->vm_start;
	u32 prot = uncached_prot(vma->vm_page_prot, true);
	if (kind == pci_mmap_mem) {
		// The ISA window starts at bus address 0, so the offset compares directly with its size. A
		// bridge without such a window has size 0, and any non-empty request ends up here.
		if (offset + size > hose->isa_mem_size) {
			printk("<7>Process %s (pid:%d) mapped non-existing PCI legacy memory for 0%04x:%02x\n",
			       current->comm, task_pid_vnr(current), pci_domain_nr(bus), bus->number);
			if (!(vma->vm_flags & AREA_SHARED))
				return 0;
			// Absent legacy memory reads as zeroes. It gets zero-filled memory
			// of its own: the kernel's zero page, mapped writable here, would
			// take every sharer's writes and show them to all processes.
			vma->vm_pgoff = 0;
			return shmem_anon_shared_setup(vma);
		}
		offset += hose->isa_mem_phys;
	} else {
		// The limits are checked in the resource's shifted port numbers, whereas the mapping below
		// uses the plain bus port on top of io_base_phys.
		u64 roffset = offset + (u64)pci_io_port_offset(hose);
		struct resource *rp = &hose->io_resource;
		if (!(rp->flags & IORESOURCE_IO) || roffset < rp->start || roffset + size - 1 > rp->end)
			return -ENXIO;
		offset += hose->io_base_phys;
	}
	vma->vm_page_prot = prot;
	return remap_pfn_range(vma, vma->vm_start, (unsigned long)(offset >> PAGE_SHIFT), (unsigned long)size, prot);
}

namespace {

// The mapped byte of bus port `port`, or an error.
long legacy_port_check(struct pci_bus *bus, u64 port, size_t size, volatile u8 __iomem **addr)
{
	struct pcibios_controller *hose = hose_of(bus);
	if (!hose)
		return -ENXIO;
	struct resource *rp = &hose->io_resource;
	if (!(rp->flags & IORESOURCE_IO) || !hose->io_base_virt)
		return -ENXIO;
	u64 at = port + (u64)pci_io_port_offset(hose);
	// The range is tested before the width, so a port outside the window gives -ENXIO even when
	// its size is also invalid.
	if (at < rp->start || at + size - 1 > rp->end)
		return -ENXIO;
	// Sizes are powers of two, so size - 1 masks the misaligned bits: port 0x3F9 with size 2
	// leaves 1 and is refused.
	if ((size != 1 && size != 2 && size != 4) || (port & (size - 1)))
		return -EINVAL;
	*addr = (volatile u8 __iomem *)hose->io_base_virt + port;
	return 0;
}

} // namespace

int pci_legacy_port_read(struct pci_bus *bus, u64 port, u32 *val, size_t size)
{
	volatile u8 __iomem *addr;
	long rc = legacy_port_check(bus, port, size, &addr);
	if (rc)
		return (int)rc;
	// The value goes at the start of the caller's bytes at its own width
	// (the user's buffer), not into the low end of a word.
	if (size == 1) {
		// A one-byte read changes only the first byte at val, a two-byte read the first two; the
		// bytes after them keep their contents.
		u8 b = in_8(addr);
		memcpy(val, &b, 1);
	} else if (size == 2) {
		u16 h = in_le16((volatile u16 __iomem *)addr);
		memcpy(val, &h, 2);
	} else {
		*val = in_le32((volatile u32 __iomem *)addr);
	}
	return (int)size;
}

int pci_legacy_port_write(struct pci_bus *bus, u64 port, u32 val, size_t size)
{
	volatile u8 __iomem *addr;
	long rc = legacy_port_check(bus, port, size, &addr);
	if (rc)
		return (int)rc;
	// `val` holds the user's first bytes in memory order: a narrow value is
	// its leading bytes, whatever the processor's byte order.
	if (size == 1) {
		u8 b;
		memcpy(&b, &val, 1);
		out_8(addr, b);
	} else if (size == 2) {
		// On a big-endian processor the user's bytes 12 34 are the upper half of val, so a plain
		// cast to u16 would pick the wrong half; the copy yields 0x1234.
		u16 h;
		memcpy(&h, &val, 2);
		out_le16((volatile u16 __iomem *)addr, h);
	} else {
		out_le32((volatile u32 __iomem *)addr, val);
	}
	return (int)size;
}

unsigned long pci_mmap_protection(struct pci_dev *, struct resource *res, unsigned long prot, int kind,
				  int write_combine)
{
	// Prefetchable memory may be gathered; everything else is device
	// memory, uncached and guarded.
	bool guarded = !(kind == pci_mmap_mem && res && (res->flags & IORESOURCE_MEM) &&
			 (write_combine || (res->flags & IORESOURCE_PREFETCH)));
	// Without a resource to consult the mapping is guarded. The result applies the same choice as
	// pci_resource_map_user.
	return uncached_prot((u32)prot, guarded);
}

namespace {

ssize_t devspec_show(struct device *dev, struct device_attribute *, char *buf)
{
	struct of_node *np = to_pci_dev(dev)->dev.archdata.of_node;
	// A device with no tree node, or a node with no name, reads as an empty file rather than an
	// error.
	if (!np || !np->full_name)
		return 0;
	return snprintf(buf, PAGE_SIZE, "%s", np->full_name);
}

DEVICE_ATTR(devspec, 0444, devspec_show, nullptr);

} // namespace

int pci_add_devspec_attr(struct pci_dev *dev) { return device_create_file(&dev->dev, &dev_attr_devspec); }

// ---- The platform's helpers

void *pci_alloc_consistent(struct pci_dev *dev, size_t size, u64 *dma_handle)
{
	// A null device is passed on as null, not as the address of a member inside it. GFP_ATOMIC
	// lets callers that cannot sleep use this.
	return dma_alloc_coherent(dev ? &dev->dev : nullptr, size, dma_handle, GFP_ATOMIC);
}

void pci_free_consistent(struct pci_dev *dev, size_t size, void *vaddr, u64 dma_handle)
{
	dma_free_coherent(dev ? &dev->dev : nullptr, size, vaddr, dma_handle);
}
EXPORT_SYMBOL(pci_alloc_consistent);
EXPORT_SYMBOL(pci_free_consistent);

// This bridge's BARs 0 and 1 describe nothing to assign.
void ibm_bridge_bar_hide(struct pci_dev *dev)
{
	// Clearing the flags makes the resource passes skip these two BARs.
	for (int i = 0; i < 2; i++) {
		dev->resources[i].start = 0;
		dev->resources[i].end = 0;
		dev->resources[i].flags = 0;
	}
}
DECLARE_PCI_FIXUP_HEADER(0x1014, 0x00fc, ibm_bridge_bar_hide);

// The architecture handles no word of the "pci" option.
char *pci_arch_option(char *str) { return str; }

// These symbols are defined in pci-common.cpp and exported from here.
EXPORT_SYMBOL(isa_io_base);
EXPORT_SYMBOL(isa_mem_base);
EXPORT_SYMBOL(vgacon_remap_base);
EXPORT_SYMBOL(pci_dram_offset);
EXPORT_SYMBOL(pcibios_resource_to_bus);
EXPORT_SYMBOL(pcibios_bus_to_resource);
EXPORT_SYMBOL(pci_address_to_pio);
}
