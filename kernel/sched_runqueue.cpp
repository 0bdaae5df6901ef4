// The run queue and the helpers the scheduling classes reach it by, apart
// from the scheduler core so that the class tests run the classes on the
// kernel's own run queue.
#include "sched_core.h"
#include <orvane/bug.h>
#include <orvane/sched.h>
#include <orvane/spinlock.h>

extern "C" {

struct run_queue runqueue;

void runqueue_clock_update(struct run_queue *rq) { rq->clock = sched_clock_now(0); }

void resched_task(struct task_struct *p)
{
	BUG_ON(!spin_is_locked(&runqueue.lock));
	set_tsk_need_resched(p);
}

struct run_queue *task_runqueue_lock(struct task_struct *p, unsigned long *flags)
{
	for (;;) {
		// A new child is being set up by its parent: wait for it to finish.
		while ((__atomic_load_n(&p->run_state, __ATOMIC_ACQUIRE) & TASK_WAKING) &&
		       !(p->process_flags & PF_STARTING))
			cpu_relax();
		local_irq_save(*flags);
		spin_lock(&runqueue.lock);
		if (!((p->run_state & TASK_WAKING) && !(p->process_flags & PF_STARTING)))
			return &runqueue;
		spin_unlock(&runqueue.lock);
		local_irq_restore(*flags);
	}
}

}
