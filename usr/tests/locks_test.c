/* File locks between two processes: record-lock conflicts, a blocking
 * request woken by the unlock, the deadlock refusal, the holder's pid,
 * release at close, flock locks and the /proc/locks listing. */
#include "rt_locks.h"
#include "rt_tmpfs.h"

/* The file stays empty throughout: record locks may cover bytes past the end of a file, so no test
   has to write data first. */
#define PATH "/lockf"

static int pipe_(int fds[2]) { return (int)SC1(SYS_pipe, fds); }
static int mount_(const char *src, const char *dir, const char *type)
{
	return (int)SC4(SYS_mount, src, dir, type, 0);
}

/* When line (up to its newline) has prefix and suffix, the next line. */
static char *line_is(char *line, const char *prefix, const char *suffix)
{
	char *nl = strchr(line, '\n');
	/* Only the two ends of the line are compared, so a field between them that the test can't
	   predict is skipped. A missing newline counts as no match. */
	if (!nl || strncmp(line, prefix, strlen(prefix)))
		return 0;
	size_t n = strlen(suffix);
	if ((size_t)(nl - line) < n || strncmp(nl - n, suffix, n))
		return 0;
	return nl + 1;
}

static void nap(int ms)
{
	/* The whole delay goes into the nanoseconds field, so ms must stay below 1000 or nanosleep
	   refuses it. */
	struct timespec t = {0, ms * 1000000};
	nanosleep(&t, 0);
}

static long read_locks(char *buf, long size)
{
	int fd = open("/proc/locks", O_RDONLY, 0);
	if (fd < 0)
		return -1;
	long n = 0, r;
	/* One read may return only part of the listing, so it goes on until end of file, an error or a
	   full buffer, with one byte kept for the terminator. */
	while (n < size - 1 && (r = read(fd, buf + n, size - 1 - n)) > 0)
		n += r;
	close(fd);
	buf[n] = 0;
	return n;
}

/* Waits until /proc/locks shows a waiter; 1 when it does. */
static int wait_for_waiter(void)
{
	char buf[1024];
	/* Gives up after 300 tries of 10 ms, about three seconds, so a waiter that never shows up
	   fails the case instead of hanging it. */
	for (int i = 0; i < 300; i++) {
		if (read_locks(buf, sizeof(buf)) > 0 && strchr(buf, '>'))
			return 1;
		nap(10);
	}
	return 0;
}

static int child_status(int pid)
{
	int st = -1;
	/* A child killed by a signal gives -1 as well, so 0 can only mean that it exited with 0. */
	if (waitpid(pid, &st, 0) != pid || !WIFEXITED(st))
		return -1;
	return WEXITSTATUS(st);
}

static void conflict_and_holder(int fd)
{
	int me = getpid();
	int ok = rt_lock(fd, F_SETLK, F_WRLCK, 0, 10) == 0;
	/* Record locks belong to the process and are not inherited over fork, so the child conflicts
	   with its parent even through the same descriptor. */
	int pid = fork();
	if (pid == 0) {
		/* The parent holds bytes 0 to 9, so byte 5 is taken and byte 10, tried next, is the first
		   free one. */
		if (rt_lock(fd, F_SETLK, F_WRLCK, 5, 1) != -1 || errno != EAGAIN)
			_exit(1);
		if (rt_lock(fd, F_SETLK, F_RDLCK, 10, 5) != 0) /* next to it is free */
			_exit(2);
		struct flock l = {F_RDLCK, 0, 3, 1, 0};
		/* F_GETLK overwrites the probe for byte 3 with the lock that blocks it, so the whole range
		   0, 10 comes back. */
		if (rt_fcntl_lock(fd, F_GETLK, &l) != 0 || l.l_type != F_WRLCK || l.l_pid != me || l.l_start != 0 ||
		    l.l_len != 10)
			_exit(3);
		_exit(0);
	}
	int cs = child_status(pid);
	ut_case("setlk-conflict-and-getlk-holder", ok && cs == 0, "child=%d errno=%d", cs, errno);
	/* Length 0 reaches to the end of the file however far it grows, so this drops every record
	   lock the parent has here. */
	rt_lock(fd, F_SETLK, F_UNLCK, 0, 0);
}

static void blocking_wait(int fd)
{
	int ok = rt_lock(fd, F_SETLK, F_WRLCK, 0, 10) == 0;
	int fds[2];
	pipe_(fds);
	int pid = fork();
	if (pid == 0) {
		close(fds[0]);
		int r = rt_lock(fd, F_SETLKW, F_WRLCK, 0, 10);
		write(fds[1], "x", 1);
		_exit(r == 0 ? 0 : 1);
	}
	/* With the parent's write end closed, a child that dies early makes the read below return 0
	   instead of blocking forever. */
	close(fds[1]);
	/* The unlock must not come before the child sleeps, or the child would get the lock without
	   having waited. */
	int waiting = wait_for_waiter();
	char buf[1024];
	read_locks(buf, sizeof(buf));
	/* The waiter is listed under its blocker with the same number. */
	char want[64];
	snprintf(want, sizeof(want), "1: -> POSIX  ADVISORY  WRITE %d ", pid);
	int listed = strncmp(buf, "1: POSIX  ADVISORY  WRITE ", 26) == 0 && strchr(buf, '\n') &&
		     strncmp(strchr(buf, '\n') + 1, want, strlen(want)) == 0;
	rt_lock(fd, F_SETLK, F_UNLCK, 0, 0);
	char c;
	int got = read(fds[0], &c, 1) == 1;
	close(fds[0]);
	int cs = child_status(pid);
	ut_case("setlkw-waits-for-the-unlock", ok && waiting && got && cs == 0, "waiting=%d got=%d child=%d", waiting, got,
		cs);
	ut_case("proc-locks-waiter-line", listed, "'%s'", buf);
}

static void deadlock(int fd)
{
	int ok = rt_lock(fd, F_SETLK, F_WRLCK, 0, 10) == 0;
	int fds[2];
	pipe_(fds);
	int pid = fork();
	if (pid == 0) {
		close(fds[0]);
		if (rt_lock(fd, F_SETLK, F_WRLCK, 10, 10) != 0)
			_exit(1);
		write(fds[1], "x", 1);
		_exit(rt_lock(fd, F_SETLKW, F_WRLCK, 0, 10) == 0 ? 0 : 2);
	}
	close(fds[1]);
	char c;
	/* The byte says the child holds 10 to 19; only then can its wait for 0 to 9 and the parent's
	   request for 10 to 19 form a cycle. */
	ok = ok && read(fds[0], &c, 1) == 1;
	close(fds[0]);
	int waiting = wait_for_waiter();
	int r = rt_lock(fd, F_SETLKW, F_WRLCK, 10, 10);
	int dl = r == -1 && errno == EDEADLK;
	/* Lets the child's pending request through; it must precede child_status, or parent and child
	   would wait for each other. */
	rt_lock(fd, F_SETLK, F_UNLCK, 0, 0);
	int cs = child_status(pid);
	ut_case("setlkw-deadlock", ok && waiting && dl && cs == 0, "waiting=%d r=%d errno=%d child=%d", waiting, r, errno,
		cs);
}

static void release_on_close(int fd)
{
	int ok = rt_lock(fd, F_SETLK, F_WRLCK, 0, 0) == 0;
	int fd2 = open(PATH, O_RDONLY, 0);
	/* Closing any descriptor of a file drops all the record locks the process has on it, though fd
	   itself stays open. */
	ok = ok && fd2 >= 0 && close(fd2) == 0;
	int pid = fork();
	if (pid == 0)
		_exit(rt_lock(fd, F_SETLK, F_WRLCK, 0, 10) == 0 ? 0 : 1);
	int cs = child_status(pid);
	ut_case("close-of-another-descriptor-releases", ok && cs == 0, "child=%d errno=%d", cs, errno);
}

static void flocks(int fd)
{
	int ok = rt_flock(fd, LOCK_SH) == 0;
	int pid = fork();
	if (pid == 0) {
		/* A flock lock belongs to the open file, which fork shares, so the child needs an open of
		   its own to conflict with the parent. */
		int g = open(PATH, O_RDONLY, 0);
		if (g < 0)
			_exit(1);
		if (rt_flock(g, LOCK_EX | LOCK_NB) != -1 || errno != EAGAIN)
			_exit(2);
		if (rt_flock(g, LOCK_SH | LOCK_NB) != 0)
			_exit(3);
		_exit(0); /* the exit's close drops the child's lock */
	}
	int cs = child_status(pid);
	/* 3 is LOCK_SH and LOCK_EX together, which names no single operation. */
	int inval = rt_flock(fd, 3) == -1 && errno == EINVAL;
	ut_case("flock-shared-exclusive-nonblocking", ok && cs == 0 && inval, "child=%d errno=%d", cs, errno);

	/* One flock lock and one record lock, newest first. */
	struct user_stat64 st;
	ok = rt_lock(fd, F_SETLK, F_RDLCK, 100, 0) == 0 && rt_stat(PATH, &st) == 0;
	char buf[1024], p1[64], s1[32], p2[64], s2[32];
	read_locks(buf, sizeof(buf));
	int me = getpid();
	snprintf(p1, sizeof(p1), "1: POSIX  ADVISORY  READ  %d ", me);
	snprintf(s1, sizeof(s1), ":%u 100 EOF", (unsigned)st.ino);
	snprintf(p2, sizeof(p2), "2: FLOCK  ADVISORY  READ  %d ", me);
	snprintf(s2, sizeof(s2), ":%u 0 EOF", (unsigned)st.ino);
	char *l2 = line_is(buf, p1, s1);
	char *end = l2 ? line_is(l2, p2, s2) : 0;
	/* Nothing may follow the second line, so this also fails if an earlier test left a lock
	   behind. */
	int good = end && !*end;
	ut_case("proc-locks-lines", ok && good, "'%s'", buf);
	rt_flock(fd, LOCK_UN);
	rt_lock(fd, F_SETLK, F_UNLCK, 0, 0);
}

int main(void)
{
	ut_begin("locks_test");
	rt_mkdir("/proc", 0555);
	ut_case("mount-proc", mount_("proc", "/proc", "proc") == 0, "errno=%d", errno);
	int fd = open(PATH, O_RDWR | O_CREAT, 0644);
	ut_case("open", fd >= 0, "errno=%d", errno);
	conflict_and_holder(fd);
	blocking_wait(fd);
	deadlock(fd);
	release_on_close(fd);
	flocks(fd);
	close(fd);
	ut_finish();
}
