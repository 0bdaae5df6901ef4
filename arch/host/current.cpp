// The host's boot task and its running-task variable.
#include <orvane/sched.h>

extern "C" {
alignas(THREAD_SIZE) struct init_stack_area init_stack = {
	.info = {.task = &init_task},
	.end_marker = STACK_END_MAGIC,
};

// The tests give the boot task its records and credentials themselves.
struct task_struct init_task = INIT_TASK(init_task, 0, nullptr, INIT_TASK_NO_PID_LINKS, nullptr, nullptr, nullptr,
					 nullptr, nullptr);

struct task_struct *host_current_task = &init_task;

struct task_struct *get_current(void) { return host_current_task; }
}
