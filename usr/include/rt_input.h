/* Input devices from user space through the test image's event handler
 * "tap" (tests/target/input_tap.cpp): a device found by name in
 * /proc/bus/input/devices, its node (major 13, minor 64 + N) made and
 * opened, and its 16-byte event records read with a time limit. Mounts
 * /proc first. */
#ifndef RT_INPUT_H
#define RT_INPUT_H
#include "rt_chardev.h"
#include "rt_ksysfs.h"
#include <orvane/abi/input.h>
#include <orvane/abi/poll.h>

#define RT_INPUT_TAP_MINOR 64

/* The N of the "tapN" handle of the first device whose name is `name`,
 * waiting up to `ms` for it to appear; -1 when there is none. */
static inline int rt_input_find(const char *name, long ms)
{
	static char text[16384];
	char key[128];
	snprintf(key, sizeof(key), "N: Name=\"%s\"\n", name);
	for (long waited = 0;; waited += 100) {
		long n = ks_read_file("/proc/bus/input/devices", text, sizeof(text));
		const char *p = n > 0 ? ks_strstr(text, key) : 0;
		const char *h = p ? ks_strstr(p, "H: Handlers=") : 0;
		const char *end = h ? ks_strstr(h, "\n") : 0;
		for (const char *t = h; t && t < end; t++) {
			if (t[0] == 't' && t[1] == 'a' && t[2] == 'p' && t[3] >= '0' && t[3] <= '9') {
				int v = 0;
				for (t += 3; *t >= '0' && *t <= '9'; t++)
					v = v * 10 + (*t - '0');
				return v;
			}
		}
		if (waited >= ms)
			return -1;
		struct timespec ts = {0, 100 * 1000 * 1000};
		nanosleep(&ts, 0);
	}
}

/* Makes /dev/tapN (once) and opens it; the descriptor or -1. */
static inline int rt_input_open(int n, int flags)
{
	char path[32];
	snprintf(path, sizeof(path), "/dev/tap%d", n);
	ks_mkdir("/dev", 0755);
	int r = rt_mknod(path, S_IFCHR | 0600, USER_MKDEV(INPUT_MAJOR, RT_INPUT_TAP_MINOR + n));
	if (r && errno != EEXIST)
		return -1;
	return open(path, flags, 0);
}

/* The next record within `ms`: 1 with it in *rec, 0 when none came, -1 on
 * an error (errno set). */
static inline int rt_input_next(int fd, struct input_event_record *rec, int ms)
{
	struct pollfd p = {fd, POLLIN, 0};
	int r = (int)SC3(SYS_poll, &p, 1, ms);
	if (r <= 0)
		return r;
	long n = read(fd, rec, sizeof(*rec));
	if (n == (long)sizeof(*rec))
		return 1;
	return -1;
}
#endif
