// Barrier ordering before the ordered-sequence code: the queue record takes
// the mode as given.
#include <orvane/blkdev.h>

extern "C" {

int blk_queue_ordered(struct blkdev_queue *q, u32 ordered, prepare_flush_fn *prepare_flush_fn)
{
	q->ordered = ordered;
	q->next_ordered = ordered;
	q->prepare_flush_fn = prepare_flush_fn;
	return 0;
}

}
