/* Process attributes for the guest programs: ids, groups, capabilities,
 * limits, usage, sessions, prctl and scheduling, with the records of this
 * kernel's ABI and a way to run a check in a child that reports back. */
#ifndef RT_PROC_H
#define RT_PROC_H
#include "rt.h"
#include <orvane/abi/capability.h>
#include <orvane/abi/errno.h>
#include <orvane/abi/prctl.h>
#include <orvane/abi/reboot.h>
#include <orvane/abi/resource.h>
#include <orvane/abi/sched.h>
#include <orvane/abi/signal.h>
#include <orvane/abi/utsname.h>

/* Usage (struct rusage) and process times (struct tms, clock ticks, 100 a
 * second) come from <orvane/abi/resource.h>, the prctl options from
 * <orvane/abi/prctl.h>. */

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
static inline int capget(struct cap_user_header *h, struct cap_user_data *d) { return (int)SC2(SYS_capget, h, d); }
static inline int capset(struct cap_user_header *h, const struct cap_user_data *d) { return (int)SC2(SYS_capset, h, d); }

static inline int old_getrlimit(int res, struct rlimit *l) { return (int)SC2(SYS_getrlimit, res, l); }
static inline int getrusage(int who, struct rusage *u) { return (int)SC2(SYS_getrusage, who, u); }
/* The tick count may look negative: it is never an error. */
static inline uint32_t times(struct tms *t) { return (uint32_t)__rt_syscall(SYS_times, (long)t, 0, 0, 0, 0, 0); }

static inline int getppid(void) { return (int)SC0(SYS_getppid); }
static inline int setsid(void) { return (int)SC0(SYS_setsid); }
static inline int setpgid(int pid, int pgid) { return (int)SC2(SYS_setpgid, pid, pgid); }
static inline int getpgrp(void) { return (int)SC0(SYS_getpgrp); }
static inline int getpgid(int pid) { return (int)SC1(SYS_getpgid, pid); }
static inline int getsid(int pid) { return (int)SC1(SYS_getsid, pid); }
static inline int umask(int mask) { return (int)SC1(SYS_umask, mask); }
static inline int uname(struct new_utsname *u) { return (int)SC1(SYS_uname, u); }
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
static inline int sched_rr_get_interval(int pid, struct timespec *t)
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

/* Runs the program argv[0] with its output (and with with_errors its
 * errors too) in out, at most size - 1 bytes, terminated; its exit status,
 * or -1 when it did not run or was killed. */
int proc_run(char *const argv[], char *out, size_t size, int with_errors);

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
