// drivers/pci/rom.cpp: a device's expansion ROM: switching its decoding on
// and off, mapping the image (the device's own BAR, the legacy shadow copy
// or a copy in memory) and finding how much of the mapping the images
// really fill.
#include <orvane/pci.h>
#include <asm/io.h>
#include <asm/io-map.h>
#include <asm/pci-bridge.h>
#include <orvane/export.h>
#include <orvane/printk.h>
#include <orvane/slab.h>

extern "C" {

// The legacy copy of a boot display's image.
#define ROM_SHADOW_BASE 0xc0000
#define ROM_SHADOW_SIZE 0x20000

#define ROM_IMAGE_HEADER 0x1a   // the signature and the data-structure pointer
#define ROM_DATA_POINTER 0x18
#define ROM_DATA_LEN 0x16       // through the indicator byte
#define ROM_DATA_IMAGE_LEN 0x10 // in 512-byte units
#define ROM_DATA_INDICATOR 0x15
#define ROM_INDICATOR_LAST 0x80

int pci_enable_rom(struct pci_dev *dev)
{
	struct resource *res = &dev->resources[PCI_ROM_RESOURCE];
	// Without a ROM register there is nothing to switch on (and writing
	// offset 0 would hit the ID register).
	if (!res->flags || !dev->rom_reg)
		return -1;
	struct pci_bus_region region;
	pcibios_resource_to_bus(dev, &region, res);
	u32 v = 0;
	pci_read_config_dword(dev, dev->rom_reg, &v);
	v &= ~PCI_ROM_ADDRESS_MASK;
	v |= ((u32)region.start & PCI_ROM_ADDRESS_MASK) | PCI_ROM_ADDRESS_ENABLE;
	pci_write_config_dword(dev, dev->rom_reg, v);
	return 0;
}
EXPORT_SYMBOL(pci_enable_rom);

void pci_disable_rom(struct pci_dev *dev)
{
	if (!dev->rom_reg)
		return;
	u32 v = 0;
	pci_read_config_dword(dev, dev->rom_reg, &v);
	pci_write_config_dword(dev, dev->rom_reg, v & ~(u32)PCI_ROM_ADDRESS_ENABLE);
}
EXPORT_SYMBOL(pci_disable_rom);

static u8 rom_byte(const void __iomem *rom, size_t at) { return in_8((const volatile u8 __iomem *)rom + at); }
static u16 rom_le16(const void __iomem *rom, size_t at)
{
	return (u16)(rom_byte(rom, at) | rom_byte(rom, at + 1) << 8);
}

size_t pci_rom_size(struct pci_dev *dev, void __iomem *rom, size_t size)
{
	size_t pos = 0;
	// Every header is checked against the mapping before it is read: a
	// length or pointer in the image must not lead the walk outside.
	while (pos + ROM_IMAGE_HEADER <= size) {
		if (rom_byte(rom, pos) != 0x55) {
			printk("<3>%s %s: Invalid ROM contents\n", dev_driver_string(&dev->dev), pci_name(dev));
			break;
		}
		if (rom_byte(rom, pos + 1) != 0xaa)
			break;
		size_t pds = pos + rom_le16(rom, pos + ROM_DATA_POINTER);
		if (pds + ROM_DATA_LEN > size)
			break;
		if (rom_byte(rom, pds) != 'P' || rom_byte(rom, pds + 1) != 'C' || rom_byte(rom, pds + 2) != 'I' ||
		    rom_byte(rom, pds + 3) != 'R')
			break;
		size_t len = (size_t)rom_le16(rom, pds + ROM_DATA_IMAGE_LEN) * 512;
		if (!len)
			break;
		pos += len;
		if (rom_byte(rom, pds + ROM_DATA_INDICATOR) & ROM_INDICATOR_LAST)
			break;
	}
	return pos < size ? pos : size;
}

void __iomem *pci_map_rom(struct pci_dev *dev, size_t *size)
{
	struct resource *res = &dev->resources[PCI_ROM_RESOURCE];
	u64 start;
	if (res->flags & IORESOURCE_ROM_SHADOW) {
		start = ROM_SHADOW_BASE;
		*size = ROM_SHADOW_SIZE;
	} else if (res->flags & (IORESOURCE_ROM_COPY | IORESOURCE_ROM_BIOS_COPY)) {
		*size = (size_t)pci_resource_len(dev, PCI_ROM_RESOURCE);
		return (void __iomem *)(uintptr_t)res->start;
	} else {
		if (!res->parent && pci_assign_resource(dev, PCI_ROM_RESOURCE))
			return nullptr;
		start = res->start;
		*size = (size_t)pci_resource_len(dev, PCI_ROM_RESOURCE);
		if (!*size)
			return nullptr;
		if (pci_enable_rom(dev))
			return nullptr;
	}
	void __iomem *rom = ioremap(start, *size);
	if (!rom) {
		if (!(res->flags & (IORESOURCE_ROM_ENABLE | IORESOURCE_ROM_SHADOW | IORESOURCE_ROM_COPY)))
			pci_disable_rom(dev);
		return nullptr;
	}
	*size = pci_rom_size(dev, rom, *size);
	return rom;
}
EXPORT_SYMBOL(pci_map_rom);

void pci_unmap_rom(struct pci_dev *dev, void __iomem *rom)
{
	struct resource *res = &dev->resources[PCI_ROM_RESOURCE];
	if (res->flags & (IORESOURCE_ROM_COPY | IORESOURCE_ROM_BIOS_COPY))
		return;
	iounmap(rom);
	if (!(res->flags & (IORESOURCE_ROM_ENABLE | IORESOURCE_ROM_SHADOW)))
		pci_disable_rom(dev);
}
EXPORT_SYMBOL(pci_unmap_rom);

void pci_free_rom_copy(struct pci_dev *dev)
{
	struct resource *res = &dev->resources[PCI_ROM_RESOURCE];
	if (!(res->flags & IORESOURCE_ROM_COPY))
		return;
	void *copy = (void *)(uintptr_t)res->start;
	if (dev->rom_copy == copy)
		dev->rom_copy = nullptr;
	kfree(copy);
	res->flags &= ~IORESOURCE_ROM_COPY;
	res->start = 0;
	res->end = 0;
}
}
