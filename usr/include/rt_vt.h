/* The virtual terminals as their guest program reaches them: node
 * numbers and the calls it needs. */
#ifndef RT_VT_H
#define RT_VT_H
#include "rt.h"
#include <orvane/abi/errno.h>
#include <orvane/abi/fcntl.h>
#include <orvane/abi/kd.h>
#include <orvane/abi/stat.h>
#include <orvane/abi/vt.h>

#define RT_VT_TTY_MAJOR 4

static inline int rt_vt_mknod(const char *path, int mode, unsigned dev) { return (int)SC3(SYS_mknod, path, mode, dev); }
static inline int rt_vt_ioctl(int fd, unsigned cmd, unsigned long arg) { return (int)SC3(SYS_ioctl, fd, cmd, arg); }
#endif
