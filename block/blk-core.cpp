// The request queue and the road from submit_bio to the scheduler: queue
// life, request allocation with congestion and batching, merging bios into
// waiting requests, plugging and running queues.
#include <orvane/blkdev.h>
#include <orvane/genhd.h>
#include <orvane/elevator.h>
#include <orvane/ioprio.h>
#include <orvane/iocontext.h>
#include <orvane/mempool.h>
#include <orvane/slab.h>
#include <orvane/sched.h>
#include <orvane/wait.h>
#include <orvane/jiffies.h>
#include <orvane/vmstat.h>
#include <orvane/writeback.h>
#include <orvane/bootmem.h>
#include <orvane/fs.h>
#include <orvane/string.h>
#include <orvane/printk.h>
#include <orvane/bug.h>
#include <orvane/err.h>
#include <orvane/errno.h>
#include <orvane/sysfs.h>
#include <orvane/irqflags.h>
#include <orvane/rcupdate.h>
#include <orvane/export.h>
#include <orvane/init.h>
#include "blk.h"

extern "C" {

// Carries a bio from submit_bio through range checks and partition remapping to the queue's
// make_request_fn. The default one merges the bio into a waiting request or takes a new request,
// which the elevator holds until request_fn runs. Request counts, starvation flags and the plug
// are shared state under queue_lock. What blk_request_alloc counts, blk_request_freed must give
// back, since that is what wakes sleeping allocators. A plug holds the driver back until an unplug
// call or the timer, which works through kblockd_workqueue. blk_dev_boot_init must run before a
// queue can be made.
struct workqueue *kblockd_workqueue;
// request_cachep backs the request pools and blk_requestq_cachep the queues; both are filled in at
// boot.
struct kmem_cache *request_cachep, *blk_requestq_cachep;

// ---- Statistics ----

static void part_round_one(struct disk_part *part, unsigned long now)
{
	// Charges the time since the last stamp to the requests in flight: with 3 out and 10 jiffies
	// passed, time_in_queue grows by 30 and io_ticks by 10. An idle stretch adds nothing but still
	// moves the stamp, so it is not charged later.
	unsigned inflight = part->in_flight[0] + part->in_flight[1];
	if (now != part->stamp && inflight) {
		part->time_in_queue += inflight * (now - part->stamp);
		part->io_ticks += now - part->stamp;
	}
	part->stamp = now;
}

void part_round_stats(int cpu, struct disk_part *part)
{
	unsigned long now = jiffies;
	struct disk_part *whole = part_whole(part);
	// I/O on a partition also counts for its whole disk, so both are brought up to date.
	if (whole != part)
		part_round_one(whole, now);
	part_round_one(part, now);
}
EXPORT_SYMBOL(part_round_stats);

void blk_account_start(struct request *rq, int new_io)
{
	if (!blk_do_io_stat(rq))
		return;
	unsigned rw = rq_data_dir(rq);
	// The partition found below is used within this read-side section and not kept after it.
	rcu_read_lock();
	struct disk_part *part = disk_map_sector_rcu(rq->rq_disk, blk_rq_pos(rq));
	if (!new_io) {
		part->merges[rw]++;
		if (part != &rq->rq_disk->part0)
			rq->rq_disk->part0.merges[rw]++;
	} else {
		// Round first, so the time already passed is charged at the old in-flight count. After the
		// increment, the new request would be billed for time before it started.
		part_round_stats(0, part);
		part_inc_in_flight(rq->rq_disk, part, rw);
	}
	rcu_read_unlock();
}

// ---- Requests ----

void blk_rq_init(struct blkdev_queue *q, struct request *rq)
{
	memset(rq, 0, sizeof(*rq));
	// Empty list heads and an unhashed node are what __blk_put_request insists on, even for a
	// request that was never queued.
	INIT_LIST_HEAD(&rq->queuelist);
	INIT_LIST_HEAD(&rq->timeout_list);
	rq->cpu = -1;
	rq->q = q;
	rq->__sector = (sector_t)-1;
	INIT_HLIST_NODE(&rq->hash);
	RB_CLEAR_NODE(&rq->rb_node);
	rq->cmd = rq->__cmd;
	rq->cmd_len = BLK_MAX_CDB;
	rq->tag = -1;
	// This reference belongs to whoever gets the request; __blk_put_request gives the request back
	// when the count reaches 0.
	rq->ref_count = 1;
	rq->start_time = jiffies;
}
EXPORT_SYMBOL(blk_rq_init);

static bool blk_queue_full(struct blkdev_queue *q, int sync)
{
	return blk_queue_flag(q, sync ? QUEUE_FLAG_SYNCFULL : QUEUE_FLAG_ASYNCFULL);
}
static void blk_set_queue_full(struct blkdev_queue *q, int sync)
{
	queue_flag_set(sync ? QUEUE_FLAG_SYNCFULL : QUEUE_FLAG_ASYNCFULL, q);
}
static void blk_clear_queue_full(struct blkdev_queue *q, int sync)
{
	queue_flag_clear(sync ? QUEUE_FLAG_SYNCFULL : QUEUE_FLAG_ASYNCFULL, q);
}

// A task that just waited for a request may take a batch of them past the
// congestion mark, so a full queue still drains in useful chunks.
static bool ioc_batching(struct blkdev_queue *q, struct io_context *ioc)
{
	if (!ioc)
		return false;
	// An untouched batch counts however long ago it was granted; once one is used, the rest lapse
	// BLK_BATCH_TIME after last_waited. With nr_batching 32, a count of 32 passes at any time, 31
	// down to 1 only within that time, and 0 not at all.
	return ioc->nr_batch_requests == (int)q->nr_batching ||
	       (ioc->nr_batch_requests > 0 && time_before((u32)jiffies, (u32)(ioc->last_waited + BLK_BATCH_TIME)));
}

static void ioc_set_batching(struct blkdev_queue *q, struct io_context *ioc)
{
	// A batch still running is neither refilled nor given more time.
	if (!ioc || ioc_batching(q, ioc))
		return;
	ioc->nr_batch_requests = (int)q->nr_batching;
	ioc->last_waited = jiffies;
}

static void blk_request_slot_freed(struct blkdev_queue *q, int sync)
{
	struct request_list *rl = &q->rq;
	if ((u32)rl->count[sync] < q->nr_congestion_off)
		clear_bdi_congested(&q->backing_dev_info, sync);
	// The count of the class just freed is already lowered. With nr_requests 128, a drop to 127
	// wakes a waiter and ends the full state, while a drop from 150 to 149 does neither, so the
	// batchers' extra requests drain first.
	if ((unsigned long)rl->count[sync] + 1 <= q->nr_requests) {
		if (waitqueue_active(&rl->wait[sync]))
			wake_up(&rl->wait[sync]);
		blk_clear_queue_full(q, sync);
	}
}

// The caller holds the queue lock. priv says whether the request was counted in elvpriv.
void blk_request_freed(struct blkdev_queue *q, int sync, int priv)
{
	struct request_list *rl = &q->rq;
	rl->count[sync]--;
	if (priv)
		rl->elvpriv--;
	blk_request_slot_freed(q, sync);
	// sync ^ 1 is the other class. Its waiters may have no request out, and so no free of their
	// own to wake them.
	if (rl->starved[sync ^ 1])
		blk_request_slot_freed(q, sync ^ 1);
}

// Runs without the queue lock, so it touches no counter; on null the caller undoes the counts it
// took beforehand.
static struct request *blk_pool_request(struct blkdev_queue *q, u32 flags, int priv, gfp_t gfp_mask)
{
	auto *rq = (struct request *)mempool_alloc(q->rq.rq_pool, gfp_mask);
	if (!rq)
		return nullptr;
	blk_rq_init(q, rq);
	// REQ_ALLOCED marks a request drawn from the pool; __blk_put_request returns to the pool, and
	// uncounts, just those that carry it.
	rq->cmd_flags = flags | REQ_ALLOCED;
	if (priv) {
		if (elv_request_set(q, rq, gfp_mask)) {
			mempool_free(rq, q->rq.rq_pool);
			return nullptr;
		}
		// Set after the elevator has accepted the request, so elv_request_put is not called for
		// one it never prepared.
		rq->cmd_flags |= REQ_ELVPRIV;
	}
	return rq;
}

// Called with the queue lock held and interrupts off. On success the lock
// is released; on failure it is held.
struct request *blk_request_alloc(struct blkdev_queue *q, int rw_flags, struct bio *bio, gfp_t gfp_mask)
	// releases queue_lock only on success, as said above
	NO_THREAD_SAFETY_ANALYSIS
{
	struct request_list *rl = &q->rq;
	struct io_context *ioc = nullptr;
	const int is_sync = rw_is_sync((u32)rw_flags) ? 1 : 0;

	// The elevator may refuse outright. ELV_MQUEUE_MUST gets a caller past a full queue, but not
	// past the final cap below.
	int may_queue = elv_may_queue_check(q, rw_flags);
	if (may_queue == ELV_MQUEUE_NO)
		goto rq_starved;

	if ((u32)rl->count[is_sync] + 1 >= q->nr_congestion_on) {
		// The request being asked for is included: with nr_requests 128, the caller who finds 127
		// out is the one to mark the class full.
		if ((unsigned long)rl->count[is_sync] + 1 >= q->nr_requests) {
			ioc = io_context_current(GFP_ATOMIC, q->node);
			// The first to fill the class becomes a batcher; after
			// that only batchers and exempt callers get requests.
			if (!blk_queue_full(q, is_sync)) {
				ioc_set_batching(q, ioc);
				blk_set_queue_full(q, is_sync);
			} else if (may_queue != ELV_MQUEUE_MUST && !ioc_batching(q, ioc)) {
				return nullptr;
			}
		}
		set_bdi_congested(&q->backing_dev_info, is_sync);
	}

	// Batchers too stop at half again the limit.
	if ((unsigned long)rl->count[is_sync] >= 3 * q->nr_requests / 2)
		return nullptr;

	{
		// Counted before the lock is dropped, so parallel callers cannot pass the cap together.
		// With nr_requests 128 the cap is 3 * 128 / 2 = 192 requests of a class.
		rl->count[is_sync]++;
		rl->starved[is_sync] = 0;
		// With QUEUE_FLAG_ELVSWITCH set, new requests get no elevator data and are left out of
		// elvpriv.
		int priv = !blk_queue_flag(q, QUEUE_FLAG_ELVSWITCH);
		if (priv)
			rl->elvpriv++;
		u32 flags = (u32)rw_flags;
		if (blk_queue_flag(q, QUEUE_FLAG_IO_STAT))
			flags |= REQ_IO_STAT;
		// The pool allocation may sleep, depending on gfp_mask, so it cannot run under the
		// spinlock.
		spin_unlock_irq(q->queue_lock);

		struct request *rq = blk_pool_request(q, flags, priv, gfp_mask);
		if (rq) {
			// ioc is null unless the class was at its limit, so requests taken below the limit do
			// not use up a batch.
			if (ioc_batching(q, ioc))
				ioc->nr_batch_requests--;
			return rq;
		}
		spin_lock_irq(q->queue_lock);
		// Gives the reservation back through the normal free path, which also wakes waiters that
		// the raised count may have held off.
		blk_request_freed(q, is_sync, priv);
	}
rq_starved:
	// Nothing of this class is out, so no free will wake its waiters:
	// the other class's frees must.
	if (!rl->count[is_sync])
		rl->starved[is_sync] = 1;
	return nullptr;
}

// Called with the queue lock held; never fails, returns with it released.
struct request *blk_request_alloc_wait(struct blkdev_queue *q, int rw_flags, struct bio *bio)
	// blk_request_alloc releases queue_lock when it returns a request
	NO_THREAD_SAFETY_ANALYSIS
{
	const int is_sync = rw_is_sync((u32)rw_flags) ? 1 : 0;
	struct request *rq = blk_request_alloc(q, rw_flags, bio, GFP_NOIO);
	while (!rq) {
		struct request_list *rl = &q->rq;
		DEFINE_WAIT(wait);
		// The task joins the wait queue while the lock is held, so a request freed between the
		// unlock and the sleep still wakes it.
		prepare_to_wait_exclusive(&rl->wait[is_sync], &wait, TASK_UNINTERRUPTIBLE);
		// Plugged requests could otherwise sit unsent while this task waits for one of them to
		// complete and free a slot.
		blk_unplug_locked(q);
		spin_unlock_irq(q->queue_lock);
		io_schedule();

		// Having slept, the task may take a batch without sleeping again.
		ioc_set_batching(q, io_context_current(GFP_NOIO, q->node));

		spin_lock_irq(q->queue_lock);
		finish_wait(&rl->wait[is_sync], &wait);
		// A wake-up is no promise of a request: another task may have taken the slot meanwhile, so
		// the loop tries again.
		rq = blk_request_alloc(q, rw_flags, bio, GFP_NOIO);
	}
	return rq;
}

struct request *blk_get_request(struct blkdev_queue *q, int rw, gfp_t gfp_mask)
	// blk_request_alloc releases queue_lock only when it returns a request
	NO_THREAD_SAFETY_ANALYSIS
{
	BUG_ON(rw != READ && rw != WRITE);
	spin_lock_irq(q->queue_lock);
	// A dead queue gives null even to a caller that can wait. Past this test, a __GFP_WAIT caller
	// does not get null.
	if (blk_queue_dead(q)) {
		spin_unlock_irq(q->queue_lock);
		return nullptr;
	}
	struct request *rq;
	if (gfp_mask & __GFP_WAIT) {
		rq = blk_request_alloc_wait(q, rw, nullptr);
	} else {
		rq = blk_request_alloc(q, rw, nullptr, gfp_mask);
		if (!rq)
			spin_unlock_irq(q->queue_lock);
	}
	return rq;
}
EXPORT_SYMBOL(blk_get_request);

// The caller holds the queue lock. Nothing but the last reference goes further than the count.
void __blk_put_request(struct blkdev_queue *q, struct request *rq)
{
	if (!q)
		return;
	if (--rq->ref_count)
		return;
	elv_request_done(q, rq);
	WARN_ON(rq->bio != nullptr);
	BUG_ON(!list_empty(&rq->queuelist));
	BUG_ON(!hlist_unhashed(&rq->hash));
	if (rq->cmd_flags & REQ_ALLOCED) {
		// Both are read before mempool_free, after which the request must not be touched.
		int sync = rq_is_sync(rq) ? 1 : 0;
		int priv = (rq->cmd_flags & REQ_ELVPRIV) ? 1 : 0;
		if (priv)
			elv_request_put(q, rq);
		mempool_free(rq, q->rq.rq_pool);
		blk_request_freed(q, sync, priv);
	}
}
EXPORT_SYMBOL(__blk_put_request);

// Takes the queue lock itself, so code already under that lock must call __blk_put_request
// instead.
void blk_put_request(struct request *rq)
{
	struct blkdev_queue *q = rq->q;
	if (!q)
		return;
	unsigned long flags;
	spin_lock_irqsave(q->queue_lock, flags);
	__blk_put_request(q, rq);
	spin_unlock_irqrestore(q->queue_lock, flags);
}
EXPORT_SYMBOL(blk_put_request);

// Builds one request from a chain of bios. Failure is an ERR_PTR and not null: -ENOMEM when no
// request was to be had, otherwise the error from blk_request_append_bio.
struct request *blk_make_request(struct blkdev_queue *q, struct bio *bio, gfp_t gfp_mask)
{
	struct request *rq = blk_get_request(q, (int)bio_data_dir(bio), gfp_mask);
	if (!rq)
		return (struct request *)ERR_PTR(-ENOMEM);
	while (bio) {
		// The link is read first, so the walk does not depend on what bouncing and appending do to
		// the bio.
		struct bio *next = bio->bi_next;
		struct bio *bounce_bio = bio;
		blk_queue_bounce(q, &bounce_bio);
		int ret = blk_request_append_bio(q, rq, bounce_bio);
		if (ret) {
			// The bios stay the caller's.
			rq->bio = rq->biotail = nullptr;
			// With the bios detached, the put does not trip the leftover-bio warning in
			// __blk_put_request.
			blk_put_request(rq);
			return (struct request *)ERR_PTR(ret);
		}
		bio = next;
	}
	return rq;
}
EXPORT_SYMBOL(blk_make_request);

void blk_insert_request(struct blkdev_queue *q, struct request *rq, int at_head, void *data)
{
	int where = at_head ? ELEVATOR_INSERT_FRONT : ELEVATOR_INSERT_BACK;
	rq->cmd_type = REQ_TYPE_SPECIAL;
	rq->special = data;

	unsigned long flags;
	spin_lock_irqsave(q->queue_lock, flags);
	// A request that still carries a tag gives it up before it is queued again.
	if (rq->cmd_flags & REQ_QUEUED)
		blk_queue_end_tag(q, rq);
	blk_account_start(rq, 1);
	__elv_add_request(q, rq, where, 0);
	// Runs the queue at once under the same lock hold, so the request does not wait for an unplug.
	__blk_run_queue(q);
	spin_unlock_irqrestore(q->queue_lock, flags);
}
EXPORT_SYMBOL(blk_insert_request);

int blk_insert_cloned_request(struct blkdev_queue *q, struct request *rq)
{
	// The clone may have been built against other limits, so it is checked against this queue
	// before it is counted or added.
	if (blk_rq_check_limits(q, rq))
		return -EIO;
	unsigned long flags;
	spin_lock_irqsave(q->queue_lock, flags);
	blk_account_start(rq, 1);
	__elv_add_request(q, rq, ELEVATOR_INSERT_BACK, 0);
	spin_unlock_irqrestore(q->queue_lock, flags);
	return 0;
}
EXPORT_SYMBOL(blk_insert_cloned_request);

void blk_rq_unprep_clone(struct request *rq)
{
	struct bio *bio;
	while ((bio = rq->bio) != nullptr) {
		// Step past the bio first, since the put may free it.
		rq->bio = bio->bi_next;
		bio_put(bio);
	}
	rq->biotail = nullptr;
}
EXPORT_SYMBOL(blk_rq_unprep_clone);

// Gives rq its own copies of the source's bios, made from bs, or from fs_bio_set when bs is null.
// rq must come in without bios: a failure puts the whole chain, whatever was on it before.
int blk_rq_prep_clone(struct request *rq, struct request *rq_src, struct bioset *bs, gfp_t gfp_mask,
		      int (*bio_ctr)(struct bio *, struct bio *, void *), void *data)
{
	if (!bs)
		bs = fs_bio_set;
	for (struct bio *bio_src = rq_src->bio; bio_src; bio_src = bio_src->bi_next) {
		struct bio *bio = bio_alloc_bioset(gfp_mask, (int)bio_src->bi_max_vecs, bs);
		if (!bio) {
			blk_rq_unprep_clone(rq);
			return -ENOMEM;
		}
		__bio_clone(bio, bio_src);
		if (bs == fs_bio_set)
			bio->bi_destructor = bio_shared_destructor;
		if (bio_ctr && bio_ctr(bio, bio_src, data)) {
			// This bio is not on the chain yet, so blk_rq_unprep_clone would miss it. Whatever
			// bio_ctr returned, the caller sees -ENOMEM.
			bio_free(bio, bs);
			blk_rq_unprep_clone(rq);
			return -ENOMEM;
		}
		if (rq->bio) {
			rq->biotail->bi_next = bio;
			rq->biotail = bio;
		} else {
			rq->bio = rq->biotail = bio;
		}
	}
	rq->cpu = rq_src->cpu;
	// The clone keeps its own pool bookkeeping, or putting it would not
	// give it back.
	rq->cmd_flags = (rq->cmd_flags & (REQ_ALLOCED | REQ_ELVPRIV)) | (rq_src->cmd_flags & REQ_WRITE) | REQ_NOMERGE;
	rq->cmd_type = rq_src->cmd_type;
	rq->__sector = blk_rq_pos(rq_src);
	rq->__data_len = blk_rq_bytes(rq_src);
	rq->nr_phys_segments = rq_src->nr_phys_segments;
	rq->ioprio = rq_src->ioprio;
	rq->extra_len = rq_src->extra_len;
	return 0;
}
EXPORT_SYMBOL(blk_rq_prep_clone);

// ---- Plugging and running ----

void blk_plug_device(struct blkdev_queue *q)
{
	WARN_ON_ONCE(!irqs_disabled());
	// A stopped queue is not plugged, as blk_unplug_locked would not run it anyway.
	if (blk_queue_stopped(q))
		return;
	// The timer is armed when the flag goes from clear to set, so further calls on a plugged queue
	// do not push the unplug back.
	if (!queue_flag_test_and_set(QUEUE_FLAG_PLUGGED, q))
		mod_timer(&q->unplug_timer, (u32)(jiffies + q->unplug_delay));
}
EXPORT_SYMBOL(blk_plug_device);

void blk_plug_device_unlocked(struct blkdev_queue *q)
{
	unsigned long flags;
	spin_lock_irqsave(q->queue_lock, flags);
	blk_plug_device(q);
	spin_unlock_irqrestore(q->queue_lock, flags);
}
EXPORT_SYMBOL(blk_plug_device_unlocked);

int blk_remove_plug(struct blkdev_queue *q)
{
	WARN_ON_ONCE(!irqs_disabled());
	if (!queue_flag_test_and_clear(QUEUE_FLAG_PLUGGED, q))
		return 0;
	// The timer may have fired already; its work then finds no plug, and generic_unplug_device
	// leaves the driver alone.
	del_timer(&q->unplug_timer);
	return 1;
}
EXPORT_SYMBOL(blk_remove_plug);

void blk_unplug_locked(struct blkdev_queue *q)
{
	if (blk_queue_stopped(q))
		return;
	// Without a plug nothing was held back, so the driver is not called; a non-rotational queue is
	// run all the same.
	if (!blk_remove_plug(q) && !blk_queue_nonrot(q))
		return;
	if (q->request_fn)
		q->request_fn(q);
}
EXPORT_SYMBOL(blk_unplug_locked);

void generic_unplug_device(struct blkdev_queue *q)
{
	// A cheap look without the lock; blk_unplug_locked tests the flag again once the lock is held.
	if (blk_queue_plugged(q)) {
		spin_lock_irq(q->queue_lock);
		blk_unplug_locked(q);
		spin_unlock_irq(q->queue_lock);
	}
}
EXPORT_SYMBOL(generic_unplug_device);

void blk_unplug(struct blkdev_queue *q)
{
	// A queue fresh from blk_alloc_queue has no unplug_fn, and then there is nothing to do.
	if (q->unplug_fn)
		q->unplug_fn(q);
}
EXPORT_SYMBOL(blk_unplug);

void blk_bdi_unplug(struct backing_dev_info *bdi, struct page *page)
{
	auto *q = (struct blkdev_queue *)bdi->unplug_io_data;
	blk_unplug(q);
}

void blk_unplug_work_run(struct work *work)
{
	struct blkdev_queue *q = container_of(work, struct blkdev_queue, unplug_work);
	blk_unplug(q);
}

// The timer does not call the driver. It hands the unplug to kblockd, where blk_unplug_work_run
// calls unplug_fn from a worker thread.
void blk_plug_timer_fired(unsigned long data)
{
	auto *q = (struct blkdev_queue *)data;
	kblockd_schedule_work(q, &q->unplug_work);
}

void __blk_run_queue(struct blkdev_queue *q)
{
	// The plug goes even if the queue turns out to be stopped or empty, so its timer is not left
	// running for nothing.
	blk_remove_plug(q);
	if (blk_queue_stopped(q))
		return;
	if (elv_queue_empty(q))
		return;
	if (q->request_fn)
		q->request_fn(q);
}
EXPORT_SYMBOL(__blk_run_queue);

void blk_run_queue(struct blkdev_queue *q)
{
	unsigned long flags;
	spin_lock_irqsave(q->queue_lock, flags);
	__blk_run_queue(q);
	spin_unlock_irqrestore(q->queue_lock, flags);
}
EXPORT_SYMBOL(blk_run_queue);

void blk_run_queue_async(struct blkdev_queue *q)
{
	// An early look without the lock; blk_delayed_run_work tests again under it.
	if (!blk_queue_stopped(q))
		queue_delayed_work(kblockd_workqueue, &q->delay_work, 0);
}
EXPORT_SYMBOL(blk_run_queue_async);

// Shares delay_work with blk_run_queue_async, so both end in blk_delayed_run_work. That calls
// request_fn without asking whether the elevator is empty, so request_fn must cope with finding no
// request.
void blk_delay_queue(struct blkdev_queue *q, unsigned long msecs)
{
	queue_delayed_work(kblockd_workqueue, &q->delay_work, msecs_to_jiffies((unsigned)msecs));
}
EXPORT_SYMBOL(blk_delay_queue);

void blk_delayed_run_work(struct work *work)
{
	struct blkdev_queue *q = container_of(work, struct blkdev_queue, delay_work.work);
	spin_lock_irq(q->queue_lock);
	// A queue stopped after the run was queued stays stopped.
	if (!blk_queue_stopped(q) && q->request_fn)
		q->request_fn(q);
	spin_unlock_irq(q->queue_lock);
}

void blk_stop_queue(struct blkdev_queue *q)
{
	blk_remove_plug(q);
	// Only a run still waiting for its delay can be cancelled here, under
	// the lock; one already queued finds the queue stopped.
	if (del_timer(&q->delay_work.timer))
		q->delay_work.work.data &= ~1ul;
	queue_flag_set(QUEUE_FLAG_STOPPED, q);
}
EXPORT_SYMBOL(blk_stop_queue);

void blk_start_queue(struct blkdev_queue *q)
{
	WARN_ON_ONCE(!irqs_disabled());
	// Cleared first, since __blk_run_queue does not call the driver on a stopped queue.
	queue_flag_clear(QUEUE_FLAG_STOPPED, q);
	__blk_run_queue(q);
}
EXPORT_SYMBOL(blk_start_queue);

int kblockd_schedule_work(struct blkdev_queue *q, struct work *work)
{
	return queue_work(kblockd_workqueue, work);
}
EXPORT_SYMBOL(kblockd_schedule_work);

int kblockd_schedule_delayed_work(struct blkdev_queue *q, struct delayed_work *dwork, unsigned long delay)
{
	return queue_delayed_work(kblockd_workqueue, dwork, delay);
}
EXPORT_SYMBOL(kblockd_schedule_delayed_work);

int blk_lld_busy(struct blkdev_queue *q)
{
	// A queue without the hook counts as not busy.
	return q->lld_busy_fn ? q->lld_busy_fn(q) : 0;
}
EXPORT_SYMBOL(blk_lld_busy);

// ---- Queue life ----

struct blkdev_queue *blk_alloc_queue_node(gfp_t gfp_mask, int node_id)
{
	// The memory must be zeroed: hooks such as request_fn and unplug_fn are tested for null before
	// they are called.
	auto *q = (struct blkdev_queue *)kmem_cache_zalloc(blk_requestq_cachep, gfp_mask);
	if (!q)
		return nullptr;
	q->backing_dev_info.unplug_io_fn = blk_bdi_unplug;
	q->backing_dev_info.unplug_io_data = q;
	q->backing_dev_info.ra_pages = 32;
	q->backing_dev_info.capabilities = BDI_CAP_MAP_COPY;
	q->backing_dev_info.name = "block";
	// The backing device's own set-up also arms its laptop-mode timer
	// for it.
	if (bdi_init(&q->backing_dev_info)) {
		// The kobject is not initialised yet, so the queue goes straight back to its cache. Once
		// this function has returned it, blk_put_queue is the way to drop it.
		kmem_cache_free(blk_requestq_cachep, q);
		return nullptr;
	}
	INIT_LIST_HEAD(&q->queue_head);
	INIT_LIST_HEAD(&q->tag_busy_list);
	setup_timer(&q->unplug_timer, blk_plug_timer_fired, (unsigned long)q);
	setup_timer(&q->timeout, blk_timeout_timer_fired, (unsigned long)q);
	INIT_LIST_HEAD(&q->timeout_list);
	INIT_WORK(&q->unplug_work, blk_unplug_work_run);
	INIT_DELAYED_WORK(&q->delay_work, blk_delayed_run_work);
	kobject_init(&q->kobj, &blk_queue_ktype);
	mutex_init(&q->sysfs_lock, "&q->sysfs_lock");
	spin_lock_init(&q->__queue_lock);
	// Kept for later allocations, such as the request pool; the queue itself was not placed by
	// node.
	q->node = node_id;
	return q;
}
EXPORT_SYMBOL(blk_alloc_queue_node);

struct blkdev_queue *blk_alloc_queue(gfp_t gfp_mask) { return blk_alloc_queue_node(gfp_mask, -1); }
EXPORT_SYMBOL(blk_alloc_queue);

static int blk_init_free_list(struct blkdev_queue *q)
{
	struct request_list *rl = &q->rq;
	// Index 0 is the async class and 1 the sync class, as in blk_request_alloc.
	rl->count[0] = rl->count[1] = 0;
	rl->starved[0] = rl->starved[1] = 0;
	rl->elvpriv = 0;
	init_waitqueue_head(&rl->wait[0]);
	init_waitqueue_head(&rl->wait[1]);
	// The pool keeps BLKDEV_MIN_RQ requests in reserve, so an allocation that may wait can still
	// make progress when memory is short.
	rl->rq_pool = mempool_create_node(BLKDEV_MIN_RQ, mempool_alloc_slab, mempool_free_slab, request_cachep, q->node);
	return rl->rq_pool ? 0 : -ENOMEM;
}

// Builds a request-based queue around the driver's rfn. blk_alloc_queue alone gives a queue
// without request pool, elevator or request_fn, for drivers that take bios directly.
struct blkdev_queue *blk_init_queue_node(request_fn_proc *rfn, spinlock_t *lock, int node_id)
{
	struct blkdev_queue *q = blk_alloc_queue_node(GFP_KERNEL, node_id);
	if (!q)
		return nullptr;
	q->node = node_id;
	if (blk_init_free_list(q)) {
		blk_put_queue(q);
		return nullptr;
	}
	q->request_fn = rfn;
	q->prep_rq_fn = nullptr;
	q->unplug_fn = generic_unplug_device;
	q->queue_flags = QUEUE_FLAG_DEFAULT;
	// A null lock selects the one inside the queue. A driver's own lock must stay valid until
	// blk_cleanup_queue has switched away from it.
	q->queue_lock = lock ? lock : &q->__queue_lock;
	blk_queue_make_request(q, blk_make_request_default);
	q->sg_reserved_size = 2147483647u;
	if (elevator_init(q, nullptr)) {
		blk_put_queue(q);
		return nullptr;
	}
	blk_queue_congestion_limits(q);
	return q;
}
EXPORT_SYMBOL(blk_init_queue_node);

struct blkdev_queue *blk_init_queue(request_fn_proc *rfn, spinlock_t *lock)
{
	return blk_init_queue_node(rfn, lock, -1);
}
EXPORT_SYMBOL(blk_init_queue);

// Returns 0 when a reference was taken and 1 when the queue is dead, so nonzero means the caller
// holds nothing.
int blk_get_queue(struct blkdev_queue *q)
{
	if (blk_queue_dead(q))
		return 1;
	kobject_get(&q->kobj);
	return 0;
}
EXPORT_SYMBOL(blk_get_queue);

void blk_put_queue(struct blkdev_queue *q) { kobject_put(&q->kobj); }
EXPORT_SYMBOL(blk_put_queue);

void blk_sync_queue(struct blkdev_queue *q)
{
	// Timers go first: the unplug timer queues unplug_work, so in the other order the work could
	// be queued again after its cancel. The calls wait for running handlers, and the work handlers
	// may take queue_lock, so the caller must not hold it.
	del_timer_sync(&q->unplug_timer);
	del_timer_sync(&q->timeout);
	cancel_work_sync(&q->unplug_work);
	cancel_delayed_work_sync(&q->delay_work);
}
EXPORT_SYMBOL(blk_sync_queue);

void blk_cleanup_queue(struct blkdev_queue *q)
{
	blk_sync_queue(q);
	del_timer_sync(&q->backing_dev_info.laptop_mode_wb_timer);
	mutex_lock(&q->sysfs_lock);
	// From here on blk_get_queue and blk_get_request refuse, and __generic_make_request ends new
	// bios with -EIO.
	queue_flag_set(QUEUE_FLAG_DEAD, q);
	mutex_unlock(&q->sysfs_lock);
	// The driver's lock may go away before the last reference.
	if (q->queue_lock != &q->__queue_lock)
		q->queue_lock = &q->__queue_lock;
	// Drops the creator's reference; other holders may keep the queue structure alive for longer.
	blk_put_queue(q);
}
EXPORT_SYMBOL(blk_cleanup_queue);

struct backing_dev_info *blk_get_backing_dev_info(struct bdev *bdev)
{
	// A null device, or one without a queue, gives null.
	struct blkdev_queue *q = bdev ? bdev_get_queue(bdev) : nullptr;
	return q ? &q->backing_dev_info : nullptr;
}
EXPORT_SYMBOL(blk_get_backing_dev_info);

// ---- Submission ----

void blk_request_from_bio(struct request *req, struct bio *bio)
{
	// Flags are or-ed in throughout, because cmd_flags already holds REQ_ALLOCED and perhaps
	// REQ_ELVPRIV, which the final put depends on.
	req->cpu = bio->bi_comp_cpu;
	req->cmd_type = REQ_TYPE_FS;
	// Read-ahead is worth no retries.
	if (bio_rw_flagged(bio, BIO_RW_AHEAD))
		req->cmd_flags |= REQ_FAILFAST_MASK;
	else
		req->cmd_flags |= bio->bi_rw & REQ_FAILFAST_MASK;
	// A discard with a barrier gets the soft barrier flag; any other barrier bio gets the hard
	// one.
	if (bio_discard(bio)) {
		req->cmd_flags |= REQ_DISCARD;
		if (bio_barrier(bio))
			req->cmd_flags |= REQ_SOFTBARRIER;
	} else if (bio_barrier(bio)) {
		req->cmd_flags |= REQ_HARDBARRIER;
	}
	if (bio_sync(bio))
		req->cmd_flags |= REQ_RW_SYNC;
	if (bio_rw_flagged(bio, BIO_RW_META))
		req->cmd_flags |= REQ_RW_META;
	if (bio_rw_flagged(bio, BIO_RW_NOIDLE))
		req->cmd_flags |= REQ_NOIDLE;
	req->errors = 0;
	req->__sector = bio->bi_sector;
	req->ioprio = bio_prio(bio);
	blk_request_attach_bio(req->q, req, bio);
}

// Returns 0 on every path, which ends the loop in __generic_make_request: by then the bio has been
// merged, queued in a request of its own or completed with an error.
int blk_make_request_default(struct blkdev_queue *q, struct bio *bio)
	// blk_request_alloc_wait returns with queue_lock released, which the analysis cannot see
	NO_THREAD_SAFETY_ANALYSIS
{
	const u32 ff = bio->bi_rw & REQ_FAILFAST_MASK;
	struct request *req = nullptr;

	if (bio_barrier(bio) && q->next_ordered == QUEUE_ORDERED_NONE) {
		bio_endio(bio, -EOPNOTSUPP);
		return 0;
	}
	// May put another bio in place of this one; everything below works on the replacement.
	blk_queue_bounce(q, &bio);

	spin_lock_irq(q->queue_lock);
	// A barrier bio skips the merge search and goes on to take a new request.
	if (!bio_barrier(bio) && !elv_queue_empty(q)) {
		int el_ret = elv_find_merge(q, &req, bio);
		if (el_ret == ELEVATOR_BACK_MERGE) {
			BUG_ON(!rq_mergeable(req));
			if (blk_merge_bio_back_ok(q, req, bio)) {
				if ((req->cmd_flags & REQ_FAILFAST_MASK) != ff)
					blk_request_mark_mixed(req);
				// The bio joins the tail, so the start stays put: a request at sector 100 for 8
				// sectors, joined by a bio at 108 for 8, keeps 100 and grows from 4096 to 8192
				// bytes.
				req->biotail->bi_next = bio;
				req->biotail = bio;
				req->__data_len += bio->bi_size;
				req->ioprio = ioprio_pick_best(bio_prio(bio), req->ioprio);
				if (req->cpu == -1)
					req->cpu = bio->bi_comp_cpu;
				blk_account_start(req, 0);
				// The grown request may now touch the one after it. If the two were joined, the
				// elevator is not told of the bio merge as well.
				if (!blk_merge_try_next(q, req))
					elv_bio_merged(q, req, el_ret);
				goto out;
			}
		} else if (el_ret == ELEVATOR_FRONT_MERGE) {
			BUG_ON(!rq_mergeable(req));
			if (blk_merge_bio_front_ok(q, req, bio)) {
				if ((req->cmd_flags & REQ_FAILFAST_MASK) != ff) {
					blk_request_mark_mixed(req);
					// The new bio is now the first one, so the request takes over its fail-fast
					// bits.
					req->cmd_flags = (req->cmd_flags & ~REQ_FAILFAST_MASK) | ff;
				}
				bio->bi_next = req->bio;
				req->bio = bio;
				req->buffer = bio_data(bio);
				// The start moves down: a bio at sector 92 for 8 sectors, put before a request at
				// 100, makes the request start at 92.
				req->__sector = bio->bi_sector;
				req->__data_len += bio->bi_size;
				req->ioprio = ioprio_pick_best(bio_prio(bio), req->ioprio);
				if (req->cpu == -1)
					req->cpu = bio->bi_comp_cpu;
				blk_account_start(req, 0);
				if (!blk_merge_try_prev(q, req))
					elv_bio_merged(q, req, el_ret);
				goto out;
			}
		}
	}

	{
		u32 rw_flags = bio_data_dir(bio);
		if (bio_sync(bio))
			rw_flags |= REQ_RW_SYNC;
		// May sleep, and returns with the lock released. The merge search is not repeated
		// afterwards.
		req = blk_request_alloc_wait(q, (int)rw_flags, bio);
		// Filled in without the lock, as the request is not on the queue yet.
		blk_request_from_bio(req, bio);
		spin_lock_irq(q->queue_lock);
		if (blk_queue_flag(q, QUEUE_FLAG_SAME_COMP) || bio_flagged(bio, BIO_CPU_AFFINE))
			req->cpu = 0;
		bool queues_itself = blk_queue_nonrot(q) && blk_queue_flag(q, QUEUE_FLAG_CQ);
		// Asked before the request is added, since afterwards the queue is not empty. The plug
		// gives later bios a chance to merge before the driver sees the first; queues excluded
		// here are run at once below.
		if (!queues_itself && elv_queue_empty(q))
			blk_plug_device(q);
		blk_account_start(req, 1);
		__elv_add_request(q, req, ELEVATOR_INSERT_SORT, 0);
	}
// The lock is held here on both roads: merges never dropped it, and the new-request path took it
// again.
out:
	if (bio_rw_flagged(bio, BIO_RW_UNPLUG) || (blk_queue_nonrot(q) && blk_queue_flag(q, QUEUE_FLAG_CQ)))
		blk_unplug_locked(q);
	spin_unlock_irq(q->queue_lock);
	return 0;
}
EXPORT_SYMBOL(blk_make_request_default);

static sector_t bdev_size_sectors(struct bdev *bdev)
{
	// Turns bytes into 512-byte sectors: 1 MiB gives 2048, and a part sector at the end is
	// dropped.
	return bdev->bd_inode ? (sector_t)bdev->bd_inode->i_size >> 9 : 0;
}

// 1 (and the bio marked) when the bio does not end within its device; a
// device of unknown size takes any range.
static int bio_check_eod(struct bio *bio, u32 nr_sectors)
{
	if (!nr_sectors)
		return 0;
	sector_t maxsector = bdev_size_sectors(bio->bi_bdev);
	if (!maxsector)
		return 0;
	// The size is compared with nr_sectors first, or the unsigned subtraction could wrap. On a
	// device of 100 sectors, a bio of 8 may start at 92 at the latest; a start at 93 logs
	// want=101, limit=100.
	if (maxsector >= nr_sectors && maxsector - nr_sectors >= bio->bi_sector)
		return 0;
	char b[BDEVNAME_SIZE];
	printk(KERN_INFO "attempt to access beyond end of device\n");
	printk(KERN_INFO "%s: rw=%ld, want=%Lu, limit=%Lu\n", bdevname(bio->bi_bdev, b), (long)bio->bi_rw,
	       (unsigned long long)(bio->bi_sector + nr_sectors), (unsigned long long)maxsector);
	bio->bi_flags |= 1u << BIO_EOF;
	return 1;
}

static void blk_partition_remap(struct bio *bio)
{
	struct bdev *bdev = bio->bi_bdev;
	// Sector 10 of a partition that starts at 2048 becomes sector 2058 of the containing device. A
	// bio without sectors is left as it is.
	if (bio_sectors(bio) && bdev->bd_contains && bdev != bdev->bd_contains && bdev->bd_part) {
		bio->bi_sector += bdev->bd_part->start_sect;
		bio->bi_bdev = bdev->bd_contains;
	}
}

static void __generic_make_request(struct bio *bio)
{
	char b[BDEVNAME_SIZE];
	int err = -EIO;
	const u32 nr_sectors = bio_sectors(bio);
	int ret;
	do {
		// Checked here against the partition and after the remap against the containing device,
		// since the partition's own bounds are out of reach once bi_bdev has changed.
		if (bio_check_eod(bio, nr_sectors))
			goto end_io;
		{
			struct blkdev_queue *q = bdev_get_queue(bio->bi_bdev);
			if (!q) {
				printk(KERN_ERR "generic_make_request: Trying to access nonexistent block-device %s (%Lu)\n",
				       bdevname(bio->bi_bdev, b), (unsigned long long)bio->bi_sector);
				goto end_io;
			}
			if (!bio_discard(bio) && nr_sectors > queue_max_hw_sectors(q)) {
				printk(KERN_ERR "bio too big device %s (%u > %u)\n", bdevname(bio->bi_bdev, b), nr_sectors,
				       queue_max_hw_sectors(q));
				goto end_io;
			}
			// A request-based device gets nothing it cannot take
			// in one command: more segments than it accepts are
			// refused here rather than handed down.
			if (q->request_fn && bio_has_data(bio)) {
				u32 segs = (u32)bio_phys_segments(q, bio);
				u32 limit = queue_max_phys_segments(q) < queue_max_hw_segments(q) ? queue_max_phys_segments(q)
												  : queue_max_hw_segments(q);
				if (segs > limit) {
					printk(KERN_ERR "bio too many segments device %s (%u > %u)\n",
					       bdevname(bio->bi_bdev, b), segs, limit);
					goto end_io;
				}
			}
			if (blk_queue_dead(q))
				goto end_io;
			blk_partition_remap(bio);
			if (bio_check_eod(bio, nr_sectors))
				goto end_io;
			if (bio_discard(bio) && !blk_queue_flag(q, QUEUE_FLAG_DISCARD)) {
				// Differs from the default -EIO so the submitter can tell an unsupported discard
				// from a failed one.
				err = -EOPNOTSUPP;
				goto end_io;
			}
			// Nonzero asks for another round: a stacked driver may have pointed the bio at another
			// device, and the checks then run for that one. After 0 the bio must not be touched
			// here, as it may already be complete.
			ret = q->make_request_fn(q, bio);
		}
	} while (ret);
	return;
end_io:
	bio_endio(bio, err);
}

void generic_make_request(struct bio *bio)
{
	struct task_struct *tsk = current;
	// A make-request function is already running on this task: queue the
	// bio so stacked drivers do not recurse.
	if (tsk->transient.bio_tail) {
		*tsk->transient.bio_tail = bio;
		bio->bi_next = nullptr;
		tsk->transient.bio_tail = &bio->bi_next;
		return;
	}
	// bi_next links the task's list of waiting bios, so the first bio must arrive unlinked.
	BUG_ON(bio->bi_next);
	do {
		// Takes the bio off the head of the list. If A submits B and C while it runs, the list
		// becomes B, C; if B then submits D, it goes behind C.
		tsk->transient.bio_list = bio->bi_next;
		// With nothing waiting, the tail must point back at the list head, or it would still point
		// into the bio about to run.
		if (!bio->bi_next)
			tsk->transient.bio_tail = &tsk->transient.bio_list;
		else
			bio->bi_next = nullptr;
		__generic_make_request(bio);
		bio = tsk->transient.bio_list;
	} while (bio);
	// Null means no loop is active on this task. Left set, it would make the next bio wait on a
	// list that nobody runs.
	tsk->transient.bio_tail = nullptr;
}
EXPORT_SYMBOL(generic_make_request);

void submit_bio(int rw, struct bio *bio)
{
	// Or-ed in, so flags already set in bi_rw are kept.
	bio->bi_rw |= (u32)rw;
	if (bio_has_data(bio)) {
		u32 count = bio_sectors(bio);
		__count_vm_events((rw & WRITE) ? PGPGOUT : PGPGIN, count);
		if (block_dump) {
			char b[BDEVNAME_SIZE];
			printk(KERN_DEBUG "%s(%d): %s block %Lu on %s\n", current->comm, task_pid_nr(current),
			       (rw & WRITE) ? "WRITE" : "READ", (unsigned long long)bio->bi_sector,
			       bdevname(bio->bi_bdev, b));
		}
	}
	generic_make_request(bio);
}
EXPORT_SYMBOL(submit_bio);

int blk_dev_boot_init(void)
{
	// max_low_pfn and max_pfn lie one past the end, so one less is the last page frame.
	blk_max_low_pfn = max_low_pfn - 1;
	blk_max_pfn = max_pfn - 1;
	kblockd_workqueue = create_workqueue("kblockd");
	if (!kblockd_workqueue)
		panic("Failed to create kblockd\n");
	// Queues and their request pools draw on these caches, so both must exist before the first
	// blk_alloc_queue.
	request_cachep = kmem_cache_create("blkdev_requests", sizeof(struct request), 0, SLAB_PANIC, nullptr);
	blk_requestq_cachep = kmem_cache_create("blkdev_queue", sizeof(struct blkdev_queue), 0, SLAB_PANIC, nullptr);
	if (!request_cachep || !blk_requestq_cachep)
		panic("block: can't create request caches\n");
	// Every queue directory has the same files.
	sysfs_defaults_counted(&blk_queue_ktype, &blk_queue_defaults);
	return 0;
}
subsys_initcall(blk_dev_boot_init);

}
