// block/elevator-internal.h: request tests shared by the scheduler
// framework, dispatch and completion.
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
