// Bios: allocation from bio sets backed by reserve pools, reference counts
// and completion, adding pages under the queue's limits, cloning and
// splitting.
#include <orvane/bio.h>
#include <orvane/blkdev.h>
#include <orvane/mempool.h>
#include <orvane/slab.h>
#include <orvane/string.h>
#include <orvane/vsprintf.h>
#include <orvane/printk.h>
#include <orvane/bug.h>
#include <orvane/kernel.h>
#include <orvane/mm.h>
#include <orvane/highmem.h>
#include <orvane/cacheflush.h>
#include <orvane/irqflags.h>
#include <orvane/export.h>
#include <orvane/init.h>
#include <orvane/errno.h>

// Creates bios, fills them under a queue's limits and retires them. bio_boot_init has to run
// first: it makes the vector caches, then fs_bio_set, whose vector pool draws on the largest of
// them, and last the split pool. An allocated bio records in its flags where its vectors came
// from, so that bio_free, reached through the destructor that the last bio_put calls, can return
// them there. bio_endio only reports completion through bi_end_io and drops no reference itself.
// Bio sets with equal element sizes share one slab cache, counted in a table under bio_slab_mutex.
static constexpr int BIO_SPLIT_ENTRIES = 2;
static constexpr u32 BIO_FS_POOL = 2;

extern "C" {

// Must stay in ascending order, because biovec_class takes the first class that fits. The last
// class is the one backed by each set's reserve pool. Classes no larger than the inline vectors
// keep a null slab.
struct biovec_slab bvec_slabs[BIOVEC_NR_POOLS] = {
	{1, "biovec-1", nullptr},     {4, "biovec-4", nullptr},     {16, "biovec-16", nullptr},
	{64, "biovec-64", nullptr},   {128, "biovec-128", nullptr}, {256, "biovec-256", nullptr},
};

// Entries below bio_slab_nr have been handed out at some time; one with a null slab is vacant and
// can be reused. The mutex guards the table and both counts.
struct bio_slab *bio_slab_table;
u32 bio_slab_nr, bio_slab_max;
DEFINE_MUTEX(bio_slab_mutex);
struct bioset *fs_bio_set;
EXPORT_SYMBOL(fs_bio_set);
static struct mempool *bio_split_pool;

// Leaves one reference, owned by the caller, and clears the destructor, so an allocator has to set
// its destructor after this call.
void bio_init(struct bio *bio)
{
	memset(bio, 0, sizeof(*bio));
	bio->bi_flags = 1u << BIO_UPTODATE;
	bio->bi_comp_cpu = -1;
	atomic_set(&bio->bi_cnt, 1);
}
EXPORT_SYMBOL(bio_init);

// The smallest class holding nr vectors, or -1 above 256.
static int biovec_class(int nr)
{
	// For example, 5 vectors give class 2 (16 entries) and 20 give class 3 (64 entries).
	for (int i = 0; i < BIOVEC_NR_POOLS; i++)
		if ((u32)nr <= bvec_slabs[i].nr_vecs)
			return i;
	return -1;
}

// Sets *idx only on success. The value must be kept with the vectors, since biovec_free picks the
// place of return by it alone.
struct biovec *biovec_alloc(gfp_t gfp_mask, int nr, unsigned long *idx, struct bioset *bs)
{
	int cls = nr > 0 ? biovec_class(nr) : -1;
	if (cls < 0)
		return nullptr;
	struct biovec *bvl = nullptr;
	if (cls < BIOVEC_NR_POOLS - 1) {
		// The class caches are tried without sleeping or dipping into the
		// emergency reserves: the 256-vector pool is the guaranteed way.
		gfp_t flags = (gfp_mask & ~(__GFP_WAIT | __GFP_IO)) | __GFP_NOMEMALLOC | __GFP_NORETRY | __GFP_NOWARN;
		if (bvec_slabs[cls].slab)
			bvl = (struct biovec *)kmem_cache_alloc(bvec_slabs[cls].slab, flags);
		if (!bvl) {
			// A caller that may not sleep fails here without drawing on the pool. Others move up
			// to the pool's class, and *idx then names that class, so a request for 20 can come
			// back with 256 entries.
			if (!(gfp_mask & __GFP_WAIT))
				return nullptr;
			cls = BIOVEC_NR_POOLS - 1;
		}
	}
	if (!bvl)
		bvl = (struct biovec *)mempool_alloc(bs->bvec_pool, gfp_mask);
	if (bvl)
		*idx = (unsigned long)cls;
	return bvl;
}

void biovec_free(struct bioset *bs, struct biovec *bv, unsigned int idx)
{
	BUG_ON(idx >= BIOVEC_NR_POOLS);
	if (idx == BIOVEC_NR_POOLS - 1)
		mempool_free(bv, bs->bvec_pool);
	else
		kmem_cache_free(bvec_slabs[idx].slab, bv);
}

// Leaves bi_destructor null: the caller must set one that knows the set, or the last bio_put frees
// nothing. Zero vectors is valid and gives a null bi_io_vec.
struct bio *bio_alloc_bioset(gfp_t gfp_mask, int nr_iovecs, struct bioset *bs)
{
	if (nr_iovecs < 0 || nr_iovecs > BIO_MAX_PAGES)
		return nullptr;
	void *p = mempool_alloc(bs->bio_pool, gfp_mask);
	if (!p)
		return nullptr;
	// The front_pad bytes before the bio belong to the set's user. The pool knows the element by
	// its start, so frees must go back by the same amount.
	auto *bio = (struct bio *)((char *)p + bs->front_pad);
	bio_init(bio);

	unsigned long idx = BIO_POOL_NONE;
	struct biovec *bvl = nullptr;
	u32 max = 0;
	if (nr_iovecs > 0 && nr_iovecs <= BIO_INLINE_VECS) {
		bvl = bio->bi_inline_vecs;
		max = BIO_INLINE_VECS;
	} else if (nr_iovecs > BIO_INLINE_VECS) {
		bvl = biovec_alloc(gfp_mask, nr_iovecs, &idx, bs);
		if (!bvl) {
			mempool_free(p, bs->bio_pool);
			return nullptr;
		}
		// The capacity is that of the class obtained, not the number asked for.
		max = bvec_slabs[idx].nr_vecs;
	}
	bio->bi_flags |= (u32)idx << BIO_POOL_OFFSET;
	bio->bi_max_vecs = max;
	bio->bi_io_vec = bvl;
	return bio;
}
EXPORT_SYMBOL(bio_alloc_bioset);

// bs must be the set the bio came from, as both its front_pad and its pools are used. Inline
// vectors are part of the element and go with it.
void bio_free(struct bio *bio, struct bioset *bs)
{
	if (bio->bi_io_vec && bio->bi_io_vec != bio->bi_inline_vecs)
		biovec_free(bs, bio->bi_io_vec, bio_pool_idx(bio));
	mempool_free((char *)bio - bs->front_pad, bs->bio_pool);
}
EXPORT_SYMBOL(bio_free);

// A destructor receives only the bio, so the set has to be fixed here.
void bio_shared_destructor(struct bio *bio) { bio_free(bio, fs_bio_set); }

struct bio *bio_alloc(gfp_t gfp_mask, int nr_iovecs)
{
	struct bio *bio = bio_alloc_bioset(gfp_mask, nr_iovecs, fs_bio_set);
	if (bio)
		bio->bi_destructor = bio_shared_destructor;
	return bio;
}
EXPORT_SYMBOL(bio_alloc);

void bio_kfree_destructor(struct bio *bio) { kfree(bio); }

// Bio and vectors are one kmalloc block with no reserve behind it, so this can fail where a pool
// would wait. The capacity is exactly nr_iovecs, and the block is freed by plain kfree, never
// through bio_free.
struct bio *bio_kmalloc(gfp_t gfp_mask, int nr_iovecs)
{
	if (nr_iovecs < 0 || nr_iovecs > BIO_KMALLOC_MAX_VECS)
		return nullptr;
	auto *bio = (struct bio *)kmalloc(sizeof(struct bio) + (size_t)nr_iovecs * sizeof(struct biovec), gfp_mask);
	if (!bio)
		return nullptr;
	bio_init(bio);
	bio->bi_flags |= BIO_POOL_NONE << BIO_POOL_OFFSET;
	bio->bi_max_vecs = (u32)nr_iovecs;
	bio->bi_io_vec = bio->bi_inline_vecs;
	bio->bi_destructor = bio_kfree_destructor;
	return bio;
}
EXPORT_SYMBOL(bio_kmalloc);

void bio_put(struct bio *bio)
{
	BUG_ON(!atomic_read(&bio->bi_cnt));
	if (atomic_dec_and_test(&bio->bi_cnt)) {
		bio->bi_next = nullptr;
		// The halves of a bio_pair have no destructor; their memory goes with the pair.
		if (bio->bi_destructor)
			bio->bi_destructor(bio);
	}
}
EXPORT_SYMBOL(bio_put);

// An error clears BIO_UPTODATE atomically, so changes to other flag bits are not lost. If the flag
// was already cleared, a call with error 0 still reports -EIO to bi_end_io.
void bio_endio(struct bio *bio, int error)
{
	if (error)
		__atomic_fetch_and(&bio->bi_flags, ~(1u << BIO_UPTODATE), __ATOMIC_SEQ_CST);
	else if (!bio_flagged(bio, BIO_UPTODATE))
		error = -EIO;
	if (bio->bi_end_io)
		bio->bi_end_io(bio, error);
}
EXPORT_SYMBOL(bio_endio);

// The count is cached in the bio and is recomputed only while BIO_SEG_VALID is clear.
int bio_phys_segments(struct blkdev_queue *q, struct bio *bio)
{
	if (!bio_flagged(bio, BIO_SEG_VALID))
		blk_recount_segments(q, bio);
	return (int)bio->bi_phys_segments;
}
EXPORT_SYMBOL(bio_phys_segments);

// Widened to 64 bits before the multiplication, so high page frames do not overflow.
static u64 bvec_phys_start(const struct biovec *bv) { return (u64)page_to_pfn(bv->bv_page) * 4096 + bv->bv_offset; }

// The limit is a 16-bit count of sectors; a larger limit saturates there
// instead of wrapping (65536 would otherwise refuse every page).
static u32 limit_sectors16(u32 limit) { return limit > 0xffff ? 0xffff : limit; }

// All or nothing: returns len when the piece was taken and 0 when it was refused, with the bio's
// size and vector count then unchanged.
static int bio_add_page_limited(struct blkdev_queue *q, struct bio *bio, struct page *page, u32 len, u32 offset,
				u32 max_sectors)
{
	if (bio_flagged(bio, BIO_CLONED))
		return 0;
	// Added in 64 bits so the sum cannot wrap. With a limit of 8 sectors, a bio of 4096 bytes
	// refuses 512 more, since 4608 >> 9 is 9.
	if (((u64)bio->bi_size + len) >> 9 > limit_sectors16(max_sectors))
		return 0;

	// A piece continuing the last vector on the same page extends it.
	if (bio->bi_vcnt > 0) {
		struct biovec *prev = &bio->bi_io_vec[bio->bi_vcnt - 1];
		if (page == prev->bv_page && offset == prev->bv_offset + prev->bv_len) {
			u32 prev_len = prev->bv_len;
			prev->bv_len += len;
			if (q->merge_bvec_fn) {
				// The callback judges the grown vector as if it were being added afresh, so the
				// size passed leaves out its old length. With bi_size 3072, a last vector of 1024
				// and a new piece of 512, it sees size 2048 and a vector of 1536, and must accept
				// all 1536.
				struct bvec_merge_data bvm = {bio->bi_bdev, bio->bi_sector, bio->bi_size - prev_len,
							      bio->bi_rw};
				if (q->merge_bvec_fn(q, &bvm, prev) < (int)prev->bv_len) {
					prev->bv_len -= len;
					return 0;
				}
			}
			bio->bi_size += len;
			return (int)len;
		}
	}

	if (bio->bi_vcnt >= bio->bi_max_vecs)
		return 0;

	// bi_phys_segments goes up by one for each new vector, even if it adjoins the last one in
	// memory, so it can be too high. One recount may bring it back under the limits; if not, the
	// page is refused.
	bool retried = false;
	while (bio->bi_phys_segments >= queue_max_phys_segments(q) ||
	       bio->bi_phys_segments >= queue_max_hw_segments(q)) {
		if (retried)
			return 0;
		blk_recount_segments(q, bio);
		retried = true;
	}

	// The slot is filled before bi_vcnt counts it, because the callback needs to see it. A refusal
	// therefore only has to wipe the slot.
	struct biovec *bvec = &bio->bi_io_vec[bio->bi_vcnt];
	bvec->bv_page = page;
	bvec->bv_len = len;
	bvec->bv_offset = offset;
	if (q->merge_bvec_fn) {
		struct bvec_merge_data bvm = {bio->bi_bdev, bio->bi_sector, bio->bi_size, bio->bi_rw};
		if (q->merge_bvec_fn(q, &bvm, bvec) < (int)len) {
			*bvec = {};
			return 0;
		}
	}
	// The new vector continues the previous one physically, as when 4096 bytes at frame 5 are
	// followed by frame 6. The two may form one segment, so the cached count is marked stale.
	if (bio->bi_vcnt && bvec_phys_start(bvec - 1) + (bvec - 1)->bv_len == bvec_phys_start(bvec))
		bio->bi_flags &= ~(1u << BIO_SEG_VALID);

	bio->bi_vcnt++;
	bio->bi_phys_segments++;
	bio->bi_size += len;
	return (int)len;
}

// Checks against the hardware sector limit, while bio_add_page uses queue_max_sectors. The queue
// is an argument, so the bio needs no device yet.
int bio_add_pc_page(struct blkdev_queue *q, struct bio *bio, struct page *page, u32 len, u32 offset)
{
	return bio_add_page_limited(q, bio, page, len, offset, queue_max_hw_sectors(q));
}
EXPORT_SYMBOL(bio_add_pc_page);

// bi_bdev must be set beforehand: without a device there is no queue to give limits, and nothing
// is added.
int bio_add_page(struct bio *bio, struct page *page, u32 len, u32 offset)
{
	struct blkdev_queue *q = bio->bi_bdev ? bdev_get_queue(bio->bi_bdev) : nullptr;
	if (!q)
		return 0;
	return bio_add_page_limited(q, bio, page, len, offset, queue_max_sectors(q));
}
EXPORT_SYMBOL(bio_add_page);

int bio_get_nr_vecs(struct bdev *bdev)
{
	struct blkdev_queue *q = bdev_get_queue(bdev);
	if (!q)
		return 1;
	// Sectors become 4096-byte pages, rounded up: 255 sectors are 130560 bytes, or 32 pages. The
	// result is an estimate, as merge_bvec_fn may still refuse a page earlier.
	u64 nr = ((u64)queue_max_sectors(q) * 512 + 4095) / 4096;
	if (nr > queue_max_phys_segments(q))
		nr = queue_max_phys_segments(q);
	if (nr > queue_max_hw_segments(q))
		nr = queue_max_hw_segments(q);
	return (int)nr;
}
EXPORT_SYMBOL(bio_get_nr_vecs);

// offset counts from the start of the page, not of the vector. With 512-byte blocks, a first
// vector of 4096 bytes and a second at bv_offset 512, index 1 and offset 1536 give 8 + 2 = 10. An
// index past the end is taken as the last vector.
sector_t bio_sector_offset(struct bio *bio, u16 index, u32 offset)
{
	if (!bio->bi_vcnt)
		return 0;
	struct blkdev_queue *q = bio->bi_bdev ? bdev_get_queue(bio->bi_bdev) : nullptr;
	u32 sector_sz = queue_logical_block_size(q);
	if (index >= bio->bi_vcnt)
		index = (u16)(bio->bi_vcnt - 1);
	sector_t sectors = 0;
	for (u16 i = 0; i < index; i++)
		sectors += bio->bi_io_vec[i].bv_len / sector_sz;
	struct biovec *bv = &bio->bi_io_vec[index];
	if (offset > bv->bv_offset)
		sectors += (offset - bv->bv_offset) / sector_sz;
	return sectors;
}
EXPORT_SYMBOL(bio_sector_offset);

// The target needs room for bi_max_vecs entries of the source, as that many are copied. The pages
// are shared without new references, so they must outlive the clone. Completion handler and
// private pointer are not copied.
void __bio_clone(struct bio *bio, struct bio *bio_src)
{
	if (bio_src->bi_max_vecs)
		memcpy(bio->bi_io_vec, bio_src->bi_io_vec, bio_src->bi_max_vecs * sizeof(struct biovec));
	bio->bi_sector = bio_src->bi_sector;
	bio->bi_bdev = bio_src->bi_bdev;
	// Added to the target's flags rather than copied over them, since those hold the target's own
	// vector class, needed when it is freed.
	bio->bi_flags |= 1u << BIO_CLONED;
	bio->bi_rw = bio_src->bi_rw;
	bio->bi_vcnt = bio_src->bi_vcnt;
	bio->bi_idx = bio_src->bi_idx;
	bio->bi_size = bio_src->bi_size;
}
EXPORT_SYMBOL(__bio_clone);

struct bio *bio_clone(struct bio *bio, gfp_t gfp_mask)
{
	struct bio *b = bio_alloc_bioset(gfp_mask, (int)bio->bi_max_vecs, fs_bio_set);
	if (!b)
		return nullptr;
	b->bi_destructor = bio_shared_destructor;
	__bio_clone(b, bio);
	return b;
}
EXPORT_SYMBOL(bio_clone);

// The last of three releases completes the original bio and then frees the pair. The error is read
// from the pair, so the free must come last.
void bio_pair_release(struct bio_pair *bp)
{
	if (atomic_dec_and_test(&bp->cnt)) {
		auto *master = (struct bio *)bp->bio1.bi_private;
		bio_endio(master, bp->error);
		mempool_free(bp, (struct mempool *)bp->bio2.bi_private);
	}
}
EXPORT_SYMBOL(bio_pair_release);

void bio_pair_end_first(struct bio *bi, int err)
{
	struct bio_pair *bp = container_of(bi, struct bio_pair, bio1);
	// Stored before the release, so whichever side releases last sees it. A success does not erase
	// the other half's error.
	if (err)
		bp->error = err;
	bio_pair_release(bp);
}

void bio_pair_end_second(struct bio *bi, int err)
{
	struct bio_pair *bp = container_of(bi, struct bio_pair, bio2);
	if (err)
		bp->error = err;
	bio_pair_release(bp);
}

struct bio_pair *bio_split(struct bio *bi, int first_sectors)
{
	// Each half has room for a single vector, so only a bio with one vector, not yet advanced, can
	// be split.
	BUG_ON(bi->bi_vcnt != 1 || bi->bi_idx != 0);
	// The split point must lie inside the bio.
	BUG_ON(first_sectors < 0 || ((u64)first_sectors << 9) > bi->bi_size);
	auto *bp = (struct bio_pair *)mempool_alloc(bio_split_pool, GFP_NOIO);
	u32 first_bytes = (u32)first_sectors << 9;

	// One reference for each half and one for the caller, who must call bio_pair_release too;
	// until then the original bio does not complete.
	atomic_set(&bp->cnt, 3);
	bp->error = 0;
	bp->bio1 = *bi;
	bp->bio2 = *bi;
	// For a 4096-byte bio at sector 100 split at 2, the first half is 1024 bytes at sector 100 and
	// the second 3072 bytes at sector 102, with its vector starting 1024 bytes further into the
	// page.
	bp->bio2.bi_sector += (u32)first_sectors;
	bp->bio2.bi_size -= first_bytes;
	bp->bio1.bi_size = first_bytes;

	bp->bv1 = bi->bi_io_vec[0];
	bp->bv2 = bi->bi_io_vec[0];
	bp->bv2.bv_offset += first_bytes;
	bp->bv2.bv_len -= first_bytes;
	bp->bv1.bv_len = first_bytes;

	// The struct copies still point at the original's vectors; the halves need the adjusted ones
	// in the pair.
	bp->bio1.bi_io_vec = &bp->bv1;
	bp->bio2.bi_io_vec = &bp->bv2;
	bp->bio1.bi_max_vecs = 1;
	bp->bio2.bi_max_vecs = 1;
	bp->bio1.bi_end_io = bio_pair_end_first;
	bp->bio2.bi_end_io = bio_pair_end_second;
	bp->bio1.bi_private = bi;
	bp->bio2.bi_private = bio_split_pool;
	// The halves live in the pair: a last put must not run the split bio's
	// destructor on them.
	struct bio *halves[] = {&bp->bio1, &bp->bio2};
	for (struct bio *half : halves) {
		half->bi_destructor = nullptr;
		half->bi_next = nullptr;
		atomic_set(&half->bi_cnt, 1);
	}
	return bp;
}
EXPORT_SYMBOL(bio_split);

void zero_fill_bio(struct bio *bio)
{
	struct biovec *bv;
	unsigned i;
	bio_for_each_segment(bv, bio, i) {
		unsigned long flags;
		// The atomic mapping slot is per CPU and also used from interrupts, so one arriving here
		// could replace the mapping in mid-use.
		local_irq_save(flags);
		char *data = (char *)kmap_atomic(bv->bv_page, KM_BIO_SRC_IRQ);
		memset(data + bv->bv_offset, 0, bv->bv_len);
		flush_dcache_page(bv->bv_page);
		kunmap_atomic(data, KM_BIO_SRC_IRQ);
		local_irq_restore(flags);
	}
}
EXPORT_SYMBOL(zero_fill_bio);

// Returns null when no vector is left or when the page has no kernel address.
char *bio_data(struct bio *bio)
{
	if (!bio->bi_io_vec || bio->bi_idx >= bio->bi_vcnt)
		return nullptr;
	struct biovec *bv = bio_iovec(bio);
	char *base = (char *)page_address(bv->bv_page);
	return base ? base + bv->bv_offset : nullptr;
}
EXPORT_SYMBOL(bio_data);

// The shared cache for elements of this size, with one more reference.
static struct kmem_cache *bio_slab_get(u32 size)
{
	mutex_guard guard(&bio_slab_mutex);
	int entry = -1;
	for (u32 i = 0; i < bio_slab_nr; i++) {
		struct bio_slab *bslab = &bio_slab_table[i];
		// Remembers the first vacant slot but keeps looking, as a later entry may already have the
		// right size.
		if (!bslab->slab && entry == -1) {
			entry = (int)i;
		} else if (bslab->slab && bslab->slab_size == size) {
			bslab->slab_ref++;
			return bslab->slab;
		}
	}
	if (bio_slab_nr == bio_slab_max && entry == -1) {
		u32 new_max = bio_slab_max * 2;
		auto *table = (struct bio_slab *)krealloc(bio_slab_table, new_max * sizeof(struct bio_slab), GFP_KERNEL);
		if (!table)
			return nullptr;
		// krealloc does not clear the added half, and a null slab is what marks a slot as vacant.
		memset(table + bio_slab_max, 0, (new_max - bio_slab_max) * sizeof(struct bio_slab));
		bio_slab_table = table;
		bio_slab_max = new_max;
	}
	// If a later step fails, the slot keeps its null slab and the next call reuses it.
	if (entry == -1)
		entry = (int)bio_slab_nr++;
	struct bio_slab *bslab = &bio_slab_table[entry];
	snprintf(bslab->name, sizeof(bslab->name), "bio-%d", entry);
	// The cache keeps the name pointer and the table may move when it
	// grows: the cache gets a copy of its own.
	auto *name = (char *)kmalloc(sizeof(bslab->name), GFP_KERNEL);
	if (!name)
		return nullptr;
	memcpy(name, bslab->name, sizeof(bslab->name));
	struct kmem_cache *slab = kmem_cache_create(name, size, 0, SLAB_HWCACHE_ALIGN, nullptr);
	if (!slab) {
		kfree(name);
		return nullptr;
	}
	printk("bio: create slab <%s> at %d\n", bslab->name, entry);
	bslab->slab = slab;
	bslab->slab_ref = 1;
	bslab->slab_size = size;
	return slab;
}

static void bio_slab_put(struct bioset *bs)
{
	mutex_guard guard(&bio_slab_mutex);
	struct bio_slab *bslab = nullptr;
	for (u32 i = 0; i < bio_slab_nr; i++) {
		if (bio_slab_table[i].slab && bs->bio_slab == bio_slab_table[i].slab) {
			bslab = &bio_slab_table[i];
			break;
		}
	}
	if (WARN_ON(!bslab)) {
		printk(KERN_ERR "bio: unable to find slab!\n");
		return;
	}
	WARN_ON(!bslab->slab_ref);
	if (bslab->slab_ref && --bslab->slab_ref)
		return;
	// The name is our own copy and the cache still points to it: fetch it before the destroy, free
	// it after.
	const char *name = kmem_cache_name(bslab->slab);
	kmem_cache_destroy(bslab->slab);
	kfree(name);
	bslab->slab = nullptr;
}

// Also accepts a set whose pools were only partly created. The pools go first because their
// reserved elements belong to the slab cache that is released next.
void bioset_free(struct bioset *bs)
{
	if (bs->bio_pool)
		mempool_destroy(bs->bio_pool);
	if (bs->bvec_pool)
		mempool_destroy(bs->bvec_pool);
	bio_slab_put(bs);
	kfree(bs);
}
EXPORT_SYMBOL(bioset_free);

struct bioset *bioset_create(u32 pool_size, u32 front_pad)
{
	auto *bs = (struct bioset *)kzalloc(sizeof(struct bioset), GFP_KERNEL);
	if (!bs)
		return nullptr;
	bs->front_pad = front_pad;
	// One element holds the front pad, the bio and its inline vectors, in that order. Sets whose
	// sums are equal share a cache.
	bs->bio_slab = bio_slab_get(front_pad + (u32)sizeof(struct bio) + BIO_INLINE_VECS * (u32)sizeof(struct biovec));
	if (!bs->bio_slab) {
		kfree(bs);
		return nullptr;
	}
	bs->bio_pool = mempool_create((int)pool_size, mempool_alloc_slab, mempool_free_slab, bs->bio_slab);
	if (bs->bio_pool)
		bs->bvec_pool = mempool_create((int)pool_size, mempool_alloc_slab, mempool_free_slab,
					       bvec_slabs[BIOVEC_NR_POOLS - 1].slab);
	if (!bs->bio_pool || !bs->bvec_pool) {
		bioset_free(bs);
		return nullptr;
	}
	return bs;
}
EXPORT_SYMBOL(bioset_create);

int bio_boot_init(void)
{
	// Must not be zero, since the table grows by doubling.
	bio_slab_max = 2;
	bio_slab_nr = 0;
	bio_slab_table = (struct bio_slab *)kzalloc(bio_slab_max * sizeof(struct bio_slab), GFP_KERNEL);
	if (!bio_slab_table)
		panic("bio: can't allocate bios\n");
	for (int i = 0; i < BIOVEC_NR_POOLS; i++) {
		struct biovec_slab *bvs = &bvec_slabs[i];
		// Requests this small use the inline vectors, so the class needs no cache.
		if (bvs->nr_vecs <= BIO_INLINE_VECS)
			continue;
		bvs->slab = kmem_cache_create(bvs->name, bvs->nr_vecs * sizeof(struct biovec), 0,
					      SLAB_HWCACHE_ALIGN | SLAB_PANIC, nullptr);
		if (!bvs->slab)
			panic("bio: can't create %s\n", bvs->name);
	}
	fs_bio_set = bioset_create(BIO_FS_POOL, 0);
	if (!fs_bio_set)
		panic("bio: can't allocate bios\n");
	// The pool's data pointer carries the element size for mempool_kmalloc, not an address.
	bio_split_pool = mempool_create(BIO_SPLIT_ENTRIES, mempool_kmalloc, mempool_kfree,
					(void *)(unsigned long)sizeof(struct bio_pair));
	if (!bio_split_pool)
		panic("bio: can't create split pool\n");
	return 0;
}
subsys_initcall(bio_boot_init);

}
