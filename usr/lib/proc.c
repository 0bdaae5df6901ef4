/* Checks run in a child process: the child's verdict and reason come back
 * through a pipe, its exit status confirms them. */
#include "rt_proc.h"

char proc_why[200];

void proc_case_in_child(const char *name, int (*fn)(void))
{
	int fds[2];
	if (pipe(fds) < 0) {
		ut_case(name, 0, "pipe errno=%d", errno);
		return;
	}
	int pid = fork();
	if (pid == 0) {
		close(fds[0]);
		proc_why[0] = 0;
		int ok = fn();
		write(fds[1], proc_why, strlen(proc_why));
		_exit(ok ? 0 : 1);
	}
	close(fds[1]);
	char why[sizeof(proc_why)];
	long got = 0, n;
	while (got < (long)sizeof(why) - 1 && (n = read(fds[0], why + got, sizeof(why) - 1 - got)) > 0)
		got += n;
	why[got] = 0;
	close(fds[0]);
	int st = -1;
	int w = pid > 0 ? waitpid(pid, &st, 0) : -1;
	int ok = pid > 0 && w == pid && WIFEXITED(st) && WEXITSTATUS(st) == 0;
	ut_case(name, ok, "%s (pid=%d status=0x%x)", why, pid, st);
}
