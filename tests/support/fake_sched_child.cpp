// Process creation's calls into the scheduler, for programs without the
// scheduler core.
#include "../../kernel/sched/sched.h"

extern "C" {
// A new child is runnable at once; nobody else runs it.
void sched_child_prepare(struct task_struct *p, unsigned long)
{
	p->run_state = TASK_RUNNING;
}
void sched_child_wake(struct task_struct *, unsigned long) {}
// The host context switch names the first run of a child; without the
// scheduler core no child ever starts through it.
void sched_child_start(struct task_struct *) {}
}
