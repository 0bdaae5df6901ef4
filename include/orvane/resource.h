// include/orvane/resource.h: resource limits and usage, priorities and the
// process-attribute calls that read and change them.
#pragma once
#include <orvane/types.h>
#include <orvane/compiler.h>
#include <orvane/syscalls.h>

#include <orvane/abi/resource.h>

extern "C" {
struct task_struct;

struct rlimit;
// Core-file limit (current and maximum) of the caller set to 0.
void umh_clear_core_limit(void);

void task_rusage_collect(struct task_struct *p, int who, struct rusage *r);
// One target of setpriority: the error so far, or the new one.
int task_set_one_priority(struct task_struct *p, int nice, int error);
void task_times_collect(struct tms *out);

// Fills the usage record of the task (who: one of the above) and copies
// it out: 0 or -EFAULT.
long task_rusage_copy_out(struct task_struct *p, int who, struct rusage __user *ru);
}
