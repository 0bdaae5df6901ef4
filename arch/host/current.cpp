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
	.prio = DEFAULT_PRIO,
	.static_nice_prio = DEFAULT_PRIO,
	.normal_prio_value = DEFAULT_PRIO,
	.se = {.list_node = LIST_HEAD_INIT(init_task.se.list_node)},
	.rt = {.rt_list = LIST_HEAD_INIT(init_task.rt.rt_list)},
	.policy = SCHED_NORMAL,
	.allowed_cpus = {{1}},
	.nr_allowed_cpus = 1,
	.all_tasks_link = LIST_HEAD_INIT(init_task.all_tasks_link),
	.thread_group_leader = &init_task,
	.thread_link = LIST_HEAD_INIT(init_task.thread_link),
	.comm = "swapper",
};

struct task_struct *host_current_task = &init_task;

struct task_struct *get_current(void) { return host_current_task; }
}
