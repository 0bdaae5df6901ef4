/* File leases between two processes: a read lease broken by an open for
 * writing (the holder's SIGIO, the opener waiting until the holder gives
 * the lease up, the non-blocking open refused), the same for a truncation,
 * and a break forced once its time has passed. */
#include "rt_leases.h"
#include "rt_sig.h"
#include "rt_tmpfs.h"

#define PATH "/leasef"

static volatile int sigio_hits, sigio_signo, sigio_code, sigio_fd;

static void io_handler(int sig, struct siginfo *si)
{
	sigio_hits++;
	sigio_signo = sig;
	sigio_code = si->si_code;
	sigio_fd = (int)si->fields.poll.fd; /* the descriptor follows the band */
}

static int mount_(const char *src, const char *dir, const char *type)
{
	return (int)SC4(SYS_mount, src, dir, type, 0);
}

static void nap(int ms)
{
	struct timespec t = {0, ms * 1000000};
	nanosleep(&t, 0);
}

static int wait_sigio(int before)
{
	for (int i = 0; i < 300 && sigio_hits == before; i++)
		nap(10);
	return sigio_hits > before;
}

/* Waits until /proc/locks shows a queued breaker; 1 when it does. */
static int wait_for_breaker(void)
{
	char buf[1024];
	for (int i = 0; i < 300; i++) {
		int fd = open("/proc/locks", O_RDONLY, 0);
		long n = fd < 0 ? -1 : read(fd, buf, sizeof(buf) - 1);
		if (fd >= 0)
			close(fd);
		if (n > 0) {
			buf[n] = 0;
			if (strchr(buf, '>'))
				return 1;
		}
		nap(10);
	}
	return 0;
}

static int reap(int pid)
{
	int st = -1;
	if (waitpid(pid, &st, 0) != pid || !WIFEXITED(st))
		return -1;
	return WEXITSTATUS(st);
}

static int set_break_time(const char *text)
{
	int fd = open("/proc/sys/fs/lease-break-time", O_WRONLY, 0);
	if (fd < 0)
		return -1;
	long n = write(fd, text, strlen(text));
	close(fd);
	return n == (long)strlen(text) ? 0 : -1;
}

static void read_lease_broken_by_writer(void)
{
	int fd = open(PATH, O_RDONLY, 0);
	/* The holder chose its signal: it comes with the code and descriptor. */
	int ok = fd >= 0 && SC3(SYS_fcntl, fd, F_SETSIG, SIGUSR1) == 0 && rt_setlease(fd, F_RDLCK) == 0 &&
		 rt_getlease(fd) == F_RDLCK;
	int before = sigio_hits;
	int pid = fork();
	if (pid == 0) {
		/* A reader does not break a read lease. */
		int r = open(PATH, O_RDONLY | O_NONBLOCK, 0);
		if (r < 0)
			_exit(1);
		close(r);
		if (open(PATH, O_WRONLY | O_NONBLOCK, 0) != -1 || errno != EAGAIN)
			_exit(2);
		int w = open(PATH, O_WRONLY, 0);
		_exit(w >= 0 ? 0 : 3);
	}
	int got = wait_sigio(before);
	int breaking = rt_getlease(fd);
	int waiting = wait_for_breaker();
	int released = rt_setlease(fd, F_UNLCK) == 0;
	int cs = reap(pid);
	ut_case("read-lease-broken-by-a-writer",
		ok && got && sigio_signo == SIGUSR1 && sigio_code == POLL_MSG && sigio_fd == fd && breaking == F_UNLCK && waiting &&
			released && cs == 0,
		"ok=%d sigio=%d signo=%d code=%d fd=%d breaking=%d waiting=%d child=%d", ok, got, sigio_signo, sigio_code,
		sigio_fd, breaking, waiting, cs);
	close(fd);
}

static void truncate_breaks_a_read_lease(void)
{
	int fd = open(PATH, O_RDONLY, 0);
	int ok = fd >= 0 && rt_setlease(fd, F_RDLCK) == 0;
	int before = sigio_hits;
	int pid = fork();
	if (pid == 0)
		_exit(SC2(SYS_truncate, PATH, 0) == 0 ? 0 : 1);
	int got = wait_sigio(before);
	int waiting = wait_for_breaker();
	int released = rt_setlease(fd, F_UNLCK) == 0;
	int cs = reap(pid);
	ut_case("truncate-breaks-a-read-lease", ok && got && sigio_signo == SIGIO && waiting && released && cs == 0,
		"ok=%d sigio=%d signo=%d waiting=%d child=%d", ok, got, sigio_signo, waiting, cs);
	close(fd);
}

static void break_forced_after_its_time(void)
{
	int ok = set_break_time("1\n") == 0;
	int fd = open(PATH, O_RDONLY, 0);
	ok = ok && fd >= 0 && rt_setlease(fd, F_RDLCK) == 0;
	int pid = fork();
	if (pid == 0) {
		int w = open(PATH, O_WRONLY, 0);
		_exit(w >= 0 ? 0 : 1);
	}
	/* The holder does not answer: the opener gets in after a second. */
	int cs = reap(pid);
	int after = rt_getlease(fd);
	ut_case("break-forced-after-the-break-time", ok && cs == 0 && after == F_UNLCK, "ok=%d child=%d after=%d",
		ok, cs, after);
	close(fd);
	set_break_time("45\n");
}

int main(void)
{
	ut_begin("leases_test");
	rt_mkdir("/proc", 0555);
	ut_case("mount-proc", mount_("proc", "/proc", "proc") == 0, "errno=%d", errno);
	int fd = open(PATH, O_RDWR | O_CREAT, 0644);
	ut_case("create", fd >= 0, "errno=%d", errno);
	close(fd);
	handle(SIGIO, (void (*)())io_handler, SA_SIGINFO | SA_RESTART, 0);
	handle(SIGUSR1, (void (*)())io_handler, SA_SIGINFO | SA_RESTART, 0);
	read_lease_broken_by_writer();
	truncate_breaks_a_read_lease();
	break_forced_after_its_time();
	ut_finish();
}
