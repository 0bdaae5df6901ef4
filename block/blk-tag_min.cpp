// Until tagged command queueing lands: no request is ever tagged, so
// there is nothing to give back but the marks.
#include <orvane/blkdev.h>

extern "C" void blk_queue_end_tag(struct blkdev_queue *, struct request *rq)
{
	rq->cmd_flags &= ~REQ_QUEUED;
	rq->tag = -1;
}
