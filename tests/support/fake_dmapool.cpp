// Host stand-in for DMA pools: each block comes from the host's aligned
// allocator, its bus address is its address.
#include <cstdlib>
#include <cstring>
#include <cstdint>
#include "fake_dmapool.h"
#include "kheaders_prep.h"
#include <orvane/dmapool.h>

extern "C" {

struct dma_pool *fake_dmapool_last;
int fake_dmapool_pools;
int fake_dmapool_blocks;
int fake_dmapool_fail_create;

struct dma_pool *dma_pool_create(const char *name, struct device *dev, size_t size, size_t align, size_t boundary)
{
	// Counts down to the failing call: set to 2, the first create brings it to 1 and succeeds, the
	// second reaches 0 and fails, and later ones succeed again.
	if (fake_dmapool_fail_create && --fake_dmapool_fail_create == 0)
		return nullptr;
	struct dma_pool *pool = (struct dma_pool *)calloc(1, sizeof(*pool));
	if (!pool)
		return nullptr;
	strncpy(pool->name, name, sizeof(pool->name) - 1);
	pool->dev = dev;
	// A block is never smaller than its alignment: size 20 with align 32 gives 32.
	pool->block_size = (u32)(size < align ? align : size);
	pool->boundary = (u32)boundary;
	fake_dmapool_pools++;
	return pool;
}

void *dma_pool_alloc(struct dma_pool *pool, gfp_t, u64 *handle)
{
	// Rounds the block size up to a power of two from 16 to 4096, so 100 bytes are aligned to 128
	// and a block of up to 4096 bytes crosses no 4096-byte boundary.
	size_t align = 16;
	while (align < pool->block_size && align < 4096)
		align <<= 1;
	void *p = nullptr;
	if (posix_memalign(&p, align, pool->block_size))
		return nullptr;
	memset(p, 0xa5, pool->block_size);
	*handle = (u64)(uintptr_t)p;
	fake_dmapool_last = pool;
	fake_dmapool_blocks++;
	return p;
}

void dma_pool_free(struct dma_pool *, void *vaddr, u64)
{
	if (!vaddr)
		return;
	fake_dmapool_blocks--;
	free(vaddr);
}

void dma_pool_destroy(struct dma_pool *pool)
{
	if (!pool)
		return;
	fake_dmapool_pools--;
	free(pool);
}
}
