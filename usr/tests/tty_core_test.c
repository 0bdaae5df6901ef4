/* The terminal core through real system calls, before any terminal driver
 * registers: /dev/tty without a controlling terminal, /dev/console output,
 * the line disciplines in /proc and vhangup without a terminal. */
#include "rt.h"
#include "rt_tty.h"

static void dev_tty(void)
{
	/* A node left over from an earlier run would make the mknod below fail with EEXIST. */
	unlink("/dev/tty_core");
	int made = rt_tty_mknod("/dev/tty_core", S_IFCHR | 0666, USER_MKDEV(5, 0)) == 0;
	int fd = made ? open("/dev/tty_core", O_RDWR, 0) : 0;
	/* ENXIO has to come from opening the device itself; a missing node would give ENOENT instead. */
	ut_case("dev_tty_without_controlling_terminal", made && fd < 0 && errno == ENXIO, "made=%d fd=%d errno=%d",
		made, fd, errno);
	if (fd >= 0)
		close(fd);
	unlink("/dev/tty_core");
}

static void dev_console(void)
{
	unlink("/dev/console_core");
	int made = rt_tty_mknod("/dev/console_core", S_IFCHR | 0600, USER_MKDEV(5, 1)) == 0;
	int fd = made ? open("/dev/console_core", O_WRONLY, 0) : -1;
	static const char line[] = "tty_core: through /dev/console\n";
	/* The count leaves out the string's terminating NUL, and a short write fails the case. */
	long n = fd >= 0 ? write(fd, line, sizeof(line) - 1) : -1;
	ut_case("dev_console_writes", n == (long)sizeof(line) - 1, "made=%d fd=%d n=%ld errno=%d", made, fd, n, errno);
	if (fd >= 0)
		close(fd);
	unlink("/dev/console_core");
}

static void ldiscs(void)
{
	rt_tty_mkdir("/proc", 0555);
	/* The mkdir result is ignored because the directory may already exist; the mount result
	   decides whether the list is opened. */
	int mounted = rt_tty_mount("proc", "/proc", "proc") == 0;
	char buf[128];
	long got = 0, n = 0;
	int fd = mounted ? open("/proc/tty/ldiscs", O_RDONLY, 0) : -1;
	if (fd >= 0) {
		/* Reads until end of file, an error or a full buffer, keeping one byte for the terminator. */
		while (got < (long)sizeof(buf) - 1 && (n = read(fd, buf + got, sizeof(buf) - 1 - got)) > 0)
			got += n;
		close(fd);
	}
	/* If nothing was read, this makes buf an empty string, so the comparison below fails cleanly
	   instead of reading uninitialized bytes. */
	buf[got > 0 ? got : 0] = 0;
	ut_case("proc_tty_ldiscs", strcmp(buf, "n_tty       0\ninput       2\n") == 0, "mounted=%d fd=%d text=%s", mounted, fd, buf);
}

static void vhangup_alone(void)
{
	int r = rt_tty_vhangup();
	ut_case("vhangup_without_terminal", r == 0, "r=%d errno=%d", r, errno);
}

int main(void)
{
	ut_begin("tty_core_test");
	dev_tty();
	dev_console();
	ldiscs();
	vhangup_alone();
	ut_finish();
	return 0;
}
