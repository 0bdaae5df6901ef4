/* Record locks and flock locks for the guest programs. */
#ifndef RT_LOCKS_H
#define RT_LOCKS_H
#include "rt.h"
#include <orvane/abi/errno.h>
#include <orvane/abi/fcntl.h>

static inline int rt_fcntl_lock(int fd, int cmd, struct flock *l) { return (int)SC3(SYS_fcntl, fd, cmd, l); }
static inline int rt_flock(int fd, int cmd) { return (int)SC2(SYS_flock, fd, cmd); }

/* Sets a lock of type on [start, start + len - 1] (len 0: to the end). */
static inline int rt_lock(int fd, int cmd, int type, int start, int len)
{
	struct flock l = {(int16_t)type, 0, start, len, 0};
	return rt_fcntl_lock(fd, cmd, &l);
}
#endif
