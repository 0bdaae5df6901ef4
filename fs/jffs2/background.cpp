// fs/jffs2/background.cpp: the collector thread of a writable mount,
// "jffs2_gcd_mtd%d": it sleeps until there is work, then runs one
// collection pass at most every 50 ms, and obeys SIGKILL, SIGSTOP and
// SIGCONT; SIGHUP only wakes it.
#include "vfs.h"
#include <orvane/kthread.h>
#include <orvane/signal.h>
#include <orvane/jiffies.h>
#include <orvane/timer.h>
#include <orvane/bug.h>
#include <orvane/err.h>
#include <orvane/errno.h>

int jffs2_gc_needed(struct jffs2_super_info *c)
{
	if (c->unchecked_size)
		return 1;
	if (c->nr_free_blocks + c->nr_erasing_blocks < c->resv_blocks_gctrigger) {
		// Blocks being erased hold no collectable dirt.
		s64 dirty = (s64)c->dirty_size + c->erasing_size - (s64)c->nr_erasing_blocks * c->sector_size;
		if (dirty > (s64)c->nospc_dirty_size)
			return 1;
	}
	u32 nr_very_dirty = 0;
	struct list_head *pos;
	list_for_each(pos, &c->very_dirty_list) {
		if (++nr_very_dirty == c->vdirty_blocks_gctrigger)
			return 1;
	}
	return 0;
}

void jffs2_gc_kick(struct jffs2_super_info *c)
{
	spin_lock(&c->erase_completion_lock);
	if (c->gc_task && jffs2_gc_needed(c)) {
		send_sig(SIGHUP, c->gc_task, 1);
		// A thread without signal delivery wakes all the same.
		wake_up_process(c->gc_task);
	}
	spin_unlock(&c->erase_completion_lock);
}

// Still the mount's collector: a stop takes the task off the record first.
static bool jffs2_gc_wanted(struct jffs2_super_info *c)
{
	spin_lock(&c->erase_completion_lock);
	bool wanted = c->gc_task == current;
	spin_unlock(&c->erase_completion_lock);
	return wanted;
}

// True when the thread is to end.
static bool jffs2_gc_take_signals(void)
{
	struct task_struct *me = current;
	while (signal_pending(me)) {
		struct siginfo info;
		spin_lock_irq(&me->handlers->siglock);
		int signr = dequeue_signal(me, &me->blocked_set, &info);
		spin_unlock_irq(&me->handlers->siglock);
		switch (signr) {
		case 0:
			return false;
		case SIGKILL:
			return true;
		case SIGSTOP:
			set_current_state(TASK_STOPPED);
			schedule();
			break;
		default:
			// SIGHUP only woke us; nothing else means anything here.
			break;
		}
	}
	return false;
}

static int jffs2_gc_thread(void *data)
{
	struct jffs2_super_info *c = (struct jffs2_super_info *)data;

	allow_signal(SIGKILL);
	allow_signal(SIGSTOP);
	allow_signal(SIGCONT);
	c->gc_task = current;
	complete(&c->gc_thread_start);
	set_user_nice(current, 10);

	for (;;) {
		allow_signal(SIGHUP);
		spin_lock(&c->erase_completion_lock);
		if (c->gc_task == current && !jffs2_gc_needed(c)) {
			set_current_state(TASK_INTERRUPTIBLE);
			spin_unlock(&c->erase_completion_lock);
			schedule();
		} else {
			spin_unlock(&c->erase_completion_lock);
		}
		// Right after mount every inode wants checking: pause, so that
		// readers are not starved.
		schedule_timeout_interruptible(msecs_to_jiffies(50));
		if (kthread_should_stop() || !jffs2_gc_wanted(c))
			break;
		if (jffs2_gc_take_signals())
			break;
		// A kick during the pass must not cut it short.
		disallow_signal(SIGHUP);
		if (jffs2_garbage_collect_pass(c) == -ENOSPC) {
			printk(KERN_NOTICE "No space for garbage collection. Aborting GC thread\n");
			break;
		}
	}
	spin_lock(&c->erase_completion_lock);
	if (c->gc_task == current)
		c->gc_task = nullptr;
	spin_unlock(&c->erase_completion_lock);
	complete(&c->gc_thread_exit);
	return 0;
}

int jffs2_gc_thread_start(struct jffs2_super_info *c)
{
	BUG_ON(c->gc_task);
	init_completion(&c->gc_thread_start);
	init_completion(&c->gc_thread_exit);
	struct task_struct *tsk = kthread_create(jffs2_gc_thread, c, "jffs2_gcd_mtd%d", c->mtd->index);
	if (IS_ERR(tsk)) {
		printk(KERN_WARNING "fork failed for JFFS2 garbage collect thread: %ld\n", -PTR_ERR(tsk));
		complete(&c->gc_thread_exit);
		return (int)PTR_ERR(tsk);
	}
	// The thread may end by itself right after starting: its number first.
	int pid = task_pid_nr(tsk);
	wake_up_process(tsk);
	wait_for_completion(&c->gc_thread_start);
	return pid;
}

void jffs2_gc_thread_stop(struct jffs2_super_info *c)
{
	spin_lock(&c->erase_completion_lock);
	struct task_struct *tsk = c->gc_task;
	if (tsk) {
		// Off the record first: the thread ends on seeing that even
		// where the signal cannot reach it. It is alive while the lock
		// is held, since its own end takes the lock.
		c->gc_task = nullptr;
		send_sig(SIGKILL, tsk, 1);
		wake_up_process(tsk);
	}
	spin_unlock(&c->erase_completion_lock);
	// Completed by the thread's end (also one that ended by itself), by
	// a failed start, or at set-up when none ever ran: waiting here also
	// keeps the state alive until the thread has let go of it.
	wait_for_completion(&c->gc_thread_exit);
}
