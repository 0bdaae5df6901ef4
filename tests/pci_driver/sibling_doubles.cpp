// Stand-ins for what the other parts of the PCI layer define, for these
// host tests only.
#include "kheaders_prep.h"
#include <orvane/pci.h>
#include <orvane/device.h>
#include <orvane/rwsem.h>
#include <asm/pci-bridge.h>
#include "../../drivers/pci/pci.h"

extern "C" {
// files: no device or bus files.
struct device_attribute pci_dev_attrs[] = {{}};
struct bus_attribute pci_bus_attrs[] = {{}};
int pci_sysfs_ready;
// files: the per-device files are created.
int pci_sysfs_add_device(struct pci_dev *) { return 0; }
// msi: nothing to switch off on these devices.
void pci_msi_shutdown(struct pci_dev *) {}
void pci_msix_shutdown(struct pci_dev *) {}
// msi: the system-wide switch.
static int msi_off;
void pci_msi_switch_off(void) { msi_off = 1; }
int pci_msi_enabled(void) { return !msi_off; }
// enum: the topology lock and the empty-bus test.
DECLARE_ANON_RWSEM(pci_topology_lock);
static int any_dev(struct device *, void *) { return 1; }
int no_pci_devices(void)
{
	struct device *d = bus_find_device(&pci_bus_type, nullptr, nullptr, any_dev);
	put_device(d);
	return d == nullptr;
}
// enum: the bus accessors over the bus's methods.
int pci_bus_read_config_byte(struct pci_bus *b, unsigned int fn, int at, u8 *v)
{
	u32 x = 0;
	int r = b->ops->read(b, fn, at, 1, &x);
	*v = (u8)x;
	return r;
}
int pci_bus_read_config_word(struct pci_bus *b, unsigned int fn, int at, u16 *v)
{
	u32 x = 0;
	int r = b->ops->read(b, fn, at, 2, &x);
	*v = (u16)x;
	return r;
}
int pci_bus_read_config_dword(struct pci_bus *b, unsigned int fn, int at, u32 *v) { return b->ops->read(b, fn, at, 4, v); }
int pci_bus_write_config_byte(struct pci_bus *b, unsigned int fn, int at, u8 v) { return b->ops->write(b, fn, at, 1, v); }
int pci_bus_write_config_word(struct pci_bus *b, unsigned int fn, int at, u16 v) { return b->ops->write(b, fn, at, 2, v); }
int pci_bus_write_config_dword(struct pci_bus *b, unsigned int fn, int at, u32 v) { return b->ops->write(b, fn, at, 4, v); }
// host: one domain; the option words all reach the core.
int pci_domain_nr(struct pci_bus *) { return 0; }
char *pci_arch_option(char *str) { return str; }
// quirks: no final fixups here.
void pci_fixup_device(enum pci_fixup_pass, struct pci_dev *) {}
// setup: the window sizes with their defaults.
unsigned long cardbus_io_window_size = 256, cardbus_mem_window_size = 64ul << 20;
unsigned long hotplug_io_window_size = 256, hotplug_mem_window_size = 2ul << 20;
// services: enabling counts.
int pci_enable_device(struct pci_dev *dev) { atomic_inc(&dev->enable_count); return 0; }
void pci_disable_device(struct pci_dev *dev) { atomic_dec(&dev->enable_count); }
}
