// What the probe's tests stand in for: DMA as a model that counts what is
// still allocated or mapped.
#include <gtest/gtest.h>
#include "kheaders_prep.h"
#include <asm/dma-mapping.h>
#include <orvane/slab.h>
#include "gfar_probe_fakes.h"

int fake_dma_areas, fake_dma_maps;

// Coherent areas from the heap at bus addresses of their own.
namespace {
u64 bus_of(const void *p) { return 0x10000000u + ((unsigned long)p & 0x0fffffffu); }
void *model_alloc(struct device *, size_t size, u64 *bus_addr, gfp_t flags)
{
	void *p = kzalloc(size, flags);
	if (p) {
		fake_dma_areas++;
		*bus_addr = bus_of(p);
	}
	return p;
}
void model_free(struct device *, size_t, void *vaddr, u64 bus_addr)
{
	EXPECT_EQ(bus_addr, bus_of(vaddr));
	fake_dma_areas--;
	kfree(vaddr);
}
const struct dma_map_ops model_ops = {.alloc_coherent = model_alloc, .free_coherent = model_free};
} // namespace

extern "C" {
const struct dma_map_ops *get_dma_ops(struct device *) { return &model_ops; }
u64 dma_map_single(struct device *, void *ptr, size_t, enum dma_data_direction)
{
	fake_dma_maps++;
	return bus_of(ptr);
}
void dma_unmap_single(struct device *, u64, size_t, enum dma_data_direction) { fake_dma_maps--; }
u64 dma_map_page(struct device *, struct page *, unsigned long, size_t, enum dma_data_direction)
{
	fake_dma_maps++;
	return 0;
}
void dma_unmap_page(struct device *, u64, size_t, enum dma_data_direction) { fake_dma_maps--; }
}
