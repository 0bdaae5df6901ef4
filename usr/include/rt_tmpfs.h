/* Names, links, mounts and file-system statistics for the tmpfs program. */
#ifndef RT_TMPFS_H
#define RT_TMPFS_H
#include "rt.h"
#include <orvane/abi/errno.h>
#include <orvane/abi/mount.h>
#include <orvane/abi/stat.h>
#include <orvane/abi/statfs.h>

static inline int rt_mount(const char *src, const char *dir, const char *type, unsigned long flags, const char *data)
{
	return (int)SC6(SYS_mount, src, dir, type, flags, data, 0);
}
static inline int rt_umount(const char *dir) { return (int)SC2(SYS_umount2, dir, 0); }
static inline int rt_mkdir(const char *p, int mode) { return (int)SC2(SYS_mkdir, p, mode); }
static inline int rt_rmdir(const char *p) { return (int)SC1(SYS_rmdir, p); }
static inline int rt_rename(const char *a, const char *b) { return (int)SC2(SYS_rename, a, b); }
static inline int rt_link(const char *a, const char *b) { return (int)SC2(SYS_link, a, b); }
static inline int rt_symlink(const char *target, const char *p) { return (int)SC2(SYS_symlink, target, p); }
static inline long rt_readlink(const char *p, char *buf, size_t n) { return SC3(SYS_readlink, p, buf, n); }
static inline int rt_statfs(const char *p, struct user_statfs *st) { return (int)SC2(SYS_statfs, p, st); }
static inline int rt_stat(const char *p, struct user_stat64 *st) { return (int)SC2(SYS_stat64, p, st); }
#endif
