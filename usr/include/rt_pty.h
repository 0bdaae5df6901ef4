/* Pseudo terminals as the pty guest program reaches them: the terminal
 * ioctl numbers of this platform, the open flags and the session calls. */
#ifndef RT_PTY_H
#define RT_PTY_H
#include "rt.h"
#include "rt_sig.h"
#include "rt_chardev.h"
#include <orvane/abi/errno.h>
#include <orvane/abi/fcntl.h>
#include <orvane/abi/termios.h>

static inline int setsid_(void) { return (int)SC0(SYS_setsid); }
static inline int getpgid_(int pid) { return (int)SC1(SYS_getpgid, pid); }
static inline int rt_mount(const char *dev, const char *dir, const char *type, const char *data)
{
	return (int)SC6(SYS_mount, dev, dir, type, 0, data, 0);
}

/* Reads from a non-blocking terminal until want bytes came or ms
 * milliseconds passed: what came, or -errno when a read failed first. */
static inline int rt_read_for(int fd, char *buf, int want, int ms)
{
	int got = 0;
	for (int t = 0; got < want && t <= ms; t += 10) {
		long n = read(fd, buf + got, (size_t)(want - got));
		if (n < 0 && errno != EAGAIN)
			return got ? got : -errno;
		if (n > 0) {
			got += (int)n;
			continue;
		}
		msleep(10);
	}
	return got;
}
#endif
