// Signals as far as tasks are created and stopped: the pending set and its
// work flag, a forced signal marked pending, and taking a pending signal
// off the set, a parent told of a dead child, and ignoring every signal.
// No queueing or delivery: there is nothing to reset.
#include <orvane/sched.h>
#include <orvane/sched_signal.h>
#include <orvane/signal.h>
#include <orvane/pid.h>
#include <orvane/errno.h>

extern "C" {

void sigqueue_cache_init(void) {}
void current_signal_unkillable_set(void) {}

void recalc_sigpending(void)
{
	struct task_struct *t = current;
	bool pending = false;
	for (int i = 0; i < 2; i++) {
		u32 set = t->private_pending.signal[i];
		if (t->group_signals)
			set |= t->group_signals->group_pending.signal[i];
		if (set & ~t->blocked_set.sig[i])
			pending = true;
	}
	if (pending)
		set_tsk_thread_flag(t, TIF_SIGPENDING);
	else
		clear_tsk_thread_flag(t, TIF_SIGPENDING);
}

int force_sig(int sig, struct task_struct *p)
{
	p->private_pending.signal[(sig - 1) / 32] |= 1u << ((sig - 1) % 32);
	set_tsk_thread_flag(p, TIF_SIGPENDING);
	return 0;
}

// No actions or queues yet: a sent signal is marked pending like a forced one.
int send_sig(int sig, struct task_struct *p, int)
{
	return force_sig(sig, p);
}

int sigpending_first_unblocked(const struct sigpending *pending, const struct sigset_words *mask)
{
	for (int i = 0; i < 2; i++) {
		u32 set = pending->signal[i] & ~mask->sig[i];
		if (set)
			return i * 32 + __builtin_ctz(set) + 1;
	}
	return 0;
}

// Only the pending bits exist, so every signal is described as sent by
// the kernel with no sender.
int dequeue_signal(struct task_struct *tsk, const struct sigset_words *mask, struct siginfo *info)
{
	struct sigpending *from = &tsk->private_pending;
	int sig = sigpending_first_unblocked(from, mask);
	if (!sig && tsk->group_signals) {
		from = &tsk->group_signals->group_pending;
		sig = sigpending_first_unblocked(from, mask);
	}
	if (!sig)
		return 0;
	from->signal[(sig - 1) / 32] &= ~(1u << ((sig - 1) % 32));
	*info = {};
	info->si_signo = sig;
	info->si_code = SI_KERNEL;
	if (tsk == current)
		recalc_sigpending();
	return sig;
}

// Every action set to ignore, so a kernel thread's exited children reap
// themselves.
void signals_ignore_all(struct task_struct *t)
{
	unsigned long flags;
	spin_lock_irqsave(&t->handlers->siglock, flags);
	for (auto &ka : t->handlers->action)
		ka = {1, 0, 0, {0, 0}};
	t->private_pending.signal[0] = t->private_pending.signal[1] = 0;
	spin_unlock_irqrestore(&t->handlers->siglock, flags);
}
void signal_handlers_reset(struct task_struct *, int) {}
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
		task_wake_state(t, TASK_WAKEKILL | TASK_INTERRUPTIBLE);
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
