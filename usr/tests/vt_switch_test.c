/* The virtual terminals from user space: switching with VT_ACTIVATE and
 * VT_WAITACTIVE, the state and open queries, bad console numbers, and the
 * screen-memory devices showing what was written to tty1. */
#include "rt.h"
#include "rt_vt.h"
#include "rt_sig.h"

static int node(const char *path, unsigned major, unsigned minor)
{
	unlink(path);
	return rt_vt_mknod(path, S_IFCHR | 0600, USER_MKDEV(major, minor));
}

static int open_node(const char *path, unsigned major, unsigned minor, int flags)
{
	if (node(path, major, minor))
		return -1;
	return open(path, flags, 0);
}

static int foreground(int fd)
{
	struct vt_stat st = {0, 0xbeef, 0};
	if (rt_vt_ioctl(fd, VT_GETSTATE, (unsigned long)&st))
		return -1;
	/* The signal field is not written. */
	return st.v_signal == 0xbeef ? st.v_active : -2;
}

static void switching(int fd)
{
	int r0 = rt_vt_ioctl(fd, VT_ACTIVATE, 0);
	int e0 = errno;
	int r64 = rt_vt_ioctl(fd, VT_ACTIVATE, 64);
	int e64 = errno;
	ut_case("activate_bad_numbers", r0 < 0 && e0 == ENXIO && r64 < 0 && e64 == ENXIO, "r0=%d/%d r64=%d/%d", r0,
		e0, r64, e64);

	int fg0 = foreground(fd);
	int a = rt_vt_ioctl(fd, VT_ACTIVATE, 2);
	int w = a ? -1 : rt_vt_ioctl(fd, VT_WAITACTIVE, 2);
	int fg2 = foreground(fd);
	/* Already in the foreground: returns at once. */
	int again = rt_vt_ioctl(fd, VT_WAITACTIVE, 2);
	ut_case("activate_and_wait", fg0 == 1 && a == 0 && w == 0 && fg2 == 2 && again == 0,
		"fg0=%d a=%d w=%d fg2=%d again=%d errno=%d", fg0, a, w, fg2, again, errno);

	/* The foreground console cannot be freed; console 2 is busy while
	 * in front, free once console 1 is back. */
	int busy = rt_vt_ioctl(fd, VT_DISALLOCATE, 2);
	int ebusy = errno;
	int back = rt_vt_ioctl(fd, VT_ACTIVATE, 1);
	int wb = back ? -1 : rt_vt_ioctl(fd, VT_WAITACTIVE, 1);
	int freed = rt_vt_ioctl(fd, VT_DISALLOCATE, 2);
	ut_case("disallocate", busy < 0 && ebusy == EBUSY && back == 0 && wb == 0 && freed == 0 && foreground(fd) == 1,
		"busy=%d/%d back=%d wb=%d freed=%d errno=%d", busy, ebusy, back, wb, freed, errno);

	int q = 0;
	int rq = rt_vt_ioctl(fd, VT_OPENQRY, (unsigned long)&q);
	/* tty1 is open here; the first closed one is 2. */
	ut_case("openqry", rq == 0 && q == 2, "r=%d q=%d", rq, q);

	int mode = -1;
	int gm = rt_vt_ioctl(fd, KDGETMODE, (unsigned long)&mode);
	int bad = rt_vt_ioctl(fd, KDSETMODE, 7);
	int ebad = errno;
	ut_case("display_mode", gm == 0 && mode == KD_TEXT && bad < 0 && ebad == EINVAL, "gm=%d mode=%d bad=%d/%d", gm,
		mode, bad, ebad);
}

static void screen_memory(int tty)
{
	static const char text[] = "\033[H\033[2Jvcs sees this";
	long wr = write(tty, text, sizeof(text) - 1);

	char buf[96];
	int fd = open_node("/dev/vcs1", VCS_MAJOR, 1, O_RDONLY);
	long n = fd >= 0 ? read(fd, buf, 80) : -1;
	int same = n == 80 && memcmp(buf, "vcs sees this", 13) == 0 && buf[13] == ' ' && buf[79] == ' ';
	ut_case("vcs1_shows_tty1", wr == (long)sizeof(text) - 1 && same, "wr=%ld fd=%d n=%ld buf=%.20s", wr, fd, n,
		n > 0 ? buf : "");
	long end = fd >= 0 ? lseek(fd, 0, 2) : -1;
	long past = fd >= 0 ? lseek(fd, end + 1, 0) : 0;
	int epast = errno;
	ut_case("vcs1_size_and_seek_past", end == 80 * 25 && past < 0 && epast == EINVAL, "end=%ld past=%ld errno=%d",
		end, past, epast);
	if (fd >= 0)
		close(fd);

	fd = open_node("/dev/vcsa1", VCS_MAJOR, VCS_ATTR_MINOR + 1, O_RDWR);
	unsigned char a[8];
	n = fd >= 0 ? read(fd, a, 6) : -1;
	ut_case("vcsa1_header_and_cell", n == 6 && a[0] == 25 && a[1] == 80 && a[2] == 13 && a[3] == 0 && a[4] == 0x07 &&
		a[5] == 'v', "n=%ld %u %u %u %u %02x %02x", n, a[0], a[1], a[2], a[3], a[4], a[5]);
	/* Write two cells at cell 0, then read the characters back. */
	static const unsigned char cells[] = {0x07, 'H', 0x07, 'i'};
	long w = fd >= 0 ? (lseek(fd, 4, 0) == 4 ? write(fd, cells, 4) : -1) : -1;
	if (fd >= 0)
		close(fd);
	fd = open_node("/dev/vcs1", VCS_MAJOR, 1, O_RDONLY);
	n = fd >= 0 ? read(fd, buf, 4) : -1;
	ut_case("vcsa1_write_cells", w == 4 && n == 4 && memcmp(buf, "His ", 4) == 0, "w=%ld n=%ld buf=%.4s", w, n,
		n > 0 ? buf : "");
	if (fd >= 0)
		close(fd);

	fd = open_node("/dev/vcs9", VCS_MAJOR, 9, O_RDONLY);
	int efd = errno;
	ut_case("vcs_of_missing_console", fd < 0 && efd == ENXIO, "fd=%d errno=%d", fd, efd);
	if (fd >= 0)
		close(fd);
}

static void sleep_ms(long ms)
{
	struct timespec t = {ms / 1000, (ms % 1000) * 1000000};
	nanosleep(&t, NULL);
}

/* A waiter in another process sleeps until a switch brings its console to
 * the front. */
static void wait_woken_by_switch(int fd)
{
	int pid = fork();
	if (pid == 0)
		_exit(rt_vt_ioctl(fd, VT_WAITACTIVE, 3) == 0 ? 0 : 1);
	sleep_ms(100);
	int still_waiting = pid > 0 && waitpid(pid, NULL, WNOHANG) == 0;
	int a = rt_vt_ioctl(fd, VT_ACTIVATE, 3);
	int status = -1, done = 0;
	for (int i = 0; pid > 0 && i < 300 && !done; i++) {
		done = waitpid(pid, &status, WNOHANG) == pid;
		if (!done)
			sleep_ms(10);
	}
	if (pid > 0 && !done) {
		kill(pid, SIGKILL);
		waitpid(pid, NULL, 0);
	}
	ut_case("waitactive_woken_by_switch", still_waiting && a == 0 && done && WIFEXITED(status) &&
		WEXITSTATUS(status) == 0, "pid=%d waiting=%d a=%d done=%d status=%x", pid, still_waiting, a, done,
		status);
	rt_vt_ioctl(fd, VT_ACTIVATE, 1);
	rt_vt_ioctl(fd, VT_WAITACTIVE, 1);
}

/* The same through the event wait: old and new console, both 1-based. */
static void event_of_switch(int fd)
{
	struct vt_event bad = {0x10, 0, 0, {0, 0, 0, 0}};
	int rb = rt_vt_ioctl(fd, VT_WAITEVENT, (unsigned long)&bad);
	int eb = errno;
	int pid = fork();
	if (pid == 0) {
		struct vt_event ev = {VTE_SWITCH, 0, 0, {0, 0, 0, 0}};
		if (rt_vt_ioctl(fd, VT_WAITEVENT, (unsigned long)&ev) != 0 || ev.event != VTE_SWITCH)
			_exit(0xff);
		_exit((int)(ev.oldev * 16 + ev.newev));
	}
	sleep_ms(100);
	int a = rt_vt_ioctl(fd, VT_ACTIVATE, 3);
	int status = -1, done = 0;
	for (int i = 0; pid > 0 && i < 300 && !done; i++) {
		done = waitpid(pid, &status, WNOHANG) == pid;
		if (!done)
			sleep_ms(10);
	}
	if (pid > 0 && !done) {
		kill(pid, SIGKILL);
		waitpid(pid, NULL, 0);
	}
	ut_case("waitevent_switch", rb < 0 && eb == EINVAL && a == 0 && done && WIFEXITED(status) &&
		WEXITSTATUS(status) == 0x13, "bad=%d/%d a=%d done=%d status=%x", rb, eb, a, done, status);
	rt_vt_ioctl(fd, VT_ACTIVATE, 1);
	rt_vt_ioctl(fd, VT_WAITACTIVE, 1);
}

static int wait_signal(int sig, long ms)
{
	struct sigset_words set = {{0, 0}};
	sigset_add(&set, sig);
	struct timespec t = {ms / 1000, (ms % 1000) * 1000000};
	struct siginfo si;
	return sigtimedwait_(&set, &si, &t);
}

/* Console 1 under process control: a switch away waits for the release. */
static void process_controlled(int fd)
{
	block_one(SIG_BLOCK, SIGUSR1);
	block_one(SIG_BLOCK, SIGUSR2);
	struct vt_mode m = {VT_PROCESS, 0, SIGUSR1, SIGUSR2, 0};
	int set = rt_vt_ioctl(fd, VT_SETMODE, (unsigned long)&m);
	int a = rt_vt_ioctl(fd, VT_ACTIVATE, 2);
	int rel = wait_signal(SIGUSR1, 2000);
	int fg_held = foreground(fd);
	int refuse = rt_vt_ioctl(fd, VT_RELDISP, 0);
	int fg_refused = foreground(fd);
	ut_case("process_mode_refuse", set == 0 && a == 0 && rel == SIGUSR1 && fg_held == 1 && refuse == 0 &&
		fg_refused == 1, "set=%d a=%d rel=%d fg=%d refuse=%d fg=%d", set, a, rel, fg_held, refuse, fg_refused);

	a = rt_vt_ioctl(fd, VT_ACTIVATE, 2);
	rel = wait_signal(SIGUSR1, 2000);
	int done = rt_vt_ioctl(fd, VT_RELDISP, 1);
	int w = rt_vt_ioctl(fd, VT_WAITACTIVE, 2);
	ut_case("process_mode_release", a == 0 && rel == SIGUSR1 && done == 0 && w == 0 && foreground(fd) == 2,
		"a=%d rel=%d done=%d w=%d fg=%d", a, rel, done, w, foreground(fd));

	/* Back to console 1: its controller gets the acquire signal. */
	a = rt_vt_ioctl(fd, VT_ACTIVATE, 1);
	w = rt_vt_ioctl(fd, VT_WAITACTIVE, 1);
	int acq = wait_signal(SIGUSR2, 2000);
	int ack = rt_vt_ioctl(fd, VT_RELDISP, VT_ACKACQ);
	struct vt_mode autom = {VT_AUTO, 0, 0, 0, 0};
	int reset = rt_vt_ioctl(fd, VT_SETMODE, (unsigned long)&autom);
	ut_case("process_mode_acquire", a == 0 && w == 0 && acq == SIGUSR2 && ack == 0 && reset == 0,
		"a=%d w=%d acq=%d ack=%d reset=%d", a, w, acq, ack, reset);
}

int main(void)
{
	ut_begin("vt_switch_test");
	int tty = open_node("/dev/tty1", RT_VT_TTY_MAJOR, 1, O_RDWR);
	ut_case("open_tty1", tty >= 0, "fd=%d errno=%d", tty, errno);
	if (tty >= 0) {
		screen_memory(tty);
		switching(tty);
		wait_woken_by_switch(tty);
		event_of_switch(tty);
		process_controlled(tty);
		close(tty);
	}
	return ut_end();
}
