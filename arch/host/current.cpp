// The host's boot task and its running-task variable.
#include <orvane/sched.h>

extern "C" {
alignas(THREAD_SIZE) struct init_stack_area init_stack = {
	.info = {.task = &init_task},
	.end_marker = STACK_END_MAGIC,
};

struct task_struct init_task = {
	.run_state = TASK_RUNNING,
	.kernel_stack = &init_stack,
	.ref_count = {2},
	.big_lock_depth = -1,
	INIT_TASK_SCHED(init_task),
	.all_tasks_link = LIST_HEAD_INIT(init_task.all_tasks_link),
	.birth_parent = &init_task,
	.report_parent = &init_task,
	.child_list = LIST_HEAD_INIT(init_task.child_list),
	.sibling_link = LIST_HEAD_INIT(init_task.sibling_link),
	.thread_group_leader = &init_task,
	.traced_children = LIST_HEAD_INIT(init_task.traced_children),
	.tracer_link = LIST_HEAD_INIT(init_task.tracer_link),
	.thread_link = LIST_HEAD_INIT(init_task.thread_link),
	.cpu_timers = {LIST_HEAD_INIT(init_task.cpu_timers[0]), LIST_HEAD_INIT(init_task.cpu_timers[1]),
		       LIST_HEAD_INIT(init_task.cpu_timers[2])},
	.comm = "idle",
	.private_pending = {LIST_HEAD_INIT(init_task.private_pending.list), {0, 0}},
	.alloc_lock = __SPIN_LOCK_UNLOCKED(init_task.alloc_lock),
	.pi_lock = __SPIN_LOCK_UNLOCKED(init_task.pi_lock),
	.pi_records = LIST_HEAD_INIT(init_task.pi_records),
};

struct task_struct *host_current_task = &init_task;

struct task_struct *get_current(void) { return host_current_task; }
}
