/*
 * Gives tests tasks with pids of their own, linked by hand to a group and a session, over pid
 * tables set up once during static initialisation.
 */
#include <cstdlib>
#include "ntty_tasks.h"

static bool pid_tables_ready = [] {
	pid_hash_table_init();
	pid_allocator_init();
	// The boot task gets its pid, so that it has a group and a session.
	for (int k = 0; k < PIDTYPE_MAX; k++) {
		init_task.pid_links[k].pid = &boot_pid;
		init_task.pid_links[k].node.pprev = &boot_pid.tasks[k].first;
		boot_pid.tasks[k].first = &init_task.pid_links[k].node;
	}
	return true;
}();

NttyTasks::NttyTasks() { (void)pid_tables_ready; }

NttyTask::NttyTask(struct pid *pgrp, struct pid *session)
{
	(void)pid_tables_ready;
	t = (struct task_struct *)calloc(1, sizeof(*t));
	atomic_set(&c.usage, 1);
	t->cred = t->real_cred = &c;
	t->handlers = init_task.handlers;
	t->thread_group_leader = t;
	t->birth_parent = t;
	INIT_LIST_HEAD(&t->thread_link);
	struct pid *p = pid_alloc(&init_pid_ns);
	pid_link_task(t, PIDTYPE_PID, p);
	pid_link_task(t, PIDTYPE_PGID, pgrp ? pgrp : p);
	pid_link_task(t, PIDTYPE_SID, session ? session : p);
}

NttyTask::~NttyTask()
{
	// The links live inside the task, so each has to leave its pid's list before the memory is
	// freed.
	for (int k = PIDTYPE_MAX - 1; k >= 0; k--)
		pid_unlink_task(t, (enum pid_type)k);
	free(t);
}
