/* The memory and random devices as the chardev guest program reaches
 * them: node numbers, the random ioctls, and the calls it needs. */
#ifndef RT_CHARDEV_H
#define RT_CHARDEV_H
#include "rt.h"
#include <orvane/abi/errno.h>
#include <orvane/abi/fcntl.h>
#include <orvane/abi/random.h>
#include <orvane/abi/stat.h>

#define SEEK_SET 0
#define SEEK_CUR 1
#define SEEK_END 2

/* the device number as mknod takes it: minor's low byte, major, then the
 * rest of the minor from bit 20 */
#define RT_MKDEV(ma, mi) (((unsigned)(mi) & 0xffu) | ((unsigned)(ma) << 8) | (((unsigned)(mi) & ~0xffu) << 12))

/* the binary sysctl call's argument record */
struct rt_sysctl_args {
	int *name;
	int nlen;
	void *oldval;
	size_t *oldlenp;
	void *newval;
	size_t newlen;
	unsigned long reserved[4];
};

static inline int rt_mknod(const char *path, int mode, unsigned dev) { return (int)SC3(SYS_mknod, path, mode, dev); }
static inline int rt_ioctl(int fd, unsigned cmd, void *arg) { return (int)SC3(SYS_ioctl, fd, cmd, arg); }
static inline int rt_sysctl(struct rt_sysctl_args *a) { return (int)SC1(SYS__sysctl, a); }
#endif
