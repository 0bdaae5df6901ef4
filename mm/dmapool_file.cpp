// The "pools" file of a device that owns DMA pools.
#include "dmapool_internal.h"
#include <orvane/device.h>
#include <orvane/kernel.h>
#include <orvane/spinlock.h>
#include <orvane/vsprintf.h>
#include <asm/page.h>

// The "pools" file of a device: one line per pool, newest first.
static ssize_t show_pools(struct device *dev, struct device_attribute *, char *buf)
{
	size_t size = PAGE_SIZE;
	// scnprintf returns what it really wrote, without the final zero, so n stays below size and
	// size - n can't wrap when the page is full.
	size_t n = (size_t)scnprintf(buf, size, "poolinfo - 0.1\n");
	// dma_pool_destroy unlinks a pool under this mutex before freeing it, so the pools seen here
	// stay valid.
	mutex_lock(&dma_pools_mutex);
	struct dma_pool *pool;
	list_for_each_entry(pool, &dev->dma_pools, device_link) {
		unsigned chunks = 0, blocks = 0;
		unsigned long irq;
		spin_lock_irqsave(&pool->lock, irq);
		struct dma_pool_chunk *chunk;
		list_for_each_entry(chunk, &pool->pages, link) {
			chunks++;
			blocks += chunk->blocks_used;
		}
		spin_unlock_irqrestore(&pool->lock, irq);
		// Name, blocks in use, capacity, block size, chunks. Capacity is a plain division: 3
		// chunks of 4096 with blocks of 1000 show 12.
		n += (size_t)scnprintf(buf + n, size - n, "%-16s %4u %4zu %4zu %2u\n", pool->name, blocks,
				       (size_t)chunks * (pool->chunk_size / pool->block_size), (size_t)pool->block_size,
				       chunks);
	}
	mutex_unlock(&dma_pools_mutex);
	return (ssize_t)n;
}

// Readable by all and without a store method, so nothing can be written.
static const struct device_attribute dev_attr_pools = {{"pools", nullptr, 0444}, show_pools, nullptr};

extern "C" int dma_pools_file_create(struct device *dev) { return device_create_file(dev, &dev_attr_pools); }
extern "C" void dma_pools_file_remove(struct device *dev) { device_remove_file(dev, &dev_attr_pools); }
extern "C" const char *dma_pool_driver_name(struct device *dev) { return dev_driver_string(dev); }
