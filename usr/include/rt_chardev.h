/* The memory and random devices as the chardev guest program reaches
 * them: node numbers, the random ioctls, and the calls it needs. */
#ifndef RT_CHARDEV_H
#define RT_CHARDEV_H
#include "rt.h"
#include <orvane/abi/errno.h>
#include <orvane/abi/fcntl.h>
#include <orvane/abi/random.h>
#include <orvane/abi/stat.h>
#include <orvane/abi/sysctl.h>

static inline int rt_mknod(const char *path, int mode, unsigned dev) { return (int)SC3(SYS_mknod, path, mode, dev); }
static inline int rt_ioctl(int fd, unsigned cmd, void *arg) { return (int)SC3(SYS_ioctl, fd, cmd, arg); }
static inline int rt_sysctl(struct sysctl_call_args *a) { return (int)SC1(SYS__sysctl, a); }
#endif
