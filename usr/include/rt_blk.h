/* Block-device files as the block guest program reaches them: node
 * numbers, the control commands of this platform and the calls it needs. */
#ifndef RT_BLK_H
#define RT_BLK_H
#include "rt.h"
#include <orvane/abi/errno.h>
#include <orvane/abi/fcntl.h>
#include <orvane/abi/stat.h>

#define SEEK_SET 0
#define SEEK_END 2

/* the device number as mknod takes it: minor's low byte, major, then the
 * rest of the minor from bit 20 */
#define RT_MKDEV(ma, mi) (((unsigned)(mi) & 0xffu) | ((unsigned)(ma) << 8) | (((unsigned)(mi) & ~0xffu) << 12))

#define BLKRRPART 0x2000125fu
#define BLKGETSIZE 0x20001260u
#define BLKFLSBUF 0x20001261u
#define BLKSSZGET 0x20001268u
#define BLKBSZGET 0x40041270u
#define BLKGETSIZE64 0x40041272u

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
