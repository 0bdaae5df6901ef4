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
struct pci_bus_ops;
struct pci_dev;
struct vm_area_struct;
struct dma_map_ops;

// pci_platform_flags
#define PCI_REASSIGN_ALL_RSRC 0x01
#define PCI_REASSIGN_ALL_BUS 0x02
#define PCI_PROBE_ONLY 0x04
#define PCI_CAN_SKIP_ISA_ALIGN 0x08
#define PCI_ENABLE_PROC_DOMAINS 0x10
#define PCI_COMPAT_DOMAIN_0 0x20

// indirect_type bits of a host bridge (the SoC bridges' configuration access)
#define PPC_INDIRECT_TYPE_SET_CFG_TYPE 0x01
#define PPC_INDIRECT_TYPE_EXT_REG 0x02
#define PPC_INDIRECT_TYPE_SURPRESS_PRIMARY_BUS 0x04
#define PPC_INDIRECT_TYPE_NO_PCIE_LINK 0x08
#define PPC_INDIRECT_TYPE_BIG_ENDIAN 0x10
#define PPC_INDIRECT_TYPE_BROKEN_MRM 0x20
#define PPC_INDIRECT_TYPE_FSL_CFG_REG_LINK 0x40
#define PPC_INDIRECT_TYPE_KEEP_BUSNO 0x80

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
	struct pci_bus_ops *ops;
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
extern unsigned int pci_platform_flags;
extern u64 isa_mem_base;
extern const struct dma_map_ops *pci_dma_ops_current;
void pci_dma_ops_set(const struct dma_map_ops *ops);
const struct dma_map_ops *get_pci_dma_ops(void);

// Host bridges (arch/powerpc/kernel/pci-common.cpp)
struct pcibios_controller *pcibios_controller_alloc(struct of_node *dev);
void pcibios_controller_free(struct pcibios_controller *phb);
int pci_domain_nr(struct pci_bus *bus);
struct pcibios_controller *pci_find_hose_for_OF_device(struct of_node *node);
void phb_ranges_from_tree(struct pcibios_controller *hose, struct of_node *dev, int primary);
void phb_scan(struct pcibios_controller *hose);
struct pci_bus_region {
	u64 start, end;
};
void pcibios_resource_to_bus(struct pci_dev *dev, struct pci_bus_region *region, struct resource *res);
void pcibios_bus_to_resource(struct pci_dev *dev, struct resource *res, struct pci_bus_region *region);

// Configuration access before bus records exist.
int early_read_config_byte(struct pcibios_controller *hose, int bus, int devfn, int offset, u8 *val);
int early_read_config_word(struct pcibios_controller *hose, int bus, int devfn, int offset, u16 *val);
int early_read_config_dword(struct pcibios_controller *hose, int bus, int devfn, int offset, u32 *val);
int early_write_config_byte(struct pcibios_controller *hose, int bus, int devfn, int offset, u8 val);
int early_write_config_word(struct pcibios_controller *hose, int bus, int devfn, int offset, u16 val);
int early_write_config_dword(struct pcibios_controller *hose, int bus, int devfn, int offset, u32 val);
int early_find_capability(struct pcibios_controller *hose, int bus, int devfn, int cap);

// Device-tree view of the functions (arch/powerpc/kernel/pci_of_scan.cpp)
struct of_node *pci_busdev_to_OF_node(struct pci_bus *bus, int devfn);
struct of_node *pci_device_to_OF_node(struct pci_dev *dev);
int pci_device_from_OF_node(struct of_node *node, u8 *bus, u8 *devfn);
struct pci_dev *of_create_pci_dev(struct of_node *node, struct pci_bus *bus, int devfn);
void of_scan_bus(struct of_node *node, struct pci_bus *bus);
void of_rescan_bus(struct of_node *node, struct pci_bus *bus);
void of_scan_pci_bridge(struct of_node *node, struct pci_dev *dev);

// Hooks the PCI core calls while scanning, enabling and assigning.
void pcibios_fixup_bus(struct pci_bus *bus);
void pci_fixup_cardbus(struct pci_bus *bus);
void pci_header_resources_fixup(struct pci_dev *dev);
int pci_arch_enable_device(struct pci_dev *dev, int mask);
void pcibios_align_resource(void *data, struct resource *res, u64 size, u64 align);
void pcibios_finish_adding_to_bus(struct pci_bus *bus);
int pci_read_irq_line(struct pci_dev *dev);
int pci_set_dma_mask(struct pci_dev *dev, u64 mask);
int pci_set_consistent_dma_mask(struct pci_dev *dev, u64 mask);

// What user space sees of the buses (/proc/bus/pci and sysfs).
void pci_resource_user_range(struct pci_dev *dev, struct resource *rsrc, u64 *start, u64 *end);
int pci_resource_map_user(struct pci_dev *dev, struct vm_area_struct *vma, int kind, int write_combine);
int pci_legacy_mem_map(struct pci_bus *bus, struct vm_area_struct *vma, int kind);
int pci_legacy_port_read(struct pci_bus *bus, u64 port, u32 *val, size_t size);
int pci_legacy_port_write(struct pci_bus *bus, u64 port, u32 val, size_t size);
int pci_proc_shows_domain(struct pci_bus *bus);
unsigned long pci_mmap_protection(struct pci_dev *dev, struct resource *res, unsigned long prot, int kind,
				  int write_combine);
int pci_add_devspec_attr(struct pci_dev *dev);
char *pci_arch_option(char *str);

// Boot probe and resource survey (arch/powerpc/kernel/pci_32.cpp).
extern int pci_domain_counter;
extern int pci_renumber_buses;
extern int pci_bus_total;
// One byte per kernel bus number: the firmware's number, 0xff for none.
extern u8 *pci_of_bus_map;
// Configuration methods of a bus without a bridge: every access answers
// PCIBIOS_DEVICE_NOT_FOUND.
int pci_null_read(struct pci_bus *bus, unsigned int devfn, int where, int size, u32 *val);
int pci_null_write(struct pci_bus *bus, unsigned int devfn, int where, int size, u32 val);
int pci_boot_probe(void);
void pci_resource_survey(void);
void pci_bus_windows_reserve(struct pci_bus *bus);
void pcibios_claim_bus_devices(struct pci_bus *bus);
void pci_bridge_windows_fixup(struct pci_bus *bus);
void pci_bus_devices_setup(struct pci_bus *bus);
void pci_of_bus_map_build(void);
void phb_io_resource_rebase(struct pcibios_controller *hose);
void phb_resources_setup(struct pcibios_controller *hose);
void pci_fixup_hide_fsl_host(struct pci_dev *dev);
// The offset of a bridge's ports from isa_io_base's port numbering.
long pci_io_port_offset(const struct pcibios_controller *hose);
// The host bridge whose bus range holds bus number busnr, or null.
struct pcibios_controller *pci_find_hose_for_busnr(unsigned long busnr);

// The platform's PCI helpers: coherent allocation and the header fix-up
// (pci_32.cpp), the I/O-base system call (pci_syscall.cpp).
void *pci_alloc_consistent(struct pci_dev *dev, size_t size, u64 *dma_handle);
void pci_free_consistent(struct pci_dev *dev, size_t size, void *vaddr, u64 dma_handle);
long pci_iobase_syscall(long which, unsigned long bus, unsigned long devfn);
void ibm_bridge_bar_hide(struct pci_dev *dev);
#define IOBASE_BRIDGE_NUMBER 0
#define IOBASE_MEMORY 1
#define IOBASE_IO 2
#define IOBASE_ISA_IO 3
#define IOBASE_ISA_MEM 4

// MSI through the platform's controllers (arch/powerpc/kernel/msi.cpp).
int msi_arch_check(struct pci_dev *dev, int nvec, int type);
int msi_arch_setup_irqs(struct pci_dev *dev, int nvec, int type);
void msi_arch_teardown_irqs(struct pci_dev *dev);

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
