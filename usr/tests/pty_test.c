/* Pseudo terminals through real system calls: a pair from /dev/ptmx with
 * its slave in /dev/pts, echo and canonical lines, output processing
 * towards the master, packet mode, a controlling terminal with its
 * foreground group, ^C from the master, and the slave's hang-up when the
 * master closes. */
#include "rt_pty.h"

static int open_master(int *index)
{
	int fd = open("/dev/ptmx", O_RDWR | O_NOCTTY | O_NONBLOCK, 0);
	if (fd < 0)
		return -1;
	if (rt_ioctl(fd, TIOCGPTN, index) < 0) {
		close(fd);
		return -1;
	}
	return fd;
}

static int unlock(int fd)
{
	int zero = 0;
	return rt_ioctl(fd, TIOCSPTLCK, &zero);
}

static void slave_path(char *buf, int index) { snprintf(buf, 32, "/dev/pts/%d", index); }

static void setup(void)
{
	SC2(SYS_mkdir, "/dev", 0755);
	SC2(SYS_mkdir, "/dev/pts", 0755);
	unlink("/dev/ptmx");
	int ok = rt_mknod("/dev/ptmx", S_IFCHR | 0666, USER_MKDEV(5, 2)) == 0;
	int merr = errno;
	ok = ok && rt_mount("devpts", "/dev/pts", "devpts", "mode=620") == 0;
	ut_case("setup", ok, "mknod errno=%d mount errno=%d", merr, errno);
}

static void pair_basics(void)
{
	int index = -1;
	int mfd = open_master(&index);
	ut_case("ptmx-open", mfd >= 0 && index >= 0, "fd=%d index=%d errno=%d", mfd, index, errno);
	if (mfd < 0)
		return;
	char path[32];
	slave_path(path, index);

	int sfd = open(path, O_RDWR | O_NOCTTY, 0);
	int serr = errno;
	ut_case("slave-locked", sfd < 0 && serr == EIO, "fd=%d errno=%d", sfd, serr);
	if (sfd >= 0)
		close(sfd);
	int u = unlock(mfd);
	sfd = open(path, O_RDWR | O_NOCTTY, 0);
	ut_case("slave-unlocked", u == 0 && sfd >= 0, "unlock=%d fd=%d errno=%d", u, sfd, errno);
	if (sfd < 0) {
		close(mfd);
		return;
	}

	/* Typed on the master: echoed back (with the slave's ONLCR), and one
	 * canonical line for the slave. */
	char buf[64];
	long w = write(mfd, "hi\n", 3);
	int n = rt_read_for(mfd, buf, 4, 1000);
	ut_case("echo", w == 3 && n == 4 && !memcmp(buf, "hi\r\n", 4), "write=%ld read=%d", w, n);
	long r = read(sfd, buf, sizeof(buf));
	ut_case("canonical-line", r == 3 && !memcmp(buf, "hi\n", 3), "read=%ld errno=%d", r, errno);

	w = write(sfd, "ok\n", 3);
	n = rt_read_for(mfd, buf, 4, 1000);
	ut_case("slave-to-master-onlcr", w == 3 && n == 4 && !memcmp(buf, "ok\r\n", 4), "write=%ld read=%d", w, n);

	/* Packet mode: data comes behind a 0 byte; a flush of the slave's input
	 * is reported as one status byte. */
	int one = 1, zero = 0;
	int p = rt_ioctl(mfd, TIOCPKT, &one);
	w = write(sfd, "x", 1);
	n = rt_read_for(mfd, buf, 2, 1000);
	ut_case("packet-data", p == 0 && w == 1 && n == 2 && buf[0] == TIOCPKT_DATA && buf[1] == 'x',
		"pkt=%d write=%ld read=%d first=%d", p, w, n, n > 0 ? buf[0] : -1);
	int f = rt_ioctl(sfd, TCFLSH, (void *)TCIFLUSH);
	n = rt_read_for(mfd, buf, 1, 1000);
	ut_case("packet-flush", f == 0 && n == 1 && (buf[0] & TIOCPKT_FLUSHREAD), "flush=%d read=%d byte=%d", f, n,
		n > 0 ? buf[0] : -1);
	p = rt_ioctl(sfd, TIOCPKT, &one);
	int perr = errno;
	ut_case("packet-on-slave", p < 0 && perr == ENOTTY, "r=%d errno=%d", p, perr);
	rt_ioctl(mfd, TIOCPKT, &zero);

	close(sfd);
	close(mfd);
}

/* A child in a new session takes the slave as its controlling terminal;
 * its end tells which step failed (0: all passed). */
static int ready_pipe[2];

static int child_ctty(const char *path)
{
	if (setsid_() < 0)
		return 10;
	int fd = open(path, O_RDWR, 0);
	if (fd < 0)
		return 11;
	/* TIOCSCTTY on the terminal the session already owns is accepted. */
	if (rt_ioctl(fd, TIOCSCTTY, (void *)0) < 0)
		return 12;
	int pg = -1;
	if (rt_ioctl(fd, TIOCGPGRP, &pg) < 0 || pg != getpid())
		return 13;
	int self = getpgid_(0);
	if (rt_ioctl(fd, TIOCSPGRP, &self) < 0)
		return 14;
	int bad = -1;
	if (rt_ioctl(fd, TIOCSPGRP, &bad) == 0 || errno != EINVAL)
		return 15;
	return 0;
}

static const char *child_slave;

static void ctty_child(void) { _exit(child_ctty(child_slave)); }

static void ctty_case(void)
{
	int index = -1, mfd = open_master(&index);
	char path[32];
	slave_path(path, index);
	child_slave = path;
	int st = mfd >= 0 && unlock(mfd) == 0 ? child_status(ctty_child) : -1;
	ut_case("sctty-and-pgrp", WIFEXITED(st) && WEXITSTATUS(st) == 0, "status=%x", st);
	if (mfd >= 0)
		close(mfd);
}

/* ^C on the master reaches the slave's foreground group. */
static void intr_case(void)
{
	int index = -1, mfd = open_master(&index);
	char path[32];
	slave_path(path, index);
	if (mfd < 0 || unlock(mfd) < 0 || pipe_(ready_pipe) < 0) {
		ut_case("intr", 0, "no pair errno=%d", errno);
		return;
	}
	int pid = fork();
	if (pid == 0) {
		int err = child_ctty(path);
		write(ready_pipe[1], "r", 1);
		if (err)
			_exit(err);
		for (int i = 0; i < 500; i++)
			msleep(10);
		_exit(20);
	}
	char c;
	long r = read(ready_pipe[0], &c, 1);
	long w = write(mfd, "\003", 1);
	int st = -1;
	if (wait_ms(pid, &st, 0, 5000) != pid)
		kill(pid, SIGKILL);
	ut_case("intr", r == 1 && w == 1 && WIFSIGNALED(st) && WTERMSIG(st) == SIGINT, "write=%ld status=%x", w, st);
	close(ready_pipe[0]);
	close(ready_pipe[1]);
	close(mfd);
}

/* Closing the master hangs the slave up: its read ends (0 or EIO) and the
 * session leader gets SIGHUP. */
static void hangup_case(void)
{
	int index = -1, mfd = open_master(&index);
	char path[32];
	slave_path(path, index);
	if (mfd < 0 || unlock(mfd) < 0 || pipe_(ready_pipe) < 0) {
		ut_case("hangup", 0, "no pair errno=%d", errno);
		return;
	}
	int pid = fork();
	if (pid == 0) {
		/* The master's last close is the parent's. */
		close(mfd);
		block_one(SIG_BLOCK, SIGHUP);
		int err = child_ctty(path);
		write(ready_pipe[1], "r", 1);
		if (err)
			_exit(err);
		int fd = open(path, O_RDWR | O_NOCTTY, 0);
		char b[8];
		long n = read(fd, b, sizeof(b));
		if (!(n == 0 || (n < 0 && errno == EIO)))
			_exit(21);
		struct sigset_words pend = {{0, 0}};
		sigpending_(&pend);
		_exit(pend.sig[0] & (1u << (SIGHUP - 1)) ? 0 : 22);
	}
	char c;
	long r = read(ready_pipe[0], &c, 1);
	msleep(50);
	close(mfd);
	int st = -1;
	if (wait_ms(pid, &st, 0, 5000) != pid)
		kill(pid, SIGKILL);
	ut_case("hangup", r == 1 && WIFEXITED(st) && WEXITSTATUS(st) == 0, "status=%x", st);
	close(ready_pipe[0]);
	close(ready_pipe[1]);
}

int main(void)
{
	ut_begin("pty_test");
	setup();
	pair_basics();
	ctty_case();
	intr_case();
	hangup_case();
	ut_finish();
}
