// Minimal stand-ins for the PCI layer's other files, which the fixups call.
#include "quirks_env.h"
#include <cstring>
#include <asm/pci-bridge.h>

std::vector<pci_dev *> qenv_devices;
std::vector<int> qenv_claims;
std::vector<pci_dev *> qenv_closed_windows;
std::vector<size_t> qenv_vpd_limits;
int qenv_msi_on = 1;
int qenv_msi_off_calls;
pci_dev *qenv_align_dev;
u64 qenv_align;

static int bus_read(pci_bus *bus, unsigned int devfn, int where, int size, u32 *v)
{
	return bus->ops->read(bus, devfn, where, size, v);
}

extern "C" {
unsigned int pci_d3_delay_ms = 10; // pci-pm.cpp

// access.cpp: the bus's methods, unlocked.
int pci_bus_read_config_byte(pci_bus *bus, unsigned int devfn, int where, u8 *val)
{
	u32 v = 0;
	int r = bus_read(bus, devfn, where, 1, &v);
	*val = (u8)v;
	return r;
}
int pci_bus_read_config_word(pci_bus *bus, unsigned int devfn, int where, u16 *val)
{
	u32 v = 0;
	int r = bus_read(bus, devfn, where, 2, &v);
	*val = (u16)v;
	return r;
}
int pci_bus_read_config_dword(pci_bus *bus, unsigned int devfn, int where, u32 *val)
{
	return bus_read(bus, devfn, where, 4, val);
}
int pci_bus_write_config_byte(pci_bus *bus, unsigned int devfn, int where, u8 val)
{
	return bus->ops->write(bus, devfn, where, 1, val);
}
int pci_bus_write_config_word(pci_bus *bus, unsigned int devfn, int where, u16 val)
{
	return bus->ops->write(bus, devfn, where, 2, val);
}
int pci_bus_write_config_dword(pci_bus *bus, unsigned int devfn, int where, u32 val)
{
	return bus->ops->write(bus, devfn, where, 4, val);
}
// vpd.cpp: records the limit asked for.
int pci_vpd_truncate(pci_dev *, size_t size)
{
	qenv_vpd_limits.push_back(size);
	return 0;
}

// pci.cpp: plain capability walks.
int pci_find_capability(pci_dev *dev, int cap)
{
	u8 pos = 0;
	pci_read_config_byte(dev, PCI_CAPABILITY_LIST, &pos);
	for (int ttl = 48; pos && ttl--;) {
		u8 id = 0;
		pci_read_config_byte(dev, pos, &id);
		if (id == cap)
			return pos;
		pci_read_config_byte(dev, pos + 1, &pos);
	}
	return 0;
}
static bool ht_type(pci_dev *dev, int pos, int ht_cap)
{
	u8 t = 0;
	pci_read_config_byte(dev, pos + 3, &t);
	return (t & (ht_cap < 0x40 ? 0xe0 : 0xf8)) == ht_cap;
}
int pci_find_next_ht_capability(pci_dev *dev, int pos, int ht_cap)
{
	u8 p = 0;
	pci_read_config_byte(dev, pos ? pos + 1 : PCI_CAPABILITY_LIST, &p);
	for (; p; pci_read_config_byte(dev, p + 1, &p)) {
		u8 id = 0;
		pci_read_config_byte(dev, p, &id);
		if (id == PCI_CAP_ID_HT && ht_type(dev, p, ht_cap))
			return p;
	}
	return 0;
}
int pci_find_ht_capability(pci_dev *dev, int ht_cap) { return pci_find_next_ht_capability(dev, 0, ht_cap); }
// pci.cpp: counted only.
void pci_msi_off(pci_dev *) { qenv_msi_off_calls++; }

// search.cpp: over the test's device list, without references.
pci_dev *pci_get_device(u32 vendor, u32 device, pci_dev *from)
{
	bool past = !from;
	for (pci_dev *d : qenv_devices) {
		if (!past) {
			past = d == from;
			continue;
		}
		if ((vendor == PCI_ANY_ID || d->vendor_id == vendor) && (device == PCI_ANY_ID || d->device_id == device))
			return d;
	}
	return nullptr;
}
pci_dev *pci_get_slot(pci_bus *bus, unsigned int devfn)
{
	for (pci_dev *d : qenv_devices)
		if (d->bus == bus && d->dev_fn == devfn)
			return d;
	return nullptr;
}
pci_dev *pci_get_bus_and_slot(unsigned int busnr, unsigned int devfn)
{
	for (pci_dev *d : qenv_devices)
		if (d->bus->number == busnr && d->dev_fn == devfn)
			return d;
	return nullptr;
}
void pci_dev_put(pci_dev *) {}

// setup-res.cpp / setup-bus.cpp: recorded.
int pci_claim_resource(pci_dev *, int resno)
{
	qenv_claims.push_back(resno);
	return 0;
}
void pci_close_bridge_windows(pci_dev *dev) { qenv_closed_windows.push_back(dev); }

// pci-common.cpp: bus and CPU addresses are the same here.
void pcibios_bus_to_resource(pci_dev *, resource *res, pci_bus_region *region)
{
	res->start = region->start;
	res->end = region->end;
}

// msi.cpp: the system-wide switch.
int pci_msi_enabled(void) { return qenv_msi_on; }
void pci_msi_switch_off(void) { qenv_msi_on = 0; }

// pci-boot.cpp: one device may be named.
u64 pci_alignment_for_device(pci_dev *dev) { return dev == qenv_align_dev ? qenv_align : 0; }
}
