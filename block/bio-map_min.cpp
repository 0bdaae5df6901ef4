// Until the mapping of user memory into bios exists (pinning user pages is
// not there yet) user buffers always travel through pages of our own,
// copied in before a write and out after a read. Kernel buffers are mapped
// where they lie, or copied when asked.
#include <orvane/bio.h>
#include <orvane/blkdev.h>
#include <orvane/gfp.h>
#include <orvane/mm.h>
#include <orvane/pagemap.h>
#include <orvane/slab.h>
#include <orvane/string.h>
#include <orvane/uaccess.h>
#include <orvane/err.h>
#include <orvane/errno.h>

// Carries data between a caller's buffer and the bio that a device works on. The build step saves
// the segment list and the finished vectors in a record on bi_private. bio_uncopy_user, or the
// completion handler for copied kernel buffers, later uses that record to bring a read back, then
// frees the record and drops the bio. The bio_map_user functions take the same copying path, so
// their bios also have to end in bio_uncopy_user; bio_map_kern needs no record, because its bio
// points at the buffer itself.
static constexpr int BIO_COPY_MAX_SEGMENTS = 1024;

// Hung from a copying bio's private pointer.
struct bio_copy_record {
	struct biovec *iovecs; // the vectors as built, for the way back
	struct sg_iovec *segs; // the caller's segments
	int nr_segs;
	// Set when the pages were allocated here rather than supplied through map_data; only then may
	// the way back free them.
	int owns_pages;
};

// Also works on a half-built record: the record is allocated zeroed, and kfree ignores null.
static void bio_copy_record_free(struct bio_copy_record *rec)
{
	kfree(rec->iovecs);
	kfree(rec->segs);
	kfree(rec);
}

// Moves each vector's bytes to or from the segments; after a fault the walk
// goes on (freeing pages) but copies nothing more.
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
			// What is left of the current segment, cut to what is left of the vector. A
			// zero-length segment gives 0 bytes and is stepped over by the seg_off test below.
			size_t bytes = segs[seg].iov_len - seg_off;
			if (bytes > left)
				bytes = left;
			char __user *uaddr = (char __user *)segs[seg].iov_base + seg_off;
			if (!ret) {
				unsigned long missed = 0;
				if (to_user)
					missed = copy_to_user(uaddr, addr, bytes);
				if (from_user)
					missed = copy_from_user(addr, uaddr, bytes);
				if (missed)
					ret = -EFAULT;
			}
			// Advances after a fault too, so the loop still ends and later pages are reached.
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

// Adds to *nr, so one counter can run over several ranges. With 4096-byte pages, base 4000 and len
// 200 give end = 8295 >> 12 = 2 and start = 0, so two pages. A range that wraps round the address
// space gives end < start and is refused.
static int pages_spanned(unsigned long base, size_t len, u32 *nr)
{
	unsigned long end = (base + len + PAGE_SIZE - 1) >> PAGE_SHIFT;
	unsigned long start = base >> PAGE_SHIFT;
	if (end < start)
		return -EINVAL;
	*nr += (u32)(end - start);
	return 0;
}

extern "C" {

struct bio *bio_copy_user_segments(struct blkdev_queue *q, struct rq_map_data *map_data, struct sg_iovec *iov,
				   int iov_count, int write_to_vm, gfp_t gfp_mask)
{
	if (iov_count > BIO_COPY_MAX_SEGMENTS)
		return (struct bio *)ERR_PTR(-ENOMEM);
	u32 nr_pages = 0;
	size_t len = 0;
	for (int i = 0; i < iov_count; i++) {
		if (pages_spanned((unsigned long)iov[i].iov_base, iov[i].iov_len, &nr_pages))
			return (struct bio *)ERR_PTR(-EINVAL);
		len += iov[i].iov_len;
	}
	// Data that starts inside the first mapped page can spill into one more. With offset 512 and
	// 8192 aligned bytes the pieces are 3584, 4096 and 512: three vectors where the user range
	// spans two pages.
	unsigned long offset = map_data ? map_data->offset & ~PAGE_MASK : 0;
	if (offset)
		nr_pages++;
	if (!nr_pages)
		return (struct bio *)ERR_PTR(-EINVAL);

	auto *rec = (struct bio_copy_record *)kzalloc(sizeof(struct bio_copy_record), gfp_mask);
	if (!rec)
		return (struct bio *)ERR_PTR(-ENOMEM);
	rec->iovecs = (struct biovec *)kmalloc(nr_pages * sizeof(struct biovec), gfp_mask);
	rec->segs = (struct sg_iovec *)kmalloc((size_t)iov_count * sizeof(*iov), gfp_mask);
	if (rec->segs)
		memcpy(rec->segs, iov, (size_t)iov_count * sizeof(*iov));
	struct bio *bio = rec->iovecs && rec->segs ? bio_kmalloc(gfp_mask, (int)nr_pages) : nullptr;
	if (!bio) {
		bio_copy_record_free(rec);
		return (struct bio *)ERR_PTR(-ENOMEM);
	}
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
			if (i == (unsigned long)map_data->nr_entries * per_entry) {
				ret = -ENOMEM;
				break;
			}
			// Each entry is a block of 2^page_order pages. With order 2, page 5 is the second page
			// of pages[1].
			page = nth_page(map_data->pages[i / per_entry], i % per_entry);
			i++;
		} else {
			page = alloc_page(q->bounce_gfp | gfp_mask);
			if (!page) {
				ret = -ENOMEM;
				break;
			}
		}
		// The refused page is not in the bio yet, so the cleanup further down would miss it; it is
		// freed here if it is ours.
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

	// Data goes in now for a write, unless the map is null_mapped, and also whenever the map asks
	// for it with from_user. Pages are not freed by this walk, so the error path below can free
	// them exactly once.
	if (!ret && ((!write_to_vm && (!map_data || !map_data->null_mapped)) || (map_data && map_data->from_user)))
		ret = bio_copy_segments(bio, rec->iovecs, rec->segs, iov_count, false, true, false);
	if (ret) {
		if (!map_data)
			for (unsigned v = 0; v < bio->bi_vcnt; v++)
				__free_page(bio->bi_io_vec[v].bv_page);
		// The bio's destructor frees only the bio's own memory, which is why the pages had to go
		// first, while bi_vcnt could still be read.
		bio_put(bio);
		bio_copy_record_free(rec);
		return (struct bio *)ERR_PTR(ret);
	}
	bio->bi_private = rec;
	return bio;
}

struct bio *bio_copy_user(struct blkdev_queue *q, struct rq_map_data *map_data, unsigned long uaddr, u32 len,
			  int write_to_vm, gfp_t gfp_mask)
{
	// A segment on the stack is enough, because the build keeps its own copy of the list.
	struct sg_iovec iov = {(void __user *)uaddr, len};
	return bio_copy_user_segments(q, map_data, &iov, 1, write_to_vm, gfp_mask);
}

// Ends a bio built by bio_copy_user_segments. For a write neither copy direction is set, so the
// walk only frees our pages. It may touch user memory, so it must run in the context of the
// process that owns the segments.
int bio_uncopy_user(struct bio *bio)
{
	auto *rec = (struct bio_copy_record *)bio->bi_private;
	int ret = 0;
	if (!bio_flagged(bio, BIO_NULL_MAPPED)) {
		ret = bio_copy_segments(bio, rec->iovecs, rec->segs, rec->nr_segs, bio_data_dir(bio) == READ, false,
					rec->owns_pages);
	} else if (rec->owns_pages) {
		for (unsigned v = 0; v < bio->bi_vcnt; v++)
			__free_page(bio->bi_io_vec[v].bv_page);
	}
	bio_copy_record_free(rec);
	bio_put(bio);
	return ret;
}

// The result carries a copy record, not pinned user pages. Ending it with bio_unmap_user would
// leak that record and drop one bio reference too many.
struct bio *bio_map_user_segments(struct blkdev_queue *q, struct bdev *bdev, struct sg_iovec *iov, int iov_count,
				  int write_to_vm, gfp_t gfp_mask)
{
	struct bio *bio = bio_copy_user_segments(q, nullptr, iov, iov_count, write_to_vm, gfp_mask);
	if (!IS_ERR(bio))
		bio->bi_bdev = bdev;
	return bio;
}

struct bio *bio_map_user(struct blkdev_queue *q, struct bdev *bdev, unsigned long uaddr, u32 len, int write_to_vm,
			 gfp_t gfp_mask)
{
	struct sg_iovec iov = {(void __user *)uaddr, len};
	return bio_map_user_segments(q, bdev, &iov, 1, write_to_vm, gfp_mask);
}

// No bio is a direct user mapping yet; one would hold a page reference per
// vector and two on the bio.
void bio_unmap_user(struct bio *bio)
{
	for (unsigned v = 0; v < bio->bi_vcnt; v++)
		put_page(bio->bi_io_vec[v].bv_page);
	bio_put(bio);
	bio_put(bio);
}

static void bio_map_kern_done(struct bio *bio, int err) { bio_put(bio); }

// Takes no page references: the buffer must stay allocated until the bio completes, and must have
// an address virt_to_page accepts. A buffer at page offset 4000 with len 200 becomes two vectors
// of 96 and 104 bytes.
struct bio *bio_map_kern(struct blkdev_queue *q, void *data, u32 len, gfp_t gfp_mask)
{
	u32 nr_pages = 0;
	if (pages_spanned((unsigned long)data, len, &nr_pages) || !nr_pages)
		return (struct bio *)ERR_PTR(-EINVAL);
	struct bio *bio = bio_kmalloc(gfp_mask, (int)nr_pages);
	if (!bio)
		return (struct bio *)ERR_PTR(-ENOMEM);
	auto offset = (u32)offset_in_page(data);
	char *p = (char *)data;
	u32 left = len;
	for (u32 i = 0; i < nr_pages && left; i++) {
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
	// Only whole buffers are mapped.
	bio_put(bio);
	return (struct bio *)ERR_PTR(-EINVAL);
}

// The buffer address was stored as the single segment's base. It is a kernel address, hence memcpy
// rather than copy_to_user. Lengths come from the saved vectors, and err does not stop the copy
// back.
static void bio_copy_kern_done(struct bio *bio, int err)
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

// Passes write_to_vm as 1 for both directions, so the build does not try copy_from_user on a
// kernel address; data for a write is copied in below instead. The buffer must outlive the bio,
// since the completion handler writes a read into it.
struct bio *bio_copy_kern(struct blkdev_queue *q, void *data, u32 len, gfp_t gfp_mask, int reading)
{
	struct bio *bio = bio_copy_user(q, nullptr, (unsigned long)data, len, 1, gfp_mask);
	if (IS_ERR(bio))
		return bio;
	if (!reading) {
		char *p = (char *)data;
		for (unsigned v = 0; v < bio->bi_vcnt; v++) {
			struct biovec *bv = &bio->bi_io_vec[v];
			memcpy((char *)page_address(bv->bv_page) + bv->bv_offset, p, bv->bv_len);
			p += bv->bv_len;
		}
	}
	bio->bi_end_io = bio_copy_kern_done;
	return bio;
}

}
