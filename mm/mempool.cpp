// Memory pools: the backing allocator first (without sleeping or I/O),
// then the reserve, then a wait for an element to come back.
#include <orvane/mempool.h>
#include <orvane/slab.h>
#include <orvane/mm.h>
#include <orvane/bug.h>
#include <orvane/errno.h>
#include <orvane/export.h>
#include <orvane/string.h>

namespace {

constexpr long MEMPOOL_WAIT_TICKS = 5000;

void add_element(struct mempool *pool, void *element)
{
	BUG_ON(pool->curr_nr >= pool->min_nr);
	pool->elements[pool->curr_nr++] = element;
}

void *remove_element(struct mempool *pool)
{
	BUG_ON(pool->curr_nr <= 0);
	return pool->elements[--pool->curr_nr];
}

void free_pool(struct mempool *pool)
{
	while (pool->curr_nr)
		pool->free(remove_element(pool), pool->pool_data);
	kfree(pool->elements);
	kfree(pool);
}

} // namespace

extern "C" struct mempool *mempool_create_node(int min_nr, mempool_alloc_t *alloc_fn, mempool_free_t *free_fn,
					       void *pool_data, int node_id)
{
	struct mempool *pool = (struct mempool *)kzalloc(sizeof(struct mempool), GFP_KERNEL);
	if (!pool)
		return nullptr;
	pool->elements = (void **)kmalloc((size_t)min_nr * sizeof(void *), GFP_KERNEL);
	if (!pool->elements) {
		kfree(pool);
		return nullptr;
	}
	spin_lock_init(&pool->lock);
	pool->min_nr = min_nr;
	pool->pool_data = pool_data;
	__init_waitqueue_head(&pool->wait, nullptr);
	pool->alloc = alloc_fn;
	pool->free = free_fn;
	while (pool->curr_nr < pool->min_nr) {
		void *element = pool->alloc(GFP_KERNEL, pool->pool_data);
		if (!element) {
			free_pool(pool);
			return nullptr;
		}
		add_element(pool, element);
	}
	return pool;
}
EXPORT_SYMBOL(mempool_create_node);

extern "C" struct mempool *mempool_create(int min_nr, mempool_alloc_t *alloc_fn, mempool_free_t *free_fn,
					  void *pool_data)
{
	return mempool_create_node(min_nr, alloc_fn, free_fn, pool_data, -1);
}
EXPORT_SYMBOL(mempool_create);

extern "C" void mempool_destroy(struct mempool *pool)
{
	// Elements still out would be freed later into a pool that is gone.
	BUG_ON(pool->curr_nr != pool->min_nr);
	free_pool(pool);
}
EXPORT_SYMBOL(mempool_destroy);

extern "C" int mempool_resize(struct mempool *pool, int new_min_nr, gfp_t gfp_mask)
{
	BUG_ON(new_min_nr <= 0);
	unsigned long flags;
	spin_lock_irqsave(&pool->lock, flags);
	if (new_min_nr <= pool->min_nr) {
		while (new_min_nr < pool->curr_nr) {
			void *element = remove_element(pool);
			spin_unlock_irqrestore(&pool->lock, flags);
			pool->free(element, pool->pool_data);
			spin_lock_irqsave(&pool->lock, flags);
		}
		pool->min_nr = new_min_nr;
		spin_unlock_irqrestore(&pool->lock, flags);
		return 0;
	}
	spin_unlock_irqrestore(&pool->lock, flags);

	auto *new_elements = (void **)kmalloc((size_t)new_min_nr * sizeof(void *), gfp_mask);
	if (!new_elements)
		return -ENOMEM;
	spin_lock_irqsave(&pool->lock, flags);
	if (new_min_nr <= pool->min_nr) {
		// Another resize got there first.
		spin_unlock_irqrestore(&pool->lock, flags);
		kfree(new_elements);
		return 0;
	}
	memcpy(new_elements, pool->elements, (size_t)pool->curr_nr * sizeof(void *));
	void **old = pool->elements;
	pool->elements = new_elements;
	pool->min_nr = new_min_nr;
	spin_unlock_irqrestore(&pool->lock, flags);
	kfree(old);

	spin_lock_irqsave(&pool->lock, flags);
	while (pool->curr_nr < pool->min_nr) {
		spin_unlock_irqrestore(&pool->lock, flags);
		void *element = pool->alloc(gfp_mask, pool->pool_data);
		if (!element)
			return 0;
		spin_lock_irqsave(&pool->lock, flags);
		if (pool->curr_nr < pool->min_nr) {
			add_element(pool, element);
		} else {
			spin_unlock_irqrestore(&pool->lock, flags);
			pool->free(element, pool->pool_data);
			return 0;
		}
	}
	spin_unlock_irqrestore(&pool->lock, flags);
	return 0;
}
EXPORT_SYMBOL(mempool_resize);

extern "C" void *mempool_alloc(struct mempool *pool, gfp_t gfp_mask)
{
	gfp_mask |= __GFP_NOMEMALLOC | __GFP_NORETRY | __GFP_NOWARN;
	gfp_t gfp_temp = gfp_mask & ~(__GFP_WAIT | __GFP_IO);
	for (;;) {
		void *element = pool->alloc(gfp_temp, pool->pool_data);
		if (element)
			return element;

		unsigned long flags;
		spin_lock_irqsave(&pool->lock, flags);
		if (pool->curr_nr) {
			element = remove_element(pool);
			spin_unlock_irqrestore(&pool->lock, flags);
			return element;
		}
		spin_unlock_irqrestore(&pool->lock, flags);

		if (!(gfp_mask & __GFP_WAIT))
			return nullptr;
		gfp_temp = gfp_mask;
		DEFINE_WAIT(wait);
		prepare_to_wait(&pool->wait, &wait, TASK_UNINTERRUPTIBLE);
		if (!pool->curr_nr)
			io_schedule_timeout_wait(MEMPOOL_WAIT_TICKS);
		finish_wait(&pool->wait, &wait);
	}
}
EXPORT_SYMBOL(mempool_alloc);

extern "C" void mempool_free(void *element, struct mempool *pool)
{
	if (!element)
		return;
	if (pool->curr_nr < pool->min_nr) {
		unsigned long flags;
		spin_lock_irqsave(&pool->lock, flags);
		if (pool->curr_nr < pool->min_nr) {
			add_element(pool, element);
			spin_unlock_irqrestore(&pool->lock, flags);
			wake_up(&pool->wait);
			return;
		}
		spin_unlock_irqrestore(&pool->lock, flags);
	}
	pool->free(element, pool->pool_data);
}
EXPORT_SYMBOL(mempool_free);

extern "C" void *mempool_alloc_slab(gfp_t gfp_mask, void *pool_data)
{
	return kmem_cache_alloc((struct kmem_cache *)pool_data, gfp_mask);
}
EXPORT_SYMBOL(mempool_alloc_slab);

extern "C" void mempool_free_slab(void *element, void *pool_data)
{
	kmem_cache_free((struct kmem_cache *)pool_data, element);
}
EXPORT_SYMBOL(mempool_free_slab);

extern "C" void *mempool_kmalloc(gfp_t gfp_mask, void *pool_data) { return kmalloc((size_t)pool_data, gfp_mask); }
EXPORT_SYMBOL(mempool_kmalloc);

extern "C" void mempool_kfree(void *element, void *pool_data) { kfree(element); }
EXPORT_SYMBOL(mempool_kfree);

extern "C" void *mempool_alloc_pages(gfp_t gfp_mask, void *pool_data)
{
	return alloc_pages(gfp_mask, (unsigned)(unsigned long)pool_data);
}
EXPORT_SYMBOL(mempool_alloc_pages);

extern "C" void mempool_free_pages(void *element, void *pool_data)
{
	__free_pages((struct page *)element, (unsigned)(unsigned long)pool_data);
}
EXPORT_SYMBOL(mempool_free_pages);
