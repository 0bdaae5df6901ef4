// orvane:host-build
// The SoC's PCI and PCI Express controllers as host bridges: each one's
// record, its programming (command, latency, link state, address
// translation windows), and the SoC's and the board's PCI fix-ups.
#include <orvane/pci.h>
#include <orvane/of.h>
#include <orvane/of_address.h>
#include <orvane/printk.h>
#include <orvane/errno.h>
#include <orvane/memblock.h>
#include <orvane/irq.h>
#include <orvane/irqdesc.h>
#include <asm/pci-bridge.h>
#include <asm/fsl_pci.h>
#include <asm/board_cpld.h>
#include <asm/io.h>
#include <asm/io-map.h>
#include <asm/irq.h>
#include <asm/page.h>
#include <asm/time.h>

extern "C" {
int fsl_pcie_bus_fixup_seen;
}

namespace {

// SoC versions without PCI Express whose PCI controller needs bit 0x400
// of configuration word 0x44 set.
constexpr u32 svr_pci_errata[] = {0x803100, 0x803101, 0x803102, 0x803900, 0x803901,
				  0x803902, 0x803200, 0x803A00};
constexpr int PCI_ERRATA_REG = 0x44;
constexpr u16 PCI_ERRATA_BIT = 0x400;
constexpr int PCI_BUS_ARBITER = 0x46;
constexpr u16 PCI_BUS_ARBITER_BITS = 0x5000;

u32 log2_u64(u64 v)
{
	u32 n = 0;
	while (v >>= 1)
		n++;
	return n;
}

volatile u32 __iomem *win_reg(volatile u8 __iomem *regs, u32 base, int n, u32 reg)
{
	return (volatile u32 __iomem *)(regs + base + FSL_PCI_WIN_STRIDE * (u32)n + reg);
}

void unmap_cfg(struct pcibios_controller *hose)
{
	unsigned long amask = ~(unsigned long)(PAGE_SIZE - 1);
	unsigned long a = (unsigned long)hose->cfg_addr & amask, d = (unsigned long)hose->cfg_data & amask;
	if (a)
		iounmap((volatile void __iomem *)a);
	if (d && d != a)
		iounmap((volatile void __iomem *)d);
	hose->cfg_addr = nullptr;
	hose->cfg_data = nullptr;
}

// Outbound memory window n: size bytes from CPU address cpu onto bus
// address pci.
void pow_set(volatile u8 __iomem *regs, int n, u64 cpu, u64 pci, u64 size)
{
	out_be32(win_reg(regs, FSL_PCI_POW_BASE, n, FSL_PCI_WIN_TAR), (u32)(pci >> 12));
	out_be32(win_reg(regs, FSL_PCI_POW_BASE, n, FSL_PCI_WIN_TEAR), (u32)(pci >> 44));
	out_be32(win_reg(regs, FSL_PCI_POW_BASE, n, FSL_PCI_WIN_BAR), (u32)(cpu >> 12));
	out_be32(win_reg(regs, FSL_PCI_POW_BASE, n, FSL_PCI_WIN_AR),
		 FSL_PCI_POWAR_EN | FSL_PCI_POWAR_MEM_RW | (log2_u64(size) - 1));
}

} // namespace

extern "C" {

void fsl_pci_atmu_setup(struct pcibios_controller *hose, struct resource *rsrc)
{
	volatile u8 __iomem *regs = (volatile u8 __iomem *)ioremap(rsrc->start, (unsigned long)(rsrc->end - rsrc->start + 1));
	if (!regs)
		return;
	for (int n = 1; n <= 4; n++)
		out_be32(win_reg(regs, FSL_PCI_POW_BASE, n, FSL_PCI_WIN_AR), 0);
	for (int n = 0; n <= 2; n++)
		out_be32(win_reg(regs, FSL_PCI_PIW_BASE, n, FSL_PCI_WIN_AR), 0);
	int n = 1;
	bool isa_done = !hose->isa_mem_size;
	for (int i = 0; i < 3; i++) {
		struct resource *res = &hose->mem_resources[i];
		if (!(res->flags & IORESOURCE_MEM))
			continue;
		// The ISA window stays among the windows only when it shares
		// their offset.
		if (res->start == hose->isa_mem_phys)
			isa_done = true;
		pow_set(regs, n++, res->start, res->start - hose->pci_mem_offset, res->end - res->start + 1);
	}
	// An ISA window at another offset was dropped from the windows (the
	// bus's allocations must not go there) but still reaches bus address 0.
	if (!isa_done && n <= 3)
		pow_set(regs, n, hose->isa_mem_phys, 0, hose->isa_mem_size);
	else if (!isa_done)
		printk(KERN_WARNING "PCI: no outbound window left for the ISA memory at 0x%016llx\n",
		       (unsigned long long)hose->isa_mem_phys);
	if (hose->io_resource.flags & IORESOURCE_IO) {
		out_be32(win_reg(regs, FSL_PCI_POW_BASE, 4, FSL_PCI_WIN_TAR), (u32)(hose->io_resource.start >> 12));
		out_be32(win_reg(regs, FSL_PCI_POW_BASE, 4, FSL_PCI_WIN_TEAR), 0);
		out_be32(win_reg(regs, FSL_PCI_POW_BASE, 4, FSL_PCI_WIN_BAR), (u32)(hose->io_base_phys >> 12));
		out_be32(win_reg(regs, FSL_PCI_POW_BASE, 4, FSL_PCI_WIN_AR),
			 FSL_PCI_POWAR_EN | FSL_PCI_POWAR_IO_RW | (log2_u64(hose->pci_io_size) - 1));
	}
	// Inbound: local memory at bus address 0, snooped.
	if (memblock_total_memory() > 0x80000000ull)
		out_be32(win_reg(regs, FSL_PCI_PIW_BASE, 1, FSL_PCI_WIN_AR), FSL_PCI_PIWAR_4G);
	out_be32(win_reg(regs, FSL_PCI_PIW_BASE, 2, FSL_PCI_WIN_TAR), 0);
	out_be32(win_reg(regs, FSL_PCI_PIW_BASE, 2, FSL_PCI_WIN_BAR), 0);
	out_be32(win_reg(regs, FSL_PCI_PIW_BASE, 2, FSL_PCI_WIN_AR), FSL_PCI_PIWAR_2G);
}

int fsl_pci_bridge_add(struct of_node *dev, int is_primary)
{
	int len = 0;
	const be32 *ci = (const be32 *)of_get_property(dev, "cell-index", &len);
	u32 cell = ci && len >= 4 ? (u32)of_read_cells(ci, 1) : 0;
	if (drev_bdtype == BOARD_TYPE_FP && cell != 0)
		return 0;
	if (drev_bdtype == BOARD_TYPE_CC && !(cell == 2 && drev_subtype == 4))
		return 0;
	struct resource rsrc = {};
	if (of_address_to_resource(dev, 0, &rsrc)) {
		printk("<4>Can't get pci register base!");
		return -ENOMEM;
	}
	const be32 *bus_range = (const be32 *)of_get_property(dev, "bus-range", &len);
	if (bus_range && len < 8)
		bus_range = nullptr;
	if (!bus_range)
		printk("<4>Can't get bus-range for %s, assume bus 0\n", dev->full_name);
	pci_platform_flags |= PCI_REASSIGN_ALL_BUS;
	struct pcibios_controller *hose = pcibios_controller_alloc(dev);
	if (!hose)
		return -ENOMEM;
	hose->first_busno = bus_range ? (int)of_read_cells(bus_range, 1) : 0;
	hose->last_busno = bus_range ? (int)of_read_cells(bus_range + 1, 1) : 0xff;
	indirect_pci_setup(hose, rsrc.start, rsrc.start + 4, PPC_INDIRECT_TYPE_BIG_ENDIAN);

	// A controller in end-point mode is no host bridge.
	u8 progif = 0;
	early_read_config_byte(hose, 0, 0, PCI_CLASS_PROG, &progif);
	if (progif & 1) {
		unmap_cfg(hose);
		pcibios_controller_free(hose);
		return 0;
	}
	u16 cmd = 0;
	early_read_config_word(hose, 0, 0, PCI_COMMAND, &cmd);
	cmd |= PCI_COMMAND_SERR | PCI_COMMAND_MASTER | PCI_COMMAND_MEMORY | PCI_COMMAND_IO;
	early_write_config_word(hose, 0, 0, PCI_COMMAND, cmd);

	int pcix = early_find_capability(hose, 0, 0, PCI_CAP_ID_PCIX);
	if (pcix)
		early_write_config_word(hose, 0, 0, pcix + 2, 0x7f);
	else
		early_write_config_byte(hose, 0, 0, PCI_LATENCY_TIMER, 0x80);

	if (early_find_capability(hose, 0, 0, PCI_CAP_ID_EXP)) {
		hose->indirect_type |= PPC_INDIRECT_TYPE_EXT_REG | PPC_INDIRECT_TYPE_SURPRESS_PRIMARY_BUS;
		u32 ltssm = 0;
		early_read_config_dword(hose, 0, 0, FSL_PCIE_LTSSM, &ltssm);
		if (ltssm < FSL_PCIE_LTSSM_L0)
			hose->indirect_type |= PPC_INDIRECT_TYPE_NO_PCIE_LINK;
	} else if (!pcix) {
		for (u32 v : svr_pci_errata) {
			if ((drev_svr >> 8) != v)
				continue;
			u16 w = 0;
			early_read_config_word(hose, 0, 0, PCI_ERRATA_REG, &w);
			early_write_config_word(hose, 0, 0, PCI_ERRATA_REG, (u16)(w | PCI_ERRATA_BIT));
			break;
		}
	}
	if (drev_bdtype == BOARD_TYPE_RP) {
		u16 arb = 0;
		early_read_config_word(hose, hose->first_busno, 0, PCI_BUS_ARBITER, &arb);
		arb |= PCI_BUS_ARBITER_BITS;
		early_write_config_word(hose, hose->first_busno, 0, PCI_BUS_ARBITER, arb);
		printk("Brisal: bus arbiter at %d, offset %x value %x\n", hose->first_busno, PCI_BUS_ARBITER, arb);
	} else if (drev_subtype == 4)
		hose->indirect_type |= PPC_INDIRECT_TYPE_KEEP_BUSNO;

	printk("<6>Found FSL PCI host bridge at 0x%016llx. Firmware bus number: %d->%d\n",
	       (unsigned long long)rsrc.start, hose->first_busno, hose->last_busno);
	phb_ranges_from_tree(hose, dev, is_primary);
	fsl_pci_atmu_setup(hose, &rsrc);
	return 0;
}

// The SoC's own function answers as bus 0 device 0: keep it out of the
// scan, whose assignment would move the SoC's registers.
int board_pci_hide_host_bridge(struct pcibios_controller *, unsigned char bus, unsigned char devfn)
{
	return (bus == 0 && PCI_SLOT(devfn) == 0) ? PCIBIOS_DEVICE_NOT_FOUND : 0;
}

namespace {

// A capability of the host's own function, read past the filter that
// hides it from the bus operations.
int host_find_capability(struct pcibios_controller *hose, int cap)
{
	int busnr = hose->first_busno;
	u32 v = 0;
	if (indirect_config_read_unfiltered(hose, busnr, 0, PCI_STATUS, 2, &v) || !(v & PCI_STATUS_CAP_LIST))
		return 0;
	if (indirect_config_read_unfiltered(hose, busnr, 0, PCI_CAPABILITY_LIST, 1, &v))
		return 0;
	u32 pos = v;
	for (int ttl = 48; ttl > 0 && pos >= 0x40; ttl--) {
		pos &= ~3u;
		u32 id = 0, next = 0;
		if (indirect_config_read_unfiltered(hose, busnr, 0, (int)pos + PCI_CAP_LIST_ID, 1, &id) || id == 0xff)
			return 0;
		if (id == (u32)cap)
			return (int)pos;
		if (indirect_config_read_unfiltered(hose, busnr, 0, (int)pos + PCI_CAP_LIST_NEXT, 1, &next))
			return 0;
		pos = next;
	}
	return 0;
}

} // namespace

void fsl_pci_bus_windows_inherit(struct pci_bus *bus)
{
	struct pcibios_controller *hose = (struct pcibios_controller *)bus->arch_data;
	if (!hose || !bus->parent || bus->parent != hose->bus)
		return;
	bool root_port = fsl_pcie_bus_fixup_seen && host_find_capability(hose, PCI_CAP_ID_EXP);
	if (!root_port && !(hose->indirect_type & PPC_INDIRECT_TYPE_NO_PCIE_LINK))
		return;
	// Behind the root complex the bus decodes what the host does.
	for (int i = 0; i < 4; i++) {
		struct resource *res = bus->windows[i], *par = bus->parent->windows[i];
		if (!res)
			continue;
		res->start = 0;
		res->end = 0;
		res->flags = 0;
		if (par) {
			res->start = par->start;
			res->end = par->end;
			res->flags = par->flags;
		}
	}
}

void fsl_pcie_header_fixup(struct pci_dev *dev)
{
	if (!pci_find_capability(dev, PCI_CAP_ID_EXP))
		return;
	u8 progif = 0;
	pci_read_config_byte(dev, PCI_CLASS_PROG, &progif);
	if (progif & 1)
		return;
	dev->class_code = PCI_CLASS_BRIDGE_PCI << 8;
	fsl_pcie_bus_fixup_seen = 1;
}
DECLARE_PCI_FIXUP_HEADER(0x1957, PCI_ANY_ID, fsl_pcie_header_fixup);

// The board wires these adapters' interrupts to fixed controller inputs.
void board_pci_fixup_marvell(struct pci_dev *dev)
{
	printk("Found device %x:%x at pdev %x\n", dev->vendor_id, dev->device_id, (unsigned)(unsigned long)dev);
	dev->irq = irq_find_mapping(default_irq_host, 9);
	set_irq_type(dev->irq, IRQ_TYPE_LEVEL_LOW);
}
DECLARE_PCI_FIXUP_HEADER(0x11AB, 0x6041, board_pci_fixup_marvell);

void board_pci_fixup_nec_usb(struct pci_dev *dev)
{
	printk("Found device %x:%x at pdev %x\n", dev->vendor_id, dev->device_id, (unsigned)(unsigned long)dev);
	dev->irq = irq_find_mapping(default_irq_host, 8);
	set_irq_type(dev->irq, IRQ_TYPE_LEVEL_LOW);
	struct pcibios_controller *hose = (struct pcibios_controller *)dev->bus->arch_data;
	int busnr = dev->bus->number, devfn = (int)dev->dev_fn;
	bool ohci = dev->device_id == 0x0035;
	if (ohci) {
		u8 pin = 0;
		early_read_config_byte(hose, busnr, devfn, PCI_INTERRUPT_PIN, &pin);
		if (pin == 2)
			return;
	}
	// The port count of the controller's chip.
	u32 v = 0;
	early_read_config_dword(hose, busnr, devfn, 0xE0, &v);
	v &= ~7u;
	v |= (drev_bdtype == BOARD_TYPE_RP && (drev_svr & 0xF0) != 0x10) ? 4 : 2;
	early_write_config_dword(hose, busnr, devfn, 0xE0, v);
	early_write_config_dword(hose, busnr, devfn, 0xE4, 0x20);
	if (ohci)
		udelay(200);
}
DECLARE_PCI_FIXUP_HEADER(0x1033, 0x0035, board_pci_fixup_nec_usb);
DECLARE_PCI_FIXUP_HEADER(0x1033, 0x00E0, board_pci_fixup_nec_usb);

// The filter hides the host's header from the scan; its BAR0 is read past
// it. 0 when the controller does not answer or BAR0 is not programmed.
u64 fsl_pci_ccsr_bus_base(struct pcibios_controller *hose)
{
	u32 v = 0;
	int busnr = hose->bus ? hose->bus->number : hose->first_busno;
	if (indirect_config_read_unfiltered(hose, busnr, 0, PCI_BASE_ADDRESS_0, 4, &v))
		return 0;
	return v & PCI_BASE_ADDRESS_MEM_MASK;
}
}
