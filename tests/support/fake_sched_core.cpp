// Weak host stand-ins for the scheduler core's run queue and the helpers
// the scheduling classes and process creation call, for test programs that
// do not link the scheduler core (see docs/testing.md). The programs of
// SCHED_TEST_DIRS link kernel/sched.cpp, and test_sched_classes has a
// fixture of its own; their definitions win.
// The host's time.h names two clocks as macros; the kernel uses them as names.
#undef CLOCK_REALTIME
#undef CLOCK_MONOTONIC
#include "../../kernel/sched_core.h"
#include <orvane/bug.h>

extern "C" {

__attribute__((weak)) struct run_queue runqueue;

__attribute__((weak)) void resched_task(struct task_struct *p)
{
	BUG_ON(!spin_is_locked(&runqueue.lock));
	set_tsk_need_resched(p);
}

// No scheduler clock: the run-queue clock stands still.
__attribute__((weak)) void runqueue_clock_update(struct run_queue *) {}

__attribute__((weak)) struct run_queue *task_runqueue_lock(struct task_struct *, unsigned long *flags)
{
	spin_lock_irqsave(&runqueue.lock, *flags);
	return &runqueue;
}

__attribute__((weak)) bool addr_in_sched_text(unsigned long) { return false; }

// A new child is runnable at once; nobody else runs it.
__attribute__((weak)) void sched_child_prepare(struct task_struct *p, unsigned long)
{
	p->run_state = TASK_RUNNING;
}
__attribute__((weak)) void sched_child_wake(struct task_struct *, unsigned long) {}

}
