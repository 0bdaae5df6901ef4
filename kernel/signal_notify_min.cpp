// The signal side of exit until queueing exists: a parent told of a dead
// child by the pending SIGCHLD and its wait queue, a group kill, and the
// orphaned group's hang-up, all as pending bits without information.
#include <orvane/sched.h>
#include <orvane/sched_signal.h>
#include <orvane/signal.h>
#include <orvane/pid.h>
#include <orvane/errno.h>

extern "C" {

// The parent learns of a dead child from the pending SIGCHLD and its wait
// queue; a parent that ignores SIGCHLD or asked not to wait lets the child
// reap itself.
int parent_notify_death(struct task_struct *tsk, int sig)
{
	struct task_struct *parent = tsk->report_parent;
	struct sighand_cache *psig = parent->handlers;
	unsigned long flags;
	spin_lock_irqsave(&psig->siglock, flags);
	const struct k_sigaction *ka = &psig->action[SIGCHLD - 1];
	if (tsk->report_parent == tsk->birth_parent && sig == SIGCHLD && (ka->handler == 1 || (ka->flags & 0x2))) {
		tsk->death_signal = -1;
		if (ka->handler == 1)
			sig = 0;
	}
	spin_unlock_irqrestore(&psig->siglock, flags);
	if (sig > 0 && sig <= _NSIG)
		signal_send_locked_task(sig, SIG_INFO_PRIVATE, parent, 1);
	parent_wait_wakeup(tsk, parent);
	return tsk->death_signal == -1 ? -1 : sig;
}

void thread_group_kill_others(struct task_struct *p)
{
	p->group_signals->group_stop_remaining = 0;
	for (struct task_struct *t = list_entry(p->thread_link.next, struct task_struct, thread_link); t != p;
	     t = list_entry(t->thread_link.next, struct task_struct, thread_link)) {
		if (t->exit_phase)
			continue;
		t->private_pending.signal[0] |= 1u << (SIGKILL - 1);
		set_tsk_thread_flag(t, TIF_SIGPENDING);
		wake_up_process(t);
	}
}

// Nothing is queued for a single thread to pass on.
void task_signals_exit(struct task_struct *tsk) { tsk->process_flags |= PF_EXITING; }

int signal_send_to_pgrp_locked(int sig, struct siginfo *info, struct pid *pgrp)
{
	if (!pgrp)
		return -ESRCH;
	int ret = -ESRCH;
	bool sent = false;
	for (struct hlist_node *n = pgrp->tasks[PIDTYPE_PGID].first; n; n = n->next) {
		auto *t = (struct task_struct *)((char *)n - __builtin_offsetof(struct task_struct, pid_links[PIDTYPE_PGID].node));
		int err = signal_send_locked_task(sig, info, t, 1);
		sent |= !err;
		ret = err;
	}
	return sent ? 0 : ret;
}

}
