/*
 * Keeps runnable test tasks on one shared list and counts the scheduler's calls, so a test can
 * watch and steer it through fifo. Picking returns the head without unlinking it; putting back
 * moves a task that is still queued to the tail. fifo_class_reset has to run before the first
 * enqueue.
 */
#include "fifo_class.h"

fifo_class_state fifo;

void fifo_class_reset()
{
	fifo = {};
	// Comes after the zeroing, which would wipe the head's links; an empty list points at itself.
	INIT_LIST_HEAD(&fifo.queue);
}

namespace {
void fifo_enqueue(struct run_queue *, struct task_struct *p, int, bool head)
{
	fifo.enqueues++;
	if (head)
		list_add(&p->se.list_node, &fifo.queue);
	else
		list_add_tail(&p->se.list_node, &fifo.queue);
}
void fifo_dequeue(struct run_queue *, struct task_struct *p, int)
{
	fifo.dequeues++;
	list_del_init(&p->se.list_node);
}
void fifo_yield(struct run_queue *rq) { list_move_tail(&rq->curr->se.list_node, &fifo.queue); }
void fifo_check_preempt(struct run_queue *rq, struct task_struct *p, int flags)
{
	fifo.preempt_checks++;
	fifo.last_wake_flags = flags;
	if (p == fifo.urgent) {
		list_move(&p->se.list_node, &fifo.queue);
		resched_task(rq->curr);
	}
}
struct task_struct *fifo_pick(struct run_queue *)
{
	if (list_empty(&fifo.queue))
		return nullptr;
	return list_first_entry(&fifo.queue, struct task_struct, se.list_node);
}
void fifo_put_prev(struct run_queue *, struct task_struct *p)
{
	if (p->se.queued)
		list_move_tail(&p->se.list_node, &fifo.queue);
}
void fifo_set_current(struct run_queue *) {}
void fifo_tick(struct run_queue *rq, struct task_struct *p, int)
{
	fifo.ticks++;
	// With slice_ticks 3, ticks 3 and 6 ask for a switch; 0 short-circuits before the division.
	if (fifo.slice_ticks && fifo.ticks % fifo.slice_ticks == 0)
		resched_task(p);
}
} // namespace

const struct sched_policy_class test_fifo_class = {
	.next_class = &idle_sched_class_table,
	.enqueue = fifo_enqueue,
	.dequeue = fifo_dequeue,
	.yield_current = fifo_yield,
	.check_wakeup_preempt = fifo_check_preempt,
	.pick_next = fifo_pick,
	.put_prev = fifo_put_prev,
	.set_current = fifo_set_current,
	.tick = fifo_tick,
};
