// Until ordered sequences (barriers) land: no sequence ever starts, so
// every request passes the check unchanged and the step functions are
// never reached with a sequence in progress.
#include <orvane/blkdev.h>
#include <orvane/bug.h>

extern "C" {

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
