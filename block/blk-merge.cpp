// Physical segments as the hardware sees them, the checks that let a bio
// join a request or two requests join, and the scatter list for DMA.
#include <orvane/blkdev.h>
#include <orvane/genhd.h>
#include <orvane/elevator.h>
#include <orvane/ioprio.h>
#include <orvane/scatterlist.h>
#include <orvane/string.h>
#include <orvane/mm.h>
#include <orvane/bug.h>
#include <orvane/errno.h>
#include <orvane/jiffies.h>
#include <orvane/kernel.h>
#include <orvane/export.h>
#include "blk.h"

extern "C" {

// Decides how vectors in memory add up to hardware segments and uses that for merging and for DMA.
// Two vectors share a segment if clustering is on, they touch physically, stay inside one boundary
// window and fit the size limit. Counts are cached in bios and requests, so the merge checks can
// add them up instead of walking the chains. A successful check already updates the request's
// count, and the caller then links the bio. Joining two requests also moves the bios over and
// releases the second request.
static u64 bvec_phys(const struct biovec *bv) { return (u64)page_to_pfn(bv->bv_page) * 4096 + bv->bv_offset; }

// Order matters: a must end exactly where b starts.
bool biovec_phys_mergeable(const struct biovec *a, const struct biovec *b)
{
	return bvec_phys(a) + a->bv_len == bvec_phys(b);
}

// The pair stays inside one window of the boundary mask.
bool biovec_seg_boundary_ok(struct blkdev_queue *q, const struct biovec *a, const struct biovec *b)
{
	u64 mask = queue_segment_boundary(q);
	// Filling the low bits gives the last address of each window. With mask 0xffff, a starting at
	// 0xf000 gives 0xffff, but b ending at 0x10fff gives 0x1ffff, so they may not join.
	return (bvec_phys(a) | mask) == ((bvec_phys(b) + b->bv_len - 1) | mask);
}

static bool bvec_high(struct blkdev_queue *q, const struct biovec *bv)
{
	// The limit frame itself is still reachable; only those above it are high.
	return page_to_pfn(bv->bv_page) > queue_bounce_pfn(q);
}

// Counts the segments of a bio chain and keeps the size of the first bio's
// first segment and of the last bio's last one for request joining.
static u32 blk_count_segments(struct blkdev_queue *q, struct bio *bio)
{
	if (!bio)
		return 0;
	bool cluster = blk_queue_clustering(q);
	u32 seg_size = 0, nr_phys_segs = 0;
	struct bio *fbio = bio, *bbio = bio;
	struct biovec *bvprv = nullptr;
	bool highprv = false;

	for (; bio; bio = bio->bi_next) {
		struct biovec *bv;
		unsigned i;
		bio_for_each_segment(bv, bio, i) {
			// A page the device cannot reach is bounced on its own.
			bool high = bvec_high(q, bv);
			// The vector after a high one starts a new segment too, even if the two touch in
			// memory.
			if (!high && !highprv && cluster && bvprv) {
				if (seg_size + bv->bv_len <= queue_max_segment_size(q) && biovec_phys_mergeable(bvprv, bv) &&
				    biovec_seg_boundary_ok(q, bvprv, bv)) {
					seg_size += bv->bv_len;
					bvprv = bv;
					continue;
				}
			}
			// A segment's size is final only when the next one opens. A count of 1 means the one
			// now closing is the first.
			if (nr_phys_segs == 1 && seg_size > fbio->bi_seg_front_size)
				fbio->bi_seg_front_size = seg_size;
			nr_phys_segs++;
			bvprv = bv;
			seg_size = bv->bv_len;
			highprv = high;
		}
		bbio = bio;
	}
	// A chain that ends within its first segment never reached the check in the loop.
	if (nr_phys_segs == 1 && seg_size > fbio->bi_seg_front_size)
		fbio->bi_seg_front_size = seg_size;
	if (seg_size > bbio->bi_seg_back_size)
		bbio->bi_seg_back_size = seg_size;
	return nr_phys_segs;
}

// The bio is cut from its chain for the count, so that its cached number covers itself alone. The
// flag lets later merge checks skip the walk.
void blk_recount_segments(struct blkdev_queue *q, struct bio *bio)
{
	struct bio *next = bio->bi_next;
	bio->bi_next = nullptr;
	bio->bi_phys_segments = blk_count_segments(q, bio);
	bio->bi_next = next;
	bio->bi_flags |= 1u << BIO_SEG_VALID;
}
EXPORT_SYMBOL(blk_recount_segments);

void blk_request_recount_segments(struct request *rq)
{
	rq->nr_phys_segments = (u16)blk_count_segments(rq->q, rq->bio);
}

// Merge limits count sectors in 16 bits; larger limits saturate there.
static u32 merge_sector_limit(struct blkdev_queue *q, struct request *req)
{
	// Packet commands may use the full hardware limit; other requests keep to the lower ordinary
	// one.
	u32 limit = blk_pc_request(req) ? queue_max_hw_sectors(q) : queue_max_sectors(q);
	return limit > 0xffff ? 0xffff : limit;
}

// A refused merge keeps the scheduler from offering the request more bios.
static int refuse_merge(struct blkdev_queue *q, struct request *req)
{
	req->cmd_flags |= REQ_NOMERGE;
	// The shortcut to the last merged request must not lead back to one that takes no more.
	if (req == q->last_merge)
		q->last_merge = nullptr;
	return 0;
}

// Segments that would join across the seam are still counted apart, so the sum may be too high but
// not too low. On success the request's count is already raised, and the caller must go through
// with the merge.
static int merge_new_segments(struct blkdev_queue *q, struct request *req, struct bio *bio)
{
	u32 total = (u32)req->nr_phys_segments + bio->bi_phys_segments;
	if (total > queue_max_hw_segments(q) || total > queue_max_phys_segments(q))
		return refuse_merge(q, req);
	req->nr_phys_segments = (u16)total;
	return 1;
}

int blk_merge_bio_back_ok(struct blkdev_queue *q, struct request *req, struct bio *bio)
{
	// Summed in 64 bits, so that a large bio cannot wrap below the limit.
	if ((u64)blk_rq_sectors(req) + bio_sectors(bio) > merge_sector_limit(q, req))
		return refuse_merge(q, req);
	// The tail's count must be current, because this also refreshes the segment size used when
	// requests are joined.
	if (!bio_flagged(req->biotail, BIO_SEG_VALID))
		blk_recount_segments(q, req->biotail);
	if (!bio_flagged(bio, BIO_SEG_VALID))
		blk_recount_segments(q, bio);
	return merge_new_segments(q, req, bio);
}
EXPORT_SYMBOL(blk_merge_bio_back_ok);

int blk_merge_bio_front_ok(struct blkdev_queue *q, struct request *req, struct bio *bio)
{
	if ((u64)blk_rq_sectors(req) + bio_sectors(bio) > merge_sector_limit(q, req))
		return refuse_merge(q, req);
	if (!bio_flagged(bio, BIO_SEG_VALID))
		blk_recount_segments(q, bio);
	if (!bio_flagged(req->bio, BIO_SEG_VALID))
		blk_recount_segments(q, req->bio);
	return merge_new_segments(q, req, bio);
}
EXPORT_SYMBOL(blk_merge_bio_front_ok);

// Whether the last segment of bio and the first of nxt form one segment.
static bool blk_phys_contig_segment(struct blkdev_queue *q, struct bio *bio, struct bio *nxt)
{
	// Without clustering each vector is its own segment.
	if (!blk_queue_clustering(q))
		return false;
	if (!bio_has_data(bio) || !bio->bi_vcnt)
		return true;
	if (!bio_has_data(nxt) || nxt->bi_idx >= nxt->bi_vcnt)
		return false;
	struct biovec *end = bio_iovec_idx(bio, bio->bi_vcnt - 1u);
	struct biovec *start = bio_iovec(nxt);
	return biovec_phys_mergeable(end, start) && biovec_seg_boundary_ok(q, end, start);
}

void blk_request_mark_mixed(struct request *rq)
{
	// The bits were already handed out, and the request's own may have changed since with its
	// first bio; a second pass would spread them wrongly.
	if (rq->cmd_flags & REQ_MIXED_MERGE)
		return;
	// Each bio keeps its own fail-fast answer once bios of differing ones
	// share the request; the request's bits are the first bio's.
	u32 ff = rq->cmd_flags & REQ_FAILFAST_MASK;
	for (struct bio *bio = rq->bio; bio; bio = bio->bi_next) {
		WARN_ON_ONCE((bio->bi_rw & BIO_RW_FAILFAST_MASK) && (bio->bi_rw & BIO_RW_FAILFAST_MASK) != ff);
		bio->bi_rw |= ff;
	}
	rq->cmd_flags |= REQ_MIXED_MERGE;
}
EXPORT_SYMBOL(blk_request_mark_mixed);

// Undoes the in-flight accounting of a request that was joined into another.
static void blk_account_io_merge(struct request *req)
{
	if (!blk_do_io_stat(req))
		return;
	// The partition table is replaced by publication: read it as the
	// other accounting paths do.
	rcu_read_guard rcu;
	struct disk_part *part = disk_map_sector_rcu(req->rq_disk, blk_rq_pos(req));
	unsigned rw = rq_data_dir(req);
	// Rounded before the count drops, as the joined request was in flight until now.
	part_round_stats(0, part);
	part_dec_in_flight(req->rq_disk, part, rw);
}

// Appends next to req. On 1, next has been released and must not be used again; on 0 the two
// remain separate requests.
int blk_merge_requests(struct blkdev_queue *q, struct request *req, struct request *next)
{
	if (!rq_mergeable(req) || !rq_mergeable(next))
		return 0;
	// They must be adjacent on disk: a request at sector 100 with 8 sectors takes only one that
	// starts at 108.
	if (blk_rq_pos(req) + blk_rq_sectors(req) != blk_rq_pos(next))
		return 0;
	if (rq_data_dir(req) != rq_data_dir(next) || req->rq_disk != next->rq_disk || req->special || next->special)
		return 0;
	if ((u64)blk_rq_sectors(req) + blk_rq_sectors(next) > queue_max_sectors(q))
		return 0;
	if (!req->bio || !next->bio)
		return 0;

	u32 total = (u32)req->nr_phys_segments + next->nr_phys_segments;
	u32 seg_size = req->biotail->bi_seg_back_size + next->bio->bi_seg_front_size;
	if (seg_size <= queue_max_segment_size(q) && blk_phys_contig_segment(q, req->biotail, next->bio)) {
		// With a single segment the first is also the last, so growing one end grows the other.
		// The same holds for next below.
		if (req->nr_phys_segments == 1)
			req->bio->bi_seg_front_size = seg_size;
		if (next->nr_phys_segments == 1)
			next->biotail->bi_seg_back_size = seg_size;
		// The segments at the seam become one: 3 and 2 make 4.
		total--;
	}
	if (total > queue_max_phys_segments(q) || total > queue_max_hw_segments(q))
		return 0;
	req->nr_phys_segments = (u16)total;

	if (((req->cmd_flags | next->cmd_flags) & REQ_MIXED_MERGE) ||
	    (req->cmd_flags & REQ_FAILFAST_MASK) != (next->cmd_flags & REQ_FAILFAST_MASK)) {
		// Done while the chains are still apart, so that each bio gets the bits of the request it
		// came from.
		blk_request_mark_mixed(req);
		blk_request_mark_mixed(next);
	}
	// The older start time wins, so the joined request is not taken for younger than its oldest
	// part.
	if (time_after((u32)req->start_time, (u32)next->start_time))
		req->start_time = next->start_time;

	// Linked before biotail moves, or the way to next's bios would be lost.
	req->biotail->bi_next = next->bio;
	req->biotail = next->biotail;
	req->__data_len += blk_rq_bytes(next);
	elv_requests_merged(q, req, next);
	// Has to come before the release, since it reads next's position and direction.
	blk_account_io_merge(next);
	req->ioprio = ioprio_pick_best(next->ioprio, req->ioprio);
	// -1 stands for no CPU chosen; otherwise next's choice replaces the one in req.
	if (next->cpu != -1)
		req->cpu = next->cpu;

	// The bios belong to req now and must not be reachable through next when it is released.
	next->bio = nullptr;
	next->biotail = nullptr;
	__blk_put_request(q, next);
	return 1;
}

// rq survives here and takes in its follower.
int blk_merge_try_next(struct blkdev_queue *q, struct request *rq)
{
	struct request *next = elv_request_after(q, rq);
	return next ? blk_merge_requests(q, rq, next) : 0;
}

// Here rq is the one taken in: after 1 it has been released, and the caller must let go of it.
int blk_merge_try_prev(struct blkdev_queue *q, struct request *rq)
{
	struct request *prev = elv_request_before(q, rq);
	return prev ? blk_merge_requests(q, prev, rq) : 0;
}

// The list must have room for every segment plus one for the drain buffer. Returns the entries
// used, 0 for a request without data or drain.
int blk_rq_map_sg(struct blkdev_queue *q, struct request *rq, struct sg_entry *sglist)
{
	bool cluster = blk_queue_clustering(q);
	struct biovec *bvprv = nullptr;
	struct sg_entry *sg = nullptr;
	int nsegs = 0;

	for (struct bio *bio = rq->bio; bio; bio = bio->bi_next) {
		struct biovec *bvec;
		unsigned j;
		bio_for_each_segment(bvec, bio, j) {
			u32 nbytes = bvec->bv_len;
			if (bvprv && cluster && sg->length + nbytes <= queue_max_segment_size(q) &&
			    biovec_phys_mergeable(bvprv, bvec) && biovec_seg_boundary_ok(q, bvprv, bvec)) {
				sg->length += nbytes;
			} else {
				if (!sg) {
					sg = sglist;
				} else {
					// Clears an end mark that an earlier use of the list may have left, as sg_next
					// would stop there.
					sg->page_link &= ~SG_END;
					sg = sg_next(sg);
				}
				sg_set_page(sg, bvec->bv_page, nbytes, bvec->bv_offset);
				nsegs++;
			}
			bvprv = bvec;
		}
	}

	// Copied transfers may run up to the pad boundary.
	if (sg && (rq->cmd_flags & REQ_COPY_USER) && (blk_rq_bytes(rq) & q->dma_pad_mask)) {
		// With mask 3 and 510 bytes, the formula gives 1 + 1 = 2, which fills up to 512. extra_len
		// records it, so the request's own length stays unchanged.
		u32 pad_len = (q->dma_pad_mask & ~blk_rq_bytes(rq)) + 1;
		sg->length += pad_len;
		rq->extra_len += pad_len;
	}

	if (q->dma_drain_size && q->dma_drain_needed && q->dma_drain_needed(rq)) {
		if (rq->cmd_flags & REQ_WRITE)
			memset(q->dma_drain_buffer, 0, q->dma_drain_size);
		if (!sg) {
			sg = sglist;
		} else {
			sg->page_link &= ~SG_END;
			sg = sg_next(sg);
		}
		sg_set_page(sg, virt_to_page(q->dma_drain_buffer), q->dma_drain_size,
			    (u32)offset_in_page(q->dma_drain_buffer));
		// blk_peek_request made room for this entry when it raised nr_phys_segments.
		nsegs++;
		rq->extra_len += q->dma_drain_size;
	}

	// The mark goes on the last entry used, however long the list is.
	if (sg)
		sg_mark_end(sg);
	return nsegs;
}
EXPORT_SYMBOL(blk_rq_map_sg);

// Makes bio the request's only content: length and both chain ends are overwritten, not added to.
// The write bit is taken from the bio.
void blk_request_attach_bio(struct blkdev_queue *q, struct request *rq, struct bio *bio)
{
	rq->cmd_flags |= bio->bi_rw & REQ_WRITE;
	if (bio_has_data(bio)) {
		rq->nr_phys_segments = (u16)bio_phys_segments(q, bio);
		rq->buffer = bio_data(bio);
	}
	rq->__data_len = bio->bi_size;
	rq->bio = rq->biotail = bio;
	if (bio->bi_bdev)
		rq->rq_disk = bio->bi_bdev->bd_disk;
}

// The first bio is attached without a limit check; later ones must pass the back-merge check. On
// -EINVAL the bio was not linked and is still the caller's to release.
int blk_request_append_bio(struct blkdev_queue *q, struct request *rq, struct bio *bio)
{
	if (!rq->bio) {
		blk_request_attach_bio(q, rq, bio);
		return 0;
	}
	if (!blk_merge_bio_back_ok(q, rq, bio))
		return -EINVAL;
	rq->biotail->bi_next = bio;
	rq->biotail = bio;
	rq->__data_len += bio->bi_size;
	return 0;
}
EXPORT_SYMBOL(blk_request_append_bio);

}
