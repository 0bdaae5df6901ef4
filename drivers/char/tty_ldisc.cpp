// drivers/char/tty_ldisc.cpp: the table of registered line disciplines,
// the record each instance attaches, the references that keep it from
// being switched while in use, switching with its fall-back, and the
// re-initialisation at hang-up and last close.
#include <orvane/tty.h>
#include <orvane/tty_flip.h>
#include <orvane/tty_ldisc.h>
#include <orvane/err.h>
#include <orvane/errno.h>
#include <orvane/bug.h>
#include <orvane/export.h>
#include <orvane/fs.h>
#include <orvane/kmod.h>
#include <orvane/module.h>
#include <orvane/printk.h>
#include <orvane/sched.h>
#include <orvane/seq_file.h>
#include <orvane/signal.h>
#include <orvane/slab.h>
#include <orvane/timer.h>
#include <orvane/workqueue.h>
#include "tty_io_internal.h"

extern "C" {

constinit DEFINE_SPINLOCK(ldisc_table_lock);
DECLARE_WAIT_QUEUE_HEAD(ldisc_available_wait);
DECLARE_WAIT_QUEUE_HEAD(ldisc_idle_wait);

static struct tty_ldisc_methods *tty_ldiscs[NR_LDISCS];

// --- the table -------------------------------------------------------------

int tty_register_ldisc(int disc, struct tty_ldisc_methods *new_ldisc)
{
	if ((unsigned)disc >= NR_LDISCS)
		return -EINVAL;
	spin_irqsave_guard guard(&ldisc_table_lock);
	tty_ldiscs[disc] = new_ldisc;
	new_ldisc->num = disc;
	new_ldisc->refcount = 0;
	return 0;
}
EXPORT_SYMBOL(tty_register_ldisc);

int tty_unregister_ldisc(int disc)
{
	if ((unsigned)disc >= NR_LDISCS)
		return -EINVAL;
	spin_irqsave_guard guard(&ldisc_table_lock);
	if (!tty_ldiscs[disc])
		return -EINVAL;
	if (tty_ldiscs[disc]->refcount)
		return -EBUSY;
	tty_ldiscs[disc] = nullptr;
	return 0;
}
EXPORT_SYMBOL(tty_unregister_ldisc);

struct tty_ldisc_methods *ldisc_table_take(int disc)
{
	spin_irqsave_guard guard(&ldisc_table_lock);
	struct tty_ldisc_methods *ldops = (unsigned)disc < NR_LDISCS ? tty_ldiscs[disc] : nullptr;
	if (!ldops)
		return (struct tty_ldisc_methods *)ERR_PTR(-EINVAL);
	if (!try_module_get(ldops->owner))
		return (struct tty_ldisc_methods *)ERR_PTR(-EAGAIN);
	ldops->refcount++;
	return ldops;
}

void ldisc_table_drop(struct tty_ldisc_methods *ldops)
{
	spin_irqsave_guard guard(&ldisc_table_lock);
	ldops->refcount--;
	module_put(ldops->owner);
}

struct tty_ldisc *tty_ldisc_obtain(int disc)
{
	if ((unsigned)disc >= NR_LDISCS)
		return (struct tty_ldisc *)ERR_PTR(-EINVAL);
	struct tty_ldisc_methods *ldops = ldisc_table_take(disc);
	if (IS_ERR(ldops)) {
		__request_module(true, "tty-ldisc-%d", disc);
		ldops = ldisc_table_take(disc);
		if (IS_ERR(ldops))
			return (struct tty_ldisc *)ldops;
	}
	auto *ld = (struct tty_ldisc *)kmalloc(sizeof(struct tty_ldisc), GFP_KERNEL);
	if (!ld) {
		ldisc_table_drop(ldops);
		return (struct tty_ldisc *)ERR_PTR(-ENOMEM);
	}
	ld->ops = ldops;
	atomic_set(&ld->users, 1);
	return ld;
}

void tty_ldisc_release_ref(struct tty_ldisc *ld)
{
	if (WARN_ON_ONCE(!ld))
		return;
	// The last drop takes the table lock, so freeing cannot race a new
	// reference taken under it.
	unsigned long flags;
	if (atomic_add_unless(&ld->users, -1, 1)) {
		wake_up(&ldisc_idle_wait);
		return;
	}
	spin_lock_irqsave(&ldisc_table_lock, flags);
	if (atomic_dec_and_test(&ld->users)) {
		struct tty_ldisc_methods *ldo = ld->ops;
		ldo->refcount--;
		module_put(ldo->owner);
		spin_unlock_irqrestore(&ldisc_table_lock, flags);
		kfree(ld);
		return;
	}
	spin_unlock_irqrestore(&ldisc_table_lock, flags);
	wake_up(&ldisc_idle_wait);
}

void tty_ldisc_deref(struct tty_ldisc *ld) { tty_ldisc_release_ref(ld); }
EXPORT_SYMBOL(tty_ldisc_deref);

// --- references ------------------------------------------------------------

struct tty_ldisc *tty_ldisc_ref(struct tty *tty)
{
	spin_irqsave_guard guard(&ldisc_table_lock);
	struct tty_ldisc *ld = nullptr;
	if (test_bit(TTY_LDISC, &tty->flags) && tty->ldisc) {
		ld = tty->ldisc;
		atomic_inc(&ld->users);
	}
	return ld;
}
EXPORT_SYMBOL(tty_ldisc_ref);

struct tty_ldisc *tty_ldisc_ref_wait(struct tty *tty)
{
	struct tty_ldisc *ld;
	for (;;) {
		DEFINE_WAIT(wait);
		prepare_to_wait(&ldisc_available_wait, &wait, TASK_UNINTERRUPTIBLE);
		ld = tty_ldisc_ref(tty);
		if (!ld)
			schedule();
		finish_wait(&ldisc_available_wait, &wait);
		if (ld)
			return ld;
	}
}
EXPORT_SYMBOL(tty_ldisc_ref_wait);

void tty_ldisc_unblock(struct tty *tty)
{
	set_bit(TTY_LDISC, &tty->flags);
	clear_bit(TTY_LDISC_CHANGING, &tty->flags);
	wake_up(&ldisc_available_wait);
}


int tty_ldisc_do_open(struct tty *tty, struct tty_ldisc *ld)
{
	WARN_ON(test_and_set_bit(TTY_LDISC_OPEN, &tty->flags));
	if (!ld->ops->open)
		return 0;
	int ret = ld->ops->open(tty);
	if (ret)
		clear_bit(TTY_LDISC_OPEN, &tty->flags);
	return ret;
}

void tty_ldisc_do_close(struct tty *tty, struct tty_ldisc *ld)
{
	WARN_ON(!test_bit(TTY_LDISC_OPEN, &tty->flags));
	clear_bit(TTY_LDISC_OPEN, &tty->flags);
	if (ld->ops->close)
		ld->ops->close(tty);
}

void tty_termios_set_line(struct tty *tty, int num)
{
	mutex_lock(&tty->termios_mutex);
	tty->termios->c_line = (u8)num;
	mutex_unlock(&tty->termios_mutex);
}

static void tty_ldisc_assign(struct tty *tty, struct tty_ldisc *ld) { tty->ldisc = ld; }

void tty_ldisc_attach_default(struct tty *tty)
{
	struct tty_ldisc *ld = tty_ldisc_obtain(N_TTY);
	if (IS_ERR(ld))
		panic("n_tty: init_tty");
	tty_ldisc_assign(tty, ld);
}

int tty_ldisc_open_pair(struct tty *tty, struct tty *o_tty)
{
	int retval = tty_ldisc_do_open(tty, tty->ldisc);
	if (retval)
		return retval;
	if (o_tty) {
		retval = tty_ldisc_do_open(o_tty, o_tty->ldisc);
		if (retval) {
			tty_ldisc_do_close(tty, tty->ldisc);
			return retval;
		}
		tty_ldisc_unblock(o_tty);
	}
	tty_ldisc_unblock(tty);
	return 0;
}

void tty_ldisc_flush(struct tty *tty)
{
	struct tty_ldisc *ld = tty_ldisc_ref(tty);
	if (ld) {
		if (ld->ops->flush_buffer)
			ld->ops->flush_buffer(tty);
		tty_ldisc_deref(ld);
	}
	tty_flip_discard(tty);
}
EXPORT_SYMBOL(tty_ldisc_flush);


// --- /proc/tty/ldiscs ------------------------------------------------------

static int tty_ldiscs_show(struct seq_file *m, void *)
{
	for (int i = 0; i < NR_LDISCS; i++) {
		struct tty_ldisc_methods *ldops = ldisc_table_take(i);
		if (IS_ERR(ldops))
			continue;
		seq_printf(m, "%-10s %2d\n", ldops->name ? ldops->name : "???", i);
		ldisc_table_drop(ldops);
	}
	return 0;
}

static int tty_ldiscs_open(struct inode *, struct file *file) { return single_open(file, tty_ldiscs_show, nullptr); }

constinit const struct file_operations tty_ldiscs_proc_fops = {
	.llseek = seq_lseek,
	.read = seq_read,
	.open = tty_ldiscs_open,
	.release = single_release,
};
}
