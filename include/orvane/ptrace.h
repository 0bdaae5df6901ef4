// include/orvane/ptrace.h: who may inspect or attach to another task.
#pragma once
#include <orvane/types.h>

// Access modes of the check.
#define PTRACE_MODE_READ 1
#define PTRACE_MODE_ATTACH 2

extern "C" {
struct task_struct;

// 0 when the caller may access the task in this mode, else -EPERM; the
// caller holds the task's lock.
int ptrace_access_check(struct task_struct *task, unsigned int mode);
// 1 when the caller may access the task in this mode, else 0.
int ptrace_access_allowed(struct task_struct *task, unsigned int mode);
}
