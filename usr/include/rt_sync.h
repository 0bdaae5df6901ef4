/* The sync calls for the guest programs. */
#ifndef RT_SYNC_H
#define RT_SYNC_H
#include "rt.h"
#include <orvane/abi/errno.h>

static inline int rt_sync(void) { return (int)SC0(SYS_sync); }
static inline int rt_fsync(int fd) { return (int)SC1(SYS_fsync, fd); }
static inline int rt_fdatasync(int fd) { return (int)SC1(SYS_fdatasync, fd); }
/* 64-bit offset and length go as high and low words. */
static inline int rt_sync_file_range(int fd, long long off, long long len, unsigned flags)
{
	return (int)SC6(SYS_sync_file_range2, fd, flags, (unsigned long)((unsigned long long)off >> 32),
			(unsigned long)off, (unsigned long)((unsigned long long)len >> 32), (unsigned long)len);
}
#endif
