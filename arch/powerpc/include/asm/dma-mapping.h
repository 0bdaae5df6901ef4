// asm/dma-mapping.h (powerpc): DMA for devices. Device accesses are
// cache-coherent and there is no IOMMU: a bus address is the physical one
// plus the device's DMA offset (dev->archdata.dma_offset).
#pragma once
#include <orvane/types.h>
#include <orvane/gfp.h>

extern "C" {
struct device;
struct page;
struct sg_entry;

enum dma_data_direction {
	DMA_BIDIRECTIONAL = 0,
	DMA_TO_DEVICE = 1,
	DMA_FROM_DEVICE = 2,
	DMA_NONE = 3,
};

struct dma_map_ops {
	// A kernel address with its 64-bit bus address, or null.
	void *(*alloc_coherent)(struct device *dev, size_t size, u64 *bus_addr, gfp_t flags);
	void (*free_coherent)(struct device *dev, size_t size, void *vaddr, u64 bus_addr);
	u64 (*map_page)(struct device *dev, struct page *page, unsigned long offset, size_t size,
			enum dma_data_direction dir, unsigned long attrs);
	void (*unmap_page)(struct device *dev, u64 addr, size_t size, enum dma_data_direction dir,
			   unsigned long attrs);
	int (*map_sg)(struct device *dev, struct sg_entry *sg, int nents, enum dma_data_direction dir,
		      unsigned long attrs);
	void (*unmap_sg)(struct device *dev, struct sg_entry *sg, int nents, enum dma_data_direction dir,
			 unsigned long attrs);
	void (*sync_single_range_for_cpu)(struct device *dev, u64 addr, unsigned long off, size_t size,
					  enum dma_data_direction dir);
	void (*sync_single_range_for_device)(struct device *dev, u64 addr, unsigned long off, size_t size,
					     enum dma_data_direction dir);
	void (*sync_single_for_cpu)(struct device *dev, u64 addr, size_t size, enum dma_data_direction dir);
	void (*sync_single_for_device)(struct device *dev, u64 addr, size_t size, enum dma_data_direction dir);
	void (*sync_sg_for_cpu)(struct device *dev, struct sg_entry *sg, int nents, enum dma_data_direction dir);
	void (*sync_sg_for_device)(struct device *dev, struct sg_entry *sg, int nents, enum dma_data_direction dir);
	int (*mapping_error)(struct device *dev, u64 addr);
	int (*dma_supported)(struct device *dev, u64 mask);
	int (*set_dma_mask)(struct device *dev, u64 mask);
	int is_phys;
};

// The direct operations, the one table of the system.
extern const struct dma_map_ops dma_direct_ops;
// A device's operations: its own, else the direct table.
const struct dma_map_ops *get_dma_ops(struct device *dev);

void *direct_coherent_alloc(struct device *dev, size_t size, u64 *bus_addr, gfp_t flags);
void direct_coherent_free(struct device *dev, size_t size, void *vaddr, u64 bus_addr);
u64 direct_map_page(struct device *dev, struct page *page, unsigned long offset, size_t size,
		    enum dma_data_direction dir, unsigned long attrs);
int direct_map_sg(struct device *dev, struct sg_entry *sg, int nents, enum dma_data_direction dir,
		  unsigned long attrs);
int direct_dma_supported(struct device *dev, u64 mask);
int dma_set_mask(struct device *dev, u64 mask);

// Single-buffer mappings through the device's operations; the buffer is
// in the kernel's linear map.
static inline void *dma_alloc_coherent(struct device *dev, size_t size, u64 *bus_addr, gfp_t flags)
{
	return get_dma_ops(dev)->alloc_coherent(dev, size, bus_addr, flags);
}
static inline void dma_free_coherent(struct device *dev, size_t size, void *vaddr, u64 bus_addr)
{
	get_dma_ops(dev)->free_coherent(dev, size, vaddr, bus_addr);
}
u64 dma_map_single(struct device *dev, void *ptr, size_t size, enum dma_data_direction dir);
void dma_unmap_single(struct device *dev, u64 addr, size_t size, enum dma_data_direction dir);
u64 dma_map_page(struct device *dev, struct page *page, unsigned long offset, size_t size,
		 enum dma_data_direction dir);
void dma_unmap_page(struct device *dev, u64 addr, size_t size, enum dma_data_direction dir);
}
