// Helpers private to the IPC kinds.
#pragma once
#include <orvane/ipc.h>
#include <orvane/sched.h>
#include <orvane/pid.h>
#include <orvane/timekeeping.h>

// The caller's thread-group id as its own pid namespace sees it.
static inline s32 ipc_tgid(struct task_struct *task)
{
	return task_tgid_nr_ns(task, task_active_pid_ns(task));
}
static inline s32 ipc_tgid_current(void) { return ipc_tgid(current); }
static inline u32 ipc_now(void) { return get_seconds(); }
