/* Watching files for the guest programs: the inotify calls, their flags
 * and event bits, and the record a read returns. */
#ifndef RT_INOTIFY_H
#define RT_INOTIFY_H
#include "rt.h"
#include <orvane/abi/ioctl.h>
#include <orvane/abi/inotify.h>

#define IN_ACCESS 0x1u
#define IN_MODIFY 0x2u
#define IN_ATTRIB 0x4u
#define IN_CLOSE_WRITE 0x8u
#define IN_CLOSE_NOWRITE 0x10u
#define IN_OPEN 0x20u
#define IN_MOVED_FROM 0x40u
#define IN_MOVED_TO 0x80u
#define IN_CREATE 0x100u
#define IN_DELETE 0x200u
#define IN_DELETE_SELF 0x400u
#define IN_MOVE_SELF 0x800u
#define IN_UNMOUNT 0x2000u
#define IN_Q_OVERFLOW 0x4000u
#define IN_IGNORED 0x8000u
#define IN_ISDIR 0x40000000u
#define IN_ONESHOT 0x80000000u
#define IN_ONLYDIR 0x01000000u
#define IN_MASK_ADD 0x20000000u

#define IN_NONBLOCK 0x800
#define IN_CLOEXEC 0x80000


static inline int inotify_init1(int flags) { return (int)SC1(SYS_inotify_init1, flags); }
static inline int inotify_add_watch(int fd, const char *path, uint32_t mask)
{
	return (int)SC3(SYS_inotify_add_watch, fd, path, mask);
}
static inline int inotify_rm_watch(int fd, int wd) { return (int)SC2(SYS_inotify_rm_watch, fd, wd); }
static inline int rt_ioctl(int fd, unsigned long cmd, void *arg) { return (int)SC3(SYS_ioctl, fd, cmd, arg); }

#endif
