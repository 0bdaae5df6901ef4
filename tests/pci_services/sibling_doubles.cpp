// Stand-ins for the other files of the PCI layer and the host bridge, so
// these tests link before those land.
#include "pci_model.h"
#include <asm/pci-bridge.h>

extern "C" {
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
// pci-common.cpp: decoding on for the kinds of the masked resources.
int pci_arch_enable_device(struct pci_dev *dev, int mask)
{
	u16 cmd, old;
	pci_bus_read_config_word(dev->bus, dev->dev_fn, PCI_COMMAND, &old);
	cmd = old;
	for (int i = 0; i < PCI_NUM_RESOURCES; i++)
		if (mask & (1 << i))
			cmd |= (dev->resources[i].flags & IORESOURCE_IO) ? PCI_COMMAND_IO
			       : (dev->resources[i].flags & IORESOURCE_MEM) ? PCI_COMMAND_MEMORY : 0;
	if (cmd != old)
		pci_bus_write_config_word(dev->bus, dev->dev_fn, PCI_COMMAND, cmd);
	return 0;
}
// quirks.cpp: no fixups.
void pci_fixup_device(enum pci_fixup_pass, struct pci_dev *) {}
// setup-res.cpp: a BAR's start into its register.
void pci_write_bar(struct pci_dev *dev, int resno)
{
	struct resource *r = &dev->resources[resno];
	if (resno < PCI_STD_RESOURCE_COUNT && r->flags)
		pci_bus_write_config_dword(dev->bus, dev->dev_fn, PCI_BASE_ADDRESS_0 + 4 * resno,
					   (u32)r->start | (r->flags & IORESOURCE_IO ? 1 : 0));
}
// msi.cpp: nothing to restore; switching off clears the flags.
void pci_restore_msi_state(struct pci_dev *) {}
void pci_disable_msi(struct pci_dev *dev) { dev->msi_on = 0; }
void pci_disable_msix(struct pci_dev *dev) { dev->msix_on = 0; }
}
