// Host stand-ins for the scheduler core's run queue and the helpers the
// scheduling classes and process creation call, for test programs that do
// not link the scheduler core (see docs/testing.md).
#include "../../kernel/sched/sched.h"

extern "C" {

struct run_queue runqueue;

// No scheduler clock: the run-queue clock stands still.
void runqueue_clock_update(struct run_queue *) {}

struct run_queue *task_runqueue_lock(struct task_struct *, unsigned long *flags)
{
	spin_lock_irqsave(&runqueue.lock, *flags);
	return &runqueue;
}
}
