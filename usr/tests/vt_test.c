/* The virtual terminals on a board without a text display: the dummy
 * console's device in the "vtconsole" class with its attributes, the
 * terminals tty1 and tty63 opened and written, their window size, and the
 * window-size control resizing a console. */
#include "rt.h"
#include "rt_chardev.h"
#include <orvane/abi/errno.h>
#include <orvane/abi/fcntl.h>
#include <orvane/abi/stat.h>
#include <orvane/abi/termios.h>

static int read_text(const char *path, char *buf, int n)
{
	int fd = open(path, O_RDONLY, 0);
	if (fd < 0)
		return -errno;
	long got = read(fd, buf, (size_t)(n - 1));
	close(fd);
	if (got < 0)
		return -errno;
	buf[got] = 0;
	return (int)got;
}

static int node(const char *path, unsigned minor)
{
	unlink(path);
	return rt_mknod(path, S_IFCHR | 0620, USER_MKDEV(4, minor));
}

static void setup(void)
{
	SC2(SYS_mkdir, "/sys", 0755);
	int ok = SC6(SYS_mount, "sysfs", "/sys", "sysfs", 0, 0, 0) == 0;
	ok = ok && node("/dev/tty1", 1) == 0 && node("/dev/tty63", 63) == 0 && node("/dev/tty0", 0) == 0;
	ut_case("setup", ok, "errno=%d", errno);
}

static void vtconsole_class(void)
{
	char buf[64];
	int n = read_text("/sys/class/vtconsole/vtcon0/name", buf, sizeof(buf));
	ut_case("vtcon0_name", n > 0 && !strcmp(buf, "(S) dummy device\n"), "%d '%s'", n, n > 0 ? buf : "");
	n = read_text("/sys/class/vtconsole/vtcon0/bind", buf, sizeof(buf));
	ut_case("vtcon0_bind", n > 0 && !strcmp(buf, "1\n"), "%d '%s'", n, n > 0 ? buf : "");
	int fd = open("/sys/class/vtconsole/vtcon0/bind", O_WRONLY, 0);
	long w = fd >= 0 ? write(fd, "0\n", 2) : -1;
	if (fd >= 0)
		close(fd);
	n = read_text("/sys/class/vtconsole/vtcon0/bind", buf, sizeof(buf));
	ut_case("bind_write_ignored", w == 2 && n > 0 && !strcmp(buf, "1\n"), "write %ld then '%s'", w,
		n > 0 ? buf : "");
	n = read_text("/sys/class/vtconsole/vtcon1/name", buf, sizeof(buf));
	ut_case("no_second_driver", n == -ENOENT, "%d", n);
}

static void terminals(void)
{
	static const char *const paths[] = {"/dev/tty1", "/dev/tty63"};
	static const char *const names[] = {"tty1", "tty63"};
	for (int i = 0; i < 2; i++) {
		int fd = open(paths[i], O_RDWR | O_NOCTTY, 0);
		long w = fd >= 0 ? write(fd, "hello\r\n", 7) : -errno;
		struct winsize ws = {0, 0, 0, 0};
		int r = fd >= 0 ? rt_ioctl(fd, TIOCGWINSZ, &ws) : -1;
		ut_case(names[i], fd >= 0 && w == 7 && r == 0 && ws.ws_row == 25 && ws.ws_col == 80,
			"fd %d write %ld winsize %d %ux%u", fd, w, r, ws.ws_row, ws.ws_col);
		if (fd >= 0)
			close(fd);
	}
}

static void resize(void)
{
	int fd = open("/dev/tty1", O_RDWR | O_NOCTTY, 0);
	struct winsize ws = {30, 100, 0, 0}, back = {0, 0, 0, 0};
	int r = rt_ioctl(fd, TIOCSWINSZ, &ws);
	int g = rt_ioctl(fd, TIOCGWINSZ, &back);
	ut_case("resize", r == 0 && g == 0 && back.ws_row == 30 && back.ws_col == 100, "%d %d %ux%u", r, g,
		back.ws_row, back.ws_col);
	struct winsize huge = {25, 40000, 0, 0};
	r = rt_ioctl(fd, TIOCSWINSZ, &huge);
	int e = errno;
	g = rt_ioctl(fd, TIOCGWINSZ, &back);
	ut_case("absurd_size_refused", r < 0 && e == EINVAL && back.ws_col == 100, "%d errno %d %ux%u", r, e,
		back.ws_row, back.ws_col);
	struct winsize old = {25, 80, 0, 0};
	rt_ioctl(fd, TIOCSWINSZ, &old);
	close(fd);
}

int main(void)
{
	ut_begin("vt_test");
	setup();
	vtconsole_class();
	terminals();
	resize();
	ut_finish();
}
