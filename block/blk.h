// block/blk.h: what the block-layer files share among themselves.
#pragma once
#include <orvane/blkdev.h>
#include <orvane/genhd.h>
#include <orvane/kernel.h>

extern "C" {
bool biovec_phys_mergeable(const struct biovec *a, const struct biovec *b);
bool biovec_seg_boundary_ok(struct blkdev_queue *q, const struct biovec *a, const struct biovec *b);
}

// Requests counted in the I/O statistics.
static inline bool blk_do_io_stat(const struct request *rq)
{
	return rq->rq_disk && (rq->cmd_flags & REQ_IO_STAT) && (blk_fs_request(rq) || blk_discard_rq(rq));
}

// The whole-disk record of a partition: the disk's device is the parent
// of every partition's device.
static inline struct disk_part *part_whole(struct disk_part *part)
{
	if (!part->partno || !part->__dev.parent)
		return part;
	return container_of(part->__dev.parent, struct disk_part, __dev);
}

static inline void part_inc_in_flight(struct gendisk *disk, struct disk_part *part, unsigned rw)
{
	part->in_flight[rw]++;
	if (part != &disk->part0)
		disk->part0.in_flight[rw]++;
}

static inline void part_dec_in_flight(struct gendisk *disk, struct disk_part *part, unsigned rw)
{
	part->in_flight[rw]--;
	if (part != &disk->part0)
		disk->part0.in_flight[rw]--;
}
