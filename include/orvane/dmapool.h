// include/orvane/dmapool.h: pools of small blocks of coherent DMA memory,
// carved from whole-page chunks, optionally so that no block crosses a
// power-of-two boundary.
#pragma once
#include <orvane/types.h>
#include <orvane/gfp.h>
#include <orvane/list.h>
#include <orvane/spinlock.h>
#include <orvane/wait.h>

extern "C" {
struct device;

struct dma_pool {
	struct list_head pages; // chunks, newest first
	spinlock_t lock;
	u32 block_size;
	struct device *dev;
	u32 chunk_size;
	u32 boundary;
	char name[32];
	struct waitqueue_head waiters;
	struct list_head device_link;
};

struct dma_pool *dma_pool_create(const char *name, struct device *dev, size_t size, size_t align,
				 size_t boundary);
// A block's kernel address (its bus address in *handle), or null; with
// GFP_MAY_SLEEP it waits for memory instead.
void *dma_pool_alloc(struct dma_pool *pool, gfp_t flags, u64 *handle);
void dma_pool_free(struct dma_pool *pool, void *vaddr, u64 addr);
void dma_pool_destroy(struct dma_pool *pool);
// The same, recorded as a managed resource of dev that destroys the pool
// when the driver detaches.
struct dma_pool *dmam_pool_create(const char *name, struct device *dev, size_t size, size_t align,
				  size_t boundary);
// Destroys a managed pool now and drops its record (a warning without one).
void dmam_pool_destroy(struct dma_pool *pool);
}
