// The end of a logical unit's queue. Apart from the rest of the road: a
// host lets go of its own queue through it, and a program that has hosts
// but no request queues need not carry the road.
#include <orvane/blkdev.h>
#include <orvane/bug.h>
#include "scsi_priv.h"

extern "C" void scsi_queue_release(struct blkdev_queue *q)
{
	// The request function of a queue without device fails what is left.
	WARN_ON(q->queuedata);
	u32 flags;
	spin_lock_irqsave(q->queue_lock, flags);
	q->request_fn(q);
	spin_unlock_irqrestore(q->queue_lock, flags);
	blk_cleanup_queue(q);
}
