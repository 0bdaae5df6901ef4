// Barrier ordering and discard before the ordered-sequence code: a queue
// records its ordering mode, discards are not supported, and no sequence
// ever starts.
#include <orvane/blkdev.h>
#include <orvane/printk.h>
#include <orvane/errno.h>
#include <orvane/export.h>
#include <orvane/bug.h>

extern "C" {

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
	q->ordered = ordered;
	q->next_ordered = ordered;
	q->prepare_flush_fn = prepare_flush_fn;
	return 0;
}
EXPORT_SYMBOL(blk_queue_ordered);

int blkdev_issue_discard(struct bdev *, u64, u64, gfp_t, unsigned long) { return -EOPNOTSUPP; }
EXPORT_SYMBOL(blkdev_issue_discard);

// No ordered sequence ever starts: every request passes the check
// unchanged and the step functions never meet a sequence in progress.

bool blk_ordered_check(struct blkdev_queue *, struct request **) { return true; }

unsigned blk_ordered_current_step(struct blkdev_queue *q)
{
	BUG_ON(q->ordseq);
	return 0;
}

unsigned blk_ordered_request_step(struct request *rq)
{
	BUG_ON(!rq->q->ordseq);
	return QUEUE_ORDSEQ_DONE;
}

bool blk_ordered_step_done(struct blkdev_queue *q, unsigned, int)
{
	BUG_ON(!q->ordseq);
	return false;
}
}
