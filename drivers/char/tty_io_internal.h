// drivers/char/tty_io_internal.h: what the terminal core's files share and
// nobody else needs.
#pragma once
#include <orvane/tty.h>
#include <orvane/poll.h>
#include <orvane/wait.h>
#include <orvane/sched.h>
#include <orvane/pid.h>

extern "C" {
// The file tables: terminal files, the console file (5, 1), and the table
// a hang-up switches a terminal's files to.
extern const struct file_operations tty_fops;
extern const struct file_operations console_fops;
extern const struct file_operations hung_up_tty_fops;
// /dev/console while no console has a terminal: its writes go straight to
// the registered consoles and there is nothing to read.
extern const struct file_operations console_fallback_fops;

// The line's open instance (lookup method or table), an error pointer or
// null; tty_mutex held.
struct tty *tty_driver_lookup_tty(struct tty_driver *driver, struct inode *inode, int idx);
// Reopen of an existing instance: 0 or -EIO; tty_mutex held.
int tty_reopen(struct tty *tty);
// Attaches the open file to its instance and the instance's file list.
void tty_add_file(struct tty *tty, struct file *file);
void tty_del_file(struct file *file);

// Controlling terminal (tty_ctty.cpp).
void tty_set_ctty_locked(struct task_struct *task, struct tty *tty);
// Every task of the session loses its controlling terminal (and the
// reference it held).
void session_clear_tty(struct pid *session) REQUIRES_SHARED(tasklist_lock);
int tiocsctty(struct tty *tty, int arg);
int tiocnotty(struct tty *tty);
int tiocgpgrp(struct tty *tty, struct tty *real_tty, int __user *p);
int tiocspgrp(struct tty *tty, struct tty *real_tty, int __user *p);
int tiocgsid(struct tty *tty, struct tty *real_tty, int __user *p);
int tioccons(struct file *file);
// The console redirection when it points at a file of this instance,
// taken over (the caller drops it) and cleared; else null.
struct file *console_redirect_take_tty(struct tty *tty);
// The hang-up's pass over the open files: terminal files move to the
// hung-up table (counted); the console file among them is reported.
void tty_hangup_switch_files(struct tty *tty, struct file **cons_filp, int *closecount);

static inline struct pid *task_session_of(struct task_struct *t)
{
	return t->thread_group_leader->pid_links[PIDTYPE_SID].pid;
}
static inline struct pid *task_pgrp_of(struct task_struct *t)
{
	return t->thread_group_leader->pid_links[PIDTYPE_PGID].pid;
}
}

// Wakes the sleepers on a queue with the poll event that happened.
static inline void tty_wake_poll(struct waitqueue_head *q, unsigned int events)
{
	__wake_up(q, TASK_INTERRUPTIBLE, 1, (void *)(unsigned long)events);
}
