// Until the queue's sysfs directory exists its kernel object carries only
// the queue's life: the release with the last reference.
#include <orvane/blkdev.h>
#include <orvane/elevator.h>
#include <orvane/mempool.h>
#include <orvane/slab.h>
#include <orvane/kernel.h>

extern "C" {

void blk_queue_release(struct kobject *kobj)
{
	struct blkdev_queue *q = container_of(kobj, struct blkdev_queue, kobj);
	blk_sync_queue(q);
	if (q->elevator)
		elevator_exit(q->elevator);
	if (q->rq.rq_pool)
		mempool_destroy(q->rq.rq_pool);
	bdi_destroy(&q->backing_dev_info);
	kmem_cache_free(blk_requestq_cachep, q);
}

struct ktype blk_queue_ktype = {
	.release = blk_queue_release,
};

}
