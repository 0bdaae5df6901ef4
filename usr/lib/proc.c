/* Checks run in a child process: the child's verdict and reason come back
 * through a pipe, its exit status confirms them. */
#include "rt_proc.h"

/* Forks a child, reads its end of a pipe until it closes and then reaps it with waitpid; one
   function runs a C function as a test case, the other an external program. The child fills its
   own copy of this buffer, so the text has to travel through the pipe. */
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
	/* While the parent holds this end open, read never reports end of file and the loop below
	   would hang. */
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

int proc_run(char *const argv[], char *out, size_t size, int with_errors)
{
	int fds[2];
	if (size == 0 || pipe(fds) != 0)
		return -1;
	int pid = fork();
	if (pid == 0) {
		SC2(SYS_dup2, fds[1], 1);
		if (with_errors)
			SC2(SYS_dup2, fds[1], 2);
		execve(argv[0], argv, environ);
		_exit(127);
	}
	close(fds[1]);
	size_t n = 0;
	long r;
	while (n < size - 1 && (r = read(fds[0], out + n, size - 1 - n)) > 0)
		n += (size_t)r;
	out[n] = 0;
	close(fds[0]);
	int status = 0;
	if (pid < 0 || waitpid(pid, &status, 0) != pid)
		return -1;
	/* The low seven bits hold a killing signal; a status of 0x0100 gives 1. */
	return (status & 0x7f) ? -1 : (status >> 8) & 0xff;
}
