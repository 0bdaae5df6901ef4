// kernel/fastpath/fastpath.h: the fast path's own entries beside the
// public ones it implements (do_fork_kernel, the mutex entry points, the
// release's steps), for their callers and for the tests that run them
// against the plain code.
#pragma once
#include <orvane/types.h>

extern "C" {
struct task_struct;
struct trap_frame;
struct mutex;

// Whether do_fork_kernel's fast path takes a fork of these flags from this
// frame by the running task.
bool fork_fast_applies(unsigned long clone_flags, const struct trap_frame *regs);
// The fast path's copy alone, for a fork it applies to: the child as
// fork_copy_task gives it, or an error pointer.
struct task_struct *fork_fast_copy(unsigned long clone_flags, struct trap_frame *regs);

// Whether the mutex entry points take or release this mutex themselves,
// or go to the full operations of kernel/mutex.cpp.
bool mutex_lock_fast_applies(const struct mutex *lock);
bool mutex_unlock_fast_applies(const struct mutex *lock);

// The release's tuned steps (kernel/fastpath/exit.cpp): the same results
// as pid_unlink_task_reaped and parent_notify_death, each falling back to
// it when its preconditions fail. The callers hold tasklist_lock for
// writing, as for the plain ones.
struct pid *pid_unlink_task_reaped_fast(struct task_struct *task);
int parent_notify_death_fast(struct task_struct *tsk, int sig);
// Whether those take the common case themselves (the records' part of
// their preconditions; a lock that is not sound and free goes to the plain
// code as well).
bool pid_unlink_reaped_fast_applies(const struct task_struct *task);
bool parent_notify_death_fast_applies(const struct task_struct *tsk, int sig);
}
