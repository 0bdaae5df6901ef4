// Bounce buffers: pages a device cannot reach are replaced, for the time of
// one bio, by low pages from a reserved pool. Writes copy into the bounce
// page before the I/O; reads copy back when it completes.
#include <orvane/types.h>
#include <orvane/bio.h>
#include <orvane/blkdev.h>
#include <orvane/bug.h>
#include <orvane/cacheflush.h>
#include <orvane/export.h>
#include <orvane/gfp.h>
#include <orvane/highmem.h>
#include <orvane/init.h>
#include <orvane/irqflags.h>
#include <orvane/mempool.h>
#include <orvane/mm.h>
#include <orvane/mmzone.h>
#include <orvane/printk.h>
#include <orvane/string.h>
#include <asm/highmem.h>

namespace {
constexpr int POOL_SIZE = 64;
constexpr int ISA_POOL_SIZE = 16;
}

extern "C" {
struct mempool *bounce_page_pool;
struct mempool *bounce_isa_pool;
}

static void *bounce_isa_page_alloc(gfp_t gfp, void *data) { return mempool_alloc_pages(gfp | GFP_DMA, data); }

extern "C" int bounce_pool_init(void)
{
	if (!totalhigh_pages)
		return 0;
	bounce_page_pool = mempool_create(POOL_SIZE, mempool_alloc_pages, mempool_free_pages, (void *)0);
	BUG_ON(!bounce_page_pool);
	printk("highmem bounce pool size: %d pages\n", POOL_SIZE);
	return 0;
}
device_initcall(bounce_pool_init);

// Called for every queue whose limit is set below low memory; the pool is
// made once.
extern "C" int bounce_isa_pool_init(void)
{
	if (bounce_isa_pool)
		return 0;
	bounce_isa_pool = mempool_create(ISA_POOL_SIZE, bounce_isa_page_alloc, mempool_free_pages, (void *)0);
	BUG_ON(!bounce_isa_pool);
	printk("isa bounce pool size: %d pages\n", ISA_POOL_SIZE);
	return 0;
}
EXPORT_SYMBOL(bounce_isa_pool_init);

static void bounce_count(struct page *page, long n)
{
	zone_page_state_add(n, page_zone(page), NR_BOUNCE);
}

// Read data back into the submitted pages; completion context, so the
// high pages get an atomic mapping with interrupts off.
static void copy_to_high_bio_irq(struct bio *to, struct bio *from)
{
	struct biovec *tovec;
	int i;
	__bio_for_each_segment(tovec, to, i, 0) {
		struct biovec *fromvec = from->bi_io_vec + i;
		if (tovec->bv_page == fromvec->bv_page)
			continue;
		const char *src = (const char *)page_address(fromvec->bv_page) + tovec->bv_offset;
		unsigned long flags;
		local_irq_save(flags);
		char *dst = (char *)kmap_atomic(tovec->bv_page, KM_BOUNCE_READ);
		memcpy(dst + tovec->bv_offset, src, tovec->bv_len);
		kunmap_atomic(dst, KM_BOUNCE_READ);
		local_irq_restore(flags);
		flush_dcache_page(tovec->bv_page);
	}
}

static void bounce_end_io(struct bio *bio, struct mempool *pool, int err)
{
	auto *orig = (struct bio *)bio->bi_private;
	if (bio_flagged(bio, BIO_EOPNOTSUPP))
		orig->bi_flags |= 1u << BIO_EOPNOTSUPP;
	struct biovec *bvec;
	int i;
	__bio_for_each_segment(bvec, bio, i, 0) {
		struct biovec *org_vec = orig->bi_io_vec + i;
		if (bvec->bv_page == org_vec->bv_page)
			continue;
		bounce_count(bvec->bv_page, -1);
		mempool_free(bvec->bv_page, pool);
	}
	bio_endio(orig, err);
	bio_put(bio);
}

static void bounce_end_io_write(struct bio *bio, int err) { bounce_end_io(bio, bounce_page_pool, err); }
static void bounce_end_io_write_isa(struct bio *bio, int err) { bounce_end_io(bio, bounce_isa_pool, err); }

static void bounce_end_io_read_common(struct bio *bio, struct mempool *pool, int err)
{
	if (bio_flagged(bio, BIO_UPTODATE))
		copy_to_high_bio_irq((struct bio *)bio->bi_private, bio);
	bounce_end_io(bio, pool, err);
}

static void bounce_end_io_read(struct bio *bio, int err) { bounce_end_io_read_common(bio, bounce_page_pool, err); }
static void bounce_end_io_read_isa(struct bio *bio, int err) { bounce_end_io_read_common(bio, bounce_isa_pool, err); }

static void bounce_bio(struct blkdev_queue *q, struct bio **bio_orig, struct mempool *pool)
{
	struct bio *from = *bio_orig;
	struct bio *bio = nullptr;
	unsigned rw = bio_data_dir(from);
	struct biovec *from_vec;
	int i;
	bio_for_each_segment(from_vec, from, i) {
		struct page *page = from_vec->bv_page;
		if (page_to_pfn(page) <= queue_bounce_pfn(q))
			continue;
		if (!bio) {
			unsigned cnt = from->bi_vcnt;
			bio = bio_alloc(GFP_NOIO, (int)cnt);
			memset(bio->bi_io_vec, 0, cnt * sizeof(struct biovec));
		}
		struct biovec *to = bio->bi_io_vec + i;
		to->bv_page = (struct page *)mempool_alloc(pool, q->bounce_gfp);
		to->bv_len = from_vec->bv_len;
		to->bv_offset = from_vec->bv_offset;
		bounce_count(to->bv_page, 1);
		if (rw == WRITE) {
			flush_dcache_page(page);
			const char *src = (const char *)kmap(page);
			memcpy((char *)page_address(to->bv_page) + to->bv_offset, src + from_vec->bv_offset, to->bv_len);
			kunmap(page);
		}
	}
	if (!bio)
		return;

	// The pages that needed no bounce travel as they are.
	__bio_for_each_segment(from_vec, from, i, 0) {
		struct biovec *to = bio_iovec_idx(bio, i);
		if (!to->bv_page) {
			to->bv_page = from_vec->bv_page;
			to->bv_len = from_vec->bv_len;
			to->bv_offset = from_vec->bv_offset;
		}
	}
	bio->bi_bdev = from->bi_bdev;
	bio->bi_flags |= 1u << BIO_BOUNCED;
	bio->bi_sector = from->bi_sector;
	bio->bi_rw = from->bi_rw;
	bio->bi_vcnt = from->bi_vcnt;
	bio->bi_idx = from->bi_idx;
	bio->bi_size = from->bi_size;
	if (pool == bounce_page_pool)
		bio->bi_end_io = rw == WRITE ? bounce_end_io_write : bounce_end_io_read;
	else
		bio->bi_end_io = rw == WRITE ? bounce_end_io_write_isa : bounce_end_io_read_isa;
	bio->bi_private = from;
	*bio_orig = bio;
}

extern "C" void blk_queue_bounce(struct blkdev_queue *q, struct bio **bio_orig)
{
	if (!bio_has_data(*bio_orig))
		return;
	struct mempool *pool;
	if (!(q->bounce_gfp & GFP_DMA)) {
		if (queue_bounce_pfn(q) >= blk_max_pfn)
			return;
		// Only high memory lies above a limit that covers low memory, and
		// without high memory there is no pool and nothing to bounce.
		pool = bounce_page_pool;
		if (!pool)
			return;
	} else {
		BUG_ON(!bounce_isa_pool);
		pool = bounce_isa_pool;
	}
	bounce_bio(q, bio_orig, pool);
}
EXPORT_SYMBOL(blk_queue_bounce);
