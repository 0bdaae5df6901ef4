/* The serio line discipline on a pseudo terminal: the slave switched to it
 * (only by the administrator) and given a port identity, a reader blocked
 * in read while the line is a serio port, the test image's recording
 * driver (debugfs "serio_rec") bound to it, bytes both ways, a second
 * reader refused, and the read ending with 0 once the driver lets the port
 * go or the line hangs up. */
#include "rt_pty.h"
#include "rt_ksysfs.h"
#include <orvane/abi/serio.h>

#define PORT "/sys/bus/serio/devices/serio0"
#define PORT2 "/sys/bus/serio/devices/serio1"
#define RECORD "/sys/kernel/debug/serio_rec"

/* Waits until the file holds exactly want (want null: until it is gone). */
static int wait_text(const char *path, const char *want, int ms)
{
	char text[128];
	for (int t = 0;; t += 20) {
		long n = ks_read_file(path, text, sizeof(text));
		if (want ? n >= 0 && !strcmp(text, want) : n < 0)
			return 1;
		if (t >= ms)
			return 0;
		msleep(20);
	}
}

static int setup(void)
{
	ks_mkdir("/dev", 0755);
	ks_mkdir("/dev/pts", 0755);
	ks_mkdir("/sys", 0755);
	unlink("/dev/ptmx");
	return rt_mknod("/dev/ptmx", S_IFCHR | 0666, USER_MKDEV(5, 2)) == 0 &&
	       rt_mount("devpts", "/dev/pts", "devpts", "mode=620") == 0 && ks_mount("sysfs", "/sys", "sysfs") == 0 &&
	       ks_mount("debugfs", "/sys/kernel/debug", "debugfs") == 0;
}

int main(void)
{
	ut_begin("serport_test");
	ut_case("setup", setup(), "errno=%d", errno);

	int index = -1, zero = 0;
	int mfd = open("/dev/ptmx", O_RDWR | O_NOCTTY | O_NONBLOCK, 0);
	int ok = mfd >= 0 && rt_ioctl(mfd, TIOCGPTN, &index) == 0 && rt_ioctl(mfd, TIOCSPTLCK, &zero) == 0;
	char path[32];
	snprintf(path, sizeof(path), "/dev/pts/%d", index);
	int sfd = ok ? open(path, O_RDWR | O_NOCTTY, 0) : -1;
	ut_case("pty-pair", sfd >= 0, "master=%d index=%d errno=%d", mfd, index, errno);
	if (sfd < 0)
		ut_finish();

	/* Only the administrator may turn a line into a port. */
	int pid = fork();
	if (pid == 0) {
		int disc = N_MOUSE;
		long u = SC1(SYS_setuid, 65534);
		rt_ioctl(sfd, TIOCSETD, &disc);
		/* The discipline's open refuses; the terminal keeps its line. */
		int now = -1;
		int g = rt_ioctl(sfd, TIOCGETD, &now);
		_exit(u != 0 ? 1 : g == 0 && now == 0 ? 0 : 2);
	}
	int st = -1;
	waitpid(pid, &st, 0);
	ut_case("unprivileged-refused", WIFEXITED(st) && WEXITSTATUS(st) == 0, "status=%x", st);

	int disc = N_MOUSE;
	unsigned int id = 0x3a; /* proto 0x3a, id 0, extra 0 */
	int r1 = rt_ioctl(sfd, TIOCSETD, &disc);
	int r2 = rt_ioctl(sfd, SERPORT_SET_ID, &id);
	int r3 = rt_ioctl(sfd, SERPORT_SET_ID + 1, &id);
	int e3 = errno;
	int r4 = rt_ioctl(sfd, SERPORT_SET_ID, (void *)16);
	int e4 = errno;
	ut_case("discipline-and-id", r1 == 0 && r2 == 0 && r3 < 0 && e3 == EINVAL && r4 < 0 && e4 == EFAULT,
		"setd=%d id=%d other=%d/%d fault=%d/%d", r1, r2, r3, e3, r4, e4);

	/* No port yet: these bytes have nobody to go to. */
	write(mfd, "zz", 2);
	msleep(100);

	pid = fork();
	if (pid == 0) {
		char c;
		long n = read(sfd, &c, 1);
		_exit(n == 0 ? 0 : 10 + (int)(n < 0 ? -n : n));
	}
	ut_case("port-appears", wait_text(PORT "/description", "Serial port\n", 5000), "no port");
	ut_case("port-identity", wait_text(PORT "/modalias", "serio:ty02pr3Aid00ex00\n", 100), "modalias");
	ut_case("driver-bound", wait_text(PORT "/driver/description", "serio test recorder\n", 5000), "not bound");

	char buf[16] = {0};
	int n = rt_read_for(mfd, buf, 2, 2000);
	ut_case("driver-writes-line", n == 2 && !memcmp(buf, "hi", 2), "read=%d '%s'", n, buf);

	char c;
	long busy = read(sfd, &c, 1);
	ut_case("second-reader-busy", busy < 0 && errno == EBUSY, "read=%ld errno=%d", busy, errno);

	long w = write(mfd, "abc\001", 4);
	ut_case("line-reaches-driver", w == 4 && wait_text(RECORD, "abc\001", 2000), "write=%ld", w);

	/* The driver lets go: the lent read ends with 0 and the port goes. */
	int d = ks_write_file(PORT "/drvctl", "none", 4) == 4;
	st = -1;
	waitpid(pid, &st, 0);
	ut_case("read-ends", d && WIFEXITED(st) && WEXITSTATUS(st) == 0, "drvctl=%d status=%x", d, st);
	ut_case("port-gone", wait_text(PORT "/description", 0, 2000), "still there");

	/* A hang-up (the master closes) closes the discipline under a lent
	 * read: the read ends with 0 and the port goes. */
	pid = fork();
	if (pid == 0) {
		close(mfd);
		char c;
		long n = read(sfd, &c, 1);
		_exit(n == 0 ? 0 : 10 + (int)(n < 0 ? -n : n));
	}
	ut_case("second-port-bound", wait_text(PORT2 "/driver/description", "serio test recorder\n", 5000),
		"not bound");
	close(mfd);
	st = -1;
	waitpid(pid, &st, 0);
	ut_case("hangup-ends-read", WIFEXITED(st) && WEXITSTATUS(st) == 0, "status=%x", st);
	ut_case("hangup-port-gone", wait_text(PORT2 "/description", 0, 2000), "still there");

	ut_finish();
}
