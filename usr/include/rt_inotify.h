/* Watching files for the guest programs: the inotify calls (their flags,
 * event bits and record are <orvane/abi/inotify.h>'s). */
#ifndef RT_INOTIFY_H
#define RT_INOTIFY_H
#include "rt.h"
#include <orvane/abi/ioctl.h>
#include <orvane/abi/inotify.h>

static inline int inotify_init1(int flags) { return (int)SC1(SYS_inotify_init1, flags); }
static inline int inotify_add_watch(int fd, const char *path, uint32_t mask)
{
	return (int)SC3(SYS_inotify_add_watch, fd, path, mask);
}
static inline int inotify_rm_watch(int fd, int wd) { return (int)SC2(SYS_inotify_rm_watch, fd, wd); }
static inline int rt_ioctl(int fd, unsigned long cmd, void *arg) { return (int)SC3(SYS_ioctl, fd, cmd, arg); }

#endif
