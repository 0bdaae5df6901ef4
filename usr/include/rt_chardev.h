/* The memory and random devices as the chardev guest program reaches
 * them: node numbers, the random ioctls, and the calls it needs. */
#ifndef RT_CHARDEV_H
#define RT_CHARDEV_H
#include "rt.h"

#define ENXIO 6
#define ENODEV 19
#define ENOSPC 28

#define O_NONBLOCK 0x800
#define S_IFCHR 0020000

#define SEEK_SET 0
#define SEEK_CUR 1
#define SEEK_END 2

/* the device number as mknod takes it: minor's low byte, major, then the
 * rest of the minor from bit 20 */
#define RT_MKDEV(ma, mi) (((unsigned)(mi) & 0xffu) | ((unsigned)(ma) << 8) | (((unsigned)(mi) & ~0xffu) << 12))

#define RNDGETENTCNT 0x40045200u
#define RNDADDTOENTCNT 0x80045201u
#define RNDADDENTROPY 0x80085203u
#define RNDZAPENTCNT 0x20005204u
#define RNDCLEARPOOL 0x20005206u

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
