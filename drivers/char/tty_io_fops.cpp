// drivers/char/tty_io_fops.cpp: the files of terminals: open with the
// /dev/tty and /dev/console redirections, read, write, poll, asynchronous
// notification, the command dispatcher and release, the console output
// redirection, and the tables of hung-up files.
#include <orvane/tty.h>
#include <orvane/tty_flip.h>
#include <orvane/tty_ldisc.h>
#include <orvane/capability.h>
#include <orvane/console.h>
#include <orvane/dcache.h>
#include <orvane/devpts_fs.h>
#include <orvane/err.h>
#include <orvane/errno.h>
#include <orvane/bug.h>
#include <orvane/export.h>
#include <orvane/fcntl.h>
#include <orvane/file.h>
#include <orvane/fs.h>
#include <orvane/ioctl.h>
#include <orvane/kernel.h>
#include <orvane/poll.h>
#include <orvane/printk.h>
#include <orvane/sched.h>
#include <orvane/sched_signal.h>
#include <orvane/signal.h>
#include <orvane/slab.h>
#include <orvane/string.h>
#include <orvane/time.h>
#include <orvane/timer.h>
#include <orvane/uaccess.h>
#include "tty_io_internal.h"

extern "C" {

static inline struct inode *file_inode_of(struct file *file) { return file->f_path.dentry->d_inode; }

static bool tty_is_pty_master(struct tty *tty)
{
	return tty->driver->type == TTY_DRIVER_TYPE_PTY && tty->driver->subtype == PTY_TYPE_MASTER;
}

// --- the console redirection -----------------------------------------------

static DEFINE_SPINLOCK(redirect_lock);
// The file that takes over console output, or null. It holds one f_count reference and is never a
// file with the redirected write method, since tioccons treats those as a request to clear; a
// redirected write therefore cannot come back here.
static struct file *redirect;

static ssize_t redirected_tty_write(struct file *file, const_io_buf buf, size_t count, loff_t *ppos)
{
	struct file *p = nullptr;
	spin_lock(&redirect_lock);
	if (redirect) {
		// The reference is taken under the lock because the write below may sleep, and the
		// redirection may be cleared meanwhile.
		atomic_inc(&redirect->f_count);
		p = redirect;
	}
	spin_unlock(&redirect_lock);
	if (p) {
		ssize_t res = buf.is_kernel() ? kernel_write(p, buf.kernel_addr(), count, &p->f_pos)
					      : vfs_write(p, buf.user_addr(), count, &p->f_pos);
		fput(p);
		return res;
	}
	return tty_write(file, buf, count, ppos);
}

// On a console file this ends the redirection; on another terminal file it starts one, or gives
// -EBUSY if one exists. The old file's reference is dropped after the spinlock, since fput may run
// the file's release.
int tioccons(struct file *file)
{
	if (!capable(CAP_SYS_ADMIN))
		return -EPERM;
	if (file->f_op->write == redirected_tty_write) {
		spin_lock(&redirect_lock);
		struct file *f = redirect;
		redirect = nullptr;
		spin_unlock(&redirect_lock);
		if (f)
			fput(f);
		return 0;
	}
	spin_lock(&redirect_lock);
	if (redirect) {
		spin_unlock(&redirect_lock);
		return -EBUSY;
	}
	atomic_inc(&file->f_count);
	redirect = file;
	spin_unlock(&redirect_lock);
	return 0;
}

// The redirection when it points at a file of this instance: taken over
// (the caller drops it) and cleared.
struct file *console_redirect_take_tty(struct tty *tty)
{
	struct file *f = nullptr;
	spin_lock(&redirect_lock);
	if (redirect && file_tty(redirect) == tty) {
		f = redirect;
		redirect = nullptr;
	}
	spin_unlock(&redirect_lock);
	return f;
}

// --- read, write, poll, notification ---------------------------------------

ssize_t tty_read(struct file *file, io_buf buf, size_t count, loff_t *)
{
	struct inode *inode = file_inode_of(file);
	struct tty *tty = file_tty(file);
	if (tty_magic_check(tty, inode, "tty_read"))
		return -EIO;
	if (test_bit(TTY_IO_ERROR, &tty->flags))
		return -EIO;
	// The reference keeps the discipline in place for the whole read, even while the reader sleeps
	// in it, so it has to be dropped whatever the read returns.
	struct tty_ldisc *ld = tty_ldisc_ref_wait(tty);
	ssize_t i = ld->ops->read ? ld->ops->read(tty, file, buf, count) : -EIO;
	tty_ldisc_deref(ld);
	if (i > 0)
		inode->i_atime = current_kernel_time();
	return i;
}
EXPORT_SYMBOL(tty_read);

static void tty_write_unlock(struct tty *tty) RELEASE(tty->atomic_write_lock)
{
	mutex_unlock(&tty->atomic_write_lock);
	tty_wake_poll(&tty->write_wait, POLLOUT);
}

// Returns 0 with the lock held, -EAGAIN when a non-blocking caller finds it taken, and
// -ERESTARTSYS when a signal ends the wait.
static int tty_write_lock(struct tty *tty, int ndelay) TRY_ACQUIRE(0, tty->atomic_write_lock)
{
	if (!mutex_trylock(&tty->atomic_write_lock)) {
		if (ndelay)
			return -EAGAIN;
		if (mutex_lock_interruptible(&tty->atomic_write_lock))
			return -ERESTARTSYS;
	}
	return 0;
}

// Hands the user's bytes to the discipline in chunks, under the write lock.
static ssize_t do_tty_write(ssize_t (*write)(struct tty *, struct file *, const unsigned char *, size_t),
			    struct tty *tty, struct file *file, const_io_buf buf, size_t count)
{
	if (tty_write_lock(tty, file->f_flags & O_NONBLOCK))
		return (file->f_flags & O_NONBLOCK) ? -EAGAIN : -ERESTARTSYS;
	ssize_t ret;

	size_t chunk = test_bit(TTY_NO_WRITE_SPLIT, &tty->flags) ? TTY_WRITE_CHUNK_NOSPLIT : TTY_WRITE_CHUNK;
	if (count < chunk)
		chunk = count;
	// The buffer belongs to the terminal, is guarded by the write lock and grows but does not
	// shrink here. A first chunk of 100 bytes allocates 1024, and a later chunk of 600 fits
	// without a new allocation. The old buffer is freed once the new one is in hand, so a failed
	// allocation leaves it usable.
	if ((size_t)tty->write_cnt < chunk) {
		size_t size = chunk < 1024 ? 1024 : chunk;
		auto *buf_chunk = (unsigned char *)kmalloc(size, GFP_KERNEL);
		if (!buf_chunk) {
			ret = -ENOMEM;
			goto out;
		}
		kfree(tty->write_buf);
		tty->write_cnt = (int)size;
		tty->write_buf = buf_chunk;
	}

	{
		size_t written = 0;
		for (;;) {
			size_t size = count < chunk ? count : chunk;
			ret = -EFAULT;
			if (copy_from_iobuf(tty->write_buf, buf, size))
				break;
			// The discipline may take fewer bytes than offered. With 300 bytes in one chunk and
			// 200 taken, the next round copies the remaining 100 again from the caller's buffer.
			ret = write(tty, file, tty->write_buf, size);
			if (ret <= 0)
				break;
			written += (size_t)ret;
			buf += (size_t)ret;
			count -= (size_t)ret;
			if (!count)
				break;
			ret = -ERESTARTSYS;
			if (signal_pending(current))
				break;
			cond_resched();
		}
		// Progress wins over a later fault, error or signal: 200 bytes taken before a bad address
		// return 200, not -EFAULT.
		if (written) {
			file_inode_of(file)->i_mtime = current_kernel_time();
			ret = (ssize_t)written;
		}
	}
out:
	tty_write_unlock(tty);
	return ret;
}

ssize_t tty_write(struct file *file, const_io_buf buf, size_t count, loff_t *)
{
	struct tty *tty = file_tty(file);
	if (tty_magic_check(tty, file_inode_of(file), "tty_write"))
		return -EIO;
	if (!tty->ops->write || test_bit(TTY_IO_ERROR, &tty->flags))
		return -EIO;
	if (!tty->ops->write_room)
		printk(KERN_ERR "tty driver %s lacks a write_room method.\n", tty->driver->name);
	struct tty_ldisc *ld = tty_ldisc_ref_wait(tty);
	ssize_t ret = ld->ops->write ? do_tty_write(ld->ops->write, tty, file, buf, count) : -EIO;
	tty_ldisc_deref(ld);
	return ret;
}
EXPORT_SYMBOL(tty_write);

unsigned int tty_poll(struct file *filp, struct poll_hook *wait)
{
	struct tty *tty = file_tty(filp);
	if (tty_magic_check(tty, file_inode_of(filp), "tty_poll"))
		return 0;
	struct tty_ldisc *ld = tty_ldisc_ref_wait(tty);
	unsigned int ret = ld->ops->poll ? ld->ops->poll(tty, filp, wait) : 0;
	tty_ldisc_deref(ld);
	return ret;
}

int tty_fasync(int fd, struct file *filp, int on)
{
	struct tty *tty = file_tty(filp);
	if (tty_magic_check(tty, file_inode_of(filp), "tty_fasync"))
		return 0;
	int retval = fasync_helper(fd, filp, on, &tty->fasync);
	if (retval <= 0)
		return retval;
	if (on) {
		if (!waitqueue_active(&tty->read_wait))
			tty->minimum_to_wake = 1;
		struct pid *pid;
		int type;
		unsigned long flags;
		spin_lock_irqsave(&tty->ctrl_lock, flags);
		// Signals go to the foreground group when there is one and to the calling task otherwise.
		// The pid is pinned under ctrl_lock, because __f_setown runs after the lock is released
		// and the terminal may drop its group meanwhile.
		if (tty->pgrp) {
			pid = tty->pgrp;
			type = PIDTYPE_PGID;
		} else {
			pid = task_pid(current);
			type = PIDTYPE_PID;
		}
		get_pid(pid);
		spin_unlock_irqrestore(&tty->ctrl_lock, flags);
		retval = __f_setown(filp, pid, type, 0);
		put_pid(pid);
		if (retval)
			return retval;
	} else if (!tty->fasync && !waitqueue_active(&tty->read_wait)) {
		tty->minimum_to_wake = N_TTY_BUF_SIZE;
	}
	return 0;
}

// --- open ------------------------------------------------------------------

void tty_add_file(struct tty *tty, struct file *file)
{
	// The open files of an instance are found through tty_files: the hang-up walks this list to
	// switch them, and tty_file_count_check counts it.
	file->private_data = tty;
	file_list_move(file, &tty->tty_files);
}

void tty_del_file(struct file *file)
{
	file_sb_list_remove(file);
	file->private_data = nullptr;
}

// Called under tty_mutex, under which tty_release_dev also sets TTY_CLOSING. An open therefore is
// either counted before the release decides or refused with -EIO.
int tty_reopen(struct tty *tty)
{
	if (test_bit(TTY_CLOSING, &tty->flags))
		return -EIO;
	if (tty_is_pty_master(tty)) {
		// A master opens once; its slave counts it.
		if (tty->count)
			return -EIO;
		tty->link->count++;
	}
	tty->count++;
	WARN_ON(!test_bit(TTY_LDISC, &tty->flags));
	return 0;
}

// /dev/console while no console can name its terminal: writes reach the
// registered consoles directly, and there is no input to read.
static ssize_t console_fallback_write(struct file *, const_io_buf buf, size_t count, loff_t *)
{
	char chunk[128];
	size_t done = 0;
	while (done < count) {
		// With 300 bytes the rounds are 128, 128 and 44. A fault in the second round returns 128;
		// -EFAULT is given just when nothing was written.
		size_t n = count - done < sizeof(chunk) ? count - done : sizeof(chunk);
		if (copy_from_iobuf(chunk, buf + done, n))
			return done ? (ssize_t)done : -EFAULT;
		acquire_console_mutex();
		for (struct console *con = console_drivers; con; con = con->next)
			if ((con->flags & CON_ENABLED) && con->write)
				con->write(con, chunk, (unsigned)n);
		release_console_mutex();
		done += n;
	}
	return (ssize_t)done;
}

static ssize_t console_fallback_read(struct file *, io_buf, size_t, loff_t *) { return 0; }

constinit const struct file_operations console_fallback_fops = {
	.llseek = no_llseek,
	.read = console_fallback_read,
	.write = console_fallback_write,
};

int tty_open(struct inode *inode, struct file *filp)
{
	nonseekable_open(inode, filp);
	// The table and the flags are kept to restore the file later, because a hang-up can replace
	// the table and the special devices set O_NONBLOCK during the open.
	const struct file_operations *own_fops = filp->f_op;
	u32 saved_flags = filp->f_flags;
	u32 device = inode->i_rdev;

	for (;;) {
		int noctty = filp->f_flags & O_NOCTTY;
		int index = -1;
		struct tty_driver *driver = nullptr;
		struct tty *tty;
		int retval;

		// Held across the choice of driver, the lookup and the creation, so two first opens of one
		// line do not both build an instance. The driver reference taken on each path keeps the
		// driver alive until an instance exists or the open fails.
		mutex_lock(&tty_mutex);
		if (device == MKDEV(TTYAUX_MAJOR, TTY_MINOR)) {
			struct tty *cur = get_current_tty();
			if (!cur) {
				mutex_unlock(&tty_mutex);
				return -ENXIO;
			}
			driver = cur->driver;
			kref_get(&driver->kref);
			index = cur->index;
			tty_kref_put(cur);
			filp->f_flags |= O_NONBLOCK; // for this open only
		} else if (device == MKDEV(TTYAUX_MAJOR, CONSOLE_MINOR)) {
			driver = console_tty_driver(&index);
			if (!driver) {
				mutex_unlock(&tty_mutex);
				// No console has a terminal device yet (the serial
				// console did not register one): keep /dev/console
				// usable for output.
				if (console_drivers) {
					filp->f_op = &console_fallback_fops;
					return 0;
				}
				return -ENODEV;
			}
			kref_get(&driver->kref);
			filp->f_flags |= O_NONBLOCK;
			// Opening /dev/console does not make it the opener's controlling terminal.
			noctty = 1;
		} else {
			if (device == MKDEV(TTY_MAJOR, 0))
				noctty = 1; // the foreground virtual console
			driver = tty_driver_by_devnum(device, &index);
			if (!driver) {
				mutex_unlock(&tty_mutex);
				return -ENODEV;
			}
		}

		tty = tty_driver_lookup_tty(driver, inode, index);
		if (!IS_ERR(tty)) {
			if (tty) {
				retval = tty_reopen(tty);
				if (retval)
					tty = (struct tty *)ERR_PTR(retval);
			} else {
				tty = tty_init_dev(driver, index, 0);
			}
		}
		mutex_unlock(&tty_mutex);
		tty_driver_kref_put(driver);
		if (IS_ERR(tty)) {
			filp->f_flags = saved_flags;
			return (int)PTR_ERR(tty);
		}

		// From here on the file is on the instance's list and the open is counted, so a failure
		// below has to go through tty_release_dev to undo both.
		tty_add_file(tty, filp);
		tty_file_count_check(tty, "tty_open");
		if (tty_is_pty_master(tty))
			noctty = 1;
		retval = tty->ops->open ? tty->ops->open(tty, filp) : -ENODEV;
		filp->f_flags = saved_flags;
		if (!retval && test_bit(TTY_EXCLUSIVE, &tty->flags) && !capable(CAP_SYS_ADMIN))
			retval = -EBUSY;

		if (retval) {
			tty_release_dev(filp);
			// -ERESTARTSYS with no signal pending asks for another try, so the open starts again
			// from the choice of driver. With a signal pending it goes back to the caller.
			if (retval != -ERESTARTSYS || signal_pending(current))
				return retval;
			yield();
			// A hang-up may have switched the file meanwhile.
			if (filp->f_op == &hung_up_tty_fops)
				filp->f_op = own_fops;
			continue;
		}

		mutex_lock(&tty_mutex);
		spin_lock_irq(&current->handlers->siglock);
		struct signal_cache *sig = current->group_signals;
		// The terminal becomes the controlling one when the open did not rule it out, the caller
		// is a session leader without a terminal, and no session owns this one. Both locks are
		// held because tty_set_ctty_locked requires them.
		if (!noctty && sig->session_leader && !sig->controlling_tty && !tty->session)
			tty_set_ctty_locked(current, tty);
		spin_unlock_irq(&current->handlers->siglock);
		mutex_unlock(&tty_mutex);
		return 0;
	}
}

// --- release ---------------------------------------------------------------

static bool tty_wake_closing(struct tty *tty)
{
	bool woke = false;
	if (waitqueue_active(&tty->read_wait)) {
		tty_wake_poll(&tty->read_wait, POLLIN);
		woke = true;
	}
	if (waitqueue_active(&tty->write_wait)) {
		tty_wake_poll(&tty->write_wait, POLLOUT);
		woke = true;
	}
	return woke;
}

// Undoes one open: the driver's close comes first, then the counts under tty_mutex, and, when
// neither side of the terminal is in use any more, the discipline and the instances. tty_open
// calls it as well, for an open that failed late.
int tty_release_dev(struct file *filp)
{
	struct tty *tty = file_tty(filp);
	struct inode *inode = file_inode_of(filp);
	if (tty_magic_check(tty, inode, "tty_release_dev"))
		return 0;
	tty_file_count_check(tty, "tty_release_dev");
	tty_fasync(-1, filp, 0);

	int idx = tty->index;
	bool pty_master = tty_is_pty_master(tty);
	bool devpts = tty->driver->flags & TTY_DRIVER_DEVPTS_MEM;
	struct tty *o_tty = tty->link;

	// The instance is compared with the driver's tables before a count changes; a mismatch is
	// logged and ends the release here. Terminals of a devpts driver skip the table comparisons
	// below.
	if (idx < 0 || idx >= tty->driver->num) {
		printk(KERN_DEBUG "tty_release_dev: bad idx when trying to free (%s)\n", tty->name);
		return 0;
	}
	if (!devpts) {
		if (tty != tty->driver->ttys[idx]) {
			printk(KERN_DEBUG "tty_release_dev: driver.table[%d] not tty for (%s)\n", idx, tty->name);
			return 0;
		}
		if (tty->termios != tty->driver->termios[idx]) {
			printk(KERN_DEBUG "tty_release_dev: driver.termios[%d] not termios for (%s)\n", idx, tty->name);
			return 0;
		}
	}
	if (tty->driver->other && !(tty->driver->flags & TTY_DRIVER_DEVPTS_MEM)) {
		if (o_tty != tty->driver->other->ttys[idx]) {
			printk(KERN_DEBUG "tty_release_dev: other->table[%d] not o_tty for (%s)\n", idx, tty->name);
			return 0;
		}
		if (o_tty->termios != tty->driver->other->termios[idx]) {
			printk(KERN_DEBUG "tty_release_dev: other->termios[%d] not o_termios for (%s)\n", idx,
			       tty->name);
			return 0;
		}
		if (o_tty->link != tty) {
			printk(KERN_DEBUG "tty_release_dev: bad pty pointers\n");
			return 0;
		}
	}

	if (tty->ops->close)
		tty->ops->close(tty, filp);

	bool tty_closing, o_tty_closing;
	// Sleepers on a side that is about to close are woken and given time to leave, with tty_mutex
	// released meanwhile. The counts are read afresh each round, since an open may come in
	// between. The loop ends with the mutex held, so the decision still stands when TTY_CLOSING is
	// set.
	for (;;) {
		mutex_lock(&tty_mutex);
		tty_closing = tty->count <= 1;
		// A master counts as one open of its slave, hence the limit of 1 seen from the master and
		// 0 seen from the slave. If the master closes while the slave is open once, the slave's
		// count is 2: it is not closing, and drops to 1 below.
		o_tty_closing = o_tty && o_tty->count <= (pty_master ? 1 : 0);
		bool woke = false;
		if (tty_closing)
			woke |= tty_wake_closing(tty);
		if (o_tty_closing)
			woke |= tty_wake_closing(o_tty);
		if (!woke)
			break;
		printk(KERN_WARNING "tty_release_dev: %s: read/write wait queue active!\n", tty->name);
		mutex_unlock(&tty_mutex);
		yield();
	}

	if (pty_master && --o_tty->count < 0) {
		printk(KERN_WARNING "tty_release_dev: bad pty slave count (%d) for %s\n", o_tty->count, o_tty->name);
		o_tty->count = 0;
	}
	if (--tty->count < 0) {
		printk(KERN_WARNING "tty_release_dev: bad tty->count (%d) for %s\n", tty->count, tty->name);
		tty->count = 0;
	}

	tty_del_file(filp);
	if (tty_closing)
		set_bit(TTY_CLOSING, &tty->flags);
	if (o_tty_closing)
		set_bit(TTY_CLOSING, &o_tty->flags);
	// Tasks of the session would otherwise keep a link, and with it a reference, to a terminal
	// that is closing.
	if (tty_closing || o_tty_closing) {
		read_lock(&tasklist_lock);
		session_clear_tty(tty->session);
		if (o_tty)
			session_clear_tty(o_tty->session);
		read_unlock(&tasklist_lock);
	}
	mutex_unlock(&tty_mutex);

	// Both sides of a pair have to be finished before either is torn down; the side that closes
	// last does the work for both.
	if (!tty_closing || (o_tty && !o_tty_closing))
		return 0;

	tty_ldisc_final_close(tty, o_tty);
	tty_release_pair(tty, idx);
	// idx and devpts were read at the start, because the instance may be gone once the pair is
	// released.
	if (devpts)
		devpts_index_release(inode, idx);
	return 0;
}

static int tty_release(struct inode *, struct file *filp)
{
	tty_release_dev(filp);
	return 0;
}

// --- commands --------------------------------------------------------------

static int tiocsti(struct tty *tty, char __user *p)
{
	// The byte goes in through receive_buf as if the line had received it, with a flag of 0. On a
	// terminal other than the caller's controlling one this takes CAP_SYS_ADMIN.
	if (current->group_signals->controlling_tty != tty && !capable(CAP_SYS_ADMIN))
		return -EPERM;
	char ch, mbz = 0;
	if (get_user(ch, p))
		return -EFAULT;
	struct tty_ldisc *ld = tty_ldisc_ref_wait(tty);
	if (ld->ops->receive_buf)
		ld->ops->receive_buf(tty, (const unsigned char *)&ch, &mbz, 1);
	tty_ldisc_deref(ld);
	return 0;
}

static int tiocgwinsz(struct tty *tty, struct winsize __user *arg)
{
	mutex_lock(&tty->termios_mutex);
	int err = copy_to_user(arg, &tty->winsize, sizeof(*arg)) ? -EFAULT : 0;
	mutex_unlock(&tty->termios_mutex);
	return err;
}

static int tiocswinsz(struct tty *tty, struct winsize __user *arg)
{
	struct winsize ws;
	if (copy_from_user(&ws, arg, sizeof(ws)))
		return -EFAULT;
	if (tty->ops->resize)
		return tty->ops->resize(tty, &ws);
	return tty_set_winsize(tty, &ws);
}

static int fionbio(struct file *file, int __user *p)
{
	int nonblock;
	if (get_user(nonblock, p))
		return -EFAULT;
	spin_lock(&file->f_lock);
	if (nonblock)
		file->f_flags |= O_NONBLOCK;
	else
		file->f_flags &= ~O_NONBLOCK;
	spin_unlock(&file->f_lock);
	return 0;
}

static int tiocsetd(struct tty *tty, int __user *p)
{
	int ldisc;
	if (get_user(ldisc, p))
		return -EFAULT;
	return tty_ldisc_switch(tty, ldisc);
}

static int tty_tiocmget(struct tty *tty, struct file *file, int __user *p)
{
	if (!tty->ops->tiocmget)
		return -EINVAL;
	int retval = tty->ops->tiocmget(tty, file);
	if (retval >= 0)
		retval = put_user(retval, p);
	return retval;
}

// The modem lines a caller may drive; other bits are dropped without an error before the driver
// sees them.
#define TIOCM_PASSED (TIOCM_DTR | TIOCM_RTS | TIOCM_OUT1 | TIOCM_OUT2 | TIOCM_LOOP)

static int tty_tiocmset(struct tty *tty, struct file *file, unsigned int cmd, unsigned __user *p)
{
	if (!tty->ops->tiocmset)
		return -EINVAL;
	unsigned int val;
	if (get_user(val, p))
		return -EFAULT;
	unsigned int set = 0, clear = 0;
	switch (cmd) {
	case TIOCMBIS:
		set = val;
		break;
	case TIOCMBIC:
		clear = val;
		break;
	case TIOCMSET:
		set = val;
		// With val equal to TIOCM_DTR, DTR is raised and the other lines of TIOCM_PASSED are
		// lowered.
		clear = ~val;
		break;
	}
	return tty->ops->tiocmset(tty, file, set & TIOCM_PASSED, clear & TIOCM_PASSED);
}

static int tty_tiocgicount(struct tty *tty, void __user *arg)
{
	if (!tty->ops->get_icount)
		return -EINVAL;
	struct serial_icounter_struct icount;
	// Zeroed so that fields the driver leaves unset reach the user as 0.
	memset(&icount, 0, sizeof(icount));
	int retval = tty->ops->get_icount(tty, &icount);
	if (retval)
		return retval;
	return copy_to_user(arg, &icount, sizeof(icount)) ? -EFAULT : 0;
}

// A command is offered in turn to the cases here, the driver and the discipline. A driver's
// -ENOIOCTLCMD passes it on, and the same answer from the discipline becomes -EINVAL for the
// caller. arg is a pointer for some commands and a plain number for others.
long tty_ioctl(struct file *file, unsigned int cmd, unsigned long arg)
{
	struct tty *tty = file_tty(file);
	if (tty_magic_check(tty, file_inode_of(file), "tty_ioctl"))
		return -EINVAL;
	struct tty *real_tty = tty_pair_get_tty(tty);
	void __user *p = (void __user *)arg;
	int retval;

	// Commands that change the line wait for the foreground and for the
	// output to drain.
	switch (cmd) {
	case TIOCSETD:
	case TIOCSBRK:
	case TIOCCBRK:
	case TCSBRK:
	case TCSBRKP:
		retval = tty_check_change(tty);
		if (retval)
			return retval;
		if (cmd != TIOCCBRK) {
			tty_wait_until_sent(tty, 0);
			if (signal_pending(current))
				return -EINTR;
		}
		break;
	}

	switch (cmd) {
	case TIOCSTI:
		return tiocsti(tty, (char __user *)p);
	case TIOCGWINSZ:
		return tiocgwinsz(real_tty, (struct winsize __user *)p);
	case TIOCSWINSZ:
		return tiocswinsz(real_tty, (struct winsize __user *)p);
	case TIOCCONS:
		return real_tty != tty ? -EINVAL : tioccons(file);
	case FIONBIO:
		return fionbio(file, (int __user *)p);
	case TIOCEXCL:
		set_bit(TTY_EXCLUSIVE, &tty->flags);
		return 0;
	case TIOCNXCL:
		clear_bit(TTY_EXCLUSIVE, &tty->flags);
		return 0;
	case TIOCNOTTY:
		return tiocnotty(tty);
	case TIOCSCTTY:
		return tiocsctty(tty, (int)arg);
	case TIOCGPGRP:
		return tiocgpgrp(tty, real_tty, (int __user *)p);
	case TIOCSPGRP:
		return tiocspgrp(tty, real_tty, (int __user *)p);
	case TIOCGSID:
		return tiocgsid(tty, real_tty, (int __user *)p);
	case TIOCGETD:
		return put_user(tty->ldisc->ops->num, (int __user *)p);
	case TIOCSETD:
		return tiocsetd(tty, (int __user *)p);
	case TIOCSBRK:
		return tty->ops->break_ctl ? tty->ops->break_ctl(tty, TTY_BREAK_ON) : 0;
	case TIOCCBRK:
		return tty->ops->break_ctl ? tty->ops->break_ctl(tty, TTY_BREAK_OFF) : 0;
	case TCSBRK:
		// With a nonzero arg no break is sent; the wait for the output further up is then all the
		// command does.
		return arg ? 0 : tty_send_break(tty, 250);
	case TCSBRKP:
		// arg counts tenths of a second: 3 gives 300 ms, and 0 gives the default of 250 ms.
		return tty_send_break(tty, arg ? (unsigned)arg * 100 : 250);
	case TIOCMGET:
		return tty_tiocmget(tty, file, (int __user *)p);
	case TIOCMSET:
	case TIOCMBIC:
	case TIOCMBIS:
		return tty_tiocmset(tty, file, cmd, (unsigned __user *)p);
	case TIOCGICOUNT:
		// -EINVAL, as from a driver without get_icount, lets the command go on to the driver's own
		// ioctl.
		retval = tty_tiocgicount(tty, p);
		if (retval != -EINVAL)
			return retval;
		break;
	case TCFLSH:
		// Buffered input is dropped here, and the command still goes on to the driver and the
		// discipline.
		if (arg == TCIFLUSH || arg == TCIOFLUSH)
			tty_flip_discard(tty);
		break;
	}

	if (tty->ops->ioctl) {
		retval = tty->ops->ioctl(tty, file, cmd, arg);
		if (retval != -ENOIOCTLCMD)
			return retval;
	}
	struct tty_ldisc *ld = tty_ldisc_ref_wait(tty);
	retval = -EINVAL;
	if (ld->ops->ioctl) {
		retval = ld->ops->ioctl(tty, file, cmd, arg);
		if (retval == -ENOIOCTLCMD)
			retval = -EINVAL;
	}
	tty_ldisc_deref(ld);
	return retval;
}

// The duration is in milliseconds. Without a hardware break the write lock is held throughout, so
// that no other write through it mixes in. A signal cuts the sleep short, but the break is still
// switched off before -EINTR is returned.
int tty_send_break(struct tty *tty, unsigned int duration)
{
	if (!tty->ops->break_ctl)
		return 0;
	if (tty->driver->flags & TTY_DRIVER_HARDWARE_BREAK)
		return tty->ops->break_ctl(tty, (int)duration);
	if (mutex_lock_interruptible(&tty->atomic_write_lock))
		return -EINTR;
	int retval = tty->ops->break_ctl(tty, TTY_BREAK_ON);
	if (!retval) {
		if (!signal_pending(current))
			msleep_interruptible(duration);
		retval = tty->ops->break_ctl(tty, TTY_BREAK_OFF);
	}
	tty_write_unlock(tty);
	if (signal_pending(current))
		retval = -EINTR;
	return retval;
}

void tty_write_text(struct tty *tty, const char *text)
{
	if (!tty)
		return;
	mutex_lock(&tty->atomic_write_lock);
	if (tty->ops->write && !test_bit(TTY_CLOSING, &tty->flags))
		tty->ops->write(tty, (const unsigned char *)text, (int)strlen(text));
	tty_write_unlock(tty);
}
EXPORT_SYMBOL(tty_write_text);

// --- hung-up files ---------------------------------------------------------

static ssize_t hung_up_tty_read(struct file *, io_buf, size_t, loff_t *) { return 0; }
static ssize_t hung_up_tty_write(struct file *, const_io_buf, size_t, loff_t *) { return -EIO; }
// The events are reported at once, so a poller does not sleep on a terminal that is gone.
static unsigned int hung_up_tty_poll(struct file *, struct poll_hook *)
{
	return POLLIN | POLLOUT | POLLERR | POLLHUP | POLLRDNORM | POLLWRNORM;
}
static long hung_up_tty_ioctl(struct file *, unsigned int cmd, unsigned long)
{
	return cmd == TIOCSPGRP ? -ENOTTY : -EIO;
}

int tty_hung_up_p(struct file *filp) { return filp && filp->f_op == &hung_up_tty_fops; }
EXPORT_SYMBOL(tty_hung_up_p);

// --- the tables ------------------------------------------------------------

constinit const struct file_operations tty_fops = {
	.llseek = no_llseek,
	.read = tty_read,
	.write = tty_write,
	.poll = tty_poll,
	.unlocked_ioctl = tty_ioctl,
	.open = tty_open,
	.release = tty_release,
	.fasync = tty_fasync,
};

// Differs from tty_fops in the write method alone, and that method is what marks a console file:
// tioccons and tty_hangup_switch_files compare it.
constinit const struct file_operations console_fops = {
	.llseek = no_llseek,
	.read = tty_read,
	.write = redirected_tty_write,
	.poll = tty_poll,
	.unlocked_ioctl = tty_ioctl,
	.open = tty_open,
	.release = tty_release,
	.fasync = tty_fasync,
};

// The release method stays tty_release, because a hung-up file keeps its place in the open count
// and the file list until it is closed.
constinit const struct file_operations hung_up_tty_fops = {
	.llseek = no_llseek,
	.read = hung_up_tty_read,
	.write = hung_up_tty_write,
	.poll = hung_up_tty_poll,
	.unlocked_ioctl = hung_up_tty_ioctl,
	.release = tty_release,
};

// The hang-up's file pass: which files it switched, and the console file
// among them when there is one.
void tty_hangup_switch_files(struct tty *tty, struct file **cons_filp, int *closecount)
{
	struct file *filp;
	*cons_filp = nullptr;
	*closecount = 0;
	spin_lock(&open_files_lock);
	list_for_each_entry(filp, &tty->tty_files, f_u.fu_list) {
		if (filp->f_op->write == redirected_tty_write)
			*cons_filp = filp;
		// Console files keep their table and stay usable, files already hung up are passed over,
		// and neither kind is counted.
		if (filp->f_op->write != tty_write)
			continue;
		(*closecount)++;
		// Asynchronous notification is ended here because the table the file gets next has no
		// fasync method.
		fasync_helper(-1, filp, 0, &tty->fasync);
		filp->f_op = &hung_up_tty_fops;
	}
	spin_unlock(&open_files_lock);
}
}
