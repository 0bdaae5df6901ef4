// I/O polling: drivers schedule a poll record from their interrupt and the
// I/O-poll softirq calls it in budgeted turns, yielding after 256 units of
// work or one tick.
#include <orvane/blk-iopoll.h>
#include <orvane/interrupt.h>
#include <orvane/irqflags.h>
#include <orvane/bitops.h>
#include <orvane/jiffies.h>
#include <orvane/timer.h>
#include <orvane/string.h>
#include <orvane/bug.h>

static LIST_HEAD(blk_iopoll_list);
static constexpr int blk_iopoll_budget = 256;

extern "C" {

void blk_iopoll_init(struct blk_iopoll *iop, int weight, blk_iopoll_fn *poll_fn)
{
	memset(iop, 0, sizeof(*iop));
	INIT_LIST_HEAD(&iop->list);
	iop->weight = weight;
	iop->poll = poll_fn;
	// Starts disabled.
	set_bit(IOPOLL_F_SCHED, &iop->state);
}

void blk_iopoll_enable(struct blk_iopoll *iop)
{
	BUG_ON(!test_bit(IOPOLL_F_SCHED, &iop->state));
	__atomic_thread_fence(__ATOMIC_SEQ_CST);
	clear_bit(IOPOLL_F_SCHED, &iop->state);
}

void blk_iopoll_disable(struct blk_iopoll *iop)
{
	set_bit(IOPOLL_F_DISABLE, &iop->state);
	while (test_and_set_bit(IOPOLL_F_SCHED, &iop->state))
		msleep(1);
	clear_bit(IOPOLL_F_DISABLE, &iop->state);
}

void blk_iopoll_sched(struct blk_iopoll *iop)
{
	unsigned long flags;
	local_irq_save(flags);
	list_add_tail(&iop->list, &blk_iopoll_list);
	softirq_raise(BLOCK_IOPOLL_SOFTIRQ);
	local_irq_restore(flags);
}

void __blk_iopoll_complete(struct blk_iopoll *iop)
{
	list_del_init(&iop->list);
	__atomic_thread_fence(__ATOMIC_SEQ_CST);
	clear_bit(IOPOLL_F_SCHED, &iop->state);
}

void blk_iopoll_complete(struct blk_iopoll *iop)
{
	unsigned long flags;
	local_irq_save(flags);
	__blk_iopoll_complete(iop);
	local_irq_restore(flags);
}

void blk_iopoll_run(struct softirq_action *)
{
	int budget = blk_iopoll_budget;
	u32 start = jiffies;
	local_irq_disable();
	while (!list_empty(&blk_iopoll_list)) {
		if (budget <= 0 || jiffies != start) {
			softirq_raise(BLOCK_IOPOLL_SOFTIRQ);
			break;
		}
		local_irq_enable();
		// Only this handler removes records from the list's head, so the
		// entry stays valid with interrupts on.
		struct blk_iopoll *iop = list_entry(blk_iopoll_list.next, struct blk_iopoll, list);
		int weight = iop->weight, work = 0;
		if (test_bit(IOPOLL_F_SCHED, &iop->state))
			work = iop->poll(iop, weight);
		budget -= work;
		local_irq_disable();
		// A record that did less than its weight completed itself.
		if (work >= weight) {
			if (test_bit(IOPOLL_F_DISABLE, &iop->state))
				__blk_iopoll_complete(iop);
			else
				list_move_tail(&iop->list, &blk_iopoll_list);
		}
	}
	local_irq_enable();
}

}
