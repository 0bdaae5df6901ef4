// Mapping user and kernel buffers into requests for commands passed
// through to a device, and undoing it when they are done.
#include <orvane/blkdev.h>
#include <orvane/bio.h>
#include <orvane/sched.h>
#include <orvane/mm.h>
#include <orvane/err.h>
#include <orvane/errno.h>
#include <orvane/export.h>

// Pieces of a user mapping: at most one bio's worth.
static constexpr unsigned long BLK_MAP_PIECE = (unsigned long)BIO_MAX_PAGES * PAGE_SIZE;

static bool blk_rq_aligned(struct blkdev_queue *q, const void *addr, unsigned long len)
{
	return !((unsigned long)addr & q->dma_alignment) && !(len & q->dma_pad_mask);
}

// A kernel buffer on the task's own stack may be gone before the device
// is done with it, and its pages are not the buffer's own.
static bool object_is_on_stack(const void *obj)
{
	const char *base = (const char *)current->kernel_stack;
	return base && (const char *)obj >= base && (const char *)obj < base + THREAD_SIZE;
}

static u64 max_hw_bytes(struct blkdev_queue *q) { return (u64)queue_max_hw_sectors(q) << 9; }

static int __blk_rq_unmap_user(struct bio *bio)
{
	if (!bio)
		return 0;
	if (bio_flagged(bio, BIO_USER_MAPPED)) {
		bio_unmap_user(bio);
		return 0;
	}
	return bio_uncopy_user(bio);
}

// The bytes mapped into one more bio of the request, or a negative error.
static long __blk_rq_map_user(struct blkdev_queue *q, struct request *rq, struct rq_map_data *map_data,
			      void __user *ubuf, unsigned long len, gfp_t gfp_mask)
{
	int reading = rq_data_dir(rq) == READ;
	auto uaddr = (unsigned long)ubuf;
	struct bio *bio;
	if (!map_data && blk_rq_aligned(q, (const void *)uaddr, len))
		bio = bio_map_user(q, nullptr, uaddr, (u32)len, reading, gfp_mask);
	else
		bio = bio_copy_user(q, map_data, uaddr, (u32)len, reading, gfp_mask);
	if (IS_ERR(bio))
		return PTR_ERR(bio);
	if (map_data && map_data->null_mapped)
		bio->bi_flags |= 1u << BIO_NULL_MAPPED;

	struct bio *orig_bio = bio;
	blk_queue_bounce(q, &bio);
	// The reference the unmapping drops after completion.
	bio_get(bio);
	// A piece of which nothing could be mapped would repeat for ever.
	int ret = bio->bi_size ? blk_request_append_bio(q, rq, bio) : -EINVAL;
	if (!ret)
		return bio->bi_size;
	bio_endio(bio, 0);
	__blk_rq_unmap_user(orig_bio);
	bio_put(bio);
	return ret;
}

extern "C" {

int blk_rq_unmap_user(struct bio *bio)
{
	int ret = 0;
	while (bio) {
		struct bio *mapped_bio = bio;
		if (bio_flagged(bio, BIO_BOUNCED))
			mapped_bio = (struct bio *)bio->bi_private;
		int ret2 = __blk_rq_unmap_user(mapped_bio);
		if (ret2 && !ret)
			ret = ret2;
		mapped_bio = bio;
		bio = bio->bi_next;
		bio_put(mapped_bio);
	}
	return ret;
}
EXPORT_SYMBOL(blk_rq_unmap_user);

int blk_rq_map_user(struct blkdev_queue *q, struct request *rq, struct rq_map_data *map_data, void __user *ubuf,
		    unsigned long len, gfp_t gfp_mask)
{
	if (len > max_hw_bytes(q) || !len)
		return -EINVAL;
	if (!ubuf && (!map_data || !map_data->null_mapped))
		return -EINVAL;

	struct bio *bio = nullptr;
	unsigned long bytes_read = 0;
	auto *p = (char __user *)ubuf;
	while (bytes_read != len) {
		unsigned long map_len = len - bytes_read;
		if (map_len > BLK_MAP_PIECE)
			map_len = BLK_MAP_PIECE;
		unsigned long end = ((unsigned long)p + map_len + PAGE_SIZE - 1) >> PAGE_SHIFT;
		unsigned long start = (unsigned long)p >> PAGE_SHIFT;
		// A piece spanning one page more than a bio holds is shortened.
		if (end - start > BIO_MAX_PAGES)
			map_len -= PAGE_SIZE;
		long ret = __blk_rq_map_user(q, rq, map_data, p, map_len, gfp_mask);
		if (ret < 0) {
			blk_rq_unmap_user(bio);
			rq->bio = rq->biotail = nullptr;
			return (int)ret;
		}
		if (!bio)
			bio = rq->bio;
		bytes_read += (unsigned long)ret;
		p += ret;
		if (map_data)
			map_data->offset += (unsigned long)ret;
	}
	if (!bio_flagged(bio, BIO_USER_MAPPED))
		rq->cmd_flags |= REQ_COPY_USER;
	rq->buffer = nullptr;
	return 0;
}
EXPORT_SYMBOL(blk_rq_map_user);

int blk_rq_map_user_iov(struct blkdev_queue *q, struct request *rq, struct rq_map_data *map_data,
			struct sg_iovec *iov, int iov_count, u32 len, gfp_t gfp_mask)
{
	if (!iov || iov_count <= 0)
		return -EINVAL;
	bool unaligned = false;
	u32 align = q ? q->dma_alignment : 511;
	for (int i = 0; i < iov_count; i++) {
		if (!iov[i].iov_len)
			return -EINVAL;
		if ((unsigned long)iov[i].iov_base & align) {
			unaligned = true;
			break;
		}
	}
	int read = rq_data_dir(rq) == READ;
	struct bio *bio;
	if (unaligned || (q->dma_pad_mask & len) || map_data)
		bio = bio_copy_user_segments(q, map_data, iov, iov_count, read, gfp_mask);
	else
		bio = bio_map_user_segments(q, nullptr, iov, iov_count, read, gfp_mask);
	if (IS_ERR(bio))
		return PTR_ERR(bio);
	if (bio->bi_size != len) {
		// The unmapping drops exactly what the mapping took.
		bio_endio(bio, 0);
		__blk_rq_unmap_user(bio);
		return -EINVAL;
	}
	if (!bio_flagged(bio, BIO_USER_MAPPED))
		rq->cmd_flags |= REQ_COPY_USER;
	blk_queue_bounce(q, &bio);
	bio_get(bio);
	blk_request_attach_bio(q, rq, bio);
	rq->buffer = nullptr;
	return 0;
}
EXPORT_SYMBOL(blk_rq_map_user_iov);

int blk_rq_map_kern(struct blkdev_queue *q, struct request *rq, void *kbuf, u32 len, gfp_t gfp_mask)
{
	if (len > max_hw_bytes(q) || !len || !kbuf)
		return -EINVAL;
	int reading = rq_data_dir(rq) == READ;
	bool do_copy = !blk_rq_aligned(q, kbuf, len) || object_is_on_stack(kbuf);
	struct bio *bio = do_copy ? bio_copy_kern(q, kbuf, len, gfp_mask, reading) : bio_map_kern(q, kbuf, len, gfp_mask);
	if (IS_ERR(bio))
		return PTR_ERR(bio);
	if (!reading)
		bio->bi_rw |= 1u << BIO_RW;
	if (do_copy)
		rq->cmd_flags |= REQ_COPY_USER;
	int ret = blk_request_append_bio(q, rq, bio);
	if (ret) {
		if (do_copy) {
			// Nothing was transferred: free the pages without
			// copying them over the caller's buffer.
			bio->bi_flags |= 1u << BIO_NULL_MAPPED;
			bio_uncopy_user(bio);
		} else {
			bio_put(bio);
		}
		return ret;
	}
	blk_queue_bounce(q, &rq->bio);
	rq->buffer = nullptr;
	return 0;
}
EXPORT_SYMBOL(blk_rq_map_kern);

}
