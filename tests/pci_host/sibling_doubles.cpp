// Stand-ins for the PCI core's functions this layer calls, until the core
// is linked in.
#include "kheaders_prep.h"
#include <orvane/pci.h>
#include <asm/pci-bridge.h>
#include <orvane/slab.h>

extern "C" {
// configuration accessors: straight to the bus's methods
int pci_bus_read_config_byte(struct pci_bus *b, unsigned int devfn, int where, u8 *val)
{
	// The read method stores a u32 whatever the width. Starting from 0 gives *val a defined value
	// even if the method fails without storing, because *val is written before anyone looks at rc.
	u32 v = 0;
	int rc = b->ops->read(b, devfn, where, 1, &v);
	*val = (u8)v;
	return rc;
}
int pci_bus_read_config_word(struct pci_bus *b, unsigned int devfn, int where, u16 *val)
{
	u32 v = 0;
	int rc = b->ops->read(b, devfn, where, 2, &v);
	*val = (u16)v;
	return rc;
}
int pci_bus_read_config_dword(struct pci_bus *b, unsigned int devfn, int where, u32 *val)
{
	// No local copy here: the method gets the caller's pointer, so after a failed read *val holds
	// whatever the method left there.
	return b->ops->read(b, devfn, where, 4, val);
}
int pci_bus_write_config_byte(struct pci_bus *b, unsigned int devfn, int where, u8 val)
{
	return b->ops->write(b, devfn, where, 1, val);
}
int pci_bus_write_config_word(struct pci_bus *b, unsigned int devfn, int where, u16 val)
{
	return b->ops->write(b, devfn, where, 2, val);
}
int pci_bus_write_config_dword(struct pci_bus *b, unsigned int devfn, int where, u32 val)
{
	return b->ops->write(b, devfn, where, 4, val);
}
// capability search: walks the list from 0x34
int pci_bus_find_capability(struct pci_bus *b, unsigned int devfn, int cap)
{
	// The result is the capability's configuration offset, or 0 if the first read fails or the
	// list ends without a match.
	u8 pos = 0;
	if (pci_bus_read_config_byte(b, devfn, PCI_CAPABILITY_LIST, &pos))
		return 0;
	// Offsets below 0x40 belong to the standard header, so such a pointer, 0 included, ends the
	// list. The count stops a list that loops back on itself: 0x40 to 0xff holds 48 dword-aligned
	// entries.
	for (int n = 0; pos >= 0x40 && n < 48; n++) {
		u8 id = 0, next = 0;
		pci_bus_read_config_byte(b, devfn, pos, &id);
		if (id == cap)
			return pos;
		pci_bus_read_config_byte(b, devfn, pos + 1, &next);
		// The low two bits are not part of the offset: 0x53 leads to 0x50.
		pos = next & ~3;
	}
	return 0;
}
int pci_find_capability(struct pci_dev *dev, int cap) { return pci_bus_find_capability(dev->bus, dev->dev_fn, cap); }
// the standard bridge swizzle
u8 pci_swizzle_pin(struct pci_dev *dev, u8 pin) { return (u8)(((pin - 1 + PCI_SLOT(dev->dev_fn)) % 4) + 1); }
// scanning and insertion: not reached by these tests
struct pci_bus *pci_create_bus(struct device *, int, struct pci_bus_ops *, void *) { return nullptr; }
// Nothing is scanned, so the highest bus number reported is the bus's own secondary number.
unsigned int pci_scan_child_bus(struct pci_bus *bus) { return bus->secondary; }
void pci_bus_add_devices(struct pci_bus *) {}
void pci_bridge_read_windows(struct pci_bus *) {}
unsigned char pci_bus_max_busnr(struct pci_bus *bus) { return bus->number; }
// a zeroed record
struct pci_dev *alloc_pci_dev(void) { return (struct pci_dev *)kzalloc(sizeof(struct pci_dev), GFP_KERNEL); }
void pci_fixup_device(enum pci_fixup_pass, struct pci_dev *) {}
void pci_bus_insert_dev(struct pci_dev *, struct pci_bus *) {}
struct pci_bus *pci_add_new_bus(struct pci_bus *, struct pci_dev *, int) { return nullptr; }
struct pci_dev *pci_get_slot(struct pci_bus *, unsigned int) { return nullptr; }
// No reference is counted here, so a put frees nothing.
void pci_dev_put(struct pci_dev *) {}
// resources
struct resource *pci_find_parent_resource(const struct pci_dev *, struct resource *) { return nullptr; }
int pci_claim_resource(struct pci_dev *, int) { return 0; }
void pci_assign_all_unassigned(void) {}
int pci_enable_bar_decoding(struct pci_dev *, int) { return 0; }
}
