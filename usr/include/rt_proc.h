/* Process attributes for the guest programs: ids, groups, capabilities,
 * limits, usage, sessions, prctl and scheduling, with the records of this
 * kernel's ABI and a way to run a check in a child that reports back. */
#ifndef RT_PROC_H
#define RT_PROC_H
#include "rt.h"

#define ESRCH 3
#define E2BIG 7

#define SIGUSR1 10
#define SIGTERM 15

/* resource limits */
#define RLIMIT_CPU 0
#define RLIMIT_NPROC 6
#define RLIMIT_NOFILE 7
#define RLIMIT_NICE 13
#define RLIMIT_RTPRIO 14
#define RLIM_NLIMITS 16
#define RLIM_INFINITY 0xffffffffu

/* usage: two times, then 14 counters */
#define RUSAGE_SELF 0
#define RUSAGE_CHILDREN (-1)
#define RUSAGE_THREAD 1

struct rt_rusage {
	int32_t utime_sec, utime_usec;
	int32_t stime_sec, stime_usec;
	int32_t maxrss, ixrss, idrss, isrss, minflt, majflt, nswap, inblock, oublock, msgsnd, msgrcv, nsignals,
		nvcsw, nivcsw;
};

/* clock ticks, 100 a second */
struct rt_tms {
	int32_t utime, stime, cutime, cstime;
};

#define UTS_LEN 65
struct rt_utsname {
	char sysname[UTS_LEN], nodename[UTS_LEN], release[UTS_LEN], version[UTS_LEN], machine[UTS_LEN],
		domainname[UTS_LEN];
};

/* capabilities */
#define CAP_CHOWN 0
#define CAP_SETGID 6
#define CAP_SETUID 7
#define CAP_SETPCAP 8
#define CAP_SYS_ADMIN 21
#define CAP_SYS_NICE 23
#define CAP_VERSION_1 0x19980330u
#define CAP_VERSION_2 0x20071026u
#define CAP_VERSION_3 0x20080522u
#define CAP_FS_MASK_LO 0x0800021fu
#define CAP_FS_MASK_HI 0x00000001u

struct rt_cap_header {
	uint32_t version;
	int32_t pid;
};
struct rt_cap_data {
	uint32_t effective, permitted, inheritable;
};

/* priorities and scheduling */
#define PRIO_PROCESS 0
#define PRIO_PGRP 1
#define PRIO_USER 2
#define SCHED_NORMAL 0
#define SCHED_FIFO 1
#define SCHED_RR 2
#define SCHED_BATCH 3
#define SCHED_IDLE 5
#define SCHED_RESET_ON_FORK 0x40000000

/* prctl options */
#define PR_SET_PDEATHSIG 1
#define PR_GET_PDEATHSIG 2
#define PR_GET_DUMPABLE 3
#define PR_SET_DUMPABLE 4
#define PR_GET_KEEPCAPS 7
#define PR_SET_KEEPCAPS 8
#define PR_GET_TIMING 13
#define PR_SET_TIMING 14
#define PR_SET_NAME 15
#define PR_GET_NAME 16
#define PR_SET_FAULT_NOTIFY 18
#define PR_GET_SECCOMP 21
#define PR_CAPBSET_READ 23
#define PR_SET_TIMERSLACK 29
#define PR_GET_TIMERSLACK 30
#define PR_MCE_KILL 33
#define PR_MCE_KILL_GET 34

/* reboot */
#define REBOOT_MAGIC1 0xfee1deadu
#define REBOOT_MAGIC2 0x28121969u
#define REBOOT_CMD_CAD_ON 0x89abcdefu

/* The calls, with errno set from a failure; the id getters cannot fail. */
static inline int getuid(void) { return (int)SC0(SYS_getuid); }
static inline int setuid(uint32_t u) { return (int)SC1(SYS_setuid, u); }
static inline int setgid(uint32_t g) { return (int)SC1(SYS_setgid, g); }
static inline int setreuid(uint32_t r, uint32_t e) { return (int)SC2(SYS_setreuid, r, e); }
static inline int setregid(uint32_t r, uint32_t e) { return (int)SC2(SYS_setregid, r, e); }
static inline int setresuid(uint32_t r, uint32_t e, uint32_t s) { return (int)SC3(SYS_setresuid, r, e, s); }
static inline int setresgid(uint32_t r, uint32_t e, uint32_t s) { return (int)SC3(SYS_setresgid, r, e, s); }
static inline int getresuid(uint32_t *r, uint32_t *e, uint32_t *s) { return (int)SC3(SYS_getresuid, r, e, s); }
static inline int getresgid(uint32_t *r, uint32_t *e, uint32_t *s) { return (int)SC3(SYS_getresgid, r, e, s); }
/* The raw answer: the old filesystem id, never an error. */
static inline uint32_t setfsuid(uint32_t u) { return (uint32_t)__rt_syscall(SYS_setfsuid, u, 0, 0, 0, 0, 0); }
static inline uint32_t setfsgid(uint32_t g) { return (uint32_t)__rt_syscall(SYS_setfsgid, g, 0, 0, 0, 0, 0); }
static inline int getgroups(int n, uint32_t *list) { return (int)SC2(SYS_getgroups, n, list); }
static inline int setgroups(int n, const uint32_t *list) { return (int)SC2(SYS_setgroups, n, list); }
static inline int capget(struct rt_cap_header *h, struct rt_cap_data *d) { return (int)SC2(SYS_capget, h, d); }
static inline int capset(struct rt_cap_header *h, const struct rt_cap_data *d) { return (int)SC2(SYS_capset, h, d); }

static inline int old_getrlimit(int res, struct rt_rlimit *l) { return (int)SC2(SYS_getrlimit, res, l); }
static inline int getrusage(int who, struct rt_rusage *u) { return (int)SC2(SYS_getrusage, who, u); }
/* The tick count may look negative: it is never an error. */
static inline uint32_t times(struct rt_tms *t) { return (uint32_t)__rt_syscall(SYS_times, (long)t, 0, 0, 0, 0, 0); }

static inline int getppid(void) { return (int)SC0(SYS_getppid); }
static inline int setsid(void) { return (int)SC0(SYS_setsid); }
static inline int setpgid(int pid, int pgid) { return (int)SC2(SYS_setpgid, pid, pgid); }
static inline int getpgrp(void) { return (int)SC0(SYS_getpgrp); }
static inline int getpgid(int pid) { return (int)SC1(SYS_getpgid, pid); }
static inline int getsid(int pid) { return (int)SC1(SYS_getsid, pid); }
static inline int umask(int mask) { return (int)SC1(SYS_umask, mask); }
static inline int uname(struct rt_utsname *u) { return (int)SC1(SYS_uname, u); }
static inline int sethostname(const char *n, int len) { return (int)SC2(SYS_sethostname, n, len); }
static inline int setdomainname(const char *n, int len) { return (int)SC2(SYS_setdomainname, n, len); }
static inline int reboot(uint32_t m1, uint32_t m2, uint32_t cmd, void *arg) { return (int)SC4(SYS_reboot, m1, m2, cmd, arg); }
static inline long prctl(int opt, long a2, long a3, long a4, long a5)
{
	return rt_call(SYS_prctl, opt, a2, a3, a4, a5, 0);
}
static inline int pipe(int fds[2]) { return (int)SC1(SYS_pipe, fds); }

/* The raw calls: getpriority answers 20 - nice (1..40). */
static inline int getpriority(int which, int who) { return (int)SC2(SYS_getpriority, which, who); }
static inline int setpriority(int which, int who, int nice) { return (int)SC3(SYS_setpriority, which, who, nice); }
static inline int nice(int inc) { return (int)SC1(SYS_nice, inc); }
static inline int sched_setscheduler(int pid, int policy, const int *prio)
{
	return (int)SC3(SYS_sched_setscheduler, pid, policy, prio);
}
static inline int sched_getscheduler(int pid) { return (int)SC1(SYS_sched_getscheduler, pid); }
static inline int sched_setparam(int pid, const int *prio) { return (int)SC2(SYS_sched_setparam, pid, prio); }
static inline int sched_getparam(int pid, int *prio) { return (int)SC2(SYS_sched_getparam, pid, prio); }
static inline int sched_get_priority_max(int policy) { return (int)SC1(SYS_sched_get_priority_max, policy); }
static inline int sched_get_priority_min(int policy) { return (int)SC1(SYS_sched_get_priority_min, policy); }
static inline int sched_rr_get_interval(int pid, struct rt_timespec *t)
{
	return (int)SC2(SYS_sched_rr_get_interval, pid, t);
}
static inline int sched_yield(void) { return (int)SC0(SYS_sched_yield); }
static inline int sched_setaffinity(int pid, uint32_t len, const void *mask)
{
	return (int)SC3(SYS_sched_setaffinity, pid, len, mask);
}
static inline int sched_getaffinity(int pid, uint32_t len, void *mask)
{
	return (int)SC3(SYS_sched_getaffinity, pid, len, mask);
}

/* A check run in a forked child, so the caller's ids and limits stay as
 * they are: fn returns 1 for a pass or 0 after filling why (proc_why).
 * The result goes to ut_case under name; the child's exit status or death
 * counts as a failure too. */
extern char proc_why[200];
void proc_case_in_child(const char *name, int (*fn)(void));
/* In such a check: fail with a reason unless cond holds. */
#define PCHECK(cond, ...)                                                  \
	do {                                                               \
		if (!(cond)) {                                             \
			snprintf(proc_why, sizeof(proc_why), __VA_ARGS__); \
			return 0;                                          \
		}                                                          \
	} while (0)

#endif
