// Wait queues over the task calls of the scheduler. One processor and no
// kernel preemption: the queue lock only keeps interrupt handlers out.
#include <orvane/wait.h>
#include <orvane/export.h>

extern "C" void __init_waitqueue_head(struct waitqueue_head *q, struct lock_class_key *key)
{
	spin_lock_init(&q->lock);
	INIT_LIST_HEAD(&q->task_list);
}
EXPORT_SYMBOL(__init_waitqueue_head);

extern "C" void prepare_to_wait(struct waitqueue_head *q, struct wait_entry *e, int state)
{
	spin_irqsave_guard g(&q->lock);
	if (list_empty(&e->link))
		list_add(&e->link, &q->task_list);
	set_task_state(e->task, state);
}
EXPORT_SYMBOL(prepare_to_wait);

extern "C" void finish_wait(struct waitqueue_head *q, struct wait_entry *e)
{
	set_task_state(e->task, TASK_RUNNING);
	spin_irqsave_guard g(&q->lock);
	if (!list_empty(&e->link))
		list_del_init(&e->link);
}
EXPORT_SYMBOL(finish_wait);

// Woken entries leave the queue, so a task is woken once per sleep.
extern "C" void __wake_up(struct waitqueue_head *q, unsigned int mode, int count, void *key)
{
	spin_irqsave_guard g(&q->lock);
	struct wait_entry *e, *tmp;
	list_for_each_entry_safe(e, tmp, &q->task_list, link) {
		list_del_init(&e->link);
		wake_up_process(e->task);
		if (count && !--count)
			break;
	}
}
EXPORT_SYMBOL(__wake_up);

// No timer wheel yet: the sleep ends when the scheduler runs the task again.
extern "C" long io_schedule_timeout_wait(long ticks)
{
	schedule();
	return 0;
}
EXPORT_SYMBOL(io_schedule_timeout_wait);
