// Time-outs of started requests: each one waits on its queue's time-out
// list with a deadline, and one timer per queue, rounded up to whole
// seconds, hands the expired ones to the driver's handler.
#include <orvane/blkdev.h>
#include <orvane/elevator.h>
#include <orvane/timer.h>
#include <orvane/jiffies.h>
#include <orvane/bitops.h>
#include <orvane/printk.h>
#include <orvane/bug.h>

extern "C" {

void blk_request_timer_arm(struct request *rq)
{
	struct blkdev_queue *q = rq->q;
	if (!q->rq_timed_out_fn)
		return;
	BUG_ON(!list_empty(&rq->timeout_list));
	BUG_ON(test_bit(REQ_ATOM_COMPLETE, &rq->atomic_flags));
	if (!rq->timeout)
		rq->timeout = q->rq_timeout;
	rq->deadline = jiffies + rq->timeout;
	list_add_tail(&rq->timeout_list, &q->timeout_list);

	u32 expiry = round_jiffies_up((u32)rq->deadline);
	if (!timer_pending(&q->timeout) || time_before(expiry, q->timeout.expiry))
		mod_timer(&q->timeout, expiry);
}

void blk_request_timer_stop(struct request *rq) { list_del_init(&rq->timeout_list); }

void blk_request_timed_out(struct request *rq)
{
	struct blkdev_queue *q = rq->q;
	int ret = q->rq_timed_out_fn(rq);
	switch (ret) {
	case BLK_EH_HANDLED:
		blk_complete_queue_percpu(rq);
		break;
	case BLK_EH_RESET_TIMER:
		clear_bit(REQ_ATOM_COMPLETE, &rq->atomic_flags);
		blk_request_timer_arm(rq);
		break;
	case BLK_EH_NOT_HANDLED:
		// The driver's error handling finishes it.
		break;
	default:
		printk(KERN_ERR "block: bad eh return: %d\n", ret);
	}
}

void blk_timeout_timer_fired(unsigned long data)
{
	auto *q = (struct blkdev_queue *)data;
	u32 next = 0;
	bool have_next = false;
	u32 flags;
	spin_lock_irqsave(q->queue_lock, flags);
	struct request *rq, *tmp;
	list_for_each_entry_safe(rq, tmp, &q->timeout_list, timeout_list) {
		if (time_after_eq(jiffies, (u32)rq->deadline)) {
			list_del_init(&rq->timeout_list);
			// A completion that got there first keeps the request.
			if (test_and_set_bit(REQ_ATOM_COMPLETE, &rq->atomic_flags))
				continue;
			blk_request_timed_out(rq);
		} else if (!have_next || time_after(next, (u32)rq->deadline)) {
			next = (u32)rq->deadline;
			have_next = true;
		}
	}
	if (have_next)
		mod_timer(&q->timeout, round_jiffies_up(next));
	spin_unlock_irqrestore(q->queue_lock, flags);
}

void blk_abort_request(struct request *rq)
{
	if (test_and_set_bit(REQ_ATOM_COMPLETE, &rq->atomic_flags))
		return;
	blk_request_timer_stop(rq);
	blk_request_timed_out(rq);
}

void blk_abort_queue(struct blkdev_queue *q)
{
	if (!q->request_fn)
		return;
	LIST_HEAD(list);
	u32 flags;
	spin_lock_irqsave(q->queue_lock, flags);
	elv_abort_queue(q);
	list_splice_init(&q->timeout_list, &list);
	struct request *rq, *tmp;
	list_for_each_entry_safe(rq, tmp, &list, timeout_list)
		blk_abort_request(rq);
	// Requests whose completion was claimed already go back.
	list_splice(&list, &q->timeout_list);
	spin_unlock_irqrestore(q->queue_lock, flags);
}

}
