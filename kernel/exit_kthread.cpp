// Signals a kernel thread takes or ignores, and the release and restore
// of a task's open files.
#include "exit_core.h"
#include <orvane/signal.h>
#include <orvane/fdtable.h>
#include <orvane/spinlock_debug.h>
#include <orvane/errno.h>
#include <orvane/export.h>

// The action handler a kernel thread sets for a signal it takes itself:
// neither the default (0) nor ignore (1).
#define SIG_KTHREAD_TAKES 2u
#define SIG_IGNORE 1u

static int kthread_signal_action(int sig, u32 handler)
{
	if (sig < 1 || sig > _NSIG)
		return -EINVAL;
	struct task_struct *tsk = current;
	if (!tsk->handlers)
		return 0; // a thread without an action table takes no signals
	spin_lock_irq(&tsk->handlers->siglock);
	if (handler == SIG_KTHREAD_TAKES)
		tsk->blocked_set.sig[(sig - 1) / 32] &= ~(1u << ((sig - 1) % 32));
	sighand_actions_private(tsk->handlers)[sig - 1].handler = handler;
	recalc_sigpending();
	spin_unlock_irq(&tsk->handlers->siglock);
	return 0;
}

extern "C" {

int allow_signal(int sig) { return kthread_signal_action(sig, SIG_KTHREAD_TAKES); }
EXPORT_SYMBOL(allow_signal);

int disallow_signal(int sig) { return kthread_signal_action(sig, SIG_IGNORE); }
EXPORT_SYMBOL(disallow_signal);

void task_files_release(struct task_struct *tsk)
{
	struct files_struct *files = tsk->files;
	if (!files)
		return;
	// The frame is there for the put: the lock's pair in line.
	spin_lock_inline(&tsk->alloc_lock);
	tsk->files = nullptr;
	spin_unlock_inline(&tsk->alloc_lock);
	put_files_struct(files);
}

void files_restore_current(struct files_struct *files)
{
	struct task_struct *tsk = current;
	spin_lock(&tsk->alloc_lock);
	struct files_struct *old = tsk->files;
	tsk->files = files;
	spin_unlock(&tsk->alloc_lock);
	if (old)
		put_files_struct(old);
}

}
