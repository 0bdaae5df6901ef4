// include/orvane/resource.h: resource limits and usage, priorities and the
// process-attribute calls that read and change them.
#pragma once
#include <orvane/types.h>
#include <orvane/compiler.h>

#include <orvane/abi/resource.h>

extern "C" {
struct task_struct;

struct rlimit;
// Core-file limit (current and maximum) of the caller set to 0.
void umh_clear_core_limit(void);

long syscall_setrlimit(unsigned int resource, const struct rlimit __user *rlim);
long syscall_getrlimit(unsigned int resource, struct rlimit __user *rlim);
long syscall_old_getrlimit(unsigned int resource, struct rlimit __user *rlim);
long syscall_getrusage(int who, struct rusage __user *ru);
void task_rusage_collect(struct task_struct *p, int who, struct rusage *r);
long syscall_times(struct tms __user *buf);
long syscall_getpriority(int which, int who);
long syscall_setpriority(int which, int who, int nice);
// One target of setpriority: the error so far, or the new one.
int task_set_one_priority(struct task_struct *p, int nice, int error);
void task_times_collect(struct tms *out);

// Process groups and sessions.
long syscall_getpgid(s32 pid);
long syscall_getpgrp(void);
long syscall_getsid(s32 pid);
long syscall_setsid(void);
long syscall_setpgid(s32 pid, s32 pgid);

long syscall_umask(int mask);
long syscall_getcpu(u32 __user *cpu, u32 __user *node, void __user *cache);
long syscall_prctl(int option, unsigned long a2, unsigned long a3, unsigned long a4, unsigned long a5);
// Fills the usage record of the task (who: one of the above) and copies
// it out: 0 or -EFAULT.
long task_rusage_copy_out(struct task_struct *p, int who, struct rusage __user *ru);
}
