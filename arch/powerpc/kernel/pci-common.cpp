// orvane:host-build
// The host bridges' shared state: the list of bridges, the port numbering
// they share, and the conversions between bus, port and CPU addresses.
// Kept free of the PCI core so that port users (the serial driver, /dev/port,
// the iomap layer) link without it.
#include <orvane/spinlock.h>
#include <orvane/pci.h>
#include <orvane/of.h>
#include <asm/pci-bridge.h>
#include <orvane/vgacon.h>

extern "C" {
unsigned long isa_io_base = 0;
u64 isa_mem_base = 0;
// No ISA memory window on the boards: the VGA console never finds its memory.
unsigned long vgacon_remap_base = 0;
unsigned long pci_dram_offset = 0;
struct list_head pcibios_controller_list = LIST_HEAD_INIT(pcibios_controller_list);
DEFINE_SPINLOCK(pcibios_controller_lock);
unsigned int pci_platform_flags = 0;
int pci_domain_counter = 0;

// Port numbers are offsets from isa_io_base: a bridge's port p sits at
// its own window base + p, which is port p + this offset.
long pci_io_port_offset(const struct pcibios_controller *hose)
{
	return (long)((unsigned long)hose->io_base_virt - isa_io_base);
}

unsigned long pci_address_to_pio(u64 address)
{
	unsigned long port = (unsigned long)-1;
	spin_lock(&pcibios_controller_lock);
	struct pcibios_controller *hose;
	list_for_each_entry (hose, &pcibios_controller_list, list_node) {
		// The window covers bus I/O addresses [0, pci_io_size).
		if (hose->pci_io_size && address >= hose->io_base_phys && address - hose->io_base_phys < hose->pci_io_size) {
			port = (unsigned long)(address - hose->io_base_phys) + (unsigned long)pci_io_port_offset(hose);
			break;
		}
	}
	spin_unlock(&pcibios_controller_lock);
	return port;
}

int pci_io_window_contains(unsigned long address)
{
	int found = 0;
	spin_lock(&pcibios_controller_lock);
	struct pcibios_controller *hose;
	list_for_each_entry (hose, &pcibios_controller_list, list_node) {
		unsigned long base = (unsigned long)hose->io_base_virt;
		if (hose->pci_io_size && base && address >= base && address - base < hose->pci_io_size) {
			found = 1;
			break;
		}
	}
	spin_unlock(&pcibios_controller_lock);
	return found;
}

struct pcibios_controller *pci_find_hose_for_busnr(unsigned long busnr)
{
	struct pcibios_controller *found = nullptr;
	spin_lock(&pcibios_controller_lock);
	struct pcibios_controller *hose;
	list_for_each_entry (hose, &pcibios_controller_list, list_node) {
		if ((long)busnr >= hose->first_busno && (long)busnr <= hose->last_busno) {
			found = hose;
			break;
		}
	}
	spin_unlock(&pcibios_controller_lock);
	return found;
}

struct pcibios_controller *pci_find_hose_for_OF_device(struct of_node *node)
{
	for (struct of_node *np = node; np; np = np->parent) {
		struct pcibios_controller *found = nullptr, *hose;
		spin_lock(&pcibios_controller_lock);
		list_for_each_entry (hose, &pcibios_controller_list, list_node) {
			if (hose->dn == np) {
				found = hose;
				break;
			}
		}
		spin_unlock(&pcibios_controller_lock);
		if (found)
			return found;
	}
	return nullptr;
}

int pci_domain_nr(struct pci_bus *bus)
{
	struct pcibios_controller *hose = bus ? (struct pcibios_controller *)bus->arch_data : nullptr;
	return hose ? hose->global_number : 0;
}

static struct pcibios_controller *hose_of_dev(struct pci_dev *dev)
{
	if (dev->arch_data)
		return (struct pcibios_controller *)dev->arch_data;
	return dev->bus ? (struct pcibios_controller *)dev->bus->arch_data : nullptr;
}

void pcibios_resource_to_bus(struct pci_dev *dev, struct pci_bus_region *region, struct resource *res)
{
	struct pcibios_controller *hose = hose_of_dev(dev);
	u64 start = res->start, end = res->end;
	if (hose && (res->flags & IORESOURCE_IO)) {
		u32 off = (u32)pci_io_port_offset(hose);
		start = (u32)((u32)start - off);
		end = (u32)((u32)end - off);
	} else if (hose && (res->flags & IORESOURCE_MEM)) {
		start -= hose->pci_mem_offset;
		end -= hose->pci_mem_offset;
	}
	region->start = start;
	region->end = end;
}

void pcibios_bus_to_resource(struct pci_dev *dev, struct resource *res, struct pci_bus_region *region)
{
	struct pcibios_controller *hose = hose_of_dev(dev);
	u64 start = region->start, end = region->end;
	if (hose && (res->flags & IORESOURCE_IO)) {
		u32 off = (u32)pci_io_port_offset(hose);
		start = (u32)((u32)start + off);
		end = (u32)((u32)end + off);
	} else if (hose && (res->flags & IORESOURCE_MEM)) {
		start += hose->pci_mem_offset;
		end += hose->pci_mem_offset;
	}
	res->start = start;
	res->end = end;
}

// Bus I/O addresses with bits 0x300 set alias the ISA ports of a legacy
// decoder: start such a resource at the next 1 KB boundary.
void pcibios_align_resource(void *data, struct resource *res, u64, u64)
{
	if (!(res->flags & IORESOURCE_IO))
		return;
	struct pci_dev *dev = (struct pci_dev *)data;
	if ((pci_platform_flags & PCI_CAN_SKIP_ISA_ALIGN) && dev && dev->bus &&
	    !(dev->bus->bridge_ctl & PCI_BRIDGE_CTL_ISA))
		return;
	// Only the start moves: the caller sizes the placement from it and
	// checks it against the end of the free gap, which must stay put.
	if (res->start & 0x300)
		res->start = (res->start + 0x3ff) & ~0x3ffull;
}

void pci_resource_user_range(struct pci_dev *dev, struct resource *rsrc, u64 *start, u64 *end)
{
	struct pcibios_controller *hose = hose_of_dev(dev);
	u64 off = 0;
	if (hose && (rsrc->flags & IORESOURCE_IO))
		off = (u64)pci_io_port_offset(hose);
	*start = rsrc->start - off;
	*end = rsrc->end - off;
}

int pci_proc_shows_domain(struct pci_bus *bus)
{
	if (!(pci_platform_flags & PCI_ENABLE_PROC_DOMAINS))
		return 0;
	if ((pci_platform_flags & PCI_COMPAT_DOMAIN_0) && pci_domain_nr(bus) == 0)
		return 0;
	return 1;
}
}
