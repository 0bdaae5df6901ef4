/* The console port transmitting on its interrupt: a burst of lines written
 * to the terminal while a second process writes kernel messages, which the
 * console sends through the same port, must all go out. The writers finish,
 * a drain returns, and the port's transmit count grew by every byte. */
#include "rt.h"
#include "rt_tty.h"
#include <orvane/abi/termios.h>

#define LINES 400
#define KERNEL_LINES 40

static int tty_ioctl(int fd, unsigned cmd, long arg) { return (int)SC3(SYS_ioctl, fd, cmd, arg); }

/* The transmit count of line 0 in /proc/tty/driver/serial, or -1. */
static long port_tx(void)
{
	char buf[512];
	long n = rt_read_file("/proc/tty/driver/serial", buf, sizeof(buf) - 1);
	if (n <= 0)
		return -1;
	buf[n] = 0;
	char *line = buf;
	while (line && strncmp(line, "0: ", 3) != 0) {
		line = strchr(line, '\n');
		if (line)
			line++;
	}
	if (!line)
		return -1;
	for (char *p = line; *p && *p != '\n'; p++) {
		if (strncmp(p, " tx:", 4) == 0) {
			long v = 0;
			for (p += 4; *p >= '0' && *p <= '9'; p++)
				v = v * 10 + (*p - '0');
			return v;
		}
	}
	return -1;
}

int main(void)
{
	ut_begin("tty_flood_test");
	rt_tty_mkdir("/proc", 0555);
	rt_tty_mkdir("/dev", 0755);
	int mounted = rt_tty_mount("proc", "/proc", "proc") == 0;
	rt_tty_mknod("/dev/kmsg", S_IFCHR | 0600, USER_MKDEV(1, 11));
	long before = port_tx();
	ut_case("transmit_count_readable", mounted && before >= 0, "mounted=%d tx=%ld", mounted, before);

	int child = fork();
	if (child == 0) {
		int fd = open("/dev/kmsg", O_WRONLY, 0);
		int bad = fd < 0;
		for (int i = 0; fd >= 0 && i < KERNEL_LINES; i++) {
			/* a pause between lines lets them fall among the terminal's */
			struct timespec pause = {0, 2000000};
			nanosleep(&pause, 0);
			char msg[64];
			int len = snprintf(msg, sizeof(msg), "<4>tty_flood: kernel line %02d\n", i);
			if (write(fd, msg, (size_t)len) != len)
				bad++;
		}
		_exit(bad ? 1 : 0);
	}

	long sent = 0;
	int short_writes = 0;
	for (int i = 0; i < LINES; i++) {
		char line[80];
		int len = snprintf(line, sizeof(line), "tty_flood %03d abcdefghijklmnopqrstuvwxyz0123456789ABCDEFGHIJKLMNOP\n", i);
		long n = write(1, line, (size_t)len);
		if (n != len)
			short_writes++;
		else
			sent += n + 1; /* the terminal sends a carriage return before each newline */
	}
	ut_case("terminal_writes_complete", short_writes == 0, "short=%d errno=%d", short_writes, errno);

	int status = -1;
	int reaped = waitpid(child, &status, 0);
	ut_case("kernel_lines_written", child > 0 && reaped == child && status == 0, "child=%d reaped=%d status=%#x",
		child, reaped, status);

	int drained = tty_ioctl(1, TCSBRK, 1);
	ut_case("drain_returns", drained == 0, "ret=%d errno=%d", drained, errno);

	long after = port_tx();
	ut_case("port_sent_every_byte", before >= 0 && after - before >= sent, "before=%ld after=%ld sent=%ld", before,
		after, sent);
	ut_finish();
	return 0;
}
