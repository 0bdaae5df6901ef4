// Strict secure computing: once set, a task may only read, write, exit
// and return from a signal handler. The work flag sends its system calls
// through the slow entry path, which asks seccomp_strict_check first.
#include <orvane/seccomp.h>
#include <orvane/sched.h>
#include <orvane/signal.h>
#include <orvane/bug.h>
#include <orvane/errno.h>

extern "C" {

constinit const int seccomp_strict_allowed[5] = {3, 4, 1, 172, 0};

long seccomp_mode_get(void) { return current->inherited.seccomp_mode; }

long seccomp_mode_set(unsigned long mode)
{
	struct task_struct *tsk = current;
	if (tsk->inherited.seccomp_mode)
		return -EPERM;
	if (mode != SECCOMP_MODE_STRICT)
		return -EINVAL;
	tsk->inherited.seccomp_mode = (u32)mode;
	set_tsk_thread_flag(tsk, TIF_SECCOMP);
	return 0;
}

void seccomp_strict_check(int nr)
{
	BUG_ON(current->inherited.seccomp_mode != SECCOMP_MODE_STRICT);
	for (const int *p = seccomp_strict_allowed; *p; p++)
		if (*p == nr)
			return;
	do_exit(SIGKILL);
}

}
