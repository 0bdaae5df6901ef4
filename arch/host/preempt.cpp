// The host's preemption count: in the running task's task_stack_info, as
// on the board. Test records without a stack share one count.
#include <orvane/sched.h>
#include <orvane/hardirq.h>

extern "C" {
static s32 stackless_preempt_count;

s32 *preempt_count_ptr(void)
{
	struct task_struct *t = host_current_task;
	if (!t || !t->kernel_stack)
		return &stackless_preempt_count;
	return &task_stack_info_of(t)->preempt_count;
}
}
