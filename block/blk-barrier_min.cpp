// Barrier ordering and discard before the ordered-sequence code: a queue
// records its ordering mode, and discards are not supported.
#include <orvane/blkdev.h>
#include <orvane/printk.h>
#include <orvane/errno.h>
#include <orvane/export.h>

extern "C" {

// Records how a queue orders barrier requests, and answers discard calls with -EOPNOTSUPP.
// blk_queue_ordered checks the flush hook and the mode before it writes anything, so a rejected
// call leaves the earlier setting in place.
int blk_queue_ordered(struct blkdev_queue *q, unsigned int ordered,
		      void (*prepare_flush_fn)(struct blkdev_queue *q, struct request *rq))
{
	if (!prepare_flush_fn && (ordered & 0x50)) {
		printk(KERN_ERR "%s: prepare_flush_fn required\n", "blk_queue_ordered");
		return -EINVAL;
	}
	switch (ordered) {
	case QUEUE_ORDERED_NONE:
	case QUEUE_ORDERED_DRAIN:
	case QUEUE_ORDERED_DRAIN_FLUSH:
	case QUEUE_ORDERED_DRAIN_FUA:
	case QUEUE_ORDERED_TAG:
	case QUEUE_ORDERED_TAG_FLUSH:
	case QUEUE_ORDERED_TAG_FUA:
		break;
	default:
		printk(KERN_ERR "blk_queue_ordered: bad value %d\n", ordered);
		return -EINVAL;
	}
	// Both fields change together. A barrier bio is tested against next_ordered when it is
	// submitted, and QUEUE_ORDERED_NONE fails it.
	q->ordered = ordered;
	q->next_ordered = ordered;
	q->prepare_flush_fn = prepare_flush_fn;
	return 0;
}
EXPORT_SYMBOL(blk_queue_ordered);

int blkdev_issue_discard(struct bdev *, u64, u64, gfp_t, unsigned long) { return -EOPNOTSUPP; }
EXPORT_SYMBOL(blkdev_issue_discard);
}
