// kernel/fastpath/fastpath.h: the fast path's own entries beside the
// public ones it implements (do_fork_kernel), for the tests that run it
// against the plain code.
#pragma once
#include <orvane/types.h>

extern "C" {
struct task_struct;
struct trap_frame;

// Whether do_fork_kernel's fast path takes a fork of these flags from this
// frame by the running task.
bool fork_fast_applies(unsigned long clone_flags, const struct trap_frame *regs);
// The fast path's copy alone, for a fork it applies to: the child as
// fork_copy_task gives it, or an error pointer.
struct task_struct *fork_fast_copy(unsigned long clone_flags, struct trap_frame *regs);
}
