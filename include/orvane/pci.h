// include/orvane/pci.h: the PCI layer's function record and the accessors
// of its resources. Buses, drivers, slots and the MSI and VPD state are
// named here only as far as the function record points at them.
#pragma once
#include <orvane/types.h>
#include <orvane/list.h>
#include <orvane/atomic.h>
#include <orvane/ioport.h>
#include <orvane/device.h>

// Resources 0-5 are the BARs, 6 the expansion ROM, 7-10 a bridge's
// windows (I/O, memory, prefetchable memory, spare), 11 spare.
#define PCI_STD_RESOURCE_COUNT 6
#define PCI_ROM_RESOURCE 6
#define PCI_BRIDGE_RESOURCES 7
#define PCI_NUM_RESOURCES 12

// power_state after set-up: not known yet.
#define PCI_POWER_UNKNOWN 5
#define PCI_CHANNEL_NORMAL 1

extern "C" {
struct pci_bus;
struct pci_driver;
struct pci_slot;
struct pci_vpd;
struct proc_dir_entry;
struct bin_attribute;

// The limits a function's DMA segments keep to.
struct pci_dma_limits {
	u32 max_segment_size;
	u32 segment_boundary_mask;
};

// One function of a device.
struct pci_dev {
	struct list_head bus_link; // in bus->devices
	struct pci_bus *bus;
	struct pci_bus *child_bus; // a bridge's secondary bus
	void *arch_data;           // the host bridge, as the bus has it
	struct proc_dir_entry *proc_entry;
	struct pci_slot *slot;
	unsigned int dev_fn; // device in bits 7..3, function in 2..0
	u16 vendor_id, device_id, subsys_vendor_id, subsys_device_id;
	u32 class_code; // base class, subclass, programming interface
	u8 revision;
	u8 header_type; // without the multi-function bit
	u8 pcie_type;
	u8 rom_reg; // 0x30, 0x38 for bridges, 0 without a ROM BAR
	u8 pin;     // 1-4 for INTA..INTD, 0 for none
	struct pci_driver *bound_driver;
	u64 dma_mask;
	struct pci_dma_limits dma_limits;
	int power_state;
	u8 pm_cap;
	unsigned int pme_from : 5;
	unsigned int d1_ok : 1;
	unsigned int d2_ok : 1;
	unsigned int no_d1d2 : 1;
	unsigned int wake_armed : 1;
	int channel_state;
	struct device dev;
	int config_size; // 256 or 4096
	unsigned int irq;
	struct resource resources[PCI_NUM_RESOURCES];
	unsigned int transparent : 1;
	unsigned int multifunction : 1;
	unsigned int added : 1;
	unsigned int busmaster : 1;
	unsigned int no_msi : 1;
	unsigned int user_cfg_blocked : 1;
	unsigned int broken_parity : 1;
	unsigned int msi_on : 1;
	unsigned int msix_on : 1;
	unsigned int ari_forwarding : 1;
	unsigned int managed : 1;
	unsigned int pcie : 1;
	unsigned int state_saved : 1;
	unsigned int reset_file : 1;
	unsigned int hotplug_bridge : 1;
	u16 quirk_flags;
	atomic_t enable_count;
	u32 saved_config[16]; // the first 64 bytes of configuration space
	struct list_head saved_caps;
	struct bin_attribute *rom_attr;
	int rom_attr_enabled;
	struct bin_attribute *res_attr[PCI_NUM_RESOURCES];
	struct bin_attribute *res_attr_wc[PCI_NUM_RESOURCES];
	struct list_head msi_list; // the MSI and MSI-X descriptors
	struct pci_vpd *vpd;
};
}

// A BAR outside the record reads as empty: no start, no length, no flags.
static inline bool pci_resource_valid(const struct pci_dev *dev, int bar)
{
	return bar >= 0 && bar < PCI_NUM_RESOURCES;
}
static inline u64 pci_resource_start(const struct pci_dev *dev, int bar)
{
	return pci_resource_valid(dev, bar) ? dev->resources[bar].start : 0;
}
static inline u64 pci_resource_end(const struct pci_dev *dev, int bar)
{
	return pci_resource_valid(dev, bar) ? dev->resources[bar].end : 0;
}
static inline u32 pci_resource_flags(const struct pci_dev *dev, int bar)
{
	return pci_resource_valid(dev, bar) ? dev->resources[bar].flags : 0;
}
// The end is inclusive; a resource with start and end both 0 is unused,
// and one that ends before it starts holds nothing either.
static inline u64 pci_resource_len(const struct pci_dev *dev, int bar)
{
	u64 start = pci_resource_start(dev, bar), end = pci_resource_end(dev, bar);
	if ((start == 0 && end == 0) || end < start)
		return 0;
	return end - start + 1;
}
