// include/orvane/mbcache.h: the metadata block cache. Filesystems find
// blocks again by location or by a key of their contents (shared
// extended-attribute blocks); records are held with reader/writer counts.
#pragma once
#include <orvane/types.h>
#include <orvane/list.h>
#include <orvane/atomic.h>
#include <orvane/gfp.h>

extern "C" {
struct block_device;
struct kmem_cache;
struct mb_cache_entry;

struct mb_cache_op {
	// Before a record is freed; non-zero: not yet.
	int (*free)(struct mb_cache_entry *entry, gfp_t gfp);
};

struct mb_cache {
	struct list_head c_cache_list;
	const char *c_name;
	int (*c_op_free)(struct mb_cache_entry *entry, gfp_t gfp);
	atomic_t c_entry_count;
	int c_bucket_bits;
	struct kmem_cache *c_entry_cache;
	struct list_head *c_block_hash;
	struct list_head *c_indexes_hash[1];
};

struct mb_cache_entry_index {
	struct list_head o_list;
	u32 o_key;
};

struct mb_cache_entry {
	struct list_head e_lru_list;
	struct mb_cache *e_cache;
	u16 e_used;
	u16 e_queued;
	struct block_device *e_bdev;
	u64 e_block;
	struct list_head e_block_list;
	struct mb_cache_entry_index e_indexes[1];
};

#define MB_CACHE_WRITER ((u16)0x7fff)

struct mb_cache *mb_cache_create(const char *name, struct mb_cache_op *ops, size_t entry_size, int indexes_count,
				 int bucket_bits);
void mb_cache_destroy(struct mb_cache *cache);
void mb_cache_shrink(struct block_device *bdev);
struct mb_cache_entry *mb_cache_entry_alloc(struct mb_cache *cache, gfp_t gfp);
int mb_cache_entry_insert(struct mb_cache_entry *ce, struct block_device *bdev, u64 block, const u32 keys[]);
void mb_cache_entry_release(struct mb_cache_entry *ce);
void mb_cache_entry_free(struct mb_cache_entry *ce);
struct mb_cache_entry *mb_cache_entry_get(struct mb_cache *cache, struct block_device *bdev, u64 block);
// A record held as reader, NULL, or the error pointer -EAGAIN (start again).
struct mb_cache_entry *mb_cache_entry_find_first(struct mb_cache *cache, int index, struct block_device *bdev,
						 u32 key);
struct mb_cache_entry *mb_cache_entry_find_next(struct mb_cache_entry *prev, int index, struct block_device *bdev,
						u32 key);
// The memory-pressure callback: frees up to nr_to_scan of the oldest
// unused records; the records cached, scaled by vfs_cache_pressure.
int mb_cache_shrink_fn(int nr_to_scan, gfp_t gfp);
int mbcache_boot_init(void);
}
