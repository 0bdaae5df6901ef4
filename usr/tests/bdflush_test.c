/* The obsolete bdflush call: root only, it tunes nothing and answers 0,
 * and function 1 (the old daemon's loop) ends the caller with status 0. */
#include "rt_bdflush.h"

/* The child's exit status, or -1 when it did not exit normally. */
static int child_status(int pid)
{
	int status = 0;
	if (pid < 0 || waitpid(pid, &status, 0) != pid || !WIFEXITED(status))
		return -1;
	return WEXITSTATUS(status);
}

int main(void)
{
	ut_begin("bdflush_test");
	int pid = fork();
	if (pid == 0) {
		if (rt_setuid(1000) != 0)
			_exit(2);
		_exit(rt_bdflush(2, 0) < 0 && errno == EPERM ? 0 : 1);
	}
	int st = child_status(pid);
	ut_case("unprivileged-refused", st == 0, "status=%d", st);

	int fails = 0;
	for (int i = 0; i < 6; i++)
		fails += rt_bdflush(i ? 2 : 0, 100) != 0;
	ut_case("tunes-nothing", fails == 0, "fails=%d errno=%d", fails, errno);

	pid = fork();
	if (pid == 0) {
		rt_bdflush(1, 0);
		_exit(3);
	}
	st = child_status(pid);
	ut_case("function-1-ends-caller", st == 0, "status=%d", st);
	ut_finish();
}
