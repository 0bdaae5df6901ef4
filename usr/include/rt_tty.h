/* The terminal core as its guest program reaches it: node numbers and the
 * calls it needs. */
#ifndef RT_TTY_H
#define RT_TTY_H
#include "rt.h"
#include <orvane/abi/errno.h>
#include <orvane/abi/stat.h>

static inline int rt_tty_mknod(const char *path, int mode, unsigned dev) { return (int)SC3(SYS_mknod, path, mode, dev); }
static inline int rt_tty_mkdir(const char *path, int mode) { return (int)SC2(SYS_mkdir, path, mode); }
static inline int rt_tty_mount(const char *src, const char *dir, const char *type)
{
	return (int)SC4(SYS_mount, src, dir, type, 0);
}
static inline int rt_tty_vhangup(void) { return (int)SC0(SYS_vhangup); }
#endif
