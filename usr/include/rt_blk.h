/* Block-device files as the block guest program reaches them: node
 * numbers and the calls it needs. */
#ifndef RT_BLK_H
#define RT_BLK_H
#include "rt.h"
#include <orvane/abi/errno.h>
#include <orvane/abi/blkdev.h>
#include <orvane/abi/fcntl.h>
#include <orvane/abi/stat.h>

static inline int rt_mknod(const char *path, int mode, unsigned dev) { return (int)SC3(SYS_mknod, path, mode, dev); }
static inline int rt_ioctl(int fd, unsigned cmd, void *arg) { return (int)SC3(SYS_ioctl, fd, cmd, arg); }
static inline int rt_fsync(int fd) { return (int)SC1(SYS_fsync, fd); }

/* n bytes at off, through the file position; 1 when all of them moved. */
static inline int blk_put_at(int fd, long off, const void *data, size_t n)
{
	return lseek(fd, off, SEEK_SET) == off && write(fd, data, n) == (long)n;
}
static inline int blk_get_at(int fd, long off, void *data, size_t n)
{
	return lseek(fd, off, SEEK_SET) == off && read(fd, data, n) == (long)n;
}
#endif
