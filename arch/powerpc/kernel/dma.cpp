// orvane:host-build
// The direct DMA operations: device accesses snoop the caches and there is
// no IOMMU, so mapping is arithmetic (physical address plus the device's
// DMA offset) and needs no cache maintenance.
#include <asm/dma-mapping.h>
#include <asm/pci-bridge.h>
#include <orvane/device.h>
#include <orvane/mm.h>
#include <orvane/scatterlist.h>
#include <orvane/errno.h>
#include <orvane/string.h>
#include <orvane/bug.h>
#include <orvane/export.h>

namespace {

// A null device falls back to the offset of memory as seen from PCI.
u64 dma_offset_of(struct device *dev) { return dev ? dev->archdata.dma_offset : (u64)pci_dram_offset; }

// The smallest order whose block holds the size: with 4 KiB pages, 12288 bytes need order 2 (16
// KiB), and anything up to one page, 0 included, gives order 0.
unsigned int order_of(size_t size)
{
	unsigned int order = 0;
	while (((size_t)PAGE_SIZE << order) < size)
		order++;
	return order;
}

// Mapping allocates nothing and the caches are snooped, so there is nothing to undo.
void direct_unmap_page(struct device *, u64, size_t, enum dma_data_direction, unsigned long) {}
void direct_unmap_sg(struct device *, struct sg_entry *, int, enum dma_data_direction, unsigned long) {}

} // namespace

extern "C" {

void *direct_coherent_alloc(struct device *dev, size_t size, u64 *bus_addr, gfp_t flags)
{
	// High memory is masked out because the block is used through page_address, which needs pages
	// with a permanent kernel mapping.
	struct page *page = alloc_pages(flags & ~(gfp_t)__GFP_HIGHMEM, order_of(size));
	if (!page)
		return nullptr;
	void *addr = page_address(page);
	memset(addr, 0, size);
	*bus_addr = ((u64)page_to_pfn(page) << PAGE_SHIFT) + dma_offset_of(dev);
	return addr;
}

void direct_coherent_free(struct device *, size_t size, void *vaddr, u64)
{
	// The order is worked out again from the size, so the caller must pass the size it allocated
	// with, or a block of another order is freed.
	free_pages((unsigned long)vaddr, order_of(size));
}

u64 direct_map_page(struct device *dev, struct page *page, unsigned long offset, size_t, enum dma_data_direction dir,
		    unsigned long)
{
	BUG_ON(dir == DMA_NONE);
	// Widening before the shift keeps physical addresses above 4 GiB: with 4 KiB pages, frame
	// 0x100000 becomes 0x100000000 instead of 0 in 32 bits.
	return ((u64)page_to_pfn(page) << PAGE_SHIFT) + offset + dma_offset_of(dev);
}

int direct_map_sg(struct device *dev, struct sg_entry *sgl, int nents, enum dma_data_direction, unsigned long)
{
	struct sg_entry *sg = sgl;
	// Entries are not merged: each one keeps its own bus address and full length, so the returned
	// count equals the one passed in.
	for (int i = 0; i < nents && sg; i++, sg = sg_next(sg)) {
		sg->dma_address = ((u64)page_to_pfn(sg_page(sg)) << PAGE_SHIFT) + sg->offset + dma_offset_of(dev);
		sg->dma_length = sg->length;
	}
	return nents;
}

// Accepts every mask, so dma_set_mask goes on to store the mask if no hook took the request first.
int direct_dma_supported(struct device *, u64) { return 1; }

const struct dma_map_ops dma_direct_ops = {
	.alloc_coherent = direct_coherent_alloc,
	.free_coherent = direct_coherent_free,
	.map_page = direct_map_page,
	.unmap_page = direct_unmap_page,
	.map_sg = direct_map_sg,
	.unmap_sg = direct_unmap_sg,
	.dma_supported = direct_dma_supported,
};

const struct dma_map_ops *get_dma_ops(struct device *dev)
{
	// A null device, or one without operations of its own, gets the direct ones, so callers can
	// use the result without a null test.
	return dev && dev->archdata.dma_ops ? dev->archdata.dma_ops : &dma_direct_ops;
}

u64 dma_map_page(struct device *dev, struct page *page, unsigned long offset, size_t size,
		 enum dma_data_direction dir)
{
	// Called without a test, so every operations table must supply map_page; unmap_page alone may
	// be left null.
	return get_dma_ops(dev)->map_page(dev, page, offset, size, dir, 0);
}

void dma_unmap_page(struct device *dev, u64 addr, size_t size, enum dma_data_direction dir)
{
	const struct dma_map_ops *ops = get_dma_ops(dev);
	if (ops->unmap_page)
		ops->unmap_page(dev, addr, size, dir, 0);
}

u64 dma_map_single(struct device *dev, void *ptr, size_t size, enum dma_data_direction dir)
{
	// The buffer must lie in the kernel's linear mapping for virt_to_page to work. Only its first
	// page is looked up, so a buffer crossing pages relies on being physically contiguous.
	return dma_map_page(dev, virt_to_page(ptr), offset_in_page(ptr), size, dir);
}

void dma_unmap_single(struct device *dev, u64 addr, size_t size, enum dma_data_direction dir)
{
	dma_unmap_page(dev, addr, size, dir);
}

}

EXPORT_SYMBOL(dma_direct_ops);
EXPORT_SYMBOL(dma_map_page);
EXPORT_SYMBOL(dma_unmap_page);
EXPORT_SYMBOL(dma_map_single);
EXPORT_SYMBOL(dma_unmap_single);
