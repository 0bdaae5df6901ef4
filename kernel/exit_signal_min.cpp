// Exit-side helpers the signal code calls, until process exit lands: the
// group exit, the parent's wake-up, the orphaned-group test and the kernel
// threads' signal opt-in.
#include <orvane/types.h>
#include <orvane/sched.h>
#include <orvane/sched_signal.h>
#include <orvane/signal.h>
#include <orvane/pid.h>
#include <orvane/wait.h>
#include <orvane/export.h>
#include <orvane/errno.h>

// Without zombies there is no exit status to share: the group's other
// threads get SIGKILL and the caller leaves.
extern "C" void group_exit_all(long code)
{
	struct task_struct *me = current;
	struct signal_cache *sig = me->group_signals;
	if (sig->group_flags & SIGNAL_GROUP_EXIT) {
		code = sig->group_exit_status;
	} else if (!list_empty(&me->thread_link)) {
		spin_lock_irq(&me->handlers->siglock);
		if (sig->group_flags & SIGNAL_GROUP_EXIT) {
			code = sig->group_exit_status;
		} else {
			sig->group_exit_status = (u32)code;
			sig->group_flags = SIGNAL_GROUP_EXIT;
			thread_group_kill_others(me);
		}
		spin_unlock_irq(&me->handlers->siglock);
	}
	do_exit(code);
}

extern "C" void parent_wait_wakeup(struct task_struct *child, struct task_struct *parent)
{
	if (parent->group_signals)
		__wake_up(&parent->group_signals->child_exit_wait, TASK_INTERRUPTIBLE, 1, child);
}

// Orphaned: no member has a parent outside the group but in its session.
extern "C" int current_pgrp_is_orphaned(void)
{
	struct pid *pgrp = current->thread_group_leader->pid_links[PIDTYPE_PGID].pid;
	int orphaned = 1;
	read_lock(&tasklist_lock);
	struct task_struct *p;
	if (pgrp) {
		hlist_for_each_entry(p, &pgrp->tasks[PIDTYPE_PGID], pid_links[PIDTYPE_PGID].node) {
			struct task_struct *parent = p->birth_parent;
			if (p->exit_phase || !parent || is_container_init(parent))
				continue;
			struct task_struct *pl = parent->thread_group_leader;
			if (pl->pid_links[PIDTYPE_PGID].pid != pgrp &&
			    pl->pid_links[PIDTYPE_SID].pid == p->pid_links[PIDTYPE_SID].pid) {
				orphaned = 0;
				break;
			}
		}
	}
	read_unlock(&tasklist_lock);
	return orphaned;
}

static int kthread_signal_handler_set(int sig, u32 handler)
{
	if (sig < 1 || sig > _NSIG)
		return -EINVAL;
	struct task_struct *me = current;
	if (!me->handlers)
		return 0;
	spin_lock_irq(&me->handlers->siglock);
	if (handler != SIG_IGN)
		me->blocked_set.sig[sigmask_word(sig)] &= ~sigmask_bit(sig);
	me->handlers->action[sig - 1].handler = handler;
	recalc_sigpending();
	spin_unlock_irq(&me->handlers->siglock);
	return 0;
}

extern "C" int allow_signal(int sig) { return kthread_signal_handler_set(sig, SIG_KTHREAD); }
EXPORT_SYMBOL(allow_signal);
extern "C" int disallow_signal(int sig) { return kthread_signal_handler_set(sig, SIG_IGN); }
EXPORT_SYMBOL(disallow_signal);
