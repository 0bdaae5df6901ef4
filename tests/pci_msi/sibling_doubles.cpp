// Minimal stand-ins for the PCI layer's functions its other files define.
#include "pci_model.h"
#include <asm/pci-bridge.h>
#include <asm/fsl_msi.h>

extern "C" {
// Bus accessors: straight to the bus's methods.
int pci_bus_read_config_byte(struct pci_bus *bus, unsigned int devfn, int where, u8 *val)
{
	u32 v = 0;
	int r = bus->ops->read(bus, devfn, where, 1, &v);
	*val = (u8)v;
	return r;
}
int pci_bus_read_config_word(struct pci_bus *bus, unsigned int devfn, int where, u16 *val)
{
	u32 v = 0;
	int r = bus->ops->read(bus, devfn, where, 2, &v);
	*val = (u16)v;
	return r;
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
// The capability list walk.
int pci_find_capability(struct pci_dev *dev, int cap)
{
	u8 pos = 0, id = 0;
	pci_read_config_byte(dev, PCI_CAPABILITY_LIST, &pos);
	for (int n = 0; pos && n < 48; n++) {
		pci_read_config_byte(dev, pos, &id);
		if (id == cap)
			return pos;
		pci_read_config_byte(dev, pos + 1, &pos);
	}
	return 0;
}
// The INTx disable bit of the command register.
void pci_intx(struct pci_dev *dev, int enable)
{
	u16 cmd = 0;
	pci_read_config_word(dev, PCI_COMMAND, &cmd);
	cmd = enable ? (u16)(cmd & ~PCI_COMMAND_INTX_DISABLE) : (u16)(cmd | PCI_COMMAND_INTX_DISABLE);
	pci_write_config_word(dev, PCI_COMMAND, cmd);
}
// BAR0 of device 0 of the bridge's root bus.
u64 fsl_pci_ccsr_bus_base(struct pcibios_controller *hose)
{
	u32 bar = 0;
	pci_bus_read_config_dword(hose->bus, 0, PCI_BASE_ADDRESS_0, &bar);
	return bar;
}
}
