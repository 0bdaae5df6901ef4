/* Forking until refused, for each limit: the system thread limit
 * (kernel/threads-max), a user's process limit (RLIMIT_NPROC after setuid)
 * and the pid range (kernel/pid_max). Each ends in EAGAIN with nothing
 * crashed; the holders are all reaped afterwards and forking works again.
 * Past a low pid_max the numbers wrap to 300 and skip the live ones.
 * The limits are set low so that refusal comes well below 250 processes. */
#include "rt_proc.h"
#include "rt_memstat.h"

#define MAX_HOLD 200

static char buf[512];

static long read_long(const char *path)
{
	if (ms_read_file(path, buf, sizeof(buf)) <= 0)
		return -1;
	unsigned long v;
	return ms_number(buf, 10, &v) ? (long)v : -1;
}

/* 0 when the value was taken, else -1. */
static int write_long(const char *path, long v)
{
	char t[24];
	snprintf(t, sizeof(t), "%ld\n", v);
	return rt_write_text(path, t);
}

/* The loadavg line's thread count and last pid. */
static int loadavg(long *threads, long *last)
{
	if (ms_read_file("/proc/loadavg", buf, sizeof(buf)) <= 0)
		return 0;
	const char *p = strchr(buf, '/');
	unsigned long t, l;
	if (!p || !(p = ms_number(p + 1, 10, &t)) || *p != ' ' || !ms_number(p + 1, 10, &l))
		return 0;
	*threads = (long)t;
	*last = (long)l;
	return 1;
}

/* Children that wait on a pipe until released; fork's errno at refusal. */
struct holders {
	int fds[2];
	int pids[MAX_HOLD];
	int n;
	int fork_errno;
};

static void hold_until_refused(struct holders *h, int max)
{
	h->n = 0;
	h->fork_errno = 0;
	if (pipe(h->fds) < 0) {
		h->fork_errno = -errno;
		return;
	}
	while (h->n < max) {
		int pid = fork();
		if (pid == 0) {
			char c;
			close(h->fds[1]);
			read(h->fds[0], &c, 1);
			_exit(0);
		}
		if (pid < 0) {
			h->fork_errno = errno;
			break;
		}
		h->pids[h->n++] = pid;
	}
}

/* Releases the holders and reaps them; 1 when each exited with 0 and no
 * child is left. */
static int release_and_reap(struct holders *h)
{
	close(h->fds[1]);
	close(h->fds[0]);
	int ok = 1;
	for (int i = 0; i < h->n; i++) {
		int st = -1;
		if (waitpid(h->pids[i], &st, 0) != h->pids[i] || !WIFEXITED(st) || WEXITSTATUS(st))
			ok = 0;
	}
	int st;
	if (waitpid(-1, &st, 1 /* WNOHANG */) != -1 || errno != ECHILD)
		ok = 0;
	return ok;
}

/* A child that exits at once, reaped: its pid, or -errno. */
static int fork_reap(void)
{
	int pid = fork();
	if (pid == 0)
		_exit(7);
	if (pid < 0)
		return -errno;
	int st = -1;
	if (waitpid(pid, &st, 0) != pid || !WIFEXITED(st) || WEXITSTATUS(st) != 7)
		return -1000;
	return pid;
}

static struct holders h;

static void threads_max(void)
{
	long saved = read_long("/proc/sys/kernel/threads-max");
	long threads0 = -1, last;
	loadavg(&threads0, &last);
	long limit = threads0 + 40;
	int w = write_long("/proc/sys/kernel/threads-max", limit);
	long now = read_long("/proc/sys/kernel/threads-max");
	ut_case("threads-max-set", saved >= 20 && w == 0 && now == limit, "saved=%ld write=%d now=%ld", saved, w,
		now);

	hold_until_refused(&h, MAX_HOLD);
	long at_limit = -1;
	loadavg(&at_limit, &last);
	ut_case("threads-max-refused", h.fork_errno == EAGAIN && h.n == 40 && at_limit == limit,
		"errno=%d held=%d threads=%ld limit=%ld", h.fork_errno, h.n, at_limit, limit);
	int reaped = release_and_reap(&h);
	long threads1 = -1;
	loadavg(&threads1, &last);
	int again = fork_reap();
	ut_case("threads-max-recovered", reaped && threads1 == threads0 && again > 0,
		"reaped=%d threads %ld -> %ld fork=%d", reaped, threads0, threads1, again);
	write_long("/proc/sys/kernel/threads-max", saved);
}

/* In a child: an unprivileged user with a process limit of 6 has 5
 * processes beside itself, then EAGAIN. */
static int nproc_refused(void)
{
	struct rlimit lim = {6, 6};
	PCHECK(setrlimit(RLIMIT_NPROC, &lim) == 0, "setrlimit errno=%d", errno);
	PCHECK(setgid(1000) == 0 && setuid(1000) == 0, "setuid errno=%d", errno);
	hold_until_refused(&h, MAX_HOLD);
	int n = h.n, e = h.fork_errno;
	int reaped = release_and_reap(&h);
	PCHECK(e == EAGAIN && n == 5, "errno=%d held=%d", e, n);
	PCHECK(reaped, "holders not all reaped");
	int again = fork_reap();
	PCHECK(again > 0, "fork after release: %d", again);
	/* Still at the limit with the holders gone, the count came back down:
	 * refill exactly as far. */
	hold_until_refused(&h, MAX_HOLD);
	n = h.n;
	e = h.fork_errno;
	reaped = release_and_reap(&h);
	PCHECK(e == EAGAIN && n == 5 && reaped, "second round errno=%d held=%d reaped=%d", e, n, reaped);
	return 1;
}

static int in_range(int pid, long lo, long hi) { return pid >= lo && pid < hi; }

static void pid_range(void)
{
	const long low = 340;
	long saved = read_long("/proc/sys/kernel/pid_max");
	int bad_low = write_long("/proc/sys/kernel/pid_max", 300);
	int bad_high = write_long("/proc/sys/kernel/pid_max", 32769);
	int w = write_long("/proc/sys/kernel/pid_max", low);
	long now = read_long("/proc/sys/kernel/pid_max");
	ut_case("pid-max-set", saved == 32768 && bad_low < 0 && bad_high < 0 && w == 0 && now == low,
		"saved=%ld 300:%d 32769:%d write=%d now=%ld", saved, bad_low, bad_high, w, now);

	/* Walk the numbers up to the range past 300, one child at a time. */
	int pid = 0, steps = 0;
	while (steps++ < 400 && (pid = fork_reap()) > 0 && pid < 300)
		;
	ut_case("pid-walk-to-300", in_range(pid, 300, low), "pid=%d after %d forks", pid, steps);

	/* Two holders keep their numbers; a run of short children wraps past
	 * pid_max and never lands on them, nor below 300. */
	hold_until_refused(&h, 2);
	int kept0 = h.n > 0 ? h.pids[0] : -1, kept1 = h.n > 1 ? h.pids[1] : -1;
	int prev = kept1, wraps = 0, bad = 0, hits = 0;
	for (int i = 0; i < 2 * (int)(low - 300) && !bad; i++) {
		int p = fork_reap();
		if (!in_range(p, 300, low))
			bad = p ? p : -1;
		if (p == kept0 || p == kept1 || p == getpid())
			hits++;
		if (p < prev)
			wraps++;
		prev = p;
	}
	int reaped = release_and_reap(&h);
	ut_case("pid-wrap-skips-live", h.n == 2 && !bad && !hits && wraps >= 1 && reaped,
		"held=%d kept=%d,%d bad=%d hits=%d wraps=%d reaped=%d", h.n, kept0, kept1, bad, hits, wraps, reaped);

	/* Every number of the range taken: EAGAIN, and each holder has its own
	 * number in the range. Numbers some other task holds there already
	 * (a kernel thread started meanwhile) are not the holders'. */
	int used = 0;
	for (int p = 300; p < low; p++) {
		char path[24];
		snprintf(path, sizeof(path), "/proc/%d/stat", p);
		int fd = open(path, O_RDONLY, 0);
		if (fd >= 0) {
			used++;
			close(fd);
		}
	}
	hold_until_refused(&h, MAX_HOLD);
	int outside = 0, dup = 0;
	for (int i = 0; i < h.n; i++) {
		if (!in_range(h.pids[i], 300, low))
			outside++;
		for (int j = 0; j < i; j++)
			dup += h.pids[i] == h.pids[j];
	}
	int n = h.n, e = h.fork_errno;
	reaped = release_and_reap(&h);
	int expect = (int)(low - 300) - used;
	ut_case("pid-max-refused", e == EAGAIN && n == expect && !outside && !dup,
		"errno=%d held=%d expected=%d outside=%d dup=%d", e, n, expect, outside, dup);
	int again = fork_reap();
	ut_case("pid-max-recovered", reaped && in_range(again, 300, low), "reaped=%d fork=%d", reaped, again);

	write_long("/proc/sys/kernel/pid_max", saved);
	long threads, last;
	int big = 0;
	/* Restored: numbers climb past the old limit again. */
	for (int i = 0; i < 2 * (int)(low - 300) && big <= low; i++)
		big = fork_reap();
	ut_case("pid-max-restored", read_long("/proc/sys/kernel/pid_max") == saved && big > low &&
		loadavg(&threads, &last), "pid_max=%ld pid=%d", read_long("/proc/sys/kernel/pid_max"), big);
}

int main(void)
{
	ut_begin("fork_limits_test");
	ms_mount_proc();
	threads_max();
	proc_case_in_child("nproc-refused", nproc_refused);
	pid_range();
	ut_finish();
}
