// Until tagged queueing exists no request holds a tag; one marked tagged
// is simply made untagged again.
#include <orvane/blkdev.h>

extern "C" void blk_queue_end_tag(struct blkdev_queue *q, struct request *rq)
{
	rq->cmd_flags &= ~REQ_QUEUED;
	rq->tag = -1;
}

// No queue has a tag map yet: never a free tag.
extern "C" int blk_queue_start_tag(struct blkdev_queue *, struct request *) { return 1; }
