/* Live core dumps for the guest programs: the ptrace request and its
 * settings record (struct livedump_settings of <orvane/abi/ptrace.h>). */
#ifndef RT_LIVEDUMP_H
#define RT_LIVEDUMP_H
#include "rt_ptrace.h"
#include <orvane/abi/errno.h>
#include <orvane/abi/ptrace.h>
#include <orvane/abi/resource.h>

static inline int livedump(int pid, const struct livedump_settings *s)
{
	return (int)ptrace_(PTRACE_LIVEDUMP, pid, 0, (unsigned long)s);
}

static inline int ld_mount(const char *src, const char *dir, const char *type)
{
	return (int)SC6(SYS_mount, src, dir, type, 0, 0, 0);
}
static inline int ld_mkdir(const char *p, int mode) { return (int)SC2(SYS_mkdir, p, mode); }
static inline int ld_chdir(const char *p) { return (int)SC1(SYS_chdir, p); }
static inline int ld_core_unlimited(void)
{
	struct rlimit r = {RLIM_INFINITY, RLIM_INFINITY};
	return setrlimit(RLIMIT_CORE, &r);
}
static inline int ld_setuid(uint32_t u) { return (int)SC1(SYS_setuid, u); }
static inline int ld_pipe(int fds[2]) { return (int)SC1(SYS_pipe, fds); }
#endif
