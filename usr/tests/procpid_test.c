/* The per-process /proc files of the running program: /proc is mounted,
 * then its own stat, status and maps are read and checked. */
#include "rt.h"
#include <orvane/abi/errno.h>

static int mkdir_(const char *p, int mode) { return (int)SC2(SYS_mkdir, p, mode); }
static int mount_(const char *src, const char *dst, const char *type)
{
	return (int)rt_call(SYS_mount, (long)src, (long)dst, (long)type, 0, 0, 0);
}

/* The whole file in buf, 0-terminated: its length, or -1. */
static long slurp(const char *path, char *buf, size_t size)
{
	int fd = open(path, O_RDONLY, 0);
	if (fd < 0)
		return -1;
	long total = 0, n;
	while (total < (long)size - 1 && (n = read(fd, buf + total, size - 1 - total)) > 0)
		total += n;
	close(fd);
	buf[total] = 0;
	return total;
}

static const char *find(const char *hay, const char *needle)
{
	size_t n = strlen(needle);
	for (; *hay; hay++)
		if (!strncmp(hay, needle, n))
			return hay;
	return 0;
}

static char buf[8192];

static void stat_file(void)
{
	char want[32];
	int pid = getpid();
	long n = slurp("/proc/self/stat", buf, sizeof(buf));
	snprintf(want, sizeof(want), "%d (procpid_test) R ", pid);
	int fields = 0;
	for (long i = 0; i < n; i++)
		fields += buf[i] == ' ';
	ut_case("stat-self", n > 0 && !strncmp(buf, want, strlen(want)) && fields == 43 && buf[n - 1] == '\n',
		"n=%ld fields=%d errno=%d", n, fields + 1, errno);
}

static void status_file(void)
{
	char want[32];
	long n = slurp("/proc/self/status", buf, sizeof(buf));
	snprintf(want, sizeof(want), "\nPid:\t%d\n", getpid());
	const char *name = find(buf, "Name:\tprocpid_test\n");
	const char *state = find(buf, "\nState:\tR (running)\n");
	const char *pid = find(buf, want);
	const char *vm = find(buf, "\nVmSize:\t");
	const char *ctxt = find(buf, "\nnonvoluntary_ctxt_switches:\t");
	ut_case("status-self", n > 0 && name == buf && state && pid && vm && ctxt && state < pid && pid < vm && vm < ctxt,
		"n=%ld errno=%d", n, errno);
}

static void maps_file(void)
{
	long n = slurp("/proc/self/maps", buf, sizeof(buf));
	/* The program's own text and its stack, each as one line. */
	const char *text = find(buf, " r-xp ");
	const char *name = find(buf, "/tests/procpid_test\n");
	const char *stack = find(buf, "[stack]\n");
	ut_case("maps-self", n > 0 && text && name && stack && buf[8] == '-' && buf[n - 1] == '\n', "n=%ld errno=%d", n, errno);
}

/* A child that became another user may not read this process's
 * environment or memory, and sees an empty maps list. */
static void other_user(void)
{
	int parent = getpid();
	int pid = fork();
	if (pid == 0) {
		if (SC1(SYS_setuid, 1000) != 0)
			_exit(10);
		char path[32];
		snprintf(path, sizeof(path), "/proc/%d/environ", parent);
		/* Refused by the file's owner and mode, or by the access check. */
		int fd = open(path, O_RDONLY, 0);
		if (fd < 0 && errno != EACCES)
			_exit(11);
		if (fd >= 0 && (read(fd, buf, sizeof(buf)) != -1 || errno != ESRCH))
			_exit(12);
		if (fd >= 0)
			close(fd);
		snprintf(path, sizeof(path), "/proc/%d/maps", parent);
		if (slurp(path, buf, sizeof(buf)) != 0)
			_exit(13);
		_exit(0);
	}
	int st = -1;
	int w = waitpid(pid, &st, 0);
	ut_case("other-user-refused", pid > 0 && w == pid && WIFEXITED(st) && WEXITSTATUS(st) == 0, "status=0x%x", st);
	/* The process itself reads its own environment. */
	long n = slurp("/proc/self/environ", buf, sizeof(buf));
	ut_case("environ-self", n >= 0, "n=%ld errno=%d", n, errno);
}

int main(void)
{
	ut_begin("procpid_test");
	mkdir_("/proc", 0555);
	int err = mount_("proc", "/proc", "proc");
	ut_case("mount-proc", err == 0, "err=%d errno=%d", err, errno);
	stat_file();
	status_file();
	maps_file();
	other_user();
	ut_finish();
}
