// Until the I/O schedulers exist every queue dispatches in arrival order:
// sorted requests go to the back of the dispatch list, the last-merge hint
// is the only merge look-up, and the neighbours of a request are its
// neighbours on that list.
#include <orvane/elevator.h>
#include <orvane/blkdev.h>
#include <orvane/list.h>

extern "C" {

int elevator_init(struct blkdev_queue *q, const char *name)
{
	INIT_LIST_HEAD(&q->queue_head);
	q->last_merge = nullptr;
	q->end_sector = 0;
	q->boundary_rq = nullptr;
	return 0;
}

void elevator_exit(struct elevator *e) {}

int elv_rq_merge_ok(struct request *rq, struct bio *bio)
{
	if (!rq_mergeable(rq) || rq->special)
		return 0;
	if (bio_discard(bio) != (rq->bio && bio_discard(rq->bio)))
		return 0;
	if (bio_data_dir(bio) != rq_data_dir(rq))
		return 0;
	return rq->rq_disk == bio->bi_bdev->bd_disk;
}

int elv_find_merge(struct blkdev_queue *q, struct request **req, struct bio *bio)
{
	struct request *hint = q->last_merge;
	if (hint && elv_rq_merge_ok(hint, bio)) {
		*req = hint;
		if (blk_rq_pos(hint) + blk_rq_sectors(hint) == bio->bi_sector)
			return ELEVATOR_BACK_MERGE;
		if (blk_rq_pos(hint) - bio_sectors(bio) == bio->bi_sector)
			return ELEVATOR_FRONT_MERGE;
	}
	return ELEVATOR_NO_MERGE;
}

void elv_bio_merged(struct blkdev_queue *q, struct request *rq, int type) { q->last_merge = rq; }

void elv_requests_merged(struct blkdev_queue *q, struct request *rq, struct request *next)
{
	list_del_init(&next->queuelist);
	q->last_merge = rq;
}

static struct request *dispatch_neighbour(struct blkdev_queue *q, struct list_head *link)
{
	return link == &q->queue_head ? nullptr : container_of(link, struct request, queuelist);
}

struct request *elv_request_before(struct blkdev_queue *q, struct request *rq)
{
	return list_empty(&rq->queuelist) ? nullptr : dispatch_neighbour(q, rq->queuelist.prev);
}

struct request *elv_request_after(struct blkdev_queue *q, struct request *rq)
{
	return list_empty(&rq->queuelist) ? nullptr : dispatch_neighbour(q, rq->queuelist.next);
}

void __elv_add_request(struct blkdev_queue *q, struct request *rq, int where, int plug)
{
	rq->q = q;
	if (plug)
		blk_plug_device(q);
	switch (where) {
	case ELEVATOR_INSERT_FRONT:
	case ELEVATOR_INSERT_REQUEUE:
		rq->cmd_flags |= REQ_SOFTBARRIER;
		list_add(&rq->queuelist, &q->queue_head);
		break;
	case ELEVATOR_INSERT_BACK:
		rq->cmd_flags |= REQ_SOFTBARRIER;
		list_add_tail(&rq->queuelist, &q->queue_head);
		__blk_run_queue(q);
		break;
	default:
		list_add_tail(&rq->queuelist, &q->queue_head);
		if (rq_mergeable(rq) && !q->last_merge)
			q->last_merge = rq;
		break;
	}
	if (where != ELEVATOR_INSERT_REQUEUE && blk_queue_plugged(q)) {
		int queued = q->rq.count[0] + q->rq.count[1] - (int)(q->in_flight[0] + q->in_flight[1]);
		if (queued >= q->unplug_thresh)
			blk_unplug_locked(q);
	}
}

int elv_queue_empty(struct blkdev_queue *q)
{
	return list_empty(&q->queue_head) ? 1 : 0;
}

int elv_request_set(struct blkdev_queue *q, struct request *rq, gfp_t gfp_mask)
{
	rq->elevator_private = nullptr;
	return 0;
}

void elv_request_put(struct blkdev_queue *q, struct request *rq) {}

int elv_may_queue_check(struct blkdev_queue *q, int rw) { return ELV_MQUEUE_MAY; }

void elv_request_done(struct blkdev_queue *q, struct request *rq)
{
	if (q->last_merge == rq)
		q->last_merge = nullptr;
}

}
