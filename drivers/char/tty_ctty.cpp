// drivers/char/tty_ctty.cpp: controlling terminals and job control: which
// session a terminal belongs to and its foreground group, the background
// check, giving a terminal up at exit, the hang-up that cuts every file of
// a terminal off, the secure-attention kill, and a session giving up its
// terminal (the leader's exit or TIOCNOTTY, and the links every task of
// the session loses).
#include <orvane/tty.h>
#include <orvane/tty_ldisc.h>
#include <orvane/capability.h>
#include <orvane/err.h>
#include <orvane/errno.h>
#include <orvane/export.h>
#include <orvane/fdtable.h>
#include <orvane/file.h>
#include <orvane/fs.h>
#include <orvane/pid.h>
#include <orvane/printk.h>
#include <orvane/rcupdate.h>
#include <orvane/sched.h>
#include <orvane/sched_signal.h>
#include <orvane/signal.h>
#include <orvane/uaccess.h>
#include <orvane/workqueue.h>
#include "tty_io_internal.h"

extern "C" {

// Caller holds tty_mutex and the task's siglock.
void tty_set_ctty_locked(struct task_struct *task, struct tty *tty)
{
	struct signal_cache *sig = task->group_signals;
	unsigned long flags;
	// The task's siglock is already held, so ctrl_lock nests inside it. do_tty_hangup takes the
	// two in the same order; taking them the other way round could deadlock.
	spin_lock_irqsave(&tty->ctrl_lock, flags);
	put_pid(tty->session);
	put_pid(tty->pgrp);
	tty->pgrp = get_pid(task_pgrp_of(task));
	tty->session = get_pid(task_session_of(task));
	spin_unlock_irqrestore(&tty->ctrl_lock, flags);
	// A link still present owns a reference to its terminal, which has to be dropped before the
	// pointer is overwritten or that terminal would never be freed.
	if (sig->controlling_tty) {
		printk(KERN_DEBUG "tty not NULL!!\n");
		tty_kref_put(sig->controlling_tty);
	}
	put_pid(sig->tty_old_pgrp);
	sig->controlling_tty = tty_kref_get(tty);
	sig->tty_old_pgrp = nullptr;
}



// Blocked counts as ignored here, since in neither case would SIGTTOU stop the caller. Signal
// numbers start at 1, so signal 22 has its handler in action[21].
static bool is_ignored(int sig)
{
	return sig_in_words(current->blocked_set.sig, sig) ||
	       current->handlers->action[sig - 1].handler == SIG_IGN;
}

// Returns 0 when the caller may change the terminal: it is not the caller's controlling terminal,
// it has no foreground group, the caller is in that group, or SIGTTOU is blocked or ignored.
// Otherwise the caller's whole group gets SIGTTOU, and -ERESTARTSYS lets the call run again once
// the group is continued.
int tty_check_change(struct tty *tty)
{
	if (current->group_signals->controlling_tty != tty)
		return 0;
	struct pid *pgrp = task_pgrp_of(current);
	unsigned long flags;
	spin_lock_irqsave(&tty->ctrl_lock, flags);
	if (!tty->pgrp) {
		spin_unlock_irqrestore(&tty->ctrl_lock, flags);
		printk(KERN_WARNING "tty_check_change: tty->pgrp == NULL!\n");
		return 0;
	}
	bool foreground = tty->pgrp == pgrp;
	spin_unlock_irqrestore(&tty->ctrl_lock, flags);
	if (foreground || is_ignored(SIGTTOU))
		return 0;
	// An orphaned group has no parent in its session left to continue it once stopped, so it gets
	// an error instead of SIGTTOU.
	if (current_pgrp_is_orphaned())
		return -EIO;
	kill_pgrp(pgrp, SIGTTOU, 1);
	set_tsk_thread_flag(current, TIF_SIGPENDING);
	return -ERESTARTSYS;
}
EXPORT_SYMBOL(tty_check_change);


// --- the commands ----------------------------------------------------------

int tiocnotty(struct tty *tty)
{
	if (current->group_signals->controlling_tty != tty)
		return -ENOTTY;
	// A leader takes the terminal from the whole session, another task gives up just its own link.
	// After the leader's path the link may already be null, which task_drop_ctty accepts because
	// tty_kref_put ignores null.
	if (current->group_signals->session_leader)
		ctty_disassociate_session(0);
	task_drop_ctty(current);
	return 0;
}

// The caller has to be a session leader without a terminal. A leader that asks again for the
// terminal its session already owns gets 0 and nothing changes.
int tiocsctty(struct tty *tty, int arg)
{
	struct signal_cache *sig = current->group_signals;
	if (sig->session_leader && task_session_of(current) == tty->session)
		return 0;
	mutex_lock(&tty_mutex);
	int ret = 0;
	if (!sig->session_leader || sig->controlling_tty) {
		ret = -EPERM;
		goto unlock;
	}
	if (tty->session) {
		// Another session owns it: only an administrator may steal it.
		if (arg == 1 && capable(CAP_SYS_ADMIN)) {
			// The old session's tasks lose their links first, under tasklist_lock because the
			// session's task list is walked. The terminal's own session and group fields are
			// replaced afterwards in tty_set_ctty_locked.
			read_lock(&tasklist_lock);
			session_clear_tty(tty->session);
			read_unlock(&tasklist_lock);
		} else {
			ret = -EPERM;
			goto unlock;
		}
	}
	spin_lock_irq(&current->handlers->siglock);
	tty_set_ctty_locked(current, tty);
	spin_unlock_irq(&current->handlers->siglock);
unlock:
	mutex_unlock(&tty_mutex);
	return ret;
}

int tiocgpgrp(struct tty *tty, struct tty *real_tty, int __user *p)
{
	// For a pty master real_tty is the slave and differs from tty, so the master side may ask
	// about a terminal that is not its controlling one.
	if (tty == real_tty && current->group_signals->controlling_tty != real_tty)
		return -ENOTTY;
	struct pid *pid = tty_get_pgrp(real_tty);
	int ret = put_user(pid_vnr(pid), p);
	put_pid(pid);
	return ret;
}

int tiocspgrp(struct tty *tty, struct tty *real_tty, int __user *p)
{
	int retval = tty_check_change(real_tty);
	if (retval == -EIO)
		return -ENOTTY;
	if (retval)
		return retval;
	if (!current->group_signals->controlling_tty || current->group_signals->controlling_tty != real_tty ||
	    real_tty->session != task_session_of(current))
		return -ENOTTY;
	s32 pgrp_nr;
	if (get_user(pgrp_nr, p))
		return -EFAULT;
	if (pgrp_nr < 0)
		return -EINVAL;
	// get_user may sleep and so is done before this section. Inside it the pid found stays valid
	// until get_pid takes a lasting reference for the terminal.
	rcu_read_lock();
	struct pid *pgrp = find_vpid(pgrp_nr);
	if (!pgrp) {
		rcu_read_unlock();
		return -ESRCH;
	}
	if (pgrp_session_lookup(pgrp) != task_session_of(current)) {
		rcu_read_unlock();
		return -EPERM;
	}
	unsigned long flags;
	spin_lock_irqsave(&real_tty->ctrl_lock, flags);
	put_pid(real_tty->pgrp);
	real_tty->pgrp = get_pid(pgrp);
	spin_unlock_irqrestore(&real_tty->ctrl_lock, flags);
	rcu_read_unlock();
	return 0;
}

int tiocgsid(struct tty *tty, struct tty *real_tty, int __user *p)
{
	if (tty == real_tty && current->group_signals->controlling_tty != real_tty)
		return -ENOTTY;
	if (!real_tty->session)
		return -ENOTTY;
	return put_user(pid_vnr(real_tty->session), p);
}

// --- hang-up ---------------------------------------------------------------

void do_tty_hangup(struct work *work)
{
	struct tty *tty = container_of(work, struct tty, hangup_work);
	struct file *f = console_redirect_take_tty(tty);

	tty_file_count_check(tty, "do_tty_hangup");
	struct file *cons_filp;
	int closecount;
	tty_hangup_switch_files(tty, &cons_filp, &closecount);

	tty_ldisc_on_hangup(tty);

	int refs = 0;
	read_lock(&tasklist_lock);
	if (tty->session) {
		struct task_struct *p;
		hlist_for_each_entry(p, &tty->session->tasks[PIDTYPE_SID], pid_links[PIDTYPE_SID].node) {
			struct sighand_cache *sh = p->handlers;
			spin_lock_irq(&sh->siglock);
			struct signal_cache *sig = p->group_signals;
			// References are counted here and dropped after the locks are released. If three
			// signal records link to this terminal, refs ends at 3 and three puts follow.
			if (sig->controlling_tty == tty) {
				sig->controlling_tty = nullptr;
				refs++;
			}
			if (!sig->session_leader) {
				spin_unlock_irq(&sh->siglock);
				continue;
			}
			put_pid(sig->tty_old_pgrp);
			unsigned long flags;
			spin_lock_irqsave(&tty->ctrl_lock, flags);
			// The leader keeps the foreground group because the terminal's own field is cleared
			// below; ctty_disassociate_session signals this group when the leader exits without a
			// terminal.
			sig->tty_old_pgrp = get_pid(tty->pgrp);
			spin_unlock_irqrestore(&tty->ctrl_lock, flags);
			spin_unlock_irq(&sh->siglock);
			// The sender takes the siglock itself; the tasklist lock
			// still keeps the leader from going away.
			signal_send_locked_task(SIGHUP, SIG_INFO_PRIVATE, p, 1);
			signal_send_locked_task(SIGCONT, SIG_INFO_PRIVATE, p, 1);
		}
	}
	read_unlock(&tasklist_lock);

	unsigned long flags;
	spin_lock_irqsave(&tty->ctrl_lock, flags);
	clear_bit(TTY_THROTTLED, &tty->flags);
	clear_bit(TTY_PUSH, &tty->flags);
	clear_bit(TTY_DO_WRITE_WAKEUP, &tty->flags);
	put_pid(tty->session);
	put_pid(tty->pgrp);
	tty->session = nullptr;
	tty->pgrp = nullptr;
	tty->ctrl_status = 0;
	set_bit(TTY_HUPPED, &tty->flags);
	spin_unlock_irqrestore(&tty->ctrl_lock, flags);

	// The controlling-terminal links held references; the open files
	// still hold theirs, so these are never the last.
	while (refs--)
		tty_kref_put(tty);

	// A console file was not switched and stays in use, so the driver is not hung up as a whole;
	// it gets one close for each switched file instead. Three ordinary files and one console file
	// give closecount 3 and three closes.
	if (cons_filp) {
		if (tty->ops->close)
			for (int n = 0; n < closecount; n++)
				tty->ops->close(tty, cons_filp);
	} else if (tty->ops->hangup) {
		tty->ops->hangup(tty);
	}
	set_bit(TTY_HUPPED, &tty->flags);
	tty_ldisc_unblock(tty);
	if (f)
		fput(f);
}

void tty_hangup(struct tty *tty) { schedule_work(&tty->hangup_work); }
EXPORT_SYMBOL(tty_hangup);

// --- secure attention ------------------------------------------------------

void do_SAK(struct tty *tty)
{
	if (tty)
		schedule_work(&tty->SAK_work);
}
EXPORT_SYMBOL(do_SAK);

// The first descriptor of the task that reads this terminal, or -1.
static int task_tty_fd(struct task_struct *p, struct tty *tty)
{
	int found = -1;
	struct files_struct *files = p->files;
	if (!files)
		return -1;
	spin_lock(&files->file_lock);
	struct fd_table *fdt = files->table;
	for (u32 i = 0; i < fdt->size; i++) {
		struct file *filp = fdt->slots[i];
		// The read method is tested first because private_data holds a terminal just for files of
		// the terminal tables. Files of /dev/console pass too, since their table shares tty_read.
		if (filp && filp->f_op->read == tty_read && file_tty(filp) == tty) {
			found = (int)i;
			break;
		}
	}
	spin_unlock(&files->file_lock);
	return found;
}

// Flushes the discipline and the driver, then kills in two passes: first the tasks of the
// terminal's session, then the tasks that have it as controlling terminal or hold a file on it.
// The second pass catches a process that has left the session.
void tty_sak_kill(struct tty *tty)
{
	if (!tty)
		return;
	struct pid *session = tty->session;
	tty_ldisc_flush(tty);
	tty_driver_flush_buffer(tty);

	read_lock(&tasklist_lock);
	struct task_struct *p;
	if (session) {
		hlist_for_each_entry(p, &session->tasks[PIDTYPE_SID], pid_links[PIDTYPE_SID].node) {
			printk(KERN_NOTICE "SAK: killed process %d (%s): task_session(p)==tty->session\n",
			       task_pid_vnr(p), p->comm);
			send_sig(SIGKILL, p, 1);
		}
	}
	list_for_each_entry(p, &init_task.all_tasks_link, all_tasks_link) {
		if (p->group_signals && p->group_signals->controlling_tty == tty) {
			printk(KERN_NOTICE "SAK: killed process %d (%s): task_session(p)==tty->session\n",
			       task_pid_vnr(p), p->comm);
			send_sig(SIGKILL, p, 1);
			continue;
		}
		int fd = task_tty_fd(p, tty);
		if (fd >= 0) {
			printk(KERN_NOTICE "SAK: killed process %d (%s): fd#%d opened to the tty\n", task_pid_vnr(p),
			       p->comm, fd);
			force_sig(SIGKILL, p);
		}
	}
	read_unlock(&tasklist_lock);
}

// --- a session gives up its terminal ---------------------------------------

void task_drop_ctty(struct task_struct *task)
{
	unsigned long flags;
	spin_lock_irqsave(&task->handlers->siglock, flags);
	// The pointer is detached under the siglock and its reference dropped afterwards, so the put,
	// which may run the driver's shutdown, does not happen with the siglock held. A second call
	// finds null and changes nothing.
	struct tty *tty = task->group_signals->controlling_tty;
	task->group_signals->controlling_tty = nullptr;
	spin_unlock_irqrestore(&task->handlers->siglock, flags);
	tty_kref_put(tty);
}

// The callers hold tasklist_lock, which keeps the session's task list from changing during the
// walk.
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
		// The group is fetched before the hang-up, which clears the terminal's own field.
		tty_pgrp = tty_get_pgrp(tty);
		if (on_exit && tty->driver->type != TTY_DRIVER_TYPE_PTY)
			tty_vhangup(tty);
		tty_kref_put(tty);
	} else if (on_exit) {
		spin_lock_irq(&current->handlers->siglock);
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
	// A hang-up just above has stored the foreground group here for the leader; that group has
	// been signalled by now, so the reference is simply dropped.
	put_pid(sig->tty_old_pgrp);
	sig->tty_old_pgrp = nullptr;
	spin_unlock_irq(&current->handlers->siglock);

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

	tasklist_read_guard g;
	session_clear_tty(task_session_of(current));
}
}
