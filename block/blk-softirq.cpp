// Completions from interrupt context: the driver claims the request and
// queues it on the done list; the block softirq hands each one to its
// queue's completion function with interrupts on.
#include <orvane/blkdev.h>
#include <orvane/blk-iopoll.h>
#include <orvane/interrupt.h>
#include <orvane/irqflags.h>
#include <orvane/bitops.h>
#include <orvane/bug.h>
#include <orvane/init.h>

// One processor: one done list, touched only with interrupts off.
static LIST_HEAD(blk_done_list);

extern "C" {

void blk_completion_softirq(struct softirq_action *)
{
	LIST_HEAD(local);
	local_irq_disable();
	list_splice_init(&blk_done_list, &local);
	local_irq_enable();
	while (!list_empty(&local)) {
		struct request *rq = list_entry(local.next, struct request, csd.list);
		list_del_init(&rq->csd.list);
		rq->q->softirq_done_fn(rq);
	}
}

void blk_complete_queue_percpu(struct request *rq)
{
	BUG_ON(!rq->q->softirq_done_fn);
	unsigned long flags;
	local_irq_save(flags);
	list_add_tail(&rq->csd.list, &blk_done_list);
	// Raised once for a batch: the handler takes the whole list.
	if (blk_done_list.next == &rq->csd.list)
		softirq_raise_and_wake(BLOCK_SOFTIRQ);
	local_irq_restore(flags);
}

void blk_complete_request(struct request *rq)
{
	// The timeout path may have claimed it first.
	if (test_and_set_bit(REQ_ATOM_COMPLETE, &rq->atomic_flags))
		return;
	blk_complete_queue_percpu(rq);
}

int blk_softirq_init(void)
{
	softirq_register_action(BLOCK_SOFTIRQ, blk_completion_softirq);
	softirq_register_action(BLOCK_IOPOLL_SOFTIRQ, blk_iopoll_run);
	return 0;
}
subsys_initcall(blk_softirq_init);

}
