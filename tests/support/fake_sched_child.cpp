// A new child is runnable at once; nobody else runs it.
#undef CLOCK_REALTIME
#undef CLOCK_MONOTONIC
#include "../../kernel/sched_core.h"

extern "C" {
// A new child is runnable at once; nobody else runs it.
void sched_child_prepare(struct task_struct *p, unsigned long)
{
	p->run_state = TASK_RUNNING;
}
void sched_child_wake(struct task_struct *, unsigned long) {}
}
