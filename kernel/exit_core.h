// kernel/exit_core.h: what the exit, notification and wait files share.
// Inside the exit code only.
#pragma once
#include <orvane/sched.h>
#include <orvane/sched_signal.h>
#include <orvane/pid.h>

extern "C" {
// The address space released at exit, kept as lazy context until the
// last switch away.
void task_exit_mm(struct task_struct *tsk);
// Every step of do_exit but the last switch: the caller ends up dead
// (phase zombie or dead, possibly reaped) but still running.
void exit_task_teardown(long code);
// The orphaned-process-group rule for the task's group; parent null means
// its birth parent, with the task itself left out of the count.
void pgrp_orphan_check_kill(struct task_struct *tsk, struct task_struct *parent);
// The group of a task that had a parent in another group of its session
// is orphaned now when nobody but ignored keeps it joined: its stopped
// jobs get SIGHUP and SIGCONT. Under tasklist_lock.
void pgrp_orphaned_kill(struct pid *pgrp, struct task_struct *ignored);
// Under tasklist_lock held for writing: father's children go to reaper;
// those reaped on the way are queued on dead (through their tracer_link)
// for the caller to release after the unlock.
void reparent_children_to(struct task_struct *father, struct task_struct *reaper, struct list_head *dead);
}

static inline struct pid *task_pgrp(const struct task_struct *p)
{
	return p->thread_group_leader->pid_links[PIDTYPE_PGID].pid;
}
static inline struct pid *task_session(const struct task_struct *p)
{
	return p->thread_group_leader->pid_links[PIDTYPE_SID].pid;
}
// Whether a task's group can be orphaned by the loss of parent's link:
// not in the common case, a parent in the same group or in another
// session.
static inline bool pgrp_parent_joins(const struct task_struct *tsk, const struct task_struct *parent)
{
	return task_pgrp(parent) != task_pgrp(tsk) && task_session(parent) == task_session(tsk);
}
// The status a waiter sees: the group's when the whole group exited.
static inline u32 task_exit_status_word(const struct task_struct *p)
{
	const struct signal_cache *sig = p->group_signals;
	return sig && (sig->group_flags & SIGNAL_GROUP_EXIT) ? sig->group_exit_status : p->inherited.exit_status;
}
