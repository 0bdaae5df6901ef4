// drivers/char/tty_io.cpp: terminal drivers and their instances. A driver
// registers its device numbers and nodes once; the first open of a line
// builds its instance, which lives until its last reference goes and is
// then freed from the system work queue. Also what the rest of the kernel
// asks of the terminals: the driver list, a line's device number, the
// caller's controlling terminal and its group, and the hang-up of one's own.
#include <orvane/tty.h>
#include <orvane/tty_flip.h>
#include <orvane/tty_ldisc.h>
#include <orvane/cdev.h>
#include <orvane/console.h>
#include <orvane/device.h>
#include <orvane/err.h>
#include <orvane/errno.h>
#include <orvane/export.h>
#include <orvane/file.h>
#include <orvane/fs.h>
#include <orvane/init.h>
#include <orvane/jiffies.h>
#include <orvane/kernel.h>
#include <orvane/list.h>
#include <orvane/module.h>
#include <orvane/mutex.h>
#include <orvane/pid.h>
#include <orvane/printk.h>
#include <orvane/proc_fs.h>
#include <orvane/sched.h>
#include <orvane/sched_signal.h>
#include <orvane/signal.h>
#include <orvane/slab.h>
#include <orvane/spinlock.h>
#include <orvane/string.h>
#include <orvane/vsprintf.h>
#include "tty_io_internal.h"

extern "C" {

struct device_class *tty_class;

// 38400 bit/s, 8 bits, receiver on, hang-up on close; canonical with echo.
struct termios tty_std_termios = {
	.c_iflag = ICRNL | IXON,
	.c_oflag = OPOST | ONLCR,
	.c_cflag = B38400 | CS8 | CREAD | HUPCL,
	.c_lflag = ISIG | ICANON | ECHO | ECHOE | ECHOK | ECHOCTL | ECHOKE | IEXTEN,
	.c_cc = {3, 28, 127, 21, 4, 1, 0, 0, 0, 0, 23, 18, 26, 17, 19, 22, 21, 0, 0},
	.c_line = N_TTY,
	.c_ispeed = 38400,
	.c_ospeed = 38400,
};
EXPORT_SYMBOL(tty_std_termios);

// --- what the rest of the kernel asks of the terminals ----------------------

LIST_HEAD(tty_drivers);
DEFINE_MUTEX(tty_mutex);
EXPORT_SYMBOL(tty_mutex);

// Lines are numbered on from the driver's first minor: with major 4, first minor 64 and index 2
// the result is 4:66.
u32 tty_devnum(struct tty *tty)
{
	return MKDEV(tty->driver->major, tty->driver->minor_start) + (u32)tty->index;
}
EXPORT_SYMBOL(tty_devnum);

// Returns a counted reference or null; the caller drops it with tty_kref_put. The siglock keeps
// the link from being cleared between reading it and taking the reference.
struct tty *get_current_tty(void)
{
	struct sighand_cache *sh = current->handlers;
	unsigned long flags;
	spin_lock_irqsave(&sh->siglock, flags);
	struct tty *tty = tty_kref_get(current->group_signals->controlling_tty);
	spin_unlock_irqrestore(&sh->siglock, flags);
	return tty;
}
EXPORT_SYMBOL(get_current_tty);

// The group comes back with its own reference, so it outlives a change of the foreground group;
// the caller drops it with put_pid. It may be null.
struct pid *tty_get_pgrp(struct tty *tty)
{
	unsigned long flags;
	spin_lock_irqsave(&tty->ctrl_lock, flags);
	struct pid *pgrp = get_pid(tty->pgrp);
	spin_unlock_irqrestore(&tty->ctrl_lock, flags);
	return pgrp;
}
EXPORT_SYMBOL(tty_get_pgrp);

void tty_hangup_own_ctty(void)
{
	struct tty *tty = get_current_tty();
	if (!tty)
		return;
	tty_vhangup(tty);
	tty_kref_put(tty);
}

// --- drivers ---------------------------------------------------------------

struct tty_driver *alloc_tty_driver(int lines)
{
	auto *driver = (struct tty_driver *)kzalloc(sizeof(struct tty_driver), GFP_KERNEL);
	if (!driver)
		return nullptr;
	kref_init(&driver->kref);
	driver->magic = TTY_DRIVER_MAGIC;
	driver->num = lines;
	return driver;
}
EXPORT_SYMBOL(alloc_tty_driver);

static void destruct_tty_driver(struct kref *kref)
{
	struct tty_driver *driver = container_of(kref, struct tty_driver, kref);
	// The tables, device nodes, /proc entry and character device are taken down just for an
	// installed driver; one that was never installed gives back its own memory alone.
	if (driver->flags & TTY_DRIVER_INSTALLED) {
		for (int i = 0; i < driver->num; i++) {
			if (driver->termios) {
				kfree(driver->termios[i]);
				driver->termios[i] = nullptr;
			}
			if (!(driver->flags & TTY_DRIVER_DYNAMIC_DEV))
				tty_unregister_device(driver, (unsigned)i);
		}
		proc_tty_driver_remove(driver);
		// One array holds both tables.
		kfree(driver->ttys);
		driver->ttys = nullptr;
		driver->termios = nullptr;
		cdev_del(&driver->cdev);
	}
	kfree(driver);
}

void tty_driver_kref_put(struct tty_driver *driver)
{
	kref_put(&driver->kref, destruct_tty_driver);
}
EXPORT_SYMBOL(tty_driver_kref_put);

void put_tty_driver(struct tty_driver *driver) { tty_driver_kref_put(driver); }
EXPORT_SYMBOL(put_tty_driver);

// The table is kept by pointer, not copied, so it has to live as long as the driver.
void tty_set_operations(struct tty_driver *driver, const struct tty_driver_methods *op) { driver->ops = op; }
EXPORT_SYMBOL(tty_set_operations);


// Takes the driver out of the list and gives back its number range, but frees nothing: open
// instances may still use it, and the last tty_driver_kref_put does the rest.
int tty_unregister_driver(struct tty_driver *driver)
{
	unregister_chrdev_region(MKDEV(driver->major, driver->minor_start), (u32)driver->num);
	mutex_lock(&tty_mutex);
	list_del(&driver->tty_drivers);
	mutex_unlock(&tty_mutex);
	return 0;
}
EXPORT_SYMBOL(tty_unregister_driver);


void tty_unregister_device(struct tty_driver *driver, unsigned index)
{
	device_destroy(tty_class, MKDEV(driver->major, driver->minor_start) + index);
}
EXPORT_SYMBOL(tty_unregister_device);

// Caller holds tty_mutex.
struct tty_driver *tty_driver_by_devnum(u32 device, int *index)
{
	struct tty_driver *p;
	list_for_each_entry(p, &tty_drivers, tty_drivers) {
		// With first minor 64 and num 4, minors 64 to 67 match and 66 gives index 2, while 68 goes
		// on to the next driver.
		u32 base = MKDEV(p->major, p->minor_start);
		if (device < base || device >= base + (u32)p->num)
			continue;
		*index = (int)(device - base);
		// The caller gets its own reference, so the driver stays alive after tty_mutex is
		// released.
		kref_get(&p->kref);
		return p;
	}
	return nullptr;
}

// --- instances -------------------------------------------------------------

void tty_free_termios(struct tty *tty)
{
	// Without this flag the settings stay in the driver's table after the instance is gone, until
	// destruct_tty_driver frees them.
	if (!(tty->driver->flags & TTY_DRIVER_RESET_TERMIOS))
		return;
	int idx = tty->index;
	struct termios *tp = tty->driver->termios[idx];
	tty->driver->termios[idx] = nullptr;
	kfree(tp);
}
EXPORT_SYMBOL(tty_free_termios);

// Clears the line's slot, so the next lookup finds null and tty_open builds a new instance instead
// of reaching a dying one. A driver with a remove method does this itself.
void tty_shutdown(struct tty *tty)
{
	if (tty->ops->remove)
		tty->ops->remove(tty->driver, tty);
	else
		tty->driver->ttys[tty->index] = nullptr;
	tty_free_termios(tty);
}
EXPORT_SYMBOL(tty_shutdown);

struct tty *tty_driver_lookup_tty(struct tty_driver *driver, struct inode *inode, int idx)
{
	if (driver->ops->lookup)
		return driver->ops->lookup(driver, inode, idx);
	return driver->ttys[idx];
}


// The final release, on the system work queue: it may sleep.
static void tty_free_deferred(struct work *work)
{
	struct tty *tty = container_of(work, struct tty, hangup_work);
	struct tty_driver *driver = tty->driver;
	// Read now because the driver may be freed by its put. The module reference goes after that,
	// once the driver's cleanup code has run.
	struct module *owner = driver->owner;

	if (tty->ops->cleanup)
		tty->ops->cleanup(tty);
	tty->magic = 0;
	tty_driver_kref_put(driver);
	module_put(owner);

	spin_lock(&open_files_lock);
	list_del_init(&tty->tty_files);
	spin_unlock(&open_files_lock);

	put_pid(tty->pgrp);
	put_pid(tty->session);
	kfree(tty->write_buf);
	tty_flip_release_all(tty);
	if (tty->ldisc) {
		// Only a record that never finished opening still has one here.
		tty_ldisc_release_ref(tty->ldisc);
		tty->ldisc = nullptr;
	}
	kfree(tty);
}

// Runs when the count reaches zero, in the context that dropped it. The line is taken out of
// service at once, while the freeing, which may sleep, is left to the work queue. hangup_work can
// be reused because asking for a hang-up needs a reference, and none is left.
static void tty_last_reference(struct kref *kref)
{
	struct tty *tty = container_of(kref, struct tty, kref);
	if (tty->ops->shutdown)
		tty->ops->shutdown(tty);
	else
		tty_shutdown(tty);
	INIT_WORK(&tty->hangup_work, tty_free_deferred);
	schedule_work(&tty->hangup_work);
}

void tty_kref_put(struct tty *tty)
{
	if (tty)
		kref_put(&tty->kref, tty_last_reference);
}
EXPORT_SYMBOL(tty_kref_put);

// Each side of a pair loses one reference, the peer first because its pointer is read from tty,
// which its own put may free.
void tty_release_pair(struct tty *tty, int idx)
{
	if (tty->index != idx)
		printk(KERN_WARNING "tty_release_pair: index %d of %s is not %d\n", tty->index, tty->name, idx);
	if (tty->link)
		tty_kref_put(tty->link);
	tty_kref_put(tty);
}

// Gives the side whose session, group and window size count: the slave when handed a pty master,
// otherwise the terminal itself. tty_ioctl relies on this for real_tty.
struct tty *tty_pair_get_tty(struct tty *tty)
{
	if (tty->driver->type == TTY_DRIVER_TYPE_PTY && tty->driver->subtype == PTY_TYPE_MASTER)
		return tty->link;
	return tty;
}
EXPORT_SYMBOL(tty_pair_get_tty);

// The opposite choice: a master gives itself, and another terminal gives its link field, which for
// a slave is the master.
struct tty *tty_pair_get_pty(struct tty *tty)
{
	if (tty->driver->type == TTY_DRIVER_TYPE_PTY && tty->driver->subtype == PTY_TYPE_MASTER)
		return tty;
	return tty->link;
}
EXPORT_SYMBOL(tty_pair_get_pty);

char *tty_name(struct tty *tty, char *buf)
{
	if (!tty)
		strcpy(buf, "NULL tty");
	else
		strcpy(buf, tty->name);
	return buf;
}
EXPORT_SYMBOL(tty_name);

// The instance's hang-up, run in the caller: through its work item, which
// holds the hang-up until the last reference reuses it.
void tty_vhangup(struct tty *tty) { tty->hangup_work.func(&tty->hangup_work); }
EXPORT_SYMBOL(tty_vhangup);

// --- driver helpers --------------------------------------------------------

int tty_put_char(struct tty *tty, unsigned char ch)
{
	if (tty->ops->put_char)
		return tty->ops->put_char(tty, ch);
	return tty->ops->write(tty, &ch, 1);
}
EXPORT_SYMBOL(tty_put_char);

int tty_write_room(struct tty *tty)
{
	if (tty->ops->write_room)
		return tty->ops->write_room(tty);
	return TTY_DEFAULT_WRITE_ROOM;
}
EXPORT_SYMBOL(tty_write_room);

int tty_chars_in_buffer(struct tty *tty)
{
	if (tty->ops->chars_in_buffer)
		return tty->ops->chars_in_buffer(tty);
	return 0;
}
EXPORT_SYMBOL(tty_chars_in_buffer);

void tty_driver_flush_buffer(struct tty *tty)
{
	if (tty->ops->flush_buffer)
		tty->ops->flush_buffer(tty);
}
EXPORT_SYMBOL(tty_driver_flush_buffer);

void tty_wakeup(struct tty *tty)
{
	if (test_bit(TTY_DO_WRITE_WAKEUP, &tty->flags)) {
		// The reference may be refused with null; the discipline's hook is then skipped, but the
		// waiters below are still woken.
		struct tty_ldisc *ld = tty_ldisc_ref(tty);
		if (ld) {
			if (ld->ops->write_wakeup)
				ld->ops->write_wakeup(tty);
			tty_ldisc_deref(ld);
		}
	}
	tty_wake_poll(&tty->write_wait, POLLOUT);
}
EXPORT_SYMBOL(tty_wakeup);

// The group is signalled before the new size is stored, but a process that asks with TIOCGWINSZ
// waits for termios_mutex and so sees the new one. An unchanged size sends no signal.
int tty_set_winsize(struct tty *tty, struct winsize *ws)
{
	mutex_lock(&tty->termios_mutex);
	if (memcmp(ws, &tty->winsize, sizeof(*ws))) {
		struct pid *pgrp = tty_get_pgrp(tty);
		if (pgrp)
			kill_pgrp(pgrp, SIGWINCH, 1);
		put_pid(pgrp);
		tty->winsize = *ws;
	}
	mutex_unlock(&tty->termios_mutex);
	return 0;
}
EXPORT_SYMBOL(tty_set_winsize);

// --- consistency checks ----------------------------------------------------

int tty_magic_check(struct tty *tty, struct inode *inode, const char *routine)
{
	// The messages take the device number from the inode, because the instance is missing or
	// cannot be relied on.
	if (!tty) {
		printk(KERN_WARNING "null TTY for (%d:%d) in %s\n", (int)MAJOR(inode->i_rdev), (int)MINOR(inode->i_rdev),
		       routine);
		return 1;
	}
	if (tty->magic != TTY_MAGIC) {
		printk(KERN_WARNING "bad magic number for tty struct (%d:%d) in %s\n", (int)MAJOR(inode->i_rdev),
		       (int)MINOR(inode->i_rdev), routine);
		return 1;
	}
	return 0;
}

// Compares the open count with the files listed on the instance; returns 0 when they agree,
// otherwise logs and returns the counted number. It corrects nothing.
int tty_file_count_check(struct tty *tty, const char *routine)
{
	int count = 0;
	struct list_head *p;
	spin_lock(&open_files_lock);
	list_for_each(p, &tty->tty_files)
		count++;
	spin_unlock(&open_files_lock);
	// An open master adds one to its slave's count without a file in the slave's list. A slave
	// opened twice while its master is open has 2 files and a count of 3, and this makes the two
	// agree.
	if (tty->driver->type == TTY_DRIVER_TYPE_PTY && tty->driver->subtype == PTY_TYPE_SLAVE && tty->link &&
	    tty->link->count)
		count++;
	if (tty->count != count) {
		printk(KERN_WARNING "Warning: dev (%s) tty->count(%d) != #fd's(%d) in %s\n", tty->name, tty->count,
		       count, routine);
		return count;
	}
	return 0;
}

}
