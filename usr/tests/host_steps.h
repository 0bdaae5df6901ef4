/* The steps of the guest programs that work with hosts of the test's own
 * (network namespaces on taps, scripts/host_net.py): commands run with
 * their output kept, the marker that hands over to the host commands of
 * the test file, ports brought up and the mounts. */
#ifndef HOST_STEPS_H
#define HOST_STEPS_H
#include "rt_ksysfs.h"
#include "rt_proc.h"
#include <orvane/abi/poll.h>

/* The output and errors of the last run(). */
static char text[8192];

static inline void sleep_ms(int ms)
{
	struct timespec ts = {ms / 1000, (ms % 1000) * 1000000L};
	nanosleep(&ts, 0);
}

/* The start of s on one line, for a case's message. */
static inline const char *clip(const char *s, size_t n)
{
	static char out[200];
	size_t i = 0;
	for (; s[i] && i < n && i < sizeof(out) - 1; i++)
		out[i] = s[i] == '\n' ? '|' : s[i] == '\t' ? ' ' : s[i];
	out[i] = 0;
	return out;
}

/* Runs a command line (words split at spaces, the first a path) with its
 * output and errors in text; its exit status, or -1. */
static inline int run(const char *line)
{
	char buf[512], *argv[40];
	int argc = 0;
	size_t len = strlen(line);
	if (len >= sizeof(buf))
		return -1;
	memcpy(buf, line, len + 1);
	for (char *p = buf; *p && argc < 39;) {
		while (*p == ' ')
			*p++ = 0;
		if (!*p)
			break;
		argv[argc++] = p;
		while (*p && *p != ' ')
			p++;
	}
	argv[argc] = 0;
	return argc ? proc_run(argv, text, sizeof(text), 1) : -1;
}

/* Prints the marker and waits (at most two minutes) for the line the test
 * file types once its host commands are done. */
static inline int wait_host(const char *name)
{
	printf("UHOST %s\n", name);
	char c;
	for (int polls = 0; polls < 120;) {
		struct pollfd pf = {0, POLLIN, 0};
		int r = (int)SC3(SYS_poll, &pf, 1, 1000);
		if (r < 0)
			return 0;
		if (r == 0) {
			polls++;
			continue;
		}
		if (read(0, &c, 1) != 1)
			return 0;
		if (c == '\n' || c == '\r')
			return 1;
	}
	return 0;
}

static inline int dev_up(const char *dev)
{
	char cmd[64], path[64];
	snprintf(cmd, sizeof(cmd), "/bin/link set %s up", dev);
	snprintf(path, sizeof(path), "/sys/class/net/%s/operstate", dev);
	if (run(cmd) != 0)
		return 0;
	for (int i = 0; i < 100; i++, sleep_ms(50))
		if (ks_file_is(path, "up\n"))
			return 1;
	return 0;
}

static inline void mounts(void)
{
	int r1 = ks_mkdir("/proc", 0555);
	int ok1 = (r1 == 0 || errno == EEXIST) && ks_mount("proc", "/proc", "proc") == 0;
	int r2 = ks_mkdir("/sys", 0755);
	int ok2 = (r2 == 0 || errno == EEXIST) && ks_mount("sysfs", "/sys", "sysfs") == 0;
	ut_case("setup", ok1 && ok2, "proc=%d sysfs=%d errno=%d", ok1, ok2, errno);
}

/* One command that must succeed, as a case. */
static inline void must(const char *name, const char *cmd)
{
	int rc = run(cmd);
	ut_case(name, rc == 0, "%s: rc %d: %s", cmd, rc, clip(text, 120));
}

/* A program started with its output into a pipe: the pid, or -1. */
static inline int start(char *const argv[], int *out)
{
	int p[2];
	if (pipe(p) < 0)
		return -1;
	int pid = fork();
	if (pid == 0) {
		SC2(SYS_dup2, p[1], 1);
		SC2(SYS_dup2, p[1], 2);
		close(p[0]);
		close(p[1]);
		char *envp[] = {NULL};
		execve(argv[0], argv, envp);
		_exit(127);
	}
	close(p[1]);
	*out = p[0];
	return pid;
}

/* Its output into text and its exit status (-1 when it did not exit). */
static inline int finish(int pid, int out)
{
	size_t n = 0;
	long r;
	while (n < sizeof(text) - 1 && (r = read(out, text + n, sizeof(text) - 1 - n)) > 0)
		n += (size_t)r;
	text[n] = 0;
	close(out);
	int st = 0;
	if (waitpid(pid, &st, 0) != pid)
		return -1;
	return (st & 0x7f) ? -1 : (st >> 8) & 0xff;
}

#endif
