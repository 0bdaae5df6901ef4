// include/orvane/pci.h: the PCI layer: buses and functions, configuration
// access, drivers and ID matching, device services, power, resources,
// fixups, MSI and the user files. Private helpers of drivers/pci live in
// drivers/pci/pci.h; the host bridges in asm/pci-bridge.h.
#pragma once
#include <orvane/types.h>
#include <orvane/list.h>
#include <orvane/atomic.h>
#include <orvane/ioport.h>
#include <orvane/device.h>
#include <orvane/compiler.h>
#include <orvane/spinlock_types.h>
#include <orvane/mutex.h>
#include <orvane/kobject.h>
#include <orvane/sysfs.h>
#include <orvane/rwsem.h>
#include <orvane/pci_regs.h>

// Resources 0-5 are the BARs, 6 the expansion ROM, 7-10 a bridge's
// windows (I/O, memory, prefetchable memory, spare), 11 spare.
#define PCI_STD_RESOURCE_COUNT 6
#define PCI_ROM_RESOURCE 6
#define PCI_BRIDGE_RESOURCES 7
#define PCI_NUM_RESOURCES 12
#define PCI_BUS_NUM_WINDOWS 16

// Power states; PCI_POWER_UNKNOWN is the state after set-up.
#define PCI_D0 0
#define PCI_D1 1
#define PCI_D2 2
#define PCI_D3HOT 3
#define PCI_D3COLD 4
#define PCI_POWER_UNKNOWN 5
#define PCI_POWER_ERROR (-1)
#define PCI_CHANNEL_NORMAL 1

// Configuration accessor status codes (positive, BIOS style).
#define PCIBIOS_SUCCESSFUL 0
#define PCIBIOS_DEVICE_NOT_FOUND 134
#define PCIBIOS_BAD_REGISTER_NUMBER 135

#define PCI_ANY_ID 0xffffffffu
#define PCI_DEVFN(slot, func) ((((slot) & 0x1f) << 3) | ((func) & 0x07))
#define PCI_SLOT(devfn) (((devfn) >> 3) & 0x1f)
#define PCI_FUNC(devfn) ((devfn) & 0x07)

// bus_flags
#define PCI_BUS_FLAGS_NO_MSI 1
#define PCI_BUS_FLAGS_NO_MMRBC 2
// quirk_flags
#define PCI_DEV_FLAGS_MSI_INTX_DISABLE_BUG 1
#define PCI_DEV_FLAGS_NO_D3 2

extern "C" {
struct pci_bus;
struct pci_dev;
struct pci_driver;
struct pci_slot;
struct pci_vpd22;
struct proc_dir_entry;
struct bin_attribute;
struct module;
struct vm_area_struct;
struct hotplug_slot;

// A bus's configuration methods; inherited by child buses. Status 0 or
// PCIBIOS_DEVICE_NOT_FOUND / PCIBIOS_BAD_REGISTER_NUMBER.
struct pci_bus_ops {
	int (*read)(struct pci_bus *bus, unsigned int devfn, int where, int size, u32 *val);
	int (*write)(struct pci_bus *bus, unsigned int devfn, int where, int size, u32 val);
};

// One bus: the root bus of a host bridge or the bus behind a bridge.
struct pci_bus {
	struct list_head node; // in parent->children, or pci_root_buses
	struct pci_bus *parent;
	struct list_head children;
	struct list_head devices;
	struct pci_dev *self; // the bridge leading here; none for a root bus
	struct list_head slots;
	struct resource *windows[PCI_BUS_NUM_WINDOWS];
	struct pci_bus_ops *ops;
	void *arch_data; // the host bridge (struct pcibios_controller)
	struct proc_dir_entry *proc_dir;
	unsigned char number, primary, secondary, subordinate;
	char name[48];
	u16 bridge_ctl;
	u16 bus_flags;
	struct device *bridge; // referenced device-model parent
	struct device dev;     // class "pci_bus"
	struct bin_attribute *legacy_io, *legacy_mem;
	unsigned int added : 1;
};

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
	unsigned int broken_parity : 1;
	unsigned int msi_on : 1;
	unsigned int msix_on : 1;
	unsigned int ari_forwarding : 1;
	unsigned int managed : 1;
	unsigned int pcie : 1;
	unsigned int state_saved : 1;
	unsigned int reset_file : 1;
	unsigned int hotplug_bridge : 1;
	// Its own word: it changes under pci_config_lock, the bits above
	// without it, and a bit-field store rewrites its neighbours.
	bool user_cfg_blocked;
	u16 quirk_flags;
	atomic_t enable_count;
	u32 saved_config[16]; // the first 64 bytes of configuration space
	struct list_head saved_caps;
	struct bin_attribute *rom_attr;
	int rom_attr_enabled;
	struct bin_attribute *res_attr[PCI_NUM_RESOURCES];
	struct bin_attribute *res_attr_wc[PCI_NUM_RESOURCES];
	struct list_head msi_list; // the MSI and MSI-X entries (struct msi_entry)
	struct pci_vpd22 *vpd;
	void __iomem *rom_copy; // kernel copy of the ROM image (ROM_COPY set)
};

#define to_pci_dev(d) container_of(d, struct pci_dev, dev)
#define to_pci_bus(d) container_of(d, struct pci_bus, dev)
#define for_each_pci_dev(d) while ((d = pci_get_device(PCI_ANY_ID, PCI_ANY_ID, d)) != NULL)

// ---- Enumeration, removal and walks (drivers/pci/probe.cpp, remove.cpp, bus.cpp)
extern struct list_head pci_root_buses;
extern struct anon_rwsem pci_topology_lock;
extern struct mutex pci_rescan_mutex;
extern struct device_class pcibus_class;

struct pci_bus *pci_bus_alloc(void);
struct pci_dev *alloc_pci_dev(void);
struct pci_bus *pci_create_bus(struct device *parent, int bus, struct pci_bus_ops *ops, void *arch_data);
struct pci_bus *pci_scan_bus_parented(struct device *parent, int bus, struct pci_bus_ops *ops, void *arch_data);
struct pci_bus *pci_add_new_bus(struct pci_bus *parent, struct pci_dev *dev, int busnr);
unsigned int pci_scan_child_bus(struct pci_bus *bus);
int pci_scan_slot(struct pci_bus *bus, int devfn);
struct pci_dev *pci_scan_single_device(struct pci_bus *bus, int devfn);
int pci_scan_bridge(struct pci_bus *bus, struct pci_dev *dev, int max, int pass);
void pci_bridge_read_windows(struct pci_bus *child);
void pci_bus_insert_dev(struct pci_dev *dev, struct pci_bus *bus);
int pci_bus_add_device(struct pci_dev *dev);
void pci_bus_add_devices(struct pci_bus *bus);
int pci_bus_register_child(struct pci_bus *bus);
void pci_enable_bridges(struct pci_bus *bus);
void pci_walk_bus(struct pci_bus *top, int (*cb)(struct pci_dev *, void *), void *data);
unsigned int pci_rescan_bus(struct pci_bus *bus);
void pci_stop_bus_device(struct pci_dev *dev);
void pci_remove_bus(struct pci_bus *bus);
void pci_remove_bus_device(struct pci_dev *dev);
void pci_remove_behind_bridge(struct pci_dev *dev);
struct pci_bus *pci_find_bus(int domain, int busnr);
struct pci_bus *pci_find_next_bus(const struct pci_bus *from);
unsigned char pci_bus_max_busnr(struct pci_bus *bus);
int no_pci_devices(void);

// ---- Configuration access and VPD (drivers/pci/access.cpp, vpd.cpp)
int pci_bus_read_config_byte(struct pci_bus *bus, unsigned int devfn, int where, u8 *val);
int pci_bus_read_config_word(struct pci_bus *bus, unsigned int devfn, int where, u16 *val);
int pci_bus_read_config_dword(struct pci_bus *bus, unsigned int devfn, int where, u32 *val);
int pci_bus_write_config_byte(struct pci_bus *bus, unsigned int devfn, int where, u8 val);
int pci_bus_write_config_word(struct pci_bus *bus, unsigned int devfn, int where, u16 val);
int pci_bus_write_config_dword(struct pci_bus *bus, unsigned int devfn, int where, u32 val);
struct pci_bus_ops *pci_bus_set_ops(struct pci_bus *bus, struct pci_bus_ops *ops);
unsigned long lock_globle_pci(void);
void unlock_globle_pci(unsigned long flags);
int pci_user_cfg_read_byte(struct pci_dev *dev, int where, u8 *val);
int pci_user_cfg_read_word(struct pci_dev *dev, int where, u16 *val);
int pci_user_cfg_read_dword(struct pci_dev *dev, int where, u32 *val);
int pci_user_cfg_write_byte(struct pci_dev *dev, int where, u8 val);
int pci_user_cfg_write_word(struct pci_dev *dev, int where, u16 val);
int pci_user_cfg_write_dword(struct pci_dev *dev, int where, u32 val);
void pci_block_user_cfg_access(struct pci_dev *dev);
void pci_unblock_user_cfg_access(struct pci_dev *dev);
ssize_t pci_read_vpd(struct pci_dev *dev, loff_t pos, size_t count, void *buf);
ssize_t pci_write_vpd(struct pci_dev *dev, loff_t pos, size_t count, const void *buf);
int pci_vpd_truncate(struct pci_dev *dev, size_t size);
int pci_vpd22_init(struct pci_dev *dev);

// Device-level accessors: the bus accessors with the device's bus and dev_fn.
static inline int pci_read_config_byte(struct pci_dev *dev, int where, u8 *val)
{
	return pci_bus_read_config_byte(dev->bus, dev->dev_fn, where, val);
}
static inline int pci_read_config_word(struct pci_dev *dev, int where, u16 *val)
{
	return pci_bus_read_config_word(dev->bus, dev->dev_fn, where, val);
}
static inline int pci_read_config_dword(struct pci_dev *dev, int where, u32 *val)
{
	return pci_bus_read_config_dword(dev->bus, dev->dev_fn, where, val);
}
static inline int pci_write_config_byte(struct pci_dev *dev, int where, u8 val)
{
	return pci_bus_write_config_byte(dev->bus, dev->dev_fn, where, val);
}
static inline int pci_write_config_word(struct pci_dev *dev, int where, u16 val)
{
	return pci_bus_write_config_word(dev->bus, dev->dev_fn, where, val);
}
static inline int pci_write_config_dword(struct pci_dev *dev, int where, u32 val)
{
	return pci_bus_write_config_dword(dev->bus, dev->dev_fn, where, val);
}

// The VPD record of a function with a VPD capability.
struct pci_vpd_ops {
	ssize_t (*read)(struct pci_dev *dev, loff_t pos, size_t count, void *buf);
	ssize_t (*write)(struct pci_dev *dev, loff_t pos, size_t count, const void *buf);
	void (*release)(struct pci_dev *dev);
};
struct pci_vpd22 {
	size_t len;
	const struct pci_vpd_ops *vpd_ops;
	struct bin_attribute *attr; // the "vpd" file
	struct mutex lock;
	u16 flag;
	bool busy;
	u8 cap;
};

// ---- Drivers, ID matching and look-ups (drivers/pci/pci-driver.cpp, search.cpp)
struct pci_id_entry {
	u32 match_vendor, match_device, match_subvendor, match_subdevice;
	u32 match_class, match_class_mask;
	unsigned long driver_data;
};
struct pci_dynid {
	struct list_head node;
	struct pci_id_entry id;
};
struct pci_dynids {
	spinlock_t lock;
	struct list_head list;
};
struct pci_driver {
	struct list_head node;
	const char *name;
	const struct pci_id_entry *id_table;
	int (*probe)(struct pci_dev *dev, const struct pci_id_entry *id);
	void (*remove)(struct pci_dev *dev);
	int (*suspend)(struct pci_dev *dev, u32 state);
	int (*suspend_late)(struct pci_dev *dev, u32 state);
	int (*resume_early)(struct pci_dev *dev);
	int (*resume)(struct pci_dev *dev);
	void (*shutdown)(struct pci_dev *dev);
	void *err_handler;
	struct driver_desc driver;
	struct pci_dynids dynids;
};
#define to_pci_driver(d) container_of(d, struct pci_driver, driver)

extern struct bus_type pci_bus_type;
extern struct pci_driver pci_compat_pseudo_driver;

int __pci_register_driver(struct pci_driver *drv, struct module *owner, const char *mod_name);
// Built-in drivers name no module.
#define pci_register_driver(drv) __pci_register_driver(drv, THIS_MODULE, nullptr)
void pci_unregister_driver(struct pci_driver *drv);
int pci_add_dynid(struct pci_driver *drv, u32 vendor, u32 device, u32 subvendor, u32 subdevice, u32 cls,
		  u32 class_mask, unsigned long driver_data);
const struct pci_id_entry *pci_match_id(const struct pci_id_entry *ids, struct pci_dev *dev);
const struct pci_id_entry *pci_match_driver_ids(struct pci_driver *drv, struct pci_dev *dev);
struct pci_driver *pci_dev_driver(const struct pci_dev *dev);
struct pci_dev *pci_dev_get(struct pci_dev *dev);
void pci_dev_put(struct pci_dev *dev);
struct pci_dev *pci_get_device(u32 vendor, u32 device, struct pci_dev *from);
struct pci_dev *pci_get_subsys(u32 vendor, u32 device, u32 ss_vendor, u32 ss_device, struct pci_dev *from);
struct pci_dev *pci_get_class(u32 cls, struct pci_dev *from);
struct pci_dev *pci_get_slot(struct pci_bus *bus, unsigned int devfn);
struct pci_dev *pci_get_bus_and_slot(unsigned int bus, unsigned int devfn);
int pci_dev_present(const struct pci_id_entry *ids);
struct pci_dev *pci_find_device(u32 vendor, u32 device, struct pci_dev *from);
struct pci_dev *pci_upstream_express_bridge(struct pci_dev *dev);
void pci_sort_devices(void);

static inline void *pci_get_drvdata(struct pci_dev *dev) { return dev_get_drvdata(&dev->dev); }
static inline void pci_set_drvdata(struct pci_dev *dev, void *data) { dev_set_drvdata(&dev->dev, data); }
static inline const char *pci_name(const struct pci_dev *dev) { return dev_name(&dev->dev); }

// ---- Device services (drivers/pci/pci.cpp)
struct pci_managed_state {
	unsigned int enabled : 1;
	unsigned int pinned : 1;
	unsigned int orig_intx : 1;
	unsigned int restore_intx : 1;
	u32 region_mask;
};
extern u8 pci_cache_line_words;

int pci_find_capability(struct pci_dev *dev, int cap);
int pci_find_next_capability(struct pci_dev *dev, u8 pos, int cap);
int pci_bus_find_capability(struct pci_bus *bus, unsigned int devfn, int cap);
int pci_find_ext_capability(struct pci_dev *dev, int cap);
int pci_find_ht_capability(struct pci_dev *dev, int ht_cap);
int pci_find_next_ht_capability(struct pci_dev *dev, int pos, int ht_cap);
int pci_enable_device(struct pci_dev *dev);
int pci_enable_device_io(struct pci_dev *dev);
int pci_enable_device_mem(struct pci_dev *dev);
int pci_reenable_device(struct pci_dev *dev);
void pci_disable_device(struct pci_dev *dev);
void pci_disable_registers_only(struct pci_dev *dev);
int pcim_enable_device(struct pci_dev *dev);
void pcim_pin_device(struct pci_dev *dev);
void pci_set_master(struct pci_dev *dev);
void pci_clear_master(struct pci_dev *dev);
int pci_set_mwi(struct pci_dev *dev);
int pci_try_set_mwi(struct pci_dev *dev);
void pci_clear_mwi(struct pci_dev *dev);
void pci_intx(struct pci_dev *dev, int enable);
void pci_msi_off(struct pci_dev *dev);
int pci_request_region(struct pci_dev *dev, int bar, const char *name);
int pci_request_region_exclusive(struct pci_dev *dev, int bar, const char *name);
void pci_release_region(struct pci_dev *dev, int bar);
int pci_request_selected_regions(struct pci_dev *dev, int mask, const char *name);
int pci_request_selected_regions_exclusive(struct pci_dev *dev, int mask, const char *name);
int pci_request_regions(struct pci_dev *dev, const char *name);
int pci_request_regions_exclusive(struct pci_dev *dev, const char *name);
void pci_release_selected_regions(struct pci_dev *dev, int mask);
void pci_release_regions(struct pci_dev *dev);
int pci_select_bars(struct pci_dev *dev, unsigned long flags);
void __iomem *pci_ioremap_bar(struct pci_dev *dev, int bar);
struct resource *pci_find_parent_resource(const struct pci_dev *dev, struct resource *res);
// kind out: 0 a BAR, 1 the ROM, 2 a bridge window or other
int pci_resource_register(struct pci_dev *dev, int resno, int *kind);
int pcie_get_readrq(struct pci_dev *dev);
int pcie_set_readrq(struct pci_dev *dev, int rq);
int pcix_get_mmrbc(struct pci_dev *dev);
int pcix_get_max_mmrbc(struct pci_dev *dev);
int pcix_set_mmrbc(struct pci_dev *dev, int mmrbc);
int pci_set_dma_max_seg_size(struct pci_dev *dev, unsigned int size);
int pci_set_dma_seg_boundary(struct pci_dev *dev, unsigned long mask);
u8 pci_swizzle_pin(struct pci_dev *dev, u8 pin);
int pci_root_pin(struct pci_dev *dev, struct pci_dev **bridge);
u8 pci_swizzle_to_root(struct pci_dev *dev, u8 *pinp);
void pci_setup_ari(struct pci_dev *dev);
int pci_route_vga(struct pci_dev *dev, bool decode, unsigned int command_bits, bool change_bridge);
int pci_register_vga_state_hook(int (*hook)(struct pci_dev *dev, bool decode, unsigned int command_bits,
					    bool change_bridge));
int pci_set_pcie_reset_state(struct pci_dev *dev, int state);

// ---- Managed BAR mappings (lib/devres_pci.cpp)
void __iomem *const *pcim_iomap_table(struct pci_dev *dev);
void __iomem *pcim_iomap(struct pci_dev *dev, int bar, unsigned long maxlen);
void pcim_iounmap(struct pci_dev *dev, void __iomem *addr);
int pcim_iomap_regions(struct pci_dev *dev, u16 mask, const char *name);
int pcim_iomap_regions_request_all(struct pci_dev *dev, u16 mask, const char *name);
void pcim_iounmap_regions(struct pci_dev *dev, u16 mask);

// ---- Power, state saving and reset (drivers/pci/pci-pm.cpp)
struct pci_cap_save_buffer {
	struct list_head node;
	u8 cap_id;
	u16 data[];
};
struct pci_platform_power_ops {
	bool (*is_manageable)(struct pci_dev *dev);
	int (*set_state)(struct pci_dev *dev, int state);
	int (*choose_state)(struct pci_dev *dev);
	bool (*can_wakeup)(struct pci_dev *dev);
	int (*sleep_wake)(struct pci_dev *dev, bool enable);
	int (*run_wake)(struct pci_dev *dev, bool enable);
};
extern unsigned int pci_d3_delay_ms;
int pci_register_platform_pm(struct pci_platform_power_ops *ops);
void pci_pm_setup(struct pci_dev *dev);
void pci_platform_wake_setup(struct pci_dev *dev);
int pci_set_power_state(struct pci_dev *dev, int state);
int pci_choose_state(struct pci_dev *dev, u32 msg);
int pci_target_state(struct pci_dev *dev);
bool pci_pme_capable(struct pci_dev *dev, int state);
void pci_pme_active(struct pci_dev *dev, bool enable);
int __pci_enable_wake(struct pci_dev *dev, int state, bool runtime, bool enable);
int pci_wake_from_d3(struct pci_dev *dev, bool enable);
int pci_prepare_to_sleep(struct pci_dev *dev);
int pci_back_from_sleep(struct pci_dev *dev);
bool pci_dev_run_wake(struct pci_dev *dev);
int __pci_complete_power_transition(struct pci_dev *dev, int state);
int pci_save_state(struct pci_dev *dev);
int pci_restore_state(struct pci_dev *dev);
void pci_alloc_save_buffers(struct pci_dev *dev);
int pci_reset_function(struct pci_dev *dev);
int __pci_reset_function(struct pci_dev *dev);
int pci_probe_reset(struct pci_dev *dev);
void pci_rewrite_bars(struct pci_dev *dev);
void pci_clear_pme_below(struct pci_bus *bus);

// ---- Fixups and quirks (drivers/pci/quirks.cpp)
enum pci_fixup_pass {
	pci_fixup_early,
	pci_fixup_header,
	pci_fixup_final,
	pci_fixup_enable,
	pci_fixup_resume,
	pci_fixup_suspend,
	pci_fixup_resume_early,
};
struct pci_fixup {
	u16 vendor, device; // 0xffff: any
	void (*hook)(struct pci_dev *dev);
};
static_assert((sizeof(struct pci_fixup) & (sizeof(struct pci_fixup) - 1)) == 0, "entries align to their size");
// pci_pci_problems: direct transfers between PCI devices must not be used
// (FAIL) or must be limited (one bit per chipset family); AGP_FAIL: none
// between PCI and AGP devices.
#define PCIPCI_FAIL 0x01
#define PCIPCI_TRITON 0x02
#define PCIPCI_NATOMA 0x04
#define PCIPCI_VIAETBF 0x08
#define PCIPCI_VSFX 0x10
#define PCIPCI_ALIMAGIK 0x20
#define PCIAGP_FAIL 0x40
extern unsigned int pci_pci_problems;
extern int isa_dma_bridge_buggy;
// Set when the board's firmware hides the chipset's SMBus function.
extern int pci_smbus_hidden;
// Device numbers of the VIA VLink functions on bus 0; lo -1: no VLink.
extern int via_vlink_lo, via_vlink_hi;
// The ICH6 root-complex register block, mapped between the suspend,
// early-resume and resume passes.
extern void __iomem *pci_ich6_rcba;
void pci_fixup_device(enum pci_fixup_pass pass, struct pci_dev *dev);

// A fixup entry is placed in its pass's section; each pass's entries form
// one run in link order, and within a file in source order (GCC would
// otherwise emit a file's globals in its own order). Every entry is
// aligned to its own size, so no object's section starts after a gap
// whatever alignment its compiler would have chosen.
#define PCI_FIXUP_PASTE2(a, b) a##b
#define PCI_FIXUP_PASTE(a, b) PCI_FIXUP_PASTE2(a, b)
#if defined(__GNUC__) && !defined(__clang__)
#define PCI_FIXUP_IN_ORDER __attribute__((no_reorder))
#else
#define PCI_FIXUP_IN_ORDER
#endif
#define DECLARE_PCI_FIXUP_SECTION(sec, vendor, device, hook)                                           \
	extern "C" __used __section(#sec) __aligned(sizeof(struct pci_fixup)) PCI_FIXUP_IN_ORDER          \
		const struct pci_fixup                                                                  \
		PCI_FIXUP_PASTE(__pci_fixup_##hook, __LINE__) = {(u16)(vendor), (u16)(device), hook}
#define DECLARE_PCI_FIXUP_EARLY(v, d, hook) DECLARE_PCI_FIXUP_SECTION(pci_fixup_early, v, d, hook)
#define DECLARE_PCI_FIXUP_HEADER(v, d, hook) DECLARE_PCI_FIXUP_SECTION(pci_fixup_header, v, d, hook)
#define DECLARE_PCI_FIXUP_FINAL(v, d, hook) DECLARE_PCI_FIXUP_SECTION(pci_fixup_final, v, d, hook)
#define DECLARE_PCI_FIXUP_ENABLE(v, d, hook) DECLARE_PCI_FIXUP_SECTION(pci_fixup_enable, v, d, hook)
#define DECLARE_PCI_FIXUP_RESUME(v, d, hook) DECLARE_PCI_FIXUP_SECTION(pci_fixup_resume, v, d, hook)
#define DECLARE_PCI_FIXUP_SUSPEND(v, d, hook) DECLARE_PCI_FIXUP_SECTION(pci_fixup_suspend, v, d, hook)
#define DECLARE_PCI_FIXUP_RESUME_EARLY(v, d, hook) DECLARE_PCI_FIXUP_SECTION(pci_fixup_resume_early, v, d, hook)

// ---- Resources and bridge windows (drivers/pci/setup-bus.cpp, setup-res.cpp)
extern unsigned long cardbus_io_window_size, cardbus_mem_window_size;
extern unsigned long hotplug_io_window_size, hotplug_mem_window_size;
void pci_assign_all_unassigned(void);
void pci_bus_size_bridges(struct pci_bus *bus);
void pci_bus_assign_resources(struct pci_bus *bus);
void pci_setup_cardbus(struct pci_bus *bus);
int pci_assign_resource(struct pci_dev *dev, int resno);
int pci_claim_resource(struct pci_dev *dev, int resno);
int pci_bus_alloc_resource(struct pci_bus *bus, struct resource *res, u64 size, u64 align, u64 min,
			   unsigned int type_mask,
			   void (*alignf)(void *data, struct resource *res, u64 size, u64 align),
			   void *alignf_data);
void pci_write_bar(struct pci_dev *dev, int resno);
int pci_enable_bar_decoding(struct pci_dev *dev, int mask);
void pci_close_bridge_windows(struct pci_dev *dev);
void pci_dump_bus_windows(struct pci_bus *bus);

// ---- Expansion ROM (drivers/pci/rom.cpp)
int pci_enable_rom(struct pci_dev *dev);
void pci_disable_rom(struct pci_dev *dev);
void __iomem *pci_map_rom(struct pci_dev *dev, size_t *size);
void pci_unmap_rom(struct pci_dev *dev, void __iomem *rom);
size_t pci_rom_size(struct pci_dev *dev, void __iomem *rom, size_t size);
void pci_free_rom_copy(struct pci_dev *dev);

// ---- Start-up and the "pci" boot option (drivers/pci/pci-boot.cpp)
int pci_option_setup(char *str);
ssize_t pci_alignment_setting_show(char *buf, size_t size);
ssize_t pci_alignment_setting_store(const char *buf, size_t count);
u64 pci_alignment_for_device(struct pci_dev *dev);
bool pci_alignment_requested(struct pci_dev *dev);

// ---- Sysfs files and /proc/bus/pci (drivers/pci/pci-sysfs.cpp, proc.cpp)
enum pci_mmap_mode { relative, absolute };
enum pci_mmap_kind { pci_mmap_io, pci_mmap_mem };
extern int pci_sysfs_ready;
int pci_sysfs_add_device(struct pci_dev *dev);
void pci_sysfs_remove_device(struct pci_dev *dev);
void pci_sysfs_add_legacy(struct pci_bus *bus);
void pci_sysfs_remove_legacy(struct pci_bus *bus);
int pci_mmap_within_bar(struct pci_dev *dev, int bar, struct vm_area_struct *vma, enum pci_mmap_mode mode);
int pci_proc_add_device(struct pci_dev *dev);
int pci_proc_remove_device(struct pci_dev *dev);
int pci_proc_remove_bus(struct pci_bus *bus);

// ---- Slots and lost interrupts (drivers/pci/slot.cpp)
struct pci_slot {
	struct pci_bus *bus;
	struct list_head list; // in bus->slots
	struct hotplug_slot *hotplug;
	unsigned char number; // 0xff: placeholder
	struct kobject kobj;
};
extern struct kset *pci_slots_kset;
struct pci_slot *pci_create_slot(struct pci_bus *parent, int slot_nr, const char *name, struct hotplug_slot *hotplug);
void pci_destroy_slot(struct pci_slot *slot);
void pci_renumber_slot(struct pci_slot *slot, int slot_nr);
int pci_lost_interrupt(struct pci_dev *dev);
#define PCI_LOST_IRQ_NO_INFORMATION 0
#define PCI_LOST_IRQ_DISABLE_MSI 1
#define PCI_LOST_IRQ_DISABLE_MSIX 2

// ---- MSI and MSI-X (drivers/pci/msi.cpp)
struct msi_message {
	u32 address_lo, address_hi, data;
};
struct msi_entry {
	struct {
		unsigned int is_msix : 1;
		unsigned int multiple : 3; // log2 of the vectors of the block
		unsigned int maskbit : 1;  // per-vector masking available
		unsigned int is_64 : 1;
		unsigned int pos : 8;          // the capability's position
		unsigned int entry_nr : 16;    // MSI-X table entry
		unsigned int default_irq;      // the device's interrupt before MSI
	} attrib;
	u32 masked; // the mask bits last written
	unsigned int irq;
	struct list_head list;
	union {
		int mask_pos;             // MSI: configuration offset of the mask bits
		void __iomem *mask_base;  // MSI-X: the mapped table
	};
	struct pci_dev *dev;
	struct msi_message msg;
};
// A vector of pci_enable_msix: the table entry asked for, the interrupt given.
struct msix_vector {
	u32 vector; // out
	u16 entry;  // in
};
#define PCI_CAP_ID_MSI_KIND 5 // the kind argument of the arch hooks for MSI
#define PCI_CAP_ID_MSIX_KIND 0x11
int pci_enable_msi_block(struct pci_dev *dev, unsigned int nvec);
static inline int pci_enable_msi(struct pci_dev *dev) { return pci_enable_msi_block(dev, 1); }
void pci_disable_msi(struct pci_dev *dev);
int pci_enable_msix(struct pci_dev *dev, struct msix_vector *entries, int nvec);
void pci_disable_msix(struct pci_dev *dev);
int pci_msi_enabled(void);
void pci_msi_switch_off(void);
void pci_restore_msi_state(struct pci_dev *dev);
void msi_irq_mask_vector(unsigned int irq);
void msi_irq_unmask_vector(unsigned int irq);
void msi_read_irq_message(unsigned int irq, struct msi_message *msg);
void msi_get_cached_irq_message(unsigned int irq, struct msi_message *msg);
void msi_write_irq_message(unsigned int irq, struct msi_message *msg);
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
