// The request road's pieces these tests touch, until the queue core is in
// the tree: request set-up, plugging and running, and bio completion.
#include <orvane/blkdev.h>
#include <orvane/elevator.h>
#include <orvane/genhd.h>
#include <orvane/jiffies.h>
#include <cstring>

extern "C" {

struct kmem_cache *blk_requestq_cachep;

void blk_rq_init(struct blkdev_queue *q, struct request *rq)
{
	// Must come first: the lines below set the fields whose idle state is not zero, such as the
	// list heads, which point to themselves.
	memset(rq, 0, sizeof(*rq));
	INIT_LIST_HEAD(&rq->queuelist);
	INIT_LIST_HEAD(&rq->timeout_list);
	INIT_LIST_HEAD(&rq->csd.list);
	rq->cpu = -1;
	rq->q = q;
	// The highest sector number marks a request that has no position yet.
	rq->__sector = (sector_t)-1;
	INIT_HLIST_NODE(&rq->hash);
	RB_CLEAR_NODE(&rq->rb_node);
	rq->cmd = rq->__cmd;
	rq->cmd_len = BLK_MAX_CDB;
	rq->tag = -1;
	rq->ref_count = 1;
	rq->start_time = jiffies;
}

void blk_set_default_limits(struct queue_limits *lim)
{
	// Limits not set below stay zero, among them io_min, io_opt and cluster.
	memset(lim, 0, sizeof(*lim));
	lim->max_phys_segments = lim->max_hw_segments = MAX_PHYS_SEGMENTS;
	lim->max_segment_size = MAX_SEGMENT_SIZE;
	lim->max_sectors = BLK_SAFE_MAX_SECTORS;
	lim->max_hw_sectors = BLK_MAX_HW_SECTORS_DEFAULT;
	lim->logical_block_size = lim->physical_block_size = 512;
	lim->seg_boundary_mask = BLK_SEG_BOUNDARY_MASK;
}

void blk_queue_congestion_limits(struct blkdev_queue *q)
{
	u32 n = (u32)q->nr_requests;
	u32 on = n - n / 8 + 1;
	q->nr_congestion_on = on < n ? on : n;
	// Signed, because small queues reach zero or less: 1 - 0 - 0 - 1 = 0, which is then raised to
	// 1.
	int off = (int)(n - n / 8 - n / 16 - 1);
	q->nr_congestion_off = off < 1 ? 1 : (u32)off;
}

// Returns 1 only if the queue was plugged, which tells blk_unplug_locked whether there is a reason
// to run it.
int blk_remove_plug(struct blkdev_queue *q)
{
	if (!queue_flag_test_and_clear(QUEUE_FLAG_PLUGGED, q))
		return 0;
	del_timer(&q->unplug_timer);
	return 1;
}

void blk_plug_device(struct blkdev_queue *q)
{
	// A stopped queue keeps its flag untouched. On a queue already plugged the timer is not set
	// again, so repeated plugging cannot push the unplugging back.
	if (blk_queue_stopped(q) || queue_flag_test_and_set(QUEUE_FLAG_PLUGGED, q))
		return;
	mod_timer(&q->unplug_timer, jiffies + q->unplug_delay);
}

void blk_unplug_locked(struct blkdev_queue *q)
{
	if (blk_queue_stopped(q))
		return;
	// The plug comes off first in either case; a non-rotational queue runs even if it was not
	// plugged.
	if (blk_remove_plug(q) || blk_queue_nonrot(q))
		q->request_fn(q);
}

void __blk_run_queue(struct blkdev_queue *q)
{
	// The plug is removed even when the queue is stopped or empty and request_fn is not called.
	blk_remove_plug(q);
	if (!blk_queue_stopped(q) && !elv_queue_empty(q))
		q->request_fn(q);
}

// The timer's expiry runs nothing here, so a plugged queue waits for an explicit unplug or run.
void blk_plug_timer_fired(unsigned long) {}
void blk_sync_queue(struct blkdev_queue *) {}
void __blk_put_request(struct blkdev_queue *, struct request *) {}
void part_round_stats(int, struct disk_part *) {}
void blk_request_recount_segments(struct request *) {}

// Partitions are not looked up: any sector belongs to the whole disk.
struct disk_part *disk_map_sector_rcu(struct gendisk *disk, sector_t) { return &disk->part0; }

void bio_endio(struct bio *bio, int error)
{
	// An error clears BIO_UPTODATE. A bio whose flag was already clear is reported as -5 even when
	// the caller passes 0, so an earlier failure is not lost.
	if (error)
		bio->bi_flags &= ~(1u << BIO_UPTODATE);
	else if (!bio_flagged(bio, BIO_UPTODATE))
		error = -5;
	if (bio->bi_end_io)
		bio->bi_end_io(bio, error);
}

}

// The request pool's allocator lives with the memory allocators, which
// this program does not link.
#include <orvane/mempool.h>

extern "C" void mempool_destroy(struct mempool *) {}
