// orvane:host-build
// Configuration access through an address register and a data register,
// the way the SoC's host bridges offer it.
#include <orvane/pci.h>
#include <orvane/spinlock.h>
#include <asm/pci-bridge.h>
#include <asm/fsl_pci.h>
#include <asm/machdep.h>
#include <asm/io.h>
#include <asm/io-map.h>
#include <asm/page.h>
#include "../../../drivers/pci/pci.h"

namespace {

// Selects the register: 0 with the address word written, or a status.
int indirect_select(struct pcibios_controller *hose, int busnr, unsigned int devfn, int offset, bool filter)
{
	u32 type = hose->indirect_type;
	bool first = busnr == hose->first_busno;
	if ((type & PPC_INDIRECT_TYPE_NO_PCIE_LINK) && (!first || devfn != 0))
		return PCIBIOS_DEVICE_NOT_FOUND;
	bool link_cfg = type & PPC_INDIRECT_TYPE_FSL_CFG_REG_LINK;
	if (filter && !link_cfg && ppc_md.pci_config_exclude &&
	    ppc_md.pci_config_exclude(hose, (unsigned char)busnr, (unsigned char)devfn))
		return PCIBIOS_DEVICE_NOT_FOUND;
	if (!hose->cfg_addr || !hose->cfg_data)
		return PCIBIOS_DEVICE_NOT_FOUND;
	u32 bus_no = (first && !link_cfg) ? (u32)hose->self_busno : (u32)busnr;
	// Without extended register numbers the bridge would take the low
	// bits alone: 0x104 would reach the command register.
	if (!(type & PPC_INDIRECT_TYPE_EXT_REG) && offset >= 0x100)
		return PCIBIOS_BAD_REGISTER_NUMBER;
	u32 reg = (u32)offset & 0xfc;
	if (type & PPC_INDIRECT_TYPE_EXT_REG)
		reg |= ((u32)offset & 0xf00) << 16;
	u32 word = (link_cfg ? 0 : 0x80000000u) | ((bus_no & 0xff) << 16) | ((devfn & 0xff) << 8) | reg;
	if ((type & PPC_INDIRECT_TYPE_SET_CFG_TYPE) && !first)
		word |= 1;
	if (type & PPC_INDIRECT_TYPE_BIG_ENDIAN)
		out_be32(hose->cfg_addr, word);
	else
		out_le32(hose->cfg_addr, word);
	return PCIBIOS_SUCCESSFUL;
}

int indirect_read(struct pcibios_controller *hose, int busnr, unsigned int devfn, int offset, int len, u32 *val,
		  bool filter)
{
	int rc = indirect_select(hose, busnr, devfn, offset, filter);
	if (rc)
		return rc;
	volatile u8 __iomem *data = (volatile u8 __iomem *)hose->cfg_data + (offset & 3);
	switch (len) {
	case 1:
		*val = in_8(data);
		break;
	case 2:
		*val = in_le16((volatile u16 __iomem *)data);
		break;
	default:
		*val = in_le32((volatile u32 __iomem *)data);
		break;
	}
	return PCIBIOS_SUCCESSFUL;
}

} // namespace

extern "C" {

int indirect_config_read(struct pci_bus *bus, unsigned int devfn, int offset, int len, u32 *val)
{
	struct pcibios_controller *hose = (struct pcibios_controller *)bus->arch_data;
	if (!hose)
		return PCIBIOS_DEVICE_NOT_FOUND;
	return indirect_read(hose, bus->number, devfn, offset, len, val, true);
}

int indirect_config_read_unfiltered(struct pcibios_controller *hose, int busnr, unsigned int devfn, int offset,
				    int len, u32 *val)
{
	// The bus operations run under the configuration lock; this path
	// does not, and an interrupt's cycle must not move the address
	// register between our two accesses.
	unsigned long flags;
	spin_lock_irqsave(&pci_config_lock, flags);
	int rc = indirect_read(hose, busnr, devfn, offset, len, val, false);
	spin_unlock_irqrestore(&pci_config_lock, flags);
	return rc;
}

int indirect_config_write(struct pci_bus *bus, unsigned int devfn, int offset, int len, u32 val)
{
	struct pcibios_controller *hose = (struct pcibios_controller *)bus->arch_data;
	if (!hose)
		return PCIBIOS_DEVICE_NOT_FOUND;
	int rc = indirect_select(hose, bus->number, devfn, offset, true);
	if (rc)
		return rc;
	// Bridges that must keep the primary bus number 0 on their own bus,
	// and ones whose cache-line register misbehaves when set.
	if ((hose->indirect_type & PPC_INDIRECT_TYPE_SURPRESS_PRIMARY_BUS) && offset == PCI_PRIMARY_BUS &&
	    bus->number == hose->first_busno)
		val &= ~0xffu;
	if ((hose->indirect_type & PPC_INDIRECT_TYPE_BROKEN_MRM) && offset == PCI_CACHE_LINE_SIZE)
		val = 0;
	volatile u8 __iomem *data = (volatile u8 __iomem *)hose->cfg_data + (offset & 3);
	switch (len) {
	case 1:
		out_8(data, (u8)val);
		break;
	case 2:
		out_le16((volatile u16 __iomem *)data, (u16)val);
		break;
	default:
		out_le32((volatile u32 __iomem *)data, val);
		break;
	}
	return PCIBIOS_SUCCESSFUL;
}

struct pci_bus_ops indirect_pci_ops = {indirect_config_read, indirect_config_write};

void indirect_pci_setup(struct pcibios_controller *hose, u64 cfg_addr, u64 cfg_data, u32 flags)
{
	u64 base = cfg_addr & ~(u64)(PAGE_SIZE - 1);
	volatile u8 __iomem *mbase = (volatile u8 __iomem *)ioremap(base, PAGE_SIZE);
	hose->cfg_addr = mbase ? (volatile u32 __iomem *)(mbase + (cfg_addr & (PAGE_SIZE - 1))) : nullptr;
	u64 dbase = cfg_data & ~(u64)(PAGE_SIZE - 1);
	if (dbase != base)
		mbase = (volatile u8 __iomem *)ioremap(dbase, PAGE_SIZE);
	hose->cfg_data = mbase ? (volatile void __iomem *)(mbase + (cfg_data & (PAGE_SIZE - 1))) : nullptr;
	hose->ops = &indirect_pci_ops;
	hose->indirect_type = flags;
}
}
