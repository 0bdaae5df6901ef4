// block/elevator-internal.h: request tests shared by the scheduler
// framework, the schedulers, dispatch and completion.
#pragma once
#include <orvane/blkdev.h>
#include "blk.h"

// Started file-system requests and discards are counted in flight.
static inline bool blk_account_rq(const struct request *rq)
{
	return (rq->cmd_flags & REQ_STARTED) && (blk_fs_request(rq) || blk_discard_rq(rq));
}

static inline sector_t blk_rq_end_sector(const struct request *rq) { return blk_rq_pos(rq) + blk_rq_sectors(rq); }

static inline bool blk_rq_tagged(const struct request *rq) { return rq->cmd_flags & REQ_QUEUED; }

// A waiting request's FIFO expiry lives in the first word of its
// completion record's link, unused until the request completes.
static inline unsigned long elv_rq_fifo_time(const struct request *rq) { return (unsigned long)rq->csd.list.next; }
static inline void elv_rq_set_fifo_time(struct request *rq, unsigned long t) { rq->csd.list.next = (struct list_head *)t; }
static inline void elv_rq_fifo_clear(struct request *rq)
{
	list_del_init(&rq->queuelist);
	INIT_LIST_HEAD(&rq->csd.list);
}
