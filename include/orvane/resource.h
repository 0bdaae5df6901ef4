// include/orvane/resource.h: resource limits and usage, priorities and the
// process-attribute calls that read and change them.
#pragma once
#include <orvane/types.h>
#include <orvane/compiler.h>
#include <orvane/syscalls.h>

#define RLIM_NLIMITS 16
#define RLIMIT_CPU 0
#define RLIMIT_FSIZE 1
#define RLIMIT_DATA 2
#define RLIMIT_STACK 3
#define RLIMIT_CORE 4
#define RLIMIT_RSS 5
#define RLIMIT_NPROC 6
#define RLIMIT_NOFILE 7
#define RLIMIT_MEMLOCK 8
#define RLIMIT_AS 9
#define RLIMIT_LOCKS 10
#define RLIMIT_SIGPENDING 11
#define RLIMIT_MSGQUEUE 12
#define RLIMIT_NICE 13
#define RLIMIT_RTPRIO 14
#define RLIMIT_RTTIME 15
#define RLIM_INFINITY (~0u)

// getrusage's who; -2 (both) is for the kernel's own use.
#define RUSAGE_SELF 0
#define RUSAGE_CHILDREN (-1)
#define RUSAGE_BOTH (-2)
#define RUSAGE_THREAD 1

// getpriority/setpriority's which.
#define PRIO_PROCESS 0
#define PRIO_PGRP 1
#define PRIO_USER 2

extern "C" {
struct task_struct;

// The 72-byte usage record of user space.
struct rusage {
	s32 ru_utime_sec, ru_utime_usec;
	s32 ru_stime_sec, ru_stime_usec;
	s32 ru_maxrss, ru_ixrss, ru_idrss, ru_isrss, ru_minflt, ru_majflt, ru_nswap, ru_inblock, ru_oublock,
		ru_msgsnd, ru_msgrcv, ru_nsignals, ru_nvcsw, ru_nivcsw;
};
static_assert(sizeof(struct rusage) == 72);

// times(): clock ticks, 100 a second.
struct tms {
	s32 tms_utime, tms_stime, tms_cutime, tms_cstime;
};
static_assert(sizeof(struct tms) == 16);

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
