/* Files, limits and sysctl texts for the core-dump programs. */
#ifndef RT_COREDUMP_H
#define RT_COREDUMP_H
#include "rt.h"
#include <orvane/abi/resource.h>
#include <orvane/abi/stat.h>

static inline int cd_mount(const char *src, const char *dir, const char *type)
{
	return (int)SC6(SYS_mount, src, dir, type, 0, 0, 0);
}
static inline int cd_mkdir(const char *p, int mode) { return (int)SC2(SYS_mkdir, p, mode); }
static inline int cd_chdir(const char *p) { return (int)SC1(SYS_chdir, p); }
static inline int cd_stat(const char *p, struct user_stat64 *st) { return (int)SC2(SYS_stat64, p, st); }
static inline int cd_chown(const char *p, uint32_t uid, uint32_t gid) { return (int)SC3(SYS_chown, p, uid, gid); }
static inline int cd_symlink(const char *target, const char *p) { return (int)SC2(SYS_symlink, target, p); }
static inline int cd_lstat(const char *p, struct user_stat64 *st) { return (int)SC2(SYS_lstat64, p, st); }

#endif
