// drivers/char/tty_ctty_session.cpp: a session gives up its terminal: the
// leader's exit or TIOCNOTTY, and the links every task of a session loses.
// Apart from the rest of the controlling-terminal code because process
// exit calls it.
#include <orvane/tty.h>
#include <orvane/pid.h>
#include <orvane/sched.h>
#include <orvane/sched_signal.h>
#include <orvane/signal.h>
#include "tty_io_internal.h"

extern "C" {

void task_drop_ctty(struct task_struct *task)
{
	unsigned long flags;
	spin_lock_irqsave(&task->handlers->siglock, flags);
	// tty_kref_put takes null, so a task without a terminal passes through unchanged.
	struct tty *tty = task->group_signals->controlling_tty;
	task->group_signals->controlling_tty = nullptr;
	spin_unlock_irqrestore(&task->handlers->siglock, flags);
	tty_kref_put(tty);
}

void session_clear_tty(struct pid *session)
{
	if (!session)
		return;
	struct task_struct *p;
	hlist_for_each_entry(p, &session->tasks[PIDTYPE_SID], pid_links[PIDTYPE_SID].node)
		task_drop_ctty(p);
}

void ctty_disassociate_session(int on_exit)
{
	struct signal_cache *sig = current->group_signals;
	if (!sig->session_leader)
		return;

	struct pid *tty_pgrp = nullptr;
	struct tty *tty = get_current_tty();
	if (tty) {
		tty_pgrp = tty_get_pgrp(tty);
		// A pty is not hung up when its session leader exits, though its group is still signalled
		// below. For other terminals the hang-up runs inside this call, before those signals.
		if (on_exit && tty->driver->type != TTY_DRIVER_TYPE_PTY)
			tty_vhangup(tty);
		tty_kref_put(tty);
	} else if (on_exit) {
		spin_lock_irq(&current->handlers->siglock);
		// An earlier hang-up took the terminal and left its foreground group in tty_old_pgrp. The
		// field is emptied under the siglock, so its reference passes to this function and the
		// group is signalled once.
		struct pid *old_pgrp = sig->tty_old_pgrp;
		sig->tty_old_pgrp = nullptr;
		spin_unlock_irq(&current->handlers->siglock);
		if (old_pgrp) {
			kill_pgrp(old_pgrp, SIGHUP, on_exit);
			kill_pgrp(old_pgrp, SIGCONT, on_exit);
			put_pid(old_pgrp);
		}
		return;
	}
	if (tty_pgrp) {
		kill_pgrp(tty_pgrp, SIGHUP, on_exit);
		if (!on_exit)
			kill_pgrp(tty_pgrp, SIGCONT, on_exit);
		put_pid(tty_pgrp);
	}

	spin_lock_irq(&current->handlers->siglock);
	put_pid(sig->tty_old_pgrp);
	sig->tty_old_pgrp = nullptr;
	spin_unlock_irq(&current->handlers->siglock);

	// Looked up again because the hang-up above may have cleared the link, and then the terminal's
	// session and group are already gone too.
	tty = get_current_tty();
	if (tty) {
		unsigned long flags;
		spin_lock_irqsave(&tty->ctrl_lock, flags);
		put_pid(tty->session);
		put_pid(tty->pgrp);
		tty->session = nullptr;
		tty->pgrp = nullptr;
		spin_unlock_irqrestore(&tty->ctrl_lock, flags);
		tty_kref_put(tty);
	}

	// The walk over the session's tasks needs the task list held, here until the function returns.
	tasklist_read_guard g;
	session_clear_tty(task_session_of(current));
}
}
