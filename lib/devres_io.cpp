// Register mappings as managed resources of a device: each mapping is a
// record on the device's list whose release unmaps it, so a detaching
// driver leaves nothing mapped. Also word-block copies to device memory.
#include <orvane/io.h>
#include <orvane/device.h>
#include <orvane/devres.h>
#include <orvane/bug.h>
#include <orvane/export.h>
#include <asm/io-map.h>

namespace {

// Pairs each mapping with a record that holds its address. The mapping calls allocate the record,
// map, store the address and then attach the record to the device. The unmapping calls undo the
// mapping at once and destroy the record found by that address. Memory and port records differ by
// release function, so an address must go back through the unmap call of its own kind.
void devm_ioremap_release(struct device *, void *res) { iounmap(*(void __iomem **)res); }

void devm_ioport_map_release(struct device *, void *res) { ioport_unmap(*(void __iomem **)res); }

int devm_ioremap_match(struct device *, void *res, void *match_data) { return *(void **)res == match_data; }

} // namespace

extern "C" {

// count is in 32-bit words, not bytes; the volatile stores go out one per word, in ascending
// order.
void __iowrite32_copy(void __iomem *to, const void *from, size_t count)
{
	volatile u32 __iomem *dst = (volatile u32 __iomem *)to;
	const u32 *src = (const u32 *)from;
	for (size_t i = 0; i < count; i++)
		dst[i] = src[i];
}

// count is in 64-bit units: 3 becomes 6 stores of 32 bits, so no unit is written in one access.
void __iowrite64_copy(void __iomem *to, const void *from, size_t count) { __iowrite32_copy(to, from, 2 * count); }

void __iomem *devm_ioremap(struct device *dev, u64 offset, unsigned long size)
{
	// Allocated before mapping, so that once ioremap succeeds nothing can fail and leave a mapping
	// without a record.
	auto **ptr = (void __iomem **)devres_alloc(devm_ioremap_release, sizeof(void *), GFP_KERNEL);
	if (!ptr)
		return nullptr;
	void __iomem *addr = ioremap(offset, size);
	if (!addr) {
		devres_free(ptr);
		return nullptr;
	}
	*ptr = addr;
	devres_add(dev, ptr);
	return addr;
}

void __iomem *devm_ioremap_nocache(struct device *dev, u64 offset, unsigned long size)
{
	return devm_ioremap(dev, offset, size);
}

void devm_iounmap(struct device *dev, void __iomem *addr)
{
	iounmap(addr);
	// With the record gone, a later detach does not unmap addr again; the warning means no record
	// held addr.
	WARN_ON(devres_destroy(dev, devm_ioremap_release, devm_ioremap_match, (void *)addr));
}

void __iomem *devm_ioport_map(struct device *dev, unsigned long port, unsigned int nr)
{
	auto **ptr = (void __iomem **)devres_alloc(devm_ioport_map_release, sizeof(void *), GFP_KERNEL);
	if (!ptr)
		return nullptr;
	void __iomem *addr = ioport_map(port, nr);
	if (!addr) {
		devres_free(ptr);
		return nullptr;
	}
	*ptr = addr;
	devres_add(dev, ptr);
	return addr;
}

void devm_ioport_unmap(struct device *dev, void __iomem *addr)
{
	ioport_unmap(addr);
	WARN_ON(devres_destroy(dev, devm_ioport_map_release, devm_ioremap_match, (void *)addr));
}

}

EXPORT_SYMBOL(__iowrite32_copy);
EXPORT_SYMBOL(__iowrite64_copy);
EXPORT_SYMBOL(devm_ioremap);
EXPORT_SYMBOL(devm_ioremap_nocache);
EXPORT_SYMBOL(devm_iounmap);
EXPORT_SYMBOL(devm_ioport_map);
EXPORT_SYMBOL(devm_ioport_unmap);
