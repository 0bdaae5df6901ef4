/* I/O priorities through the real system calls: a process that never set
 * one reads class none level 4, a set priority reads back and is inherited
 * at fork, bad values and unknown targets are refused, and an unprivileged
 * child may neither take the real-time class nor change root's process. */
#include "rt_proc.h"
#include "rt_ioprio.h"

/* Runs fn in a child and reports its exit status (0: all its checks held). */
static int in_child(int (*fn)(int parent), int parent)
{
	int pid = fork();
	if (pid == 0)
		_exit(fn(parent));
	int status = -1;
	if (pid < 0 || waitpid(pid, &status, 0) != pid)
		return -1;
	return status;
}

static int fresh_child_reads_four(int parent)
{
	(void)parent;
	return rt_ioprio_get(IOPRIO_WHO_PROCESS, 0) == 4 ? 0 : 1;
}

static int child_inherits(int parent)
{
	(void)parent;
	return rt_ioprio_get(IOPRIO_WHO_PROCESS, 0) == IOPRIO_PRIO_VALUE(IOPRIO_CLASS_BE, 3) ? 0 : 1;
}

static int unprivileged_refusals(int parent)
{
	if (setuid(1000) != 0)
		return 1;
	if (rt_ioprio_set(IOPRIO_WHO_PROCESS, 0, IOPRIO_PRIO_VALUE(IOPRIO_CLASS_RT, 0)) != -1 || errno != EPERM)
		return 2;
	if (rt_ioprio_set(IOPRIO_WHO_PROCESS, parent, IOPRIO_PRIO_VALUE(IOPRIO_CLASS_BE, 1)) != -1 || errno != EPERM)
		return 3;
	/* Its own process, best-effort: allowed. */
	if (rt_ioprio_set(IOPRIO_WHO_PROCESS, 0, IOPRIO_PRIO_VALUE(IOPRIO_CLASS_IDLE, 0)) != 0)
		return 4;
	return rt_ioprio_get(IOPRIO_WHO_PROCESS, 0) == IOPRIO_PRIO_VALUE(IOPRIO_CLASS_IDLE, 0) ? 0 : 5;
}

int main(void)
{
	int me = getpid();
	ut_begin("ioprio_test");
	ut_case("never-set-reads-four", in_child(fresh_child_reads_four, me) == 0, "child failed");
	ut_case("set-and-read", rt_ioprio_set(IOPRIO_WHO_PROCESS, 0, IOPRIO_PRIO_VALUE(IOPRIO_CLASS_BE, 3)) == 0 &&
				       rt_ioprio_get(IOPRIO_WHO_PROCESS, me) == IOPRIO_PRIO_VALUE(IOPRIO_CLASS_BE, 3),
		"errno=%d", errno);
	ut_case("fork-inherits", in_child(child_inherits, me) == 0, "child failed");
	int be8 = rt_ioprio_set(IOPRIO_WHO_PROCESS, 0, IOPRIO_PRIO_VALUE(IOPRIO_CLASS_BE, 8));
	int e1 = errno;
	int none1 = rt_ioprio_set(IOPRIO_WHO_PROCESS, 0, IOPRIO_PRIO_VALUE(0, 1));
	int e2 = errno;
	int which = rt_ioprio_get(7, 0);
	int e3 = errno;
	ut_case("bad-values", be8 == -1 && e1 == EINVAL && none1 == -1 && e2 == EINVAL && which == -1 && e3 == EINVAL,
		"errnos %d %d %d", e1, e2, e3);
	int missing = rt_ioprio_get(IOPRIO_WHO_PROCESS, 30000);
	ut_case("no-such-process", missing == -1 && errno == ESRCH, "errno=%d", errno);
	ut_case("by-user", rt_ioprio_set(IOPRIO_WHO_USER, 0, IOPRIO_PRIO_VALUE(IOPRIO_CLASS_BE, 5)) == 0 &&
				  rt_ioprio_get(IOPRIO_WHO_PROCESS, 0) == IOPRIO_PRIO_VALUE(IOPRIO_CLASS_BE, 5),
		"errno=%d", errno);
	int st = in_child(unprivileged_refusals, me);
	ut_case("unprivileged", st == 0, "status=%#x", st);
	ut_finish();
}
