// block/blk_view.h: what the disk and partition code reads of a queue.
#pragma once
#include <orvane/blkdev.h>
#include <orvane/genhd.h>

// Where the device's preferred alignment falls relative to a partition
// starting at sector start.
static inline s64 queue_part_alignment_offset(struct blkdev_queue *q, sector_t start)
{
	const struct queue_limits *l = &q->limits;
	u32 g = l->physical_block_size > l->io_min ? l->physical_block_size : l->io_min;
	if (!g)
		return 0;
	u64 pos = start << 9;
	return (s64)((g - 1) & (g + l->alignment_offset - (pos & (g - 1))));
}

// A queue without discard granularity has no discard alignment to offer.
static inline u32 queue_part_discard_alignment(struct blkdev_queue *q, sector_t start)
{
	const struct queue_limits *l = &q->limits;
	if (!l->discard_granularity)
		return 0;
	return (u32)(((start << 9) - l->discard_alignment) & (l->discard_granularity - 1));
}

static inline int queue_disk_alignment_offset(struct blkdev_queue *q)
{
	return q->limits.misaligned ? -1 : (int)q->limits.alignment_offset;
}
static inline u32 queue_disk_discard_alignment(struct blkdev_queue *q)
{
	return q->limits.discard_misaligned ? (u32)-1 : q->limits.discard_alignment;
}
// 512-byte sectors per logical block.
static inline unsigned int queue_sector_factor(struct blkdev_queue *q)
{
	unsigned int f = queue_logical_block_size(q) / 512;
	return f ? f : 1;
}
static inline struct backing_dev_info *queue_bdi(struct blkdev_queue *q) { return &q->backing_dev_info; }
static inline void part_stats_round(struct gendisk *, struct disk_part *part)
{
	part_round_stats(0, part); // one processor
}
static inline void part_stats_clear(struct disk_part *p)
{
	p->stamp = 0;
	p->in_flight[0] = p->in_flight[1] = 0;
	for (int i = 0; i < 2; i++)
		p->sectors[i] = p->ios[i] = p->merges[i] = p->ticks[i] = 0;
	p->io_ticks = p->time_in_queue = 0;
}
