// DMA pools: blocks of one size from coherent chunks of at least a page.
// A chunk's free blocks are linked through their first word by offset, and
// the links skip the tail of each boundary span that a block would cross.
// Chunks stay with the pool until it is destroyed.
#include "dmapool_internal.h"
#include <orvane/bug.h>
#include <orvane/device.h>
#include <orvane/export.h>
#include <orvane/kernel.h>
#include <orvane/mutex.h>
#include <orvane/printk.h>
#include <orvane/sched.h>
#include <orvane/slab.h>
#include <orvane/string.h>
#include <orvane/vsprintf.h>
#include <orvane/timer.h>
#include <asm/dma-mapping.h>
#include <asm/page.h>

namespace {

// A pool made without a device goes through the direct-mapping operations. The allocation and the
// release of a chunk both ask here, so a chunk goes back the way it came.
const struct dma_map_ops *pool_ops(struct dma_pool *pool)
{
	const struct dma_map_ops *ops = pool->dev ? get_dma_ops(pool->dev) : &dma_direct_ops;
	BUG_ON(!ops);
	return ops;
}

// v & (v - 1) clears the lowest set bit: 8 & 7 is 0, while 12 & 11 leaves 8. Zero needs its own
// test, as it would pass the second one.
bool is_pow2(size_t v) { return v && !(v & (v - 1)); }

// Threads the free list of a new chunk; under the pool lock, so atomic.
struct dma_pool_chunk *chunk_setup(struct dma_pool *pool) REQUIRES(pool->lock)
{
	auto *chunk = (struct dma_pool_chunk *)kmalloc(sizeof(struct dma_pool_chunk), GFP_ATOMIC);
	if (!chunk)
		return nullptr;
	chunk->cpu_addr = pool_ops(pool)->alloc_coherent(pool->dev, pool->chunk_size, &chunk->bus_addr, GFP_ATOMIC);
	if (!chunk->cpu_addr) {
		// The chunk is not on the pool's list yet, so freeing the descriptor undoes everything.
		kfree(chunk);
		return nullptr;
	}
	u32 offset = 0, next_boundary = pool->boundary;
	do {
		u32 next = offset + pool->block_size;
		if (next + pool->block_size >= next_boundary) {
			next = next_boundary;
			next_boundary += pool->boundary;
		}
		*(u32 *)((char *)chunk->cpu_addr + offset) = next;
		// The last link stored is an offset at or past chunk_size, which dma_pool_alloc reads as
		// "nothing free here". Blocks of 1000 with chunk and boundary both 4096 link 0, 1000,
		// 2000, 3000, then 4096.
		offset = next;
	} while (offset < pool->chunk_size);
	chunk->blocks_used = 0;
	chunk->next_free = 0;
	list_add(&chunk->link, &pool->pages);
	return chunk;
}

const char *dev_label(struct device *dev) { return dev_name(dev); }
const char *drv_label(struct device *dev) { return dma_pool_driver_name(dev); }

} // namespace

DEFINE_MUTEX(dma_pools_mutex);


// Returns null for a zero size, an alignment that is no power of two, an unusable boundary or a
// failed allocation. It may sleep. No chunk is allocated here: the first dma_pool_alloc does that.
extern "C" struct dma_pool *dma_pool_create(const char *name, struct device *dev, size_t size, size_t align,
					    size_t boundary)
{
	if (!align)
		align = 1;
	if (!is_pow2(align) || !size)
		return nullptr;
	// A free block stores a u32 link in its first word, so it can't be smaller than that.
	if (size < 4)
		size = 4;
	// Blocks start at multiples of the size, so rounding it up keeps them aligned within the
	// chunk: size 10 with align 8 becomes 16.
	size = ALIGN(size, align);
	size_t chunk_size = max(size, (size_t)PAGE_SIZE);
	// The boundary is compared with the rounded size: size 10, align 64 and boundary 32 is
	// refused, because the block has grown to 64.
	if (!boundary)
		boundary = chunk_size;
	else if (boundary < size || !is_pow2(boundary))
		return nullptr;

	auto *pool = (struct dma_pool *)kzalloc(sizeof(struct dma_pool), GFP_KERNEL);
	if (!pool)
		return nullptr;
	strncpy(pool->name, name, sizeof(pool->name) - 1);
	pool->name[sizeof(pool->name) - 1] = 0;
	pool->dev = dev;
	INIT_LIST_HEAD(&pool->pages);
	spin_lock_init(&pool->lock);
	init_waitqueue_head(&pool->waiters);
	pool->block_size = (u32)size;
	pool->chunk_size = (u32)chunk_size;
	pool->boundary = (u32)boundary;
	INIT_LIST_HEAD(&pool->device_link);
	if (dev) {
		mutex_lock(&dma_pools_mutex);
		// The mutex covers both the test for a first pool and the linking, so two creators can't
		// both make the file. On failure the pool is on no list yet and can simply be freed.
		if (list_empty(&dev->dma_pools) && dma_pools_file_create(dev)) {
			mutex_unlock(&dma_pools_mutex);
			kfree(pool);
			return nullptr;
		}
		list_add(&pool->device_link, &dev->dma_pools);
		mutex_unlock(&dma_pools_mutex);
	}
	return pool;
}
EXPORT_SYMBOL(dma_pool_create);

// Takes the first chunk with a free block. Returns the block's CPU address and stores its bus
// address in *handle; on failure *handle is left alone. Without GFP_MAY_SLEEP it never waits and
// may return null.
extern "C" void *dma_pool_alloc(struct dma_pool *pool, gfp_t flags, u64 *handle)
{
	unsigned long irq;
	spin_lock_irqsave(&pool->lock, irq);
	for (;;) {
		struct dma_pool_chunk *chunk = nullptr, *c;
		list_for_each_entry(c, &pool->pages, link) {
			if (c->next_free < pool->chunk_size) {
				chunk = c;
				break;
			}
		}
		if (!chunk)
			chunk = chunk_setup(pool);
		if (chunk) {
			u32 offset = chunk->next_free;
			char *block = (char *)chunk->cpu_addr + offset;
			chunk->blocks_used++;
			// Pop the block: its first word holds the offset of the next free one, and must be
			// read before the caller gets the block and overwrites it.
			chunk->next_free = *(u32 *)block;
			*handle = chunk->bus_addr + offset;
			spin_unlock_irqrestore(&pool->lock, irq);
			return block;
		}
		if (!(flags & GFP_MAY_SLEEP)) {
			spin_unlock_irqrestore(&pool->lock, irq);
			return nullptr;
		}
		DECLARE_WAITQUEUE(wait, get_current());
		// The task state is set and the queue joined before the pool lock is dropped. A
		// dma_pool_free that gets the lock next therefore sees the waiter, and its wake-up makes
		// the sleep below return early.
		set_current_state(TASK_UNINTERRUPTIBLE);
		add_wait_queue(&pool->waiters, &wait);
		spin_unlock_irqrestore(&pool->lock, irq);
		// The timeout matters too: a retry can succeed without any block being freed, once memory
		// for a new chunk turns up.
		schedule_timeout(100);
		spin_lock_irqsave(&pool->lock, irq);
		remove_wait_queue(&pool->waiters, &wait);
	}
}
EXPORT_SYMBOL(dma_pool_alloc);

extern "C" void dma_pool_free(struct dma_pool *pool, void *vaddr, u64 addr)
{
	unsigned long irq;
	spin_lock_irqsave(&pool->lock, irq);
	struct dma_pool_chunk *chunk = nullptr, *c;
	list_for_each_entry(c, &pool->pages, link) {
		if (addr >= c->bus_addr && addr < c->bus_addr + pool->chunk_size) {
			chunk = c;
			break;
		}
	}
	// A block that is not one of this chunk's slots would corrupt its free
	// list: refuse it like an unknown address.
	u32 offset = chunk ? (u32)((char *)vaddr - (char *)chunk->cpu_addr) : 0;
	// The bus address picks the chunk, and the CPU address must lie at the same offset in it. A
	// chunk with no blocks out has nothing to take back.
	if (!chunk || offset != (u32)(addr - chunk->bus_addr) || !chunk->blocks_used) {
		spin_unlock_irqrestore(&pool->lock, irq);
		if (pool->dev)
			printk(KERN_ERR "%s %s: dma_pool_free %s, %p/%lx (bad dma)\n", drv_label(pool->dev), dev_label(pool->dev), pool->name,
			       vaddr, (unsigned long)(u32)addr);
		else
			printk(KERN_ERR "dma_pool_free %s, %p/%lx (bad dma)\n", pool->name, vaddr, (unsigned long)addr);
		return;
	}
	chunk->blocks_used--;
	*(u32 *)vaddr = chunk->next_free;
	// The block becomes the head of its chunk's list, so it is the next one this chunk hands out.
	chunk->next_free = offset;
	// Waiters join the queue under the pool lock, which is held here, so this unlocked look at the
	// queue can't miss one.
	if (waitqueue_active(&pool->waiters))
		wake_up(&pool->waiters);
	spin_unlock_irqrestore(&pool->lock, irq);
}
EXPORT_SYMBOL(dma_pool_free);

// The pool's lock is not taken: the caller must make sure that nobody allocates or frees any more.
extern "C" void dma_pool_destroy(struct dma_pool *pool)
{
	if (pool->dev) {
		// Unlinking comes first, so that show_pools, which walks the list under the same mutex,
		// can't meet a pool being taken apart.
		mutex_lock(&dma_pools_mutex);
		list_del(&pool->device_link);
		if (list_empty(&pool->dev->dma_pools))
			dma_pools_file_remove(pool->dev);
		mutex_unlock(&dma_pools_mutex);
	}
	struct dma_pool_chunk *chunk, *n;
	list_for_each_entry_safe(chunk, n, &pool->pages, link) {
		// Blocks still out may be in use by the device, so the memory of a busy chunk is left
		// allocated and only its descriptor is freed.
		if (chunk->blocks_used) {
			if (pool->dev)
				printk(KERN_ERR "%s %s: dma_pool_destroy %s, %p busy\n", drv_label(pool->dev), dev_label(pool->dev), pool->name,
				       chunk->cpu_addr);
			else
				printk(KERN_ERR "dma_pool_destroy %s, %p busy\n", pool->name, chunk->cpu_addr);
		} else {
			pool_ops(pool)->free_coherent(pool->dev, pool->chunk_size, chunk->cpu_addr, chunk->bus_addr);
		}
		list_del(&chunk->link);
		kfree(chunk);
	}
	kfree(pool);
}
EXPORT_SYMBOL(dma_pool_destroy);
