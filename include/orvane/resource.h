// include/orvane/resource.h: resource limits of the running task.
#pragma once
#include <orvane/compiler.h>

extern "C" {
// Core-file limit (current and maximum) of the caller set to 0.
void umh_clear_core_limit(void);
struct task_struct;
struct rusage;
// Which usage a report covers.
#define RUSAGE_SELF 0
#define RUSAGE_CHILDREN (-1)
#define RUSAGE_BOTH (-2)
#define RUSAGE_THREAD 1
// Fills the 72-byte usage record of the task (who: one of the above) and
// copies it out: 0 or -EFAULT.
long task_rusage_copy_out(struct task_struct *p, int who, struct rusage __user *ru);
}
