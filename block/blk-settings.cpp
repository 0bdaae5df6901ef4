// Queue limits: the defaults, the setters drivers describe their hardware
// with, and the combination of limits for stacked devices.
#include <orvane/blkdev.h>
#include <orvane/genhd.h>
#include <orvane/gcd.h>
#include <orvane/mm.h>
#include <orvane/printk.h>
#include <orvane/bug.h>
#include <orvane/errno.h>
#include <orvane/export.h>

// Fills in a queue's limits and keeps related ones consistent. blk_queue_make_request puts every
// limit back to its default, so it has to run before a driver's own setters; several of those
// raise values that are too small and adjust the fields that depend on them. A stacked device
// folds each component into its own limits through blk_stack_limits, which also records when the
// two block grids do not line up. The setters here take no lock themselves.
template <typename T> static T min_not_zero(T a, T b)
{
	// Zero means that no limit was stated, so the other side wins: 0 and 128 give 128, 64 and 128
	// give 64, and two zeros stay 0.
	if (!a)
		return b;
	if (!b)
		return a;
	return a < b ? a : b;
}
template <typename T> static T max_of(T a, T b) { return a > b ? a : b; }
template <typename T> static T min_of(T a, T b) { return a < b ? a : b; }
// A size of 0 states no granule.
static bool not_multiple(u64 value, u64 granule) { return granule && value % granule; }

extern "C" {

// Page frame numbers. blk_max_low_pfn has to be set before a queue is made, because
// blk_queue_make_request turns it into the queue's first bounce limit.
unsigned long blk_max_low_pfn, blk_max_pfn;
EXPORT_SYMBOL(blk_max_low_pfn);
EXPORT_SYMBOL(blk_max_pfn);

void blk_queue_prep_rq(struct blkdev_queue *q, prep_rq_fn *pfn) { q->prep_rq_fn = pfn; }
EXPORT_SYMBOL(blk_queue_prep_rq);
void blk_queue_merge_bvec(struct blkdev_queue *q, merge_bvec_fn *mbfn) { q->merge_bvec_fn = mbfn; }
EXPORT_SYMBOL(blk_queue_merge_bvec);
// Has to be set before the first completion: blk_complete_queue_percpu stops with BUG_ON when the
// queue has no such function.
void blk_queue_softirq_done(struct blkdev_queue *q, softirq_done_fn *fn) { q->softirq_done_fn = fn; }
EXPORT_SYMBOL(blk_queue_softirq_done);
void blk_queue_rq_timed_out(struct blkdev_queue *q, rq_timed_out_fn *fn) { q->rq_timed_out_fn = fn; }
EXPORT_SYMBOL(blk_queue_rq_timed_out);
void blk_queue_lld_busy(struct blkdev_queue *q, lld_busy_fn *fn) { q->lld_busy_fn = fn; }
EXPORT_SYMBOL(blk_queue_lld_busy);
void blk_queue_rq_timeout(struct blkdev_queue *q, u32 timeout) { q->rq_timeout = timeout; }
EXPORT_SYMBOL(blk_queue_rq_timeout);

// Writes each field outright, so anything set earlier in the same record is lost.
void blk_set_default_limits(struct queue_limits *lim)
{
	lim->bounce_pfn = BLK_BOUNCE_ANY;
	lim->seg_boundary_mask = BLK_SEG_BOUNDARY_MASK;
	lim->max_hw_sectors = BLK_MAX_HW_SECTORS_DEFAULT;
	lim->max_sectors = BLK_DEF_MAX_SECTORS;
	lim->max_segment_size = MAX_SEGMENT_SIZE;
	lim->physical_block_size = 512;
	lim->alignment_offset = 0;
	lim->io_min = 512;
	lim->io_opt = 0;
	lim->max_discard_sectors = 0;
	lim->discard_granularity = 0;
	lim->discard_alignment = 0;
	lim->logical_block_size = 512;
	lim->max_hw_segments = MAX_HW_SEGMENTS;
	lim->max_phys_segments = MAX_PHYS_SEGMENTS;
	lim->misaligned = 0;
	lim->cluster = 1;
	lim->discard_misaligned = 0;
	// All bits set is the neutral value for the &= in blk_stack_limits: a stacked device starts at
	// -1 and takes over what its components report.
	lim->discard_zeroes_data = -1;
}
EXPORT_SYMBOL(blk_set_default_limits);

void blk_queue_make_request(struct blkdev_queue *q, make_request_fn *mfn)
{
	// Comes before blk_queue_congestion_limits below, which derives both thresholds from this
	// count.
	q->nr_requests = BLKDEV_MAX_RQ;
	q->make_request_fn = mfn;
	blk_queue_dma_alignment(q, 511);
	blk_queue_congestion_limits(q);
	q->nr_batching = BLK_BATCH_REQ;
	q->unplug_thresh = 4;
	q->unplug_delay = 3;
	q->unplug_timer.function = blk_plug_timer_fired;
	q->unplug_timer.data = (unsigned long)q;
	blk_set_default_limits(&q->limits);
	// Replaces the sector defaults just written, so it must follow blk_set_default_limits.
	blk_queue_max_sectors(q, BLK_SAFE_MAX_SECTORS);
	// A lock the driver supplied is kept; otherwise the queue uses the one embedded in itself.
	if (!q->queue_lock)
		q->queue_lock = &q->__queue_lock;
	// Passes the low-memory end as a byte address. The resulting frame equals blk_max_low_pfn and
	// is not below it, so a new queue does not set up the ISA pool.
	blk_queue_bounce_limit(q, (u64)blk_max_low_pfn << PAGE_SHIFT);
}
EXPORT_SYMBOL(blk_queue_make_request);

void blk_queue_bounce_limit(struct blkdev_queue *q, u64 dma_addr)
{
	auto b_pfn = (unsigned long)(dma_addr >> PAGE_SHIFT);
	// Reset on each call, so raising the limit again also drops an earlier GFP_DMA.
	q->bounce_gfp = GFP_NOIO;
	// The device cannot reach all of low memory, so bounce pages must come from the DMA zone. The
	// pool is set up before the limit that calls for it is stored.
	if (b_pfn < blk_max_low_pfn) {
		bounce_isa_pool_init();
		q->bounce_gfp = GFP_NOIO | GFP_DMA;
	}
	q->limits.bounce_pfn = b_pfn;
}
EXPORT_SYMBOL(blk_queue_bounce_limit);

void blk_queue_max_sectors(struct blkdev_queue *q, u32 max_sectors)
{
	// Less than one page per request cannot be built.
	if (max_sectors < 8) {
		max_sectors = 8;
		printk(KERN_INFO "%s: set to minimum %d\n", __func__, 8);
	}
	// A small limit binds both fields. A large one is kept in full as the hardware limit, while
	// max_sectors stops at the default; the max_sectors_kb file can raise it later, up to the
	// hardware limit.
	if (max_sectors < BLK_DEF_MAX_SECTORS) {
		q->limits.max_hw_sectors = max_sectors;
		q->limits.max_sectors = max_sectors;
	} else {
		q->limits.max_sectors = BLK_DEF_MAX_SECTORS;
		q->limits.max_hw_sectors = max_sectors;
	}
}
EXPORT_SYMBOL(blk_queue_max_sectors);

// Changes the hardware limit alone and never stores less than BLK_DEF_MAX_SECTORS; max_sectors
// keeps its value.
void blk_queue_max_hw_sectors(struct blkdev_queue *q, u32 max_sectors)
{
	q->limits.max_hw_sectors = max_sectors < BLK_DEF_MAX_SECTORS ? BLK_DEF_MAX_SECTORS : max_sectors;
}
EXPORT_SYMBOL(blk_queue_max_hw_sectors);

void blk_queue_max_phys_segments(struct blkdev_queue *q, u16 max_segments)
{
	if (!max_segments) {
		max_segments = 1;
		printk(KERN_INFO "%s: set to minimum %d\n", __func__, 1);
	}
	q->limits.max_phys_segments = max_segments;
}
EXPORT_SYMBOL(blk_queue_max_phys_segments);

void blk_queue_max_hw_segments(struct blkdev_queue *q, u16 max_segments)
{
	if (!max_segments) {
		max_segments = 1;
		printk(KERN_INFO "%s: set to minimum %d\n", __func__, 1);
	}
	q->limits.max_hw_segments = max_segments;
}
EXPORT_SYMBOL(blk_queue_max_hw_segments);

void blk_queue_max_segment_size(struct blkdev_queue *q, u32 max_size)
{
	// A segment must be able to hold a whole page.
	if (max_size < PAGE_SIZE) {
		max_size = PAGE_SIZE;
		printk(KERN_INFO "%s: set to minimum %d\n", __func__, (int)max_size);
	}
	q->limits.max_segment_size = max_size;
}
EXPORT_SYMBOL(blk_queue_max_segment_size);

// The mask is the boundary minus one, so the smallest accepted value, PAGE_SIZE - 1, lets a
// segment cover one full page.
void blk_queue_segment_boundary(struct blkdev_queue *q, unsigned long mask)
{
	if (mask < PAGE_SIZE - 1) {
		mask = PAGE_SIZE - 1;
		printk(KERN_INFO "%s: set to minimum %lx\n", __func__, mask);
	}
	q->limits.seg_boundary_mask = mask;
}
EXPORT_SYMBOL(blk_queue_segment_boundary);

void blk_queue_max_discard_sectors(struct blkdev_queue *q, u32 max_discard_sectors)
{
	q->limits.max_discard_sectors = max_discard_sectors;
}
EXPORT_SYMBOL(blk_queue_max_discard_sectors);

// Keeps logical <= physical <= io_min by raising the larger two when needed. From the defaults,
// 4096 lifts all three to 4096; going back to 512 afterwards lowers only the logical size.
void blk_queue_logical_block_size(struct blkdev_queue *q, u16 size)
{
	q->limits.logical_block_size = size;
	if (q->limits.physical_block_size < size)
		q->limits.physical_block_size = size;
	if (q->limits.io_min < q->limits.physical_block_size)
		q->limits.io_min = q->limits.physical_block_size;
}
EXPORT_SYMBOL(blk_queue_logical_block_size);

void blk_queue_physical_block_size(struct blkdev_queue *q, u32 size)
{
	// A physical block is never smaller than a logical one: 2048 with a logical size of 4096 is
	// stored as 4096.
	q->limits.physical_block_size = size < q->limits.logical_block_size ? q->limits.logical_block_size : size;
	if (q->limits.io_min < q->limits.physical_block_size)
		q->limits.io_min = q->limits.physical_block_size;
}
EXPORT_SYMBOL(blk_queue_physical_block_size);

void blk_queue_alignment_offset(struct blkdev_queue *q, u32 offset)
{
	// The mask keeps the offset within one physical block, so that size must be a power of two and
	// set first. With 4096, an offset of 7680 becomes 3584.
	q->limits.alignment_offset = offset & (q->limits.physical_block_size - 1);
	q->limits.misaligned = 0;
}
EXPORT_SYMBOL(blk_queue_alignment_offset);

void blk_limits_io_min(struct queue_limits *limits, u32 min)
{
	// Stored first, then raised to the logical and physical block sizes in turn, so the largest of
	// the three remains.
	limits->io_min = min;
	if (limits->io_min < limits->logical_block_size)
		limits->io_min = limits->logical_block_size;
	if (limits->io_min < limits->physical_block_size)
		limits->io_min = limits->physical_block_size;
}
EXPORT_SYMBOL(blk_limits_io_min);
void blk_queue_io_min(struct blkdev_queue *q, u32 min) { blk_limits_io_min(&q->limits, min); }
EXPORT_SYMBOL(blk_queue_io_min);
void blk_limits_io_opt(struct queue_limits *limits, u32 opt) { limits->io_opt = opt; }
EXPORT_SYMBOL(blk_limits_io_opt);
void blk_queue_io_opt(struct blkdev_queue *q, u32 opt) { blk_limits_io_opt(&q->limits, opt); }
EXPORT_SYMBOL(blk_queue_io_opt);

// The mask is the alignment minus one: 511 asks for 512-byte alignment. This replaces the old
// mask, while blk_queue_update_dma_alignment can only tighten it.
void blk_queue_dma_alignment(struct blkdev_queue *q, int mask) { q->dma_alignment = (u32)mask; }
EXPORT_SYMBOL(blk_queue_dma_alignment);

void blk_queue_update_dma_alignment(struct blkdev_queue *q, int mask)
{
	BUG_ON(mask > (int)PAGE_SIZE);
	if ((u32)mask > q->dma_alignment)
		q->dma_alignment = (u32)mask;
}
EXPORT_SYMBOL(blk_queue_update_dma_alignment);

void blk_queue_dma_pad(struct blkdev_queue *q, u32 mask) { q->dma_pad_mask = mask; }
EXPORT_SYMBOL(blk_queue_dma_pad);

void blk_queue_update_dma_pad(struct blkdev_queue *q, u32 mask)
{
	if (mask > q->dma_pad_mask)
		q->dma_pad_mask = mask;
}
EXPORT_SYMBOL(blk_queue_update_dma_pad);

int blk_queue_dma_drain(struct blkdev_queue *q, dma_drain_needed_fn *dma_drain_needed, void *buf, u32 size)
{
	// Both counts are checked before either changes, so a refused call leaves the queue as it was.
	// With a count of 1, the setter would lift the resulting 0 back to 1 and no segment would be
	// reserved.
	if (queue_max_hw_segments(q) < 2 || queue_max_phys_segments(q) < 2)
		return -EINVAL;
	// One segment stays free for the drain buffer.
	blk_queue_max_hw_segments(q, (u16)(queue_max_hw_segments(q) - 1));
	// Setting either segment count after this call overwrites the reduced value and loses the
	// reserved segment; each further successful call takes one more.
	blk_queue_max_phys_segments(q, (u16)(queue_max_phys_segments(q) - 1));
	q->dma_drain_needed = dma_drain_needed;
	q->dma_drain_buffer = buf;
	q->dma_drain_size = size;
	return 0;
}
EXPORT_SYMBOL(blk_queue_dma_drain);

// Gives the distance in bytes from offset to the next aligned position, for a power-of-two
// granule. With g 4096 and alignment_offset 3584, offset 32256 lies 3584 into its granule and
// gives 0; with alignment_offset 0, offset 512 gives 3584.
int queue_limit_alignment_offset(struct queue_limits *lim, sector_t offset)
{
	u32 g = max_of(lim->physical_block_size, lim->io_min);
	if (!g)
		return 0;
	// Adding g first keeps the unsigned subtraction from going below zero when the offset's
	// remainder exceeds alignment_offset.
	return (int)((g + lim->alignment_offset - (u32)(offset & (g - 1))) & (g - 1));
}

int queue_limit_discard_alignment(struct queue_limits *lim, sector_t offset)
{
	u32 g = lim->discard_granularity;
	if (!g)
		return 0;
	return (int)((g + lim->discard_alignment - (u32)(offset & (g - 1))) & (g - 1));
}

// Two intervals line up when the longer is a whole multiple of the shorter.
static bool intervals_misaligned(u32 top, u32 bottom)
{
	u32 lo = min_of(top, bottom), hi = max_of(top, bottom);
	// lo - 1 serves as a mask for a power-of-two lo: 512 against 7680 leaves 0 and lines up, 4096
	// against 7680 leaves 3584 and does not.
	return lo && (hi & (lo - 1));
}

// Folds b into t, where b's data starts at byte offset. Returns -1 if the block layouts conflict,
// but t is still merged in full and usable as a record; b is not changed.
int blk_stack_limits(struct queue_limits *t, struct queue_limits *b, sector_t offset)
{
	int ret = 0;
	t->max_sectors = min_not_zero(t->max_sectors, b->max_sectors);
	t->max_hw_sectors = min_not_zero(t->max_hw_sectors, b->max_hw_sectors);
	t->bounce_pfn = min_not_zero(t->bounce_pfn, b->bounce_pfn);
	t->seg_boundary_mask = min_not_zero(t->seg_boundary_mask, b->seg_boundary_mask);
	t->max_phys_segments = min_not_zero(t->max_phys_segments, b->max_phys_segments);
	t->max_hw_segments = min_not_zero(t->max_hw_segments, b->max_hw_segments);
	t->max_segment_size = min_not_zero(t->max_segment_size, b->max_segment_size);
	// Sticky: once one component is misaligned, stacking further ones does not clear it.
	t->misaligned |= b->misaligned;

	// Compared while t still holds its own block sizes; after the maxima below, the old top
	// interval could no longer be computed.
	u32 alignment = (u32)queue_limit_alignment_offset(b, offset);
	if (t->alignment_offset != alignment) {
		u32 top = max_of(t->physical_block_size, t->io_min) + t->alignment_offset;
		u32 bottom = max_of(b->physical_block_size, b->io_min) + alignment;
		if (intervals_misaligned(top, bottom)) {
			t->misaligned = 1;
			ret = -1;
		}
	}

	// The larger block size wins, since a request has to suit both devices.
	t->logical_block_size = max_of(t->logical_block_size, b->logical_block_size);
	t->physical_block_size = max_of(t->physical_block_size, b->physical_block_size);
	t->io_min = max_of(t->io_min, b->io_min);
	t->io_opt = (u32)lcm(t->io_opt, b->io_opt);
	t->cluster &= b->cluster;
	t->discard_zeroes_data &= b->discard_zeroes_data;

	// From here on the order matters: the physical size is repaired first because the io_min and
	// io_opt checks divide by it.
	if (not_multiple(t->physical_block_size, t->logical_block_size)) {
		t->physical_block_size = t->logical_block_size;
		t->misaligned = 1;
		ret = -1;
	}
	// For example, an io_min of 6144 over 4096-byte physical blocks leaves 2048, so it falls back
	// to 4096 and the device is marked misaligned.
	if (not_multiple(t->io_min, t->physical_block_size)) {
		t->io_min = t->physical_block_size;
		t->misaligned = 1;
		ret = -1;
	}
	if (not_multiple(t->io_opt, t->physical_block_size)) {
		// No multiple is looked for here; 0 states no preferred size.
		t->io_opt = 0;
		t->misaligned = 1;
		ret = -1;
	}

	u32 g = max_of(t->physical_block_size, t->io_min);
	t->alignment_offset = (u32)lcm(t->alignment_offset, alignment) & (g ? g - 1 : 0);
	if (not_multiple(t->alignment_offset, t->logical_block_size)) {
		t->misaligned = 1;
		ret = -1;
	}

	// A component without discard granularity leaves t's discard limits alone.
	if (b->discard_granularity) {
		u32 dalign = (u32)queue_limit_discard_alignment(b, offset);
		if (t->discard_granularity && t->discard_alignment != dalign) {
			if (intervals_misaligned(t->discard_granularity + t->discard_alignment,
						 b->discard_granularity + dalign))
				t->discard_misaligned = 1;
		}
		t->max_discard_sectors = min_not_zero(t->max_discard_sectors, b->max_discard_sectors);
		t->discard_granularity = max_of(t->discard_granularity, b->discard_granularity);
		// The granularity is not zero here, because b's was not and the larger of the two was just
		// stored.
		t->discard_alignment = (u32)lcm(t->discard_alignment, dalign) & (t->discard_granularity - 1);
	}
	return ret;
}
EXPORT_SYMBOL(blk_stack_limits);

int bdev_stack_limits(struct queue_limits *t, struct bdev *bdev, sector_t start)
{
	struct blkdev_queue *bq = bdev_get_queue(bdev);
	// A partition's start is added so that alignment is judged from the beginning of the whole
	// disk, whose queue holds the limits.
	if (bdev->bd_part)
		start += bdev->bd_part->start_sect;
	// Sectors become bytes: sector 63 is byte 32256.
	return blk_stack_limits(t, &bq->limits, start << 9);
}
EXPORT_SYMBOL(bdev_stack_limits);

void disk_stack_limits(struct gendisk *disk, struct bdev *bdev, sector_t offset)
{
	struct blkdev_queue *t = disk->queue;
	// A conflict is only logged; the merged limits stay in force.
	if (bdev_stack_limits(&t->limits, bdev, offset) < 0) {
		char name[BDEVNAME_SIZE];
		printk(KERN_NOTICE "%s: Warning: Device %s is misaligned\n", disk->disk_name, bdevname(bdev, name));
	}
}
EXPORT_SYMBOL(disk_stack_limits);

void blk_queue_stack_limits(struct blkdev_queue *t, struct blkdev_queue *b)
{
	blk_stack_limits(&t->limits, &b->limits, 0);
}
EXPORT_SYMBOL(blk_queue_stack_limits);

// On: the count where a class starts to count as congested; off: where it
// stops, a little lower so the state does not flap.
void blk_queue_congestion_limits(struct blkdev_queue *q)
{
	// With 128 requests, on is 128 - 16 + 1 = 113 and off is 128 - 16 - 8 - 1 = 103. The cap
	// matters for fewer than 8, where the eighth is 0 and the sum would exceed the queue.
	unsigned long nr = q->nr_requests - (q->nr_requests / 8) + 1;
	if (nr > q->nr_requests)
		nr = q->nr_requests;
	q->nr_congestion_on = (u32)nr;

	// Signed arithmetic, so a tiny queue gives 0 or less instead of wrapping, and is then raised
	// to 1.
	long off = (long)q->nr_requests - (long)(q->nr_requests / 8) - (long)(q->nr_requests / 16) - 1;
	if (off < 1)
		off = 1;
	q->nr_congestion_off = (u32)off;
}
EXPORT_SYMBOL(blk_queue_congestion_limits);

}
