// The metadata block cache: small records that describe disk blocks, found
// by device and block or by a key of the block's contents, held with
// reader/writer counts. Unused records wait on one least-recently-used list
// shared by all caches, from which memory pressure frees the oldest.
#include <orvane/mbcache.h>
#include <orvane/fs.h>
#include <orvane/slab.h>
#include <orvane/spinlock.h>
#include <orvane/wait.h>
#include <orvane/sched.h>
#include <orvane/shrinker.h>
#include <orvane/printk.h>
#include <orvane/init.h>
#include <orvane/err.h>
#include <orvane/errno.h>
#include <orvane/export.h>

extern "C" {

static DEFINE_SPINLOCK(mb_cache_spinlock);
static LIST_HEAD(mb_cache_list);
static LIST_HEAD(mb_cache_lru_list);
static DECLARE_WAIT_QUEUE_HEAD(mb_cache_queue);

static struct shrinker mb_cache_shrinker = {
	.shrink = mb_cache_shrink_fn,
	.seeks = 2,
};

// The golden-ratio multiplicative hash, its top bits.
static unsigned hash_bits(u32 v, int bits)
{
	return bits ? (u32)(v * 0x9E370001u) >> (32 - bits) : 0;
}

static unsigned block_bucket(struct mb_cache *c, struct block_device *bdev, u64 block)
{
	return hash_bits((u32)(unsigned long)bdev + (u32)block, c->c_bucket_bits);
}

static bool entry_hashed(struct mb_cache_entry *ce)
{
	return !list_empty(&ce->e_block_list);
}

static void entry_unhash(struct mb_cache_entry *ce) REQUIRES(mb_cache_spinlock)
{
	if (entry_hashed(ce)) {
		list_del_init(&ce->e_block_list);
		list_del(&ce->e_indexes[0].o_list);
	}
}

// Frees a record without the lock, unless its owner wants it kept.
static void entry_free(struct mb_cache_entry *ce, gfp_t gfp)
{
	struct mb_cache *c = ce->e_cache;
	if (c->c_op_free && c->c_op_free(ce, gfp)) {
		spin_lock(&mb_cache_spinlock);
		list_add(&ce->e_lru_list, &mb_cache_lru_list);
		spin_unlock(&mb_cache_spinlock);
		return;
	}
	kmem_cache_free(c->c_entry_cache, ce);
	atomic_dec(&c->c_entry_count);
}

// Gives up one hold; called with the lock, returns without it.
static void entry_release_unlock(struct mb_cache_entry *ce) RELEASE(mb_cache_spinlock)
{
	if (ce->e_queued)
		wake_up_all(&mb_cache_queue);
	if (ce->e_used >= MB_CACHE_WRITER)
		ce->e_used -= MB_CACHE_WRITER;
	ce->e_used--;
	if (!(ce->e_used || ce->e_queued)) {
		if (!entry_hashed(ce)) {
			spin_unlock(&mb_cache_spinlock);
			entry_free(ce, GFP_KERNEL);
			return;
		}
		list_add_tail(&ce->e_lru_list, &mb_cache_lru_list);
	}
	spin_unlock(&mb_cache_spinlock);
}

static void free_list(struct list_head *list, gfp_t gfp)
{
	while (!list_empty(list)) {
		struct mb_cache_entry *ce = list_first_entry(list, struct mb_cache_entry, e_lru_list);
		list_del_init(&ce->e_lru_list);
		entry_free(ce, gfp);
	}
}

int mb_cache_shrink_fn(int nr_to_scan, gfp_t gfp)
{
	LIST_HEAD(free);
	int count = 0;
	spin_lock(&mb_cache_spinlock);
	struct mb_cache *c;
	list_for_each_entry(c, &mb_cache_list, c_cache_list)
		count += atomic_read(&c->c_entry_count);
	while (nr_to_scan-- > 0 && !list_empty(&mb_cache_lru_list)) {
		struct mb_cache_entry *ce = list_first_entry(&mb_cache_lru_list, struct mb_cache_entry, e_lru_list);
		list_move_tail(&ce->e_lru_list, &free);
		entry_unhash(ce);
	}
	spin_unlock(&mb_cache_spinlock);
	free_list(&free, gfp);
	return (count / 100) * sysctl_vfs_cache_pressure;
}

struct mb_cache *mb_cache_create(const char *name, struct mb_cache_op *ops, size_t entry_size, int indexes_count,
				 int bucket_bits)
{
	if (entry_size < sizeof(struct mb_cache_entry) || indexes_count != 1)
		return nullptr;
	auto *c = (struct mb_cache *)kzalloc(sizeof(struct mb_cache), GFP_KERNEL);
	if (!c)
		return nullptr;
	c->c_name = name;
	c->c_op_free = ops ? ops->free : nullptr;
	atomic_set(&c->c_entry_count, 0);
	c->c_bucket_bits = bucket_bits;
	size_t buckets = (size_t)1 << bucket_bits;
	c->c_block_hash = (struct list_head *)kmalloc(buckets * sizeof(struct list_head), GFP_KERNEL);
	c->c_indexes_hash[0] = (struct list_head *)kmalloc(buckets * sizeof(struct list_head), GFP_KERNEL);
	if (c->c_block_hash && c->c_indexes_hash[0]) {
		for (size_t i = 0; i < buckets; i++) {
			INIT_LIST_HEAD(&c->c_block_hash[i]);
			INIT_LIST_HEAD(&c->c_indexes_hash[0][i]);
		}
		c->c_entry_cache =
			kmem_cache_create(name, entry_size, 0, SLAB_RECLAIM_ACCOUNT | SLAB_MEM_SPREAD, nullptr);
	}
	if (!c->c_entry_cache) {
		kfree(c->c_indexes_hash[0]);
		kfree(c->c_block_hash);
		kfree(c);
		return nullptr;
	}
	spin_lock(&mb_cache_spinlock);
	list_add(&c->c_cache_list, &mb_cache_list);
	spin_unlock(&mb_cache_spinlock);
	return c;
}
EXPORT_SYMBOL(mb_cache_create);

// Unused records of one device or of one cache off the list, invalidated.
static void take_unused(struct list_head *out, struct block_device *bdev, struct mb_cache *cache)
	REQUIRES(mb_cache_spinlock)
{
	struct mb_cache_entry *ce, *n;
	list_for_each_entry_safe(ce, n, &mb_cache_lru_list, e_lru_list) {
		if ((bdev && ce->e_bdev == bdev) || (cache && ce->e_cache == cache)) {
			list_move_tail(&ce->e_lru_list, out);
			entry_unhash(ce);
		}
	}
}

void mb_cache_shrink(struct block_device *bdev)
{
	LIST_HEAD(free);
	spin_lock(&mb_cache_spinlock);
	take_unused(&free, bdev, nullptr);
	spin_unlock(&mb_cache_spinlock);
	free_list(&free, GFP_KERNEL);
}
EXPORT_SYMBOL(mb_cache_shrink);

void mb_cache_destroy(struct mb_cache *cache)
{
	LIST_HEAD(free);
	spin_lock(&mb_cache_spinlock);
	take_unused(&free, nullptr, cache);
	list_del(&cache->c_cache_list);
	spin_unlock(&mb_cache_spinlock);
	free_list(&free, GFP_KERNEL);
	int left = atomic_read(&cache->c_entry_count);
	if (left > 0)
		printk(KERN_ERR "cache %s: %d orphaned entries\n", cache->c_name, left);
	kmem_cache_destroy(cache->c_entry_cache);
	kfree(cache->c_indexes_hash[0]);
	kfree(cache->c_block_hash);
	kfree(cache);
}
EXPORT_SYMBOL(mb_cache_destroy);

struct mb_cache_entry *mb_cache_entry_alloc(struct mb_cache *cache, gfp_t gfp)
{
	auto *ce = (struct mb_cache_entry *)kmem_cache_alloc(cache->c_entry_cache, gfp);
	if (!ce)
		return nullptr;
	atomic_inc(&cache->c_entry_count);
	INIT_LIST_HEAD(&ce->e_lru_list);
	INIT_LIST_HEAD(&ce->e_block_list);
	INIT_LIST_HEAD(&ce->e_indexes[0].o_list);
	ce->e_cache = cache;
	ce->e_used = 1 + MB_CACHE_WRITER;
	ce->e_queued = 0;
	ce->e_bdev = nullptr;
	ce->e_block = 0;
	return ce;
}
EXPORT_SYMBOL(mb_cache_entry_alloc);

int mb_cache_entry_insert(struct mb_cache_entry *ce, struct block_device *bdev, u64 block, const u32 keys[])
{
	struct mb_cache *c = ce->e_cache;
	struct list_head *bucket = &c->c_block_hash[block_bucket(c, bdev, block)];
	spin_lock(&mb_cache_spinlock);
	struct mb_cache_entry *other;
	list_for_each_entry_reverse(other, bucket, e_block_list) {
		if (other->e_bdev == bdev && other->e_block == block) {
			spin_unlock(&mb_cache_spinlock);
			return -EBUSY;
		}
	}
	entry_unhash(ce);
	ce->e_bdev = bdev;
	ce->e_block = block;
	list_add(&ce->e_block_list, bucket);
	ce->e_indexes[0].o_key = keys[0];
	list_add(&ce->e_indexes[0].o_list, &c->c_indexes_hash[0][hash_bits(keys[0], c->c_bucket_bits)]);
	spin_unlock(&mb_cache_spinlock);
	return 0;
}
EXPORT_SYMBOL(mb_cache_entry_insert);

void mb_cache_entry_release(struct mb_cache_entry *ce)
{
	spin_lock(&mb_cache_spinlock);
	entry_release_unlock(ce);
}
EXPORT_SYMBOL(mb_cache_entry_release);

void mb_cache_entry_free(struct mb_cache_entry *ce)
{
	spin_lock(&mb_cache_spinlock);
	entry_unhash(ce);
	entry_release_unlock(ce);
}
EXPORT_SYMBOL(mb_cache_entry_free);

// Sleeps until cond holds, counted among the record's waiters; the lock is
// dropped while asleep.
static bool writer_may_enter(struct mb_cache_entry *ce) { return ce->e_used == 0; }
static bool reader_may_enter(struct mb_cache_entry *ce) { return ce->e_used < MB_CACHE_WRITER; }

static void entry_wait(struct mb_cache_entry *ce, bool (*may_enter)(struct mb_cache_entry *))
	REQUIRES(mb_cache_spinlock)
{
	while (!may_enter(ce)) {
		DEFINE_WAIT(wait);
		ce->e_queued++;
		prepare_to_wait(&mb_cache_queue, &wait, TASK_UNINTERRUPTIBLE);
		spin_unlock(&mb_cache_spinlock);
		schedule();
		spin_lock(&mb_cache_spinlock);
		ce->e_queued--;
		finish_wait(&mb_cache_queue, &wait);
	}
}

struct mb_cache_entry *mb_cache_entry_get(struct mb_cache *cache, struct block_device *bdev, u64 block)
{
	struct list_head *bucket = &cache->c_block_hash[block_bucket(cache, bdev, block)];
	spin_lock(&mb_cache_spinlock);
	struct mb_cache_entry *ce;
	list_for_each_entry(ce, bucket, e_block_list) {
		if (ce->e_bdev != bdev || ce->e_block != block)
			continue;
		list_del_init(&ce->e_lru_list);
		entry_wait(ce, writer_may_enter);
		ce->e_used += 1 + MB_CACHE_WRITER;
		if (!entry_hashed(ce)) {
			entry_release_unlock(ce);
			return nullptr;
		}
		spin_unlock(&mb_cache_spinlock);
		return ce;
	}
	spin_unlock(&mb_cache_spinlock);
	return nullptr;
}
EXPORT_SYMBOL(mb_cache_entry_get);

// The key search from pos (a link of the bucket whose next is searched).
static struct mb_cache_entry *find_from(struct list_head *head, struct list_head *pos, struct block_device *bdev,
					u32 key) REQUIRES(mb_cache_spinlock)
{
	for (struct list_head *l = pos->next; l != head; l = l->next) {
		struct mb_cache_entry *ce = container_of(l, struct mb_cache_entry, e_indexes[0].o_list);
		if (ce->e_bdev != bdev || ce->e_indexes[0].o_key != key)
			continue;
		list_del_init(&ce->e_lru_list);
		// Counted before waiting: readers overtake a waiting writer.
		ce->e_used++;
		entry_wait(ce, reader_may_enter);
		if (!entry_hashed(ce)) {
			entry_release_unlock(ce);
			spin_lock(&mb_cache_spinlock);
			return (struct mb_cache_entry *)ERR_PTR(-EAGAIN);
		}
		return ce;
	}
	return nullptr;
}

struct mb_cache_entry *mb_cache_entry_find_first(struct mb_cache *cache, int, struct block_device *bdev, u32 key)
{
	struct list_head *head = &cache->c_indexes_hash[0][hash_bits(key, cache->c_bucket_bits)];
	spin_lock(&mb_cache_spinlock);
	struct mb_cache_entry *ce = find_from(head, head, bdev, key);
	spin_unlock(&mb_cache_spinlock);
	return ce;
}
EXPORT_SYMBOL(mb_cache_entry_find_first);

struct mb_cache_entry *mb_cache_entry_find_next(struct mb_cache_entry *prev, int, struct block_device *bdev, u32 key)
{
	struct mb_cache *cache = prev->e_cache;
	struct list_head *head = &cache->c_indexes_hash[0][hash_bits(key, cache->c_bucket_bits)];
	spin_lock(&mb_cache_spinlock);
	struct mb_cache_entry *ce = find_from(head, &prev->e_indexes[0].o_list, bdev, key);
	entry_release_unlock(prev);
	return ce;
}
EXPORT_SYMBOL(mb_cache_entry_find_next);

int mbcache_boot_init(void)
{
	register_shrinker(&mb_cache_shrinker);
	return 0;
}
module_init(mbcache_boot_init);
}
