// asm/pci-bridge.h: the PCI host bridges: one record per bridge, with its
// windows in CPU address space, and the settings the bridges share.
#pragma once
#include <orvane/types.h>
#include <orvane/compiler.h>
#include <orvane/list.h>
#include <orvane/spinlock_types.h>
#include <orvane/ioport.h>

extern "C" {
struct pci_bus;
struct device;
struct of_node;
struct pci_config_ops;

struct pcibios_controller {
	struct pci_bus *bus; // the root bus
	int is_dynamic;      // allocated after memory initialisation: may be freed
	struct of_node *dn;
	struct list_head list_node; // in pcibios_controller_list
	struct device *parent;
	int first_busno, last_busno, self_busno;
	// Port p of this bridge is the byte at io_base_virt + p.
	void __iomem *io_base_virt;
	u64 io_base_phys; // CPU address of bus I/O address 0
	u64 pci_io_size;  // bus I/O address of the window's end
	u64 pci_mem_offset; // CPU address minus bus address of the memory windows
	u64 isa_mem_phys, isa_mem_size;
	struct pci_config_ops *ops;
	volatile u32 __iomem *cfg_addr;
	volatile void __iomem *cfg_data;
	u32 indirect_type;
	struct resource io_resource;
	struct resource mem_resources[3];
	int global_number; // the PCI domain
};

// The bridges in the order they were found; the lock guards the list and
// the domain numbering.
extern struct list_head pcibios_controller_list;
extern spinlock_t pcibios_controller_lock;

// Virtual address of I/O port 0 (the first bridge's I/O window): port p
// is the byte at isa_io_base + p; 0 while no bridge has set one up.
extern unsigned long isa_io_base;
// Bus address of physical 0 for devices behind the host bridges.
extern unsigned long pci_dram_offset;
// The port number of a CPU physical address inside a host bridge's I/O
// window, or (unsigned long)-1 when no window holds it.
unsigned long pci_address_to_pio(u64 address);
// 1 when the kernel virtual address lies in a host bridge's mapped I/O
// window: such addresses belong to the bridge, not to their user.
int pci_io_window_contains(unsigned long address);
}
