// Sending under the target's own lock. Alone in its file: test programs of
// the senders stand in for it to record what they send.
#include <orvane/sched.h>
#include <orvane/sched_signal.h>
#include <orvane/signal.h>
#include <orvane/spinlock.h>
#include <orvane/errno.h>

extern "C" {

int signal_send_locked_task(int sig, struct siginfo *info, struct task_struct *t, int group)
	// task_sighand_lock takes the lock of the record it returns
	NO_THREAD_SAFETY_ANALYSIS
{
	u32 flags;
	struct sighand_cache *sh = task_sighand_lock(t, &flags);
	if (!sh)
		return -ESRCH;
	int ret = signal_send_core(sig, info, t, group);
	spin_unlock_irqrestore(&sh->siglock, flags);
	return ret;
}

}
