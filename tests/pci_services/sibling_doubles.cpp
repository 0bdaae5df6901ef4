// Stand-ins for the other files of the PCI layer and the host bridge, so
// these tests link before those land.
#include "pci_model.h"
#include <asm/pci-bridge.h>
#include "sibling_doubles.h"

extern "C" {
int svc_arch_enable_error, svc_arch_enable_mask, svc_enable_fixups, svc_msi_restores;
unsigned svc_bars_written;

// access.cpp: straight through the bus's methods.
int pci_bus_read_config_byte(struct pci_bus *bus, unsigned int devfn, int where, u8 *val)
{
	u32 v = 0;
	int rc = bus->ops->read(bus, devfn, where, 1, &v);
	*val = (u8)v;
	return rc;
}
int pci_bus_read_config_word(struct pci_bus *bus, unsigned int devfn, int where, u16 *val)
{
	u32 v = 0;
	int rc = bus->ops->read(bus, devfn, where, 2, &v);
	*val = (u16)v;
	return rc;
}
int pci_bus_read_config_dword(struct pci_bus *bus, unsigned int devfn, int where, u32 *val)
{
	return bus->ops->read(bus, devfn, where, 4, val);
}
int pci_bus_write_config_byte(struct pci_bus *bus, unsigned int devfn, int where, u8 val)
{
	return bus->ops->write(bus, devfn, where, 1, val);
}
int pci_bus_write_config_word(struct pci_bus *bus, unsigned int devfn, int where, u16 val)
{
	return bus->ops->write(bus, devfn, where, 2, val);
}
int pci_bus_write_config_dword(struct pci_bus *bus, unsigned int devfn, int where, u32 val)
{
	return bus->ops->write(bus, devfn, where, 4, val);
}
// access.cpp: the blocking flag only.
void pci_block_user_cfg_access(struct pci_dev *dev) { dev->user_cfg_blocked = 1; }
void pci_unblock_user_cfg_access(struct pci_dev *dev) { dev->user_cfg_blocked = 0; }
// bus.cpp: the devices of one bus.
void pci_walk_bus(struct pci_bus *top, int (*cb)(struct pci_dev *, void *), void *data)
{
	struct pci_dev *dev;
	list_for_each_entry(dev, &top->devices, bus_link)
		cb(dev, data);
}
// pci-common.cpp: records the mask, answers the knob.
int pci_arch_enable_device(struct pci_dev *, int mask)
{
	svc_arch_enable_mask = mask;
	return svc_arch_enable_error;
}
// quirks.cpp: counts the enable pass.
void pci_fixup_device(enum pci_fixup_pass pass, struct pci_dev *)
{
	if (pass == pci_fixup_enable)
		svc_enable_fixups++;
}
// setup-res.cpp: records which resources were written back.
void pci_write_bar(struct pci_dev *, int resno) { svc_bars_written |= 1u << resno; }
// msi.cpp: counts restores; switching off clears the flags.
void pci_restore_msi_state(struct pci_dev *) { svc_msi_restores++; }
void pci_disable_msi(struct pci_dev *dev) { dev->msi_on = 0; }
void pci_disable_msix(struct pci_dev *dev) { dev->msix_on = 0; }
}
