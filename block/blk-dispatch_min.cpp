// Until dispatch and completion exist: the limit check of requests that
// bypass the make-request function.
#include <orvane/blkdev.h>
#include <orvane/printk.h>
#include <orvane/errno.h>

extern "C" int blk_rq_check_limits(struct blkdev_queue *q, struct request *rq)
{
	if (blk_rq_sectors(rq) > queue_max_sectors(q) || (u64)blk_rq_bytes(rq) > (u64)queue_max_hw_sectors(q) << 9) {
		printk(KERN_ERR "%s: over max size limit.\n", __func__);
		return -EIO;
	}
	blk_request_recount_segments(rq);
	if (rq->nr_phys_segments > queue_max_phys_segments(q) || rq->nr_phys_segments > queue_max_hw_segments(q)) {
		printk(KERN_ERR "%s: over max segments limit.\n", __func__);
		return -EIO;
	}
	return 0;
}
