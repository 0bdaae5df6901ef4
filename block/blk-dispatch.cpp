// Handing requests to the driver and taking them back: peek, start, fetch
// and requeue under the queue lock, and the byte-range completion that
// ends bios as their bytes are done and finishes the request at the end.
#include <orvane/blkdev.h>
#include <orvane/elevator.h>
#include <orvane/genhd.h>
#include <orvane/random.h>
#include <orvane/writeback.h>
#include <orvane/rcupdate.h>
#include <orvane/jiffies.h>
#include <orvane/printk.h>
#include <orvane/mm.h>
#include <orvane/bug.h>
#include <orvane/bitops.h>
#include <orvane/vsprintf.h>
#include <orvane/errno.h>
#include "elevator-internal.h"

namespace {

// The kernel address of the first bio's current vector, none without vectors.
char *bio_current_data(struct bio *bio)
{
	// A bio whose vectors are all consumed has no current one to read.
	if (!bio || !bio->bi_vcnt || bio->bi_idx >= bio->bi_vcnt)
		return nullptr;
	struct biovec *bv = bio_iovec(bio);
	return bv->bv_page ? (char *)page_address(bv->bv_page) + bv->bv_offset : nullptr;
}

// Counts one finished request and its duration, for the partition and, if that is not the whole
// disk already, for the disk too. The queue's own barrier request is left out.
void blk_account_io_done(struct request *rq)
{
	if (!blk_do_io_stat(rq) || rq == &rq->q->bar_rq)
		return;
	unsigned rw = rq_data_dir(rq);
	unsigned long duration = jiffies - rq->start_time;
	struct gendisk *disk = rq->rq_disk;
	rcu_read_lock();
	struct disk_part *part = disk_map_sector_rcu(disk, blk_rq_pos(rq));
	part->ios[rw]++;
	part->ticks[rw] += duration;
	if (part != &disk->part0) {
		disk->part0.ios[rw]++;
		disk->part0.ticks[rw] += duration;
	}
	// Rounded while the request still counts as in flight, so the time up to now is charged with
	// it included.
	part_round_stats(0, part);
	part->in_flight[rw]--;
	if (part != &disk->part0)
		disk->part0.in_flight[rw]--;
	rcu_read_unlock();
}

// Counts whole sectors at each partial completion: 4096 bytes add 8. It looks the partition up by
// the request's current position, so it runs before that position advances.
void blk_account_io_sectors(struct request *rq, u32 bytes)
{
	if (!blk_do_io_stat(rq))
		return;
	unsigned rw = rq_data_dir(rq);
	struct gendisk *disk = rq->rq_disk;
	rcu_read_lock();
	struct disk_part *part = disk_map_sector_rcu(disk, blk_rq_pos(rq));
	part->sectors[rw] += bytes >> 9;
	if (part != &disk->part0)
		disk->part0.sectors[rw] += bytes >> 9;
	rcu_read_unlock();
}

// For callers that already hold the queue lock; blk_end_request_pair takes it itself. True means
// bytes are left and the request lives on.
bool __blk_end_pair_locked(struct request *rq, int error, u32 nr_bytes, u32 bidi_bytes)
{
	if (blk_update_request_pair(rq, error, nr_bytes, bidi_bytes))
		return true;
	blk_request_finish(rq, error);
	return false;
}

} // namespace

extern "C" {

void blk_request_dequeue(struct request *rq)
{
	struct blkdev_queue *q = rq->q;
	BUG_ON(list_empty(&rq->queuelist));
	// A request still in the merge hash could be found and grown while the driver works on it.
	BUG_ON(!hlist_unhashed(&rq->hash));
	// Leaves queuelist empty rather than dangling, which requeueing and finishing both assert.
	list_del_init(&rq->queuelist);
	if (blk_account_rq(rq)) {
		// Counted by sync and async; the fifth request in flight sets the flag below, and nothing
		// here clears it.
		q->in_flight[rq_is_sync(rq)]++;
		// A device that takes this many at once queues commands itself.
		if (!blk_queue_flag(q, QUEUE_FLAG_CQ) && q->in_flight[0] + q->in_flight[1] > 4)
			queue_flag_set(QUEUE_FLAG_CQ, q);
	}
}

// Returns the next request ready for the driver but leaves it on the queue; blk_start_request
// takes it off. Null means nothing is queued, the ordering code holds the request back, or the
// prepare function deferred it. Runs under the queue lock.
struct request *blk_peek_request(struct blkdev_queue *q)
{
	for (;;) {
		// The elevator is asked only when the dispatch list is empty, so requests already on that
		// list are still handed out after the queue is dead.
		while (list_empty(&q->queue_head))
			if (blk_queue_dead(q) || !q->elevator->ops->dispatch(q, 0))
				return nullptr;
		struct request *rq = list_entry(q->queue_head.next, struct request, queuelist);
		// The check may change rq: false means look at the queue again, and a null rq means
		// nothing may go now.
		if (!blk_ordered_check(q, &rq))
			continue;
		if (!rq)
			return nullptr;

		// A request may be peeked several times before it starts; the flag keeps the elevator from
		// being told twice.
		if (!(rq->cmd_flags & REQ_STARTED)) {
			if ((rq->cmd_flags & REQ_SORTED) && q->elevator->ops->activate_request)
				q->elevator->ops->activate_request(q, rq);
			rq->cmd_flags |= REQ_STARTED;
		}
		if (!q->boundary_rq || q->boundary_rq == rq) {
			q->end_sector = blk_rq_end_sector(rq);
			q->boundary_rq = nullptr;
		}
		// Already prepared on an earlier pass; going on would prepare it again and count the drain
		// segment twice.
		if (rq->cmd_flags & REQ_DONTPREP)
			return rq;

		// Room for the drain buffer's segment.
		bool drained = q->dma_drain_size && blk_rq_bytes(rq);
		if (drained)
			rq->nr_phys_segments++;
		if (!q->prep_rq_fn)
			return rq;
		int ret = q->prep_rq_fn(q, rq);
		switch (ret) {
		case BLKPREP_OK:
			return rq;
		case BLKPREP_DEFER:
			// The next peek adds the drain segment anew, so it is taken back here. With
			// REQ_DONTPREP set the next peek returns early, and the segment must stay.
			if (drained && !(rq->cmd_flags & REQ_DONTPREP))
				rq->nr_phys_segments--;
			return nullptr;
		case BLKPREP_KILL:
			rq->cmd_flags |= REQ_QUIET;
			// Finishing asserts that the request is off the queue, so it has to be started before
			// it can be failed. The loop then tries the next one.
			blk_start_request(rq);
			__blk_end_request_all(rq, -EIO);
			continue;
		default:
			printk(KERN_ERR "%s: bad return=%d\n", "blk_peek_request", ret);
			return rq;
		}
	}
}

void blk_start_request(struct request *rq)
{
	blk_request_dequeue(rq);
	// Starts with everything outstanding.
	rq->resid_len = blk_rq_bytes(rq);
	if (rq->next_rq)
		rq->next_rq->resid_len = blk_rq_bytes(rq->next_rq);
	blk_request_timer_arm(rq);
}

struct request *blk_fetch_request(struct blkdev_queue *q)
{
	struct request *rq = blk_peek_request(q);
	if (rq)
		blk_start_request(rq);
	return rq;
}

// Takes a started request back: timer stopped, completion mark cleared so that it can complete
// again, tag released, then handed to the elevator. It must be off the dispatch list.
void blk_requeue_request(struct blkdev_queue *q, struct request *rq)
{
	blk_request_timer_stop(rq);
	clear_bit(REQ_ATOM_COMPLETE, &rq->atomic_flags);
	if (blk_rq_tagged(rq))
		blk_queue_end_tag(q, rq);
	BUG_ON(!list_empty(&rq->queuelist));
	elv_request_requeue(q, rq);
}

void req_bio_endio(struct request *rq, struct bio *bio, u32 nbytes, int error)
{
	struct blkdev_queue *q = rq->q;
	// The barrier proxy's bios belong to the barrier in service.
	if (q && rq == &q->bar_rq) {
		// The first error of the barrier sequence is kept; later ones do not replace it.
		if (error && !q->orderr)
			q->orderr = error;
		return;
	}
	// The cleared flag makes an error stick: if a later piece reports 0, the bio still ends with
	// -EIO.
	if (error)
		bio->bi_flags &= ~(1u << BIO_UPTODATE);
	else if (!bio_flagged(bio, BIO_UPTODATE))
		error = -EIO;
	// Without the clamp the unsigned bi_size would wrap and the bio would never reach zero.
	if (nbytes > bio->bi_size) {
		printk(KERN_ERR "%s: want %u bytes done, %u left\n", "req_bio_endio", nbytes, bio->bi_size);
		nbytes = bio->bi_size;
	}
	if (rq->cmd_flags & REQ_QUIET)
		bio->bi_flags |= 1u << BIO_QUIET;
	bio->bi_size -= nbytes;
	bio->bi_sector += nbytes >> 9;
	// bi_end_io runs once, when the last byte is done, not for each piece.
	if (!bio->bi_size)
		bio_endio(bio, error);
}

// Advances the request by nr_bytes and returns true while some of it is left. With two bios of
// 4096 bytes, one vector each, and 6144 bytes done, the first bio ends, the second keeps 2048
// bytes at an offset raised by 2048, and __sector moves on by 12.
bool blk_update_request(struct request *req, int error, u32 nr_bytes)
{
	// Nothing left to advance: a request without bios counts as done whatever nr_bytes says.
	if (!req->bio)
		return false;
	// Each partial completion is judged on its own.
	if (blk_fs_request(req))
		req->errors = 0;
	blk_account_io_sectors(req, nr_bytes);

	u32 total_bytes = 0, bio_nbytes = 0;
	int next_idx = 0;
	struct bio *bio;
	while ((bio = req->bio)) {
		u32 nbytes;
		if (nr_bytes >= bio->bi_size) {
			// Unlinked before it is ended, because its owner may free it in bi_end_io.
			req->bio = bio->bi_next;
			nbytes = bio->bi_size;
			req_bio_endio(req, bio, nbytes, error);
			next_idx = 0;
			bio_nbytes = 0;
		} else {
			// bi_idx stays put during the loop; next_idx counts the vectors finished in this bio.
			int idx = bio->bi_idx + next_idx;
			if (idx >= bio->bi_vcnt) {
				blk_dump_rq_flags(req, "__end_that");
				printk(KERN_ERR "%s: bio idx %d >= vcnt %d\n", "blk_update_request", idx, bio->bi_vcnt);
				break;
			}
			nbytes = bio_iovec_idx(bio, idx)->bv_len;
			if (nbytes > nr_bytes) {
				// Part of this vector: the rest stays.
				bio_nbytes += nr_bytes;
				total_bytes += nr_bytes;
				break;
			}
			next_idx++;
			bio_nbytes += nbytes;
		}
		total_bytes += nbytes;
		nr_bytes -= nbytes;
		if (req->bio && !nr_bytes)
			break;
	}

	if (!req->bio) {
		req->__data_len = 0;
		return false;
	}
	if (bio_nbytes) {
		// Finished vectors of one bio are reported in a single call. bio_nbytes is below bi_size
		// here, so the call cannot end the bio and it may still be used afterwards.
		req_bio_endio(req, bio, bio_nbytes, error);
		bio->bi_idx += next_idx;
		// nr_bytes now holds the finished part of the vector where the loop stopped, or 0 if it
		// stopped between vectors.
		bio_iovec(bio)->bv_offset += nr_bytes;
		bio_iovec(bio)->bv_len -= nr_bytes;
	}

	req->__data_len -= total_bytes;
	req->buffer = bio_current_data(req->bio);
	if (blk_fs_request(req) || blk_discard_rq(req))
		req->__sector += total_bytes >> 9;
	// The old first bio may be gone, and the request's fail-fast bits must match the new first
	// one.
	if (req->cmd_flags & REQ_MIXED_MERGE) {
		req->cmd_flags &= ~REQ_FAILFAST_MASK;
		req->cmd_flags |= req->bio->bi_rw & REQ_FAILFAST_MASK;
	}
	// The remainder can't be smaller than the current chunk; the length is raised so later
	// completions stay consistent.
	if (blk_rq_bytes(req) < blk_rq_cur_bytes(req)) {
		printk(KERN_ERR "blk: request botched\n");
		req->__data_len = blk_rq_cur_bytes(req);
	}
	blk_request_recount_segments(req);
	return true;
}

bool blk_update_request_pair(struct request *rq, int error, u32 nr_bytes, u32 bidi_bytes)
{
	// While the first side has bytes left, the paired request is not touched. On a later call the
	// first side has no bios, returns false at once, and the pair gets its turn.
	if (blk_update_request(rq, error, nr_bytes))
		return true;
	if (rq->next_rq && blk_update_request(rq->next_rq, error, bidi_bytes))
		return true;
	disk_entropy_event(rq->rq_disk);
	return false;
}

// Needs the queue lock and a request that is off the queue. With an end_io function, ownership
// passes to it and nothing is freed here.
void blk_request_finish(struct request *rq, int error)
{
	struct blkdev_queue *q = rq->q;
	if (blk_rq_tagged(rq))
		blk_queue_end_tag(q, rq);
	BUG_ON(!list_empty(&rq->queuelist));
	if (laptop_mode && blk_fs_request(rq))
		laptop_mode_arm_timer(&q->backing_dev_info);
	blk_request_timer_stop(rq);
	blk_account_io_done(rq);
	if (rq->end_io) {
		rq->end_io(rq, error);
		return;
	}
	// The pair is released first, as next_rq cannot be read once rq itself is gone.
	if (rq->next_rq)
		__blk_put_request(rq->next_rq->q, rq->next_rq);
	__blk_put_request(q, rq);
}

bool blk_end_request_pair(struct request *rq, int error, u32 nr_bytes, u32 bidi_bytes)
{
	if (blk_update_request_pair(rq, error, nr_bytes, bidi_bytes))
		return true;
	// Bios were ended without the lock; only the final step takes it. The queue is remembered
	// because rq may be freed before the unlock.
	struct blkdev_queue *q = rq->q;
	u32 flags;
	spin_lock_irqsave(q->queue_lock, flags);
	blk_request_finish(rq, error);
	spin_unlock_irqrestore(q->queue_lock, flags);
	return false;
}

// Passes 0 bytes for a paired request, so one that still has data keeps the whole pending.
bool blk_end_request(struct request *rq, int error, u32 nr_bytes) { return blk_end_request_pair(rq, error, nr_bytes, 0); }

// Completes both directions in full; bytes left over afterwards are a bug.
bool blk_end_request_all(struct request *rq, int error)
{
	u32 bidi = rq->next_rq ? blk_rq_bytes(rq->next_rq) : 0;
	bool pending = blk_end_request_pair(rq, error, blk_rq_bytes(rq), bidi);
	BUG_ON(pending);
	return pending;
}

bool blk_end_request_cur(struct request *rq, int error) { return blk_end_request(rq, error, blk_rq_cur_bytes(rq)); }

bool blk_end_request_err(struct request *rq, int error)
{
	WARN_ON(error >= 0);
	return blk_end_request(rq, error, blk_rq_err_bytes(rq));
}

bool __blk_end_request(struct request *rq, int error, u32 nr_bytes) { return __blk_end_pair_locked(rq, error, nr_bytes, 0); }

bool __blk_end_request_all(struct request *rq, int error)
{
	u32 bidi = rq->next_rq ? blk_rq_bytes(rq->next_rq) : 0;
	bool pending = __blk_end_pair_locked(rq, error, blk_rq_bytes(rq), bidi);
	BUG_ON(pending);
	return pending;
}

bool __blk_end_request_cur(struct request *rq, int error) { return __blk_end_request(rq, error, blk_rq_cur_bytes(rq)); }

// Fails just the leading part that may fail now, with the queue lock held.
bool __blk_end_request_err(struct request *rq, int error)
{
	WARN_ON(error >= 0);
	return __blk_end_request(rq, error, blk_rq_err_bytes(rq));
}

// In a mixed request with fail-fast bios of 4096 and 4096 bytes followed by an 8192-byte bio
// without those bits, the result is 8192: the last bio stays for another try.
u32 blk_rq_err_bytes(const struct request *rq)
{
	if (!(rq->cmd_flags & REQ_MIXED_MERGE))
		return blk_rq_bytes(rq);
	// Only the leading bios that fail as fast as the request may go at once.
	u32 ff = rq->cmd_flags & REQ_FAILFAST_MASK, bytes = 0;
	for (struct bio *bio = rq->bio; bio; bio = bio->bi_next) {
		if ((bio->bi_rw & ff) != ff)
			break;
		bytes += bio->bi_size;
	}
	// The first bio has to carry the request's bits, or an error completion would make no
	// progress.
	BUG_ON(blk_rq_bytes(rq) && !bytes);
	return bytes;
}

int blk_rq_check_limits(struct blkdev_queue *q, struct request *rq)
{
	// Sectors are held against the ordinary limit and bytes against the hardware one, in 64 bits
	// so that the shift cannot overflow.
	if (blk_rq_sectors(rq) > queue_max_sectors(q) || (u64)blk_rq_bytes(rq) > (u64)queue_max_hw_sectors(q) << 9) {
		printk(KERN_ERR "%s: over max size limit.\n", "blk_rq_check_limits");
		return -EIO;
	}
	// The stored count is rebuilt from the bios before it is compared.
	blk_request_recount_segments(rq);
	if (rq->nr_phys_segments > queue_max_phys_segments(q) || rq->nr_phys_segments > queue_max_hw_segments(q)) {
		printk(KERN_ERR "%s: over max segments limit.\n", "blk_rq_check_limits");
		return -EIO;
	}
	return 0;
}

void blk_dump_rq_flags(struct request *rq, const char *msg)
{
	printk(KERN_INFO "%s: dev %s: type=%x, flags=%x\n", msg, rq->rq_disk ? rq->rq_disk->disk_name : "?",
	       rq->cmd_type, rq->cmd_flags);
	printk(KERN_INFO "  sector %llu, nr/cnr %u/%u\n", (unsigned long long)blk_rq_pos(rq), blk_rq_sectors(rq),
	       blk_rq_cur_sectors(rq));
	printk(KERN_INFO "  bio %p, biotail %p, buffer %p, len %u\n", rq->bio, rq->biotail, rq->buffer, blk_rq_bytes(rq));
	if (blk_pc_request(rq)) {
		// Two digits and a space per byte, plus the closing zero.
		char line[3 * BLK_MAX_CDB + 1];
		int n = 0;
		for (int i = 0; i < BLK_MAX_CDB; i++)
			n += snprintf(line + n, sizeof(line) - n, "%02x ", rq->cmd[i]);
		printk(KERN_INFO "  cdb: %s\n", line);
	}
}

}
