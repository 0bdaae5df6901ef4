// include/orvane/mempool.h: a reserve of pre-allocated elements that lets
// code on the memory-freeing path always make progress.
#pragma once
#include <orvane/types.h>
#include <orvane/gfp.h>
#include <orvane/spinlock.h>
#include <orvane/wait.h>

extern "C" {
typedef void *(mempool_alloc_t)(gfp_t gfp_mask, void *pool_data);
typedef void(mempool_free_t)(void *element, void *pool_data);

struct mempool {
	spinlock_t lock;
	int min_nr;
	int curr_nr;
	void **elements; // the reserve, a stack
	void *pool_data;
	mempool_alloc_t *alloc;
	mempool_free_t *free;
	struct waitqueue_head wait;
};
typedef struct mempool mempool_t;

[[nodiscard]] struct mempool *mempool_create(int min_nr, mempool_alloc_t *alloc_fn, mempool_free_t *free_fn,
					     void *pool_data);
[[nodiscard]] struct mempool *mempool_create_node(int min_nr, mempool_alloc_t *alloc_fn, mempool_free_t *free_fn,
						  void *pool_data, int node_id);
void mempool_destroy(struct mempool *pool);
// Null only when gfp_mask forbids sleeping.
[[nodiscard]] void *mempool_alloc(struct mempool *pool, gfp_t gfp_mask);
void mempool_free(void *element, struct mempool *pool);
int mempool_resize(struct mempool *pool, int new_min_nr, gfp_t gfp_mask);

// Backing pairs: pool_data is a kmem_cache, an element size, a page order.
void *mempool_alloc_slab(gfp_t gfp_mask, void *pool_data);
void mempool_free_slab(void *element, void *pool_data);
void *mempool_kmalloc(gfp_t gfp_mask, void *pool_data);
void mempool_kfree(void *element, void *pool_data);
void *mempool_alloc_pages(gfp_t gfp_mask, void *pool_data);
void mempool_free_pages(void *element, void *pool_data);
}
