// The request road before the block core: queues that only carry a
// make-request function and their limits, and the partition time
// statistics. Replaced by the block core.
#include <orvane/blkdev.h>
#include <orvane/genhd.h>
#include <orvane/bio.h>
#include <orvane/slab.h>
#include <orvane/backing-dev.h>
#include <orvane/jiffies.h>
#include <orvane/printk.h>
#include <orvane/errno.h>
#include <orvane/export.h>

extern "C" {

// Carries bios from submission to a driver's make-request function without building requests. A
// queue is allocated first and then given its function and limits; until then, bios sent to it end
// with -EIO. Submission checks a bio's range, shifts partition sectors to disk sectors and makes
// the driver call, while a refused bio ends through the same completion helper as others. The time
// statistics stand apart and work on the in-flight counts kept in each partition.
int blk_dev_boot_init(void) { return 0; }

// Must run before in_flight changes, since the whole interval is charged at the current count.
// With stamp 100, now 110 and 3 in flight, io_ticks grows by 10 and time_in_queue by 30.
static void part_round_one(struct disk_part *part, unsigned long now)
{
	if (now == part->stamp)
		return;
	unsigned int inflight = part->in_flight[0] + part->in_flight[1];
	if (inflight) {
		part->io_ticks += now - part->stamp;
		part->time_in_queue += inflight * (now - part->stamp);
	}
	// Moves on even when idle, so that an idle gap is not charged to the next request.
	part->stamp = now;
}

void part_round_stats(int, struct disk_part *part)
{
	unsigned long now = jiffies;
	// Partition 0 is the disk itself and is rounded once, below.
	if (part->partno)
		part_round_one(&part_to_disk(part)->part0, now);
	part_round_one(part, now);
}

struct blkdev_queue *blk_alloc_queue(gfp_t gfp_mask)
{
	auto *q = (struct blkdev_queue *)kzalloc(sizeof(struct blkdev_queue), gfp_mask);
	if (!q)
		return nullptr;
	spin_lock_init(&q->__queue_lock);
	// Lockers go through the pointer, which starts out at the queue's own lock.
	q->queue_lock = &q->__queue_lock;
	q->backing_dev_info.name = "block";
	q->backing_dev_info.ra_pages = 32;
	if (bdi_init(&q->backing_dev_info)) {
		kfree(q);
		return nullptr;
	}
	return q;
}
EXPORT_SYMBOL(blk_alloc_queue);

// Resets the limits to defaults, so a driver sets its own limits after this call, not before.
void blk_queue_make_request(struct blkdev_queue *q, make_request_fn *mfn)
{
	q->make_request_fn = mfn;
	struct queue_limits *l = &q->limits;
	l->bounce_pfn = BLK_BOUNCE_ANY;
	l->seg_boundary_mask = BLK_SEG_BOUNDARY_MASK;
	l->max_hw_sectors = BLK_MAX_HW_SECTORS_DEFAULT;
	l->max_sectors = BLK_SAFE_MAX_SECTORS;
	l->max_segment_size = MAX_SEGMENT_SIZE;
	l->physical_block_size = l->logical_block_size = (u16)512;
	l->io_min = 512;
	l->max_hw_segments = MAX_HW_SEGMENTS;
	l->max_phys_segments = MAX_PHYS_SEGMENTS;
	l->cluster = 1;
	l->discard_zeroes_data = -1;
}
EXPORT_SYMBOL(blk_queue_make_request);

void blk_queue_max_sectors(struct blkdev_queue *q, u32 max_sectors)
{
	// Below 8 sectors, 4096 bytes, both limits become 8.
	if (max_sectors < 8) {
		max_sectors = 8;
		printk(KERN_INFO "%s: set to minimum %d\n", "blk_queue_max_sectors", 8);
	}
	if (max_sectors >= BLK_DEF_MAX_SECTORS) {
		// The hardware limit keeps the full value; only the limit for ordinary requests is capped.
		q->limits.max_hw_sectors = max_sectors;
		q->limits.max_sectors = BLK_DEF_MAX_SECTORS;
	} else {
		q->limits.max_hw_sectors = q->limits.max_sectors = max_sectors;
	}
}
EXPORT_SYMBOL(blk_queue_max_sectors);

void blk_queue_bounce_limit(struct blkdev_queue *q, u64 dma_addr)
{
	q->limits.bounce_pfn = (unsigned long)(dma_addr >> 12);
}
EXPORT_SYMBOL(blk_queue_bounce_limit);

void blk_cleanup_queue(struct blkdev_queue *q)
{
	// The backing info is embedded in the queue and has to go first.
	bdi_destroy(&q->backing_dev_info);
	kfree(q);
}
EXPORT_SYMBOL(blk_cleanup_queue);

void bio_endio(struct bio *bio, int error)
{
	if (error)
		bio->bi_flags &= ~(1u << BIO_UPTODATE);
	else if (!(bio->bi_flags & (1u << BIO_UPTODATE)))
		error = -EIO;
	if (bio->bi_end_io)
		bio->bi_end_io(bio, error);
}
EXPORT_SYMBOL(bio_endio);


// Bios go straight to the queue's make-request function, partitions
// remapped onto their disk and nothing past its end.
void generic_make_request(struct bio *bio)
{
	struct bdev *bdev = bio->bi_bdev;
	struct gendisk *disk = bdev ? bdev->bd_disk : nullptr;
	struct blkdev_queue *q = disk ? disk->queue : nullptr;
	if (!q || !q->make_request_fn) {
		bio_endio(bio, -EIO);
		return;
	}
	if (bdev != bdev->bd_contains && bdev->bd_part) {
		// Checked while the sector still counts from the partition's start; ending exactly at
		// nr_sects is allowed.
		if (bio_end_sector(bio) > bdev->bd_part->nr_sects) {
			bio_endio(bio, -EIO);
			return;
		}
		// With start_sect 2048, sector 10 becomes 2058. Pointing the bio at the containing device
		// keeps it from being shifted twice.
		bio->bi_sector += bdev->bd_part->start_sect;
		bio->bi_bdev = bdev->bd_contains;
	}
	if (bio_end_sector(bio) > get_capacity(disk)) {
		bio_endio(bio, -EIO);
		return;
	}
	q->make_request_fn(q, bio);
}
EXPORT_SYMBOL(generic_make_request);

void submit_bio(int rw, struct bio *bio)
{
	bio->bi_rw |= (u32)rw;
	generic_make_request(bio);
}
EXPORT_SYMBOL(submit_bio);

}
