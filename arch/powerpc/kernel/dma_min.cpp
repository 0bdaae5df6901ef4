// orvane:host-build
// Coherent DMA before the platform's DMA layer: whole pages of low memory
// from the page allocator, the bus address their physical one, and every
// device on the direct operations.
#include <asm/dma-mapping.h>
#include <orvane/mm.h>

static void *direct_alloc_coherent(struct device *, size_t size, u64 *bus_addr, gfp_t flags)
{
	unsigned order = 0;
	while ((PAGE_SIZE << order) < size)
		order++;
	struct page *page = alloc_pages((flags & ~(gfp_t)__GFP_HIGHMEM) | __GFP_ZERO, order);
	if (!page)
		return nullptr;
	*bus_addr = (u64)page_to_pfn(page) << PAGE_SHIFT;
	return page_address(page);
}

static void direct_free_coherent(struct device *, size_t size, void *vaddr, u64)
{
	unsigned order = 0;
	while ((PAGE_SIZE << order) < size)
		order++;
	free_pages((unsigned long)vaddr, order);
}

extern "C" {
const struct dma_map_ops dma_direct_ops = {direct_alloc_coherent, direct_free_coherent};
const struct dma_map_ops *get_dma_ops(struct device *) { return &dma_direct_ops; }
}
