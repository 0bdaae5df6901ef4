/* The terminal core as its guest program reaches it: node numbers and the
 * calls it needs. */
#ifndef RT_TTY_H
#define RT_TTY_H
#include "rt.h"

#define RT_TTY_ENXIO 6
#define RT_TTY_S_IFCHR 0020000
/* the device number as mknod takes it: minor's low byte, major, then the
 * rest of the minor from bit 20 */
#define RT_TTY_MKDEV(ma, mi) (((unsigned)(mi) & 0xffu) | ((unsigned)(ma) << 8) | (((unsigned)(mi) & ~0xffu) << 12))

static inline int rt_tty_mknod(const char *path, int mode, unsigned dev) { return (int)SC3(SYS_mknod, path, mode, dev); }
static inline int rt_tty_mkdir(const char *path, int mode) { return (int)SC2(SYS_mkdir, path, mode); }
static inline int rt_tty_mount(const char *src, const char *dir, const char *type)
{
	return (int)SC4(SYS_mount, src, dir, type, 0);
}
static inline int rt_tty_vhangup(void) { return (int)SC0(SYS_vhangup); }
#endif
