// include/orvane/wait_sleep.h: a sleeper's two steps on a wait queue in
// line, for a caller whose own frame is there anyway (the pipe's blocking
// read): prepare_to_wait and finish_wait are made of them.
#pragma once
#include <orvane/wait.h>
#include <orvane/sched.h>
#include <orvane/irqflags.h>
#include <orvane/spinlock_debug.h>

extern "C" void finish_wait_queued(struct waitqueue_head *q, struct wait_queue_entry *e);

// Queues the entry (once) and sets the current task's state, under the
// head's lock with interrupts off: a wake-up between here and schedule()
// finds the state and puts the task back to running.
static __always_inline void prepare_to_wait_inline(struct waitqueue_head *q, struct wait_queue_entry *e, int state)
{
	e->entry_flags &= ~WQ_FLAG_EXCLUSIVE;
	unsigned long flags;
	local_irq_save(flags);
	spin_lock_inline(&q->lock);
	if (list_empty(&e->link))
		list_add(&e->link, &q->waiter_list);
	set_task_state_inline(get_current(), state);
	spin_unlock_inline(&q->lock);
	local_irq_restore(flags);
}

static __always_inline bool wait_entry_queued(const struct wait_queue_entry *e)
{
	return e->link.next != &e->link || e->link.prev != &e->link;
}

// Running again; an entry a wake function has not taken off leaves the
// queue under its lock (out of line).
static __always_inline void finish_wait_inline(struct waitqueue_head *q, struct wait_queue_entry *e)
{
	set_task_state_inline(get_current(), TASK_RUNNING);
	if (wait_entry_queued(e))
		finish_wait_queued(q, e);
}
