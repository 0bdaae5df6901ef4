// The run queue and the helpers the scheduling classes reach it by, apart
// from the scheduler core so that the class tests run the classes on the
// kernel's own run queue.
#include "sched.h"
#include <orvane/bug.h>
#include <orvane/sched.h>
#include <orvane/spinlock.h>

extern "C" {

struct run_queue runqueue;

// No analysis: the lock is let go and taken again through
// task_runqueue_lock, whose return the analysis does not tie to it.
unsigned long task_runqueue_relock(struct task_struct *p, unsigned long flags) NO_THREAD_SAFETY_ANALYSIS
{
	spin_unlock(&runqueue.lock);
	local_irq_restore(flags);
	(void)task_runqueue_lock(p, &flags);
	return flags;
}

void runqueue_clock_update(struct run_queue *rq) { runqueue_clock_read(rq); }

void resched_task(struct task_struct *p)
{
	BUG_ON(!spin_is_locked(&runqueue.lock));
	set_tsk_need_resched(p);
}

struct run_queue *task_runqueue_lock(struct task_struct *p, unsigned long *flags)
{
	for (;;) {
		// A new child is being set up by its parent: wait for it to finish.
		while (task_in_setup(p))
			cpu_relax();
		local_irq_save(*flags);
		spin_lock(&runqueue.lock);
		if (!task_in_setup(p))
			return &runqueue;
		spin_unlock(&runqueue.lock);
		local_irq_restore(*flags);
	}
}

}
