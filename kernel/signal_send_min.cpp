// Sending a signal before queueing exists: the signal is marked pending
// for the thread or its group and the thread told; the information record
// is not kept.
#include <orvane/sched.h>
#include <orvane/sched_signal.h>
#include <orvane/signal.h>
#include <orvane/errno.h>

extern "C" int signal_send_locked_task(int sig, struct siginfo *, struct task_struct *t, int group)
{
	if (!t->handlers)
		return -ESRCH;
	if (sig < 1 || sig > _NSIG)
		return -EINVAL;
	u32 *set = t->private_pending.signal;
	if (group && t->group_signals)
		set = t->group_signals->group_pending.signal;
	set[(sig - 1) / 32] |= 1u << ((sig - 1) % 32);
	set_tsk_thread_flag(t, TIF_SIGPENDING);
	return 0;
}
