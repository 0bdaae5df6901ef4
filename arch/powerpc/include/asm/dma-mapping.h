// asm/dma-mapping.h (powerpc): coherent DMA memory. On this board every
// device reaches memory directly, so the bus address is the physical one.
#pragma once
#include <orvane/types.h>
#include <orvane/gfp.h>

extern "C" {
struct device;

struct dma_map_ops {
	// A kernel address with its 64-bit bus address, or null.
	void *(*alloc_coherent)(struct device *dev, size_t size, u64 *bus_addr, gfp_t flags);
	void (*free_coherent)(struct device *dev, size_t size, void *vaddr, u64 bus_addr);
};

// The direct operations, for devices without their own.
extern const struct dma_map_ops dma_direct_ops;
// A device's operations (null: none, which the callers treat as fatal).
const struct dma_map_ops *get_dma_ops(struct device *dev);
}
