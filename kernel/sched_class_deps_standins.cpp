// Weak stand-ins for what the scheduling classes call in the scheduler
// core and in neighbours that have not landed, so the image and the host
// programs that reach the scheduler's tunables link. Each goes when its
// owner's definition arrives.
#include "sched_core.h"
#include <orvane/bug.h>

extern "C" {

__attribute__((weak)) struct run_queue runqueue;
__attribute__((weak)) atomic_t load_active_total;

__attribute__((weak)) void resched_task(struct task_struct *p)
{
	BUG_ON(!spin_is_locked(&runqueue.lock));
	set_tsk_need_resched(p);
}

// No scheduler clock yet: the run-queue clock stands still.
__attribute__((weak)) void runqueue_clock_update(struct run_queue *rq) {}

__attribute__((weak)) struct run_queue *task_runqueue_lock(struct task_struct *p, unsigned long *flags)
{
	spin_lock_irqsave(&runqueue.lock, *flags);
	return &runqueue;
}

__attribute__((weak)) void profile_hits(int type, void *ip, unsigned int nr_hits) {}
__attribute__((weak)) bool addr_in_sched_text(unsigned long addr) { return false; }
// No thread-group signal records yet: no group timer runs, no limit is set.
__attribute__((weak)) void group_cputimer_charge(struct task_struct *p, u64 ns) {}
__attribute__((weak)) void task_rttime_limits(struct task_struct *p, u32 *soft, u32 *hard)
{
	*soft = *hard = ~0u;
}

}
