// Stand-ins for the PCI layer's other files and the host-bridge code, for
// the enumeration and configuration-access tests: the hooks record that
// they ran, in order, in pci_hook_log.
#include "pci_fixture.h"
#include <asm/pci-bridge.h>

std::vector<std::string> pci_hook_log;
static void note(const char *what, const char *name) { pci_hook_log.push_back(std::string(what) + " " + name); }

extern "C" {
// Host bridges: one domain; the bus fix-up reads a bridge's windows.
unsigned int pci_platform_flags;
int pci_domain_nr(struct pci_bus *) { return 0; }
void pcibios_fixup_bus(struct pci_bus *bus) { pci_bridge_read_windows(bus); }

// Driver core: the bus type and the look-up of the system calls.
struct bus_type pci_bus_type = {.name = "pci"};
struct pci_dev *pci_get_bus_and_slot(unsigned int busnr, unsigned int devfn)
{
	struct pci_bus *bus = pci_find_bus(0, (int)busnr);
	struct pci_dev *dev;
	if (bus)
		list_for_each_entry(dev, &bus->devices, bus_link) if (dev->dev_fn == devfn) return to_pci_dev(get_device(&dev->dev));
	return nullptr;
}
void pci_dev_put(struct pci_dev *dev) { put_device(dev ? &dev->dev : nullptr); }

// Device services: the capability walk, bounded as on hardware by 48 hops.
int pci_find_capability(struct pci_dev *dev, int cap)
{
	u8 pos = 0;
	u16 status = 0;
	pci_read_config_word(dev, PCI_STATUS, &status);
	if (!(status & PCI_STATUS_CAP_LIST))
		return 0;
	pci_read_config_byte(dev, dev->header_type == 2 ? PCI_CB_CAPABILITY_LIST : PCI_CAPABILITY_LIST, &pos);
	for (int ttl = 48; ttl-- && pos >= 0x40;) {
		pos &= ~3;
		u8 id = 0xff;
		pci_read_config_byte(dev, pos, &id);
		if (id == 0xff)
			break;
		if (id == cap)
			return pos;
		pci_read_config_byte(dev, pos + 1, &pos);
	}
	return 0;
}
int pci_enable_device(struct pci_dev *dev) { atomic_inc(&dev->enable_count); note("enable", pci_name(dev)); return 0; }
void pci_set_master(struct pci_dev *dev) { dev->busmaster = 1; }
void pci_setup_ari(struct pci_dev *dev) { note("ari", pci_name(dev)); }

// Fixups, MSI, power, ROM and resources.
void pci_fixup_device(enum pci_fixup_pass pass, struct pci_dev *dev) { note(pass == pci_fixup_early ? "early" : "header", pci_name(dev)); }
void pci_msi_init_pci_dev(struct pci_dev *dev) { note("msi", pci_name(dev)); }
void msi_remove_pci_irq_vectors(struct pci_dev *dev) { note("msi-free", pci_name(dev)); }
void pci_alloc_save_buffers(struct pci_dev *dev) { note("save", pci_name(dev)); }
void pci_pm_setup(struct pci_dev *dev) { note("pm", pci_name(dev)); }
void pci_platform_wake_setup(struct pci_dev *dev) { note("wake", pci_name(dev)); }
void pci_free_rom_copy(struct pci_dev *dev) { note("rom-free", pci_name(dev)); }
void pci_bus_size_bridges(struct pci_bus *bus) { note("size", dev_name(&bus->dev)); }
void pci_bus_assign_resources(struct pci_bus *bus) { note("assign", dev_name(&bus->dev)); }

// The user files.
int pci_proc_add_device(struct pci_dev *dev) { note("proc", pci_name(dev)); return 0; }
int pci_proc_remove_device(struct pci_dev *dev) { note("proc-rm", pci_name(dev)); return 0; }
int pci_proc_remove_bus(struct pci_bus *bus) { note("proc-rm-bus", dev_name(&bus->dev)); return 0; }
int pci_sysfs_add_device(struct pci_dev *dev) { note("sysfs", pci_name(dev)); return 0; }
void pci_sysfs_remove_device(struct pci_dev *dev) { note("sysfs-rm", pci_name(dev)); }
void pci_sysfs_add_legacy(struct pci_bus *bus) { note("legacy", dev_name(&bus->dev)); }
void pci_sysfs_remove_legacy(struct pci_bus *bus) { note("legacy-rm", dev_name(&bus->dev)); }
}
