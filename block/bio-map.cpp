// Bios over the buffers of commands passed through to a device: the
// caller's own pages where the queue can reach them (user pages pinned, a
// kernel buffer's direct mapping), else pages of our own that the data is
// copied through. Also the dirtying of direct-I/O read pages, which needs
// page locks and so cannot run where the bio completes.
#include <orvane/bio.h>
#include <orvane/blkdev.h>
#include <orvane/gfp.h>
#include <orvane/mm.h>
#include <orvane/memory.h>
#include <orvane/page-flags.h>
#include <orvane/pagemap.h>
#include <orvane/writeback.h>
#include <orvane/workqueue.h>
#include <orvane/spinlock.h>
#include <orvane/slab.h>
#include <orvane/string.h>
#include <orvane/uaccess.h>
#include <orvane/err.h>
#include <orvane/errno.h>
#include <orvane/export.h>

static constexpr int BIO_COPY_MAX_SEGMENTS = 1024;

// Hung from a copying bio's private pointer.
struct bio_copy_record {
	struct biovec *iovecs; // the vectors as built: the completion may move bi_idx
	struct sg_iovec *segs; // the caller's segments, for the way back
	int nr_segs;
	int owns_pages;        // pages of ours, freed at the end
};

static void bio_copy_record_free(struct bio_copy_record *rec)
{
	kfree(rec->iovecs);
	kfree(rec->segs);
	kfree(rec);
}

// The pages [base, base + len) touches are added to *nr; -EINVAL for a
// range that wraps.
static int pages_spanned(unsigned long base, size_t len, unsigned long *nr)
{
	unsigned long end = (base + len + PAGE_SIZE - 1) >> PAGE_SHIFT;
	unsigned long start = base >> PAGE_SHIFT;
	if (end < start)
		return -EINVAL;
	*nr += end - start;
	return 0;
}

// Moves each vector's bytes to or from the segments. After a fault nothing
// more is copied but the walk goes on, so that every page is freed.
static int bio_copy_segments(struct bio *bio, struct biovec *iovecs, struct sg_iovec *segs, int count, bool to_user,
			     bool from_user, bool free_pages)
{
	int ret = 0, seg = 0;
	size_t seg_off = 0;
	for (unsigned i = 0; i < bio->bi_vcnt; i++) {
		struct page *page = bio->bi_io_vec[i].bv_page;
		char *addr = (char *)page_address(page) + iovecs[i].bv_offset;
		u32 left = iovecs[i].bv_len;
		while (left && seg < count) {
			size_t bytes = segs[seg].iov_len - seg_off;
			if (bytes > left)
				bytes = left;
			char __user *uaddr = (char __user *)segs[seg].iov_base + seg_off;
			if (!ret && bytes) {
				unsigned long missed = 0;
				if (to_user)
					missed = copy_to_user(uaddr, addr, bytes);
				if (from_user)
					missed = copy_from_user(addr, uaddr, bytes);
				if (missed)
					ret = -EFAULT;
			}
			left -= (u32)bytes;
			addr += bytes;
			seg_off += bytes;
			if (seg_off == segs[seg].iov_len) {
				seg++;
				seg_off = 0;
			}
		}
		if (free_pages)
			__free_page(page);
	}
	return ret;
}

static void bio_free_own_pages(struct bio *bio)
{
	for (unsigned v = 0; v < bio->bi_vcnt; v++)
		__free_page(bio->bi_io_vec[v].bv_page);
}

// Direct-I/O read bios waiting for their pages to be dirtied, linked
// through bi_private.
static DEFINE_SPINLOCK(bio_dirty_list_lock);
static struct bio *bio_dirty_list;

extern "C" {

static void bio_dirty_work_run(struct work *work);
static constinit struct work bio_dirty_work = {0, LIST_HEAD_INIT(bio_dirty_work.entry), bio_dirty_work_run};

struct bio *bio_copy_user_segments(struct blkdev_queue *q, struct rq_map_data *map_data, struct sg_iovec *iov,
				   int iov_count, int write_to_vm, gfp_t gfp_mask)
{
	if (iov_count <= 0)
		return (struct bio *)ERR_PTR(-EINVAL);
	if (iov_count > BIO_COPY_MAX_SEGMENTS)
		return (struct bio *)ERR_PTR(-ENOMEM);
	unsigned long nr_pages = 0;
	size_t len = 0;
	for (int i = 0; i < iov_count; i++) {
		if (pages_spanned((unsigned long)iov[i].iov_base, iov[i].iov_len, &nr_pages))
			return (struct bio *)ERR_PTR(-EINVAL);
		len += iov[i].iov_len;
	}
	unsigned long offset = map_data ? map_data->offset & ~PAGE_MASK : 0;
	if (offset)
		nr_pages++;
	if (!nr_pages)
		return (struct bio *)ERR_PTR(-EINVAL);
	if (nr_pages > BIO_KMALLOC_MAX_VECS)
		return (struct bio *)ERR_PTR(-ENOMEM);

	auto *rec = (struct bio_copy_record *)kzalloc(sizeof(struct bio_copy_record), gfp_mask);
	if (!rec)
		return (struct bio *)ERR_PTR(-ENOMEM);
	rec->iovecs = (struct biovec *)kmalloc(nr_pages * sizeof(struct biovec), gfp_mask);
	rec->segs = rec->iovecs ? (struct sg_iovec *)kmalloc((size_t)iov_count * sizeof(*iov), gfp_mask) : nullptr;
	struct bio *bio = rec->segs ? bio_kmalloc(gfp_mask, (int)nr_pages) : nullptr;
	if (!bio) {
		bio_copy_record_free(rec);
		return (struct bio *)ERR_PTR(-ENOMEM);
	}
	memcpy(rec->segs, iov, (size_t)iov_count * sizeof(*iov));
	if (!write_to_vm)
		bio->bi_rw |= 1u << BIO_RW;

	int ret = 0;
	unsigned long i = map_data ? map_data->offset / PAGE_SIZE : 0;
	while (len) {
		u32 bytes = (u32)(PAGE_SIZE - offset);
		if (bytes > len)
			bytes = (u32)len;
		struct page *page;
		if (map_data) {
			unsigned long per_entry = 1ul << map_data->page_order;
			if (i >= (unsigned long)map_data->nr_entries * per_entry) {
				ret = -ENOMEM;
				break;
			}
			page = nth_page(map_data->pages[i / per_entry], i % per_entry);
			i++;
		} else {
			page = alloc_page(q->bounce_gfp | gfp_mask);
			if (!page) {
				ret = -ENOMEM;
				break;
			}
		}
		if (bio_add_pc_page(q, bio, page, bytes, (u32)offset) < (int)bytes) {
			if (!map_data)
				__free_page(page);
			break;
		}
		len -= bytes;
		offset = 0;
	}
	memcpy(rec->iovecs, bio->bi_io_vec, bio->bi_vcnt * sizeof(struct biovec));
	rec->nr_segs = iov_count;
	rec->owns_pages = !map_data;

	if (!ret && ((!write_to_vm && (!map_data || !map_data->null_mapped)) || (map_data && map_data->from_user)))
		ret = bio_copy_segments(bio, rec->iovecs, rec->segs, iov_count, false, true, false);
	if (ret) {
		if (!map_data)
			bio_free_own_pages(bio);
		bio_put(bio);
		bio_copy_record_free(rec);
		return (struct bio *)ERR_PTR(ret);
	}
	bio->bi_private = rec;
	return bio;
}
EXPORT_SYMBOL(bio_copy_user_segments);

struct bio *bio_copy_user(struct blkdev_queue *q, struct rq_map_data *map_data, unsigned long uaddr, u32 len,
			  int write_to_vm, gfp_t gfp_mask)
{
	struct sg_iovec iov = {(void __user *)uaddr, len};
	return bio_copy_user_segments(q, map_data, &iov, 1, write_to_vm, gfp_mask);
}
EXPORT_SYMBOL(bio_copy_user);

int bio_uncopy_user(struct bio *bio)
{
	auto *rec = (struct bio_copy_record *)bio->bi_private;
	int ret = 0;
	if (!bio_flagged(bio, BIO_NULL_MAPPED))
		ret = bio_copy_segments(bio, rec->iovecs, rec->segs, rec->nr_segs, bio_data_dir(bio) == READ, false,
					rec->owns_pages);
	else if (rec->owns_pages)
		// Nothing to give back, but the pages are still ours.
		bio_free_own_pages(bio);
	bio_copy_record_free(rec);
	bio_put(bio);
	return ret;
}
EXPORT_SYMBOL(bio_uncopy_user);

struct bio *bio_map_user_segments(struct blkdev_queue *q, struct bdev *bdev, struct sg_iovec *iov, int iov_count,
				  int write_to_vm, gfp_t gfp_mask)
{
	unsigned long align = q ? q->dma_alignment : 511;
	unsigned long nr_pages = 0;
	if (iov_count <= 0)
		return (struct bio *)ERR_PTR(-EINVAL);
	for (int i = 0; i < iov_count; i++) {
		auto uaddr = (unsigned long)iov[i].iov_base;
		if (pages_spanned(uaddr, iov[i].iov_len, &nr_pages))
			return (struct bio *)ERR_PTR(-EINVAL);
		// The device reaches the pages where they are: its alignment
		// is checked before anything is pinned.
		if (uaddr & align)
			return (struct bio *)ERR_PTR(-EINVAL);
	}
	if (!nr_pages)
		return (struct bio *)ERR_PTR(-EINVAL);
	if (nr_pages > BIO_KMALLOC_MAX_VECS)
		return (struct bio *)ERR_PTR(-ENOMEM);

	struct bio *bio = bio_kmalloc(gfp_mask, (int)nr_pages);
	if (!bio)
		return (struct bio *)ERR_PTR(-ENOMEM);
	auto **pages = (struct page **)kzalloc(nr_pages * sizeof(struct page *), gfp_mask);
	if (!pages) {
		bio_put(bio);
		return (struct bio *)ERR_PTR(-ENOMEM);
	}

	// Pinned pages sit in pages[0, cur) (those in the bio) and the
	// current segment's after them; released slots are cleared, so a
	// failure releases exactly up to the first empty slot.
	unsigned long cur = 0;
	bool full = false;
	for (int i = 0; i < iov_count && !full; i++) {
		auto uaddr = (unsigned long)iov[i].iov_base;
		size_t len = iov[i].iov_len;
		unsigned long nr = 0;
		(void)pages_spanned(uaddr, len, &nr);
		if (!nr)
			continue;
		int got = get_user_pages_fast(uaddr, (int)nr, write_to_vm, &pages[cur]);
		if (got < (int)nr) {
			for (unsigned long k = 0; k < nr_pages && pages[k]; k++)
				put_page(pages[k]);
			kfree(pages);
			bio_put(bio);
			return (struct bio *)ERR_PTR(-EFAULT);
		}
		auto offset = (u32)(uaddr & ~PAGE_MASK);
		unsigned long j = cur, limit = cur + nr;
		for (; j < limit && len; j++) {
			u32 bytes = (u32)PAGE_SIZE - offset;
			if (bytes > len)
				bytes = (u32)len;
			if (bio_add_pc_page(q, bio, pages[j], bytes, offset) < (int)bytes) {
				// What follows would not continue the bio's data.
				full = true;
				break;
			}
			len -= bytes;
			offset = 0;
		}
		cur = j;
		for (; j < limit; j++) {
			put_page(pages[j]);
			pages[j] = nullptr;
		}
	}
	kfree(pages);

	if (!write_to_vm)
		bio->bi_rw |= 1u << BIO_RW;
	bio->bi_bdev = bdev;
	bio->bi_flags |= 1u << BIO_USER_MAPPED;
	// The bio may complete (and be bounced) before it is unmapped: the
	// unmapping drops this one too.
	bio_get(bio);
	return bio;
}
EXPORT_SYMBOL(bio_map_user_segments);

struct bio *bio_map_user(struct blkdev_queue *q, struct bdev *bdev, unsigned long uaddr, u32 len, int write_to_vm,
			 gfp_t gfp_mask)
{
	struct sg_iovec iov = {(void __user *)uaddr, len};
	return bio_map_user_segments(q, bdev, &iov, 1, write_to_vm, gfp_mask);
}
EXPORT_SYMBOL(bio_map_user);

void bio_unmap_user(struct bio *bio)
{
	bool read = bio_data_dir(bio) == READ;
	for (unsigned v = 0; v < bio->bi_vcnt; v++) {
		struct page *page = bio->bi_io_vec[v].bv_page;
		// The device wrote into the user's page behind the mapping's back.
		if (read)
			set_page_dirty_lock(page);
		put_page(page);
	}
	bio_put(bio);
	bio_put(bio);
}
EXPORT_SYMBOL(bio_unmap_user);

static void bio_map_kern_done(struct bio *bio, int) { bio_put(bio); }

struct bio *bio_map_kern(struct blkdev_queue *q, void *data, u32 len, gfp_t gfp_mask)
{
	unsigned long nr_pages = 0;
	if (pages_spanned((unsigned long)data, len, &nr_pages))
		return (struct bio *)ERR_PTR(-EINVAL);
	struct bio *bio = nr_pages && nr_pages <= BIO_KMALLOC_MAX_VECS ? bio_kmalloc(gfp_mask, (int)nr_pages) : nullptr;
	if (!bio)
		return (struct bio *)ERR_PTR(-ENOMEM);
	auto offset = (u32)offset_in_page(data);
	char *p = (char *)data;
	u32 left = len;
	for (unsigned long i = 0; i < nr_pages && left; i++) {
		u32 bytes = (u32)PAGE_SIZE - offset;
		if (bytes > left)
			bytes = left;
		if (bio_add_pc_page(q, bio, virt_to_page(p), bytes, offset) < (int)bytes)
			break;
		p += bytes;
		left -= bytes;
		offset = 0;
	}
	bio->bi_end_io = bio_map_kern_done;
	if (bio->bi_size == len)
		return bio;
	// A buffer the queue takes only in part is not mapped at all.
	bio_put(bio);
	return (struct bio *)ERR_PTR(-EINVAL);
}
EXPORT_SYMBOL(bio_map_kern);

// Copies a read back, also after an error: the request reports that.
static void bio_copy_kern_done(struct bio *bio, int)
{
	auto *rec = (struct bio_copy_record *)bio->bi_private;
	char *p = (char *)rec->segs[0].iov_base;
	bool reading = bio_data_dir(bio) == READ;
	for (unsigned v = 0; v < bio->bi_vcnt; v++) {
		struct page *page = bio->bi_io_vec[v].bv_page;
		if (reading)
			memcpy(p, (char *)page_address(page) + rec->iovecs[v].bv_offset, rec->iovecs[v].bv_len);
		p += rec->iovecs[v].bv_len;
		__free_page(page);
	}
	bio_copy_record_free(rec);
	bio_put(bio);
}

struct bio *bio_copy_kern(struct blkdev_queue *q, void *data, u32 len, gfp_t gfp_mask, int reading)
{
	// write_to_vm set: no direction bit and no copy from "user" memory
	// here; the kernel data goes in below.
	struct bio *bio = bio_copy_user(q, nullptr, (unsigned long)data, len, 1, gfp_mask);
	if (IS_ERR(bio))
		return bio;
	if (!reading) {
		char *p = (char *)data;
		struct biovec *bv;
		unsigned i;
		bio_for_each_segment(bv, bio, i) {
			memcpy((char *)page_address(bv->bv_page) + bv->bv_offset, p, bv->bv_len);
			p += bv->bv_len;
		}
	}
	bio->bi_end_io = bio_copy_kern_done;
	return bio;
}
EXPORT_SYMBOL(bio_copy_kern);

void bio_pages_set_dirty(struct bio *bio)
{
	for (unsigned v = 0; v < bio->bi_vcnt; v++) {
		struct page *page = bio->bi_io_vec[v].bv_page;
		if (page && !PageCompound(page))
			set_page_dirty_lock(page);
	}
}
EXPORT_SYMBOL(bio_pages_set_dirty);

static void bio_release_pages(struct bio *bio)
{
	for (unsigned v = 0; v < bio->bi_vcnt; v++) {
		struct page *page = bio->bi_io_vec[v].bv_page;
		if (page)
			put_page(page);
	}
}

static void bio_dirty_work_run(struct work *)
{
	unsigned long flags;
	spin_lock_irqsave(&bio_dirty_list_lock, flags);
	struct bio *bio = bio_dirty_list;
	bio_dirty_list = nullptr;
	spin_unlock_irqrestore(&bio_dirty_list_lock, flags);
	while (bio) {
		struct bio *next = (struct bio *)bio->bi_private;
		bio_pages_set_dirty(bio);
		bio_release_pages(bio);
		bio_put(bio);
		bio = next;
	}
}

// At completion, where page locks cannot be taken: the pages that are
// still clean are dirtied later by the work item.
void bio_pages_dirty_check(struct bio *bio)
{
	int nr_clean = 0;
	for (unsigned v = 0; v < bio->bi_vcnt; v++) {
		struct page *page = bio->bi_io_vec[v].bv_page;
		if (!page)
			continue;
		if (PageDirty(page) || PageCompound(page)) {
			put_page(page);
			bio->bi_io_vec[v].bv_page = nullptr;
		} else {
			nr_clean++;
		}
	}
	if (!nr_clean) {
		bio_put(bio);
		return;
	}
	unsigned long flags;
	spin_lock_irqsave(&bio_dirty_list_lock, flags);
	bio->bi_private = bio_dirty_list;
	bio_dirty_list = bio;
	spin_unlock_irqrestore(&bio_dirty_list_lock, flags);
	schedule_work(&bio_dirty_work);
}
EXPORT_SYMBOL(bio_pages_dirty_check);

}
