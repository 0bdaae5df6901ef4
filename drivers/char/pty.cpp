// Pseudo terminals: two terminal instances linked so that what one side
// writes is received by the other side's line discipline. The legacy
// pairs have fixed numbers (masters on major 2, slaves on major 3); the
// Unix98 pairs are made on demand by opening /dev/ptmx, and their slaves
// live in devpts as /dev/pts/<index>.
#include <orvane/tty.h>
#include <orvane/tty_flip.h>
#include <orvane/devpts_fs.h>
#include <orvane/device.h>
#include <orvane/cdev.h>
#include <orvane/file.h>
#include <orvane/fs.h>
#include <orvane/module.h>
#include <orvane/moduleparam.h>
#include <orvane/sysctl.h>
#include <orvane/signal.h>
#include <orvane/pid.h>
#include <orvane/slab.h>
#include <orvane/string.h>
#include <orvane/uaccess.h>
#include <orvane/printk.h>
#include <orvane/init.h>
#include <orvane/err.h>
#include <orvane/errno.h>
#include <orvane/export.h>

// What each direction may hold unread in the receiving side's flip buffers.
#define PTY_BUFFER_ROOM 8192
// Both ends of a pair start with these: eight data bits and the receiver on, which pty_set_termios
// then enforces on later changes.
#define PTY_CONTROL_FLAGS (B38400 | CS8 | CREAD)
#define PTY_LEGACY_FLAGS (TTY_DRIVER_RESET_TERMIOS | TTY_DRIVER_REAL_RAW)
// TTY_DRIVER_DYNAMIC_DEV keeps pty_register_pair from reserving names for a million lines, and
// TTY_DRIVER_DEVPTS_MEM makes pty_close remove the slave's devpts node.
#define PTY_UNIX98_FLAGS (PTY_LEGACY_FLAGS | TTY_DRIVER_DYNAMIC_DEV | TTY_DRIVER_DEVPTS_MEM)
// 1048576 lines, which is also the highest value that kernel/pty/max accepts.
#define PTY_UNIX98_LINES (1 << 20)

extern "C" {

// The limit on Unix98 indexes (kernel/pty/max), applied by devpts.
int pty_count_limit = 4096;

static int pty_legacy_count = 256;
module_param_named(legacy_count, "pty.legacy_count", pty_legacy_count, int, 0);

// Unix98 pairs in existence ("nr"), changed under tty_mutex at creation
// and by the master's shutdown.
static int pty_count;
static int pty_limit_min;
static int pty_limit_max = PTY_UNIX98_LINES;

// Both stay null when pty.legacy_count is 0 or less.
static struct tty_driver *pty_driver, *pty_slave_driver;
static struct tty_driver *ptm_driver, *pts_driver;

static bool pty_is_master(struct tty *tty)
{
	return tty->driver->subtype == PTY_TYPE_MASTER;
}

static void pty_wake_both(struct tty *tty)
{
	wake_up_interruptible(&tty->read_wait);
	wake_up_interruptible(&tty->write_wait);
}

static void pty_close(struct tty *tty, struct file *)
{
	if (pty_is_master(tty)) {
		// Only a warning: the close goes on and the pair is still torn down.
		if (tty->count > 1)
			printk(KERN_WARNING "pty_close: master %s count %d\n", tty->name, tty->count);
	} else if (tty->count > 2) {
		// Not the slave's last file: the master holds one count.
		return;
	}
	// Sleepers on this side must look again at the state of the pair, so both queues are woken
	// before the link is examined.
	pty_wake_both(tty);
	tty->packet = 0;
	struct tty *link = tty->link;
	if (!link)
		return;
	link->packet = 0;
	// Once its input is used up, a reader on the other side gets -EIO from n_tty_read. The bit is
	// set before the wake-up so that the woken reader sees it.
	set_bit(TTY_OTHER_CLOSED, &link->flags);
	pty_wake_both(link);
	if (pty_is_master(tty)) {
		// With the bit on the master too, a later pty_open of this instance fails with -EIO.
		set_bit(TTY_OTHER_CLOSED, &tty->flags);
		// A pair whose node could not be made has none to remove.
		if ((tty->driver->flags & TTY_DRIVER_DEVPTS_MEM) && link->driver_data)
			devpts_pty_node_remove(link);
		// A slave cannot outlive its master, so its remaining users are hung up.
		tty_vhangup(link);
	}
}

static void pty_unthrottle(struct tty *tty)
{
	// This side has made room by reading, so it is the writer on the other side that can go on.
	tty_wakeup(tty->link);
	// Kept set so that every unthrottle of the discipline reaches here.
	set_bit(TTY_THROTTLED, &tty->flags);
}

// Puts the bytes straight into the other side's flip buffers and pushes them to its line
// discipline. The result may be less than count when the buffers take only part, and is 0 while
// this side is stopped; the caller then keeps the rest and tries again.
static int pty_write(struct tty *tty, const unsigned char *buf, int count)
{
	struct tty *to = tty->link;
	if (tty->stopped || !to || count <= 0)
		return 0;
	int c = tty_insert_flip_string(to, buf, (size_t)count);
	if (c) {
		tty_flip_buffer_push(to);
		tty_wakeup(tty);
	}
	return c;
}

static int pty_write_room(struct tty *tty)
{
	struct tty *to = tty->link;
	if (tty->stopped || !to)
		return 0;
	// With 3000 bytes in use there is room for 5192. The use can exceed the limit, so a negative
	// difference is reported as 0.
	int room = PTY_BUFFER_ROOM - to->buf.memory_used;
	return room > 0 ? room : 0;
}

// A write hands its bytes to the other side at once, so nothing waits on this side to be sent.
static int pty_chars_in_buffer(struct tty *)
{
	return 0;
}

// Any nonzero value locks and 0 unlocks. Only the master method tables reach this, so the flag
// lands on the master, where pty_open looks for it through the slave's link.
static int pty_set_lock(struct tty *tty, int __user *arg)
{
	int val;
	if (get_user(val, arg))
		return -EFAULT;
	if (val)
		set_bit(TTY_PTY_LOCK, &tty->flags);
	else
		clear_bit(TTY_PTY_LOCK, &tty->flags);
	return 0;
}

static int pty_legacy_ioctl(struct tty *tty, struct file *, unsigned int cmd, unsigned long arg)
{
	if (cmd == TIOCSPTLCK)
		return pty_set_lock(tty, (int __user *)arg);
	return -ENOIOCTLCMD;
}

static int pty_unix98_ioctl(struct tty *tty, struct file *, unsigned int cmd, unsigned long arg)
{
	switch (cmd) {
	case TIOCSPTLCK:
		return pty_set_lock(tty, (int __user *)arg);
	// The index is the number in the slave's name: 7 stands for /dev/pts/7.
	case TIOCGPTN:
		return put_user(tty->index, (int __user *)arg) ? -EFAULT : 0;
	}
	return -ENOIOCTLCMD;
}

// The pair always carries eight bits with the receiver on.
static void pty_set_termios(struct tty *tty, struct termios *)
{
	tty->termios->c_cflag &= ~(CSIZE | PARENB);
	tty->termios->c_cflag |= CS8 | CREAD;
}

// The side that flushed its output tells a packet-mode reader on the other
// side.
static void pty_flush_buffer(struct tty *tty)
{
	struct tty *to = tty->link;
	if (!to || !to->packet)
		return;
	unsigned long flags;
	spin_lock_irqsave(&tty->ctrl_lock, flags);
	// The status is kept on the side that flushed, because a packet-mode n_tty_read looks at its
	// link's ctrl_status. OR-ing keeps bits that have not been read yet.
	tty->ctrl_status |= TIOCPKT_FLUSHWRITE;
	spin_unlock_irqrestore(&tty->ctrl_lock, flags);
	wake_up_interruptible(&to->read_wait);
}

static int pty_resize(struct tty *tty, struct winsize *ws)
{
	struct tty *link = tty->link;
	mutex_lock(&tty->termios_mutex);
	// Setting the same size again sends no signal.
	if (memcmp(ws, &tty->winsize, sizeof(*ws))) {
		struct pid *pgrp = tty_get_pgrp(tty);
		struct pid *rpgrp = link ? tty_get_pgrp(link) : nullptr;
		if (pgrp)
			kill_pgrp(pgrp, SIGWINCH, 1);
		// When both sides have the same foreground group, it gets SIGWINCH once, not twice.
		if (rpgrp && rpgrp != pgrp)
			kill_pgrp(rpgrp, SIGWINCH, 1);
		// tty_get_pgrp took a reference on each group, which is given back here after the signals
		// are sent.
		put_pid(pgrp);
		put_pid(rpgrp);
		// Both sides keep a copy of the size, so either one reports the new value.
		tty->winsize = *ws;
		if (link)
			link->winsize = *ws;
	}
	mutex_unlock(&tty->termios_mutex);
	return 0;
}

static int pty_open(struct tty *tty, struct file *)
{
	if (!tty || !tty->link)
		return -ENODEV;
	if (test_bit(TTY_OTHER_CLOSED, &tty->flags))
		return -EIO;
	// The lock sits on the master, so it stops a slave from being opened but not the master
	// itself.
	if (test_bit(TTY_PTY_LOCK, &tty->link->flags))
		return -EIO;
	// For a slave this demands a master held exactly once; for a new master it is the count that
	// pty_link_pair gave the slave. A pair installed from the slave's side has a master with no
	// count added, so that open fails.
	if (tty->link->count != 1)
		return -EIO;
	// A slave that is opened again ends the closed state its last close left on the master, whose
	// reads can then wait for input instead of failing.
	clear_bit(TTY_OTHER_CLOSED, &tty->link->flags);
	// tty_unthrottle calls the driver only if this bit was set. Without it the first unthrottle
	// would not reach pty_unthrottle, and a waiting writer on the other side would not be woken.
	set_bit(TTY_THROTTLED, &tty->flags);
	return 0;
}

// An instance that was set up but never took part in a pair.
static void pty_free_unpaired(struct tty *tty)
{
	if (tty->ldisc)
		tty_ldisc_release_ref(tty->ldisc);
	tty->ldisc = nullptr;
	kfree(tty);
}

// The peer of a new instance, set up on the other driver with the same
// index; null (-ENOMEM) when it cannot be had.
static struct tty *pty_alloc_peer(struct tty_driver *driver, struct tty *tty)
{
	auto *o_tty = (struct tty *)kzalloc(sizeof(struct tty), GFP_KERNEL);
	if (!o_tty)
		return nullptr;
	// The peer belongs to the other driver, so that driver's module must stay loaded while it
	// exists. pty_drop_peer gives the reference back if the installation fails.
	if (!try_module_get(driver->other->owner)) {
		kfree(o_tty);
		return nullptr;
	}
	tty_instance_init(o_tty, driver->other, tty->index);
	return o_tty;
}

static void pty_drop_peer(struct tty_driver *driver, struct tty *o_tty)
{
	module_put(driver->other->owner);
	pty_free_unpaired(o_tty);
}

// Both sides hold the other; the master also holds the slave open.
static void pty_link_pair(struct tty_driver *driver, struct tty *tty, struct tty *o_tty)
{
	kref_get(&driver->other->kref);
	// Installing from the master leaves both counts one higher: the slave's for the master that
	// holds it, the master's for its own opener. The first slave file makes the slave's count 2,
	// which is why pty_close treats only counts above 2 as not the last.
	if (driver->subtype == PTY_TYPE_MASTER)
		o_tty->count++;
	tty->link = o_tty;
	o_tty->link = tty;
	kref_get(&driver->kref);
	tty->count++;
}

static int pty_legacy_install(struct tty_driver *driver, struct tty *tty)
{
	struct tty *o_tty = pty_alloc_peer(driver, tty);
	if (!o_tty)
		return -ENOMEM;
	// Failures unwind in reverse order. The new instance itself stays with the caller; only its
	// termios and the peer are released here.
	if (tty_init_termios(tty))
		goto drop_peer;
	if (tty_init_termios(o_tty))
		goto free_termios;
	// The tables are filled in only after both termios allocations have succeeded, so a failed
	// installation leaves no entry behind.
	driver->other->ttys[tty->index] = o_tty;
	pty_link_pair(driver, tty, o_tty);
	driver->ttys[tty->index] = tty;
	return 0;
free_termios:
	tty_free_termios(tty);
drop_peer:
	pty_drop_peer(driver, o_tty);
	return -ENOMEM;
}

// A Unix98 side's own (current, locked) pair, kept in no table.
static int pty_unix98_termios(struct tty *tty)
{
	// One zeroed block holds both structures. The locked half stays zero, so no setting starts out
	// locked.
	auto *pair = (struct termios *)kzalloc(2 * sizeof(struct termios), GFP_KERNEL);
	if (!pair)
		return -ENOMEM;
	pair[0] = tty->driver->init_termios;
	tty->termios = &pair[0];
	tty->termios_locked = &pair[1];
	return 0;
}

static void pty_unix98_free_termios(struct tty *tty)
{
	// termios points at the start of the shared block, so this one kfree also releases
	// termios_locked. Both pointers are cleared to leave none dangling.
	kfree(tty->termios);
	tty->termios = nullptr;
	tty->termios_locked = nullptr;
}

static int pty_unix98_install(struct tty_driver *driver, struct tty *tty)
{
	struct tty *o_tty = pty_alloc_peer(driver, tty);
	if (!o_tty)
		return -ENOMEM;
	if (pty_unix98_termios(tty))
		goto drop_peer;
	if (pty_unix98_termios(o_tty))
		goto free_termios;
	pty_link_pair(driver, tty, o_tty);
	// Counts the pair once, though two instances were set up.
	pty_count++;
	return 0;
free_termios:
	pty_unix98_free_termios(tty);
drop_peer:
	pty_drop_peer(driver, o_tty);
	return -ENOMEM;
}

// One pair goes: counted once, on the master's side.
static void pty_unix98_remove(struct tty_driver *, struct tty *tty)
{
	if (pty_is_master(tty) && pty_count > 0)
		pty_count--;
}

static void pty_unix98_shutdown(struct tty *tty)
{
	pty_unix98_remove(tty->driver, tty);
	pty_unix98_free_termios(tty);
}

// The master of the slave node the inode is, or null.
static struct tty *ptm_unix98_lookup(struct tty_driver *, struct inode *inode, int)
{
	struct tty *tty = devpts_inode_to_tty(inode);
	// The devpts node belongs to the slave, so its master is one link away.
	return tty ? tty->link : nullptr;
}

// The slave exists only while its master does.
static struct tty *pts_unix98_lookup(struct tty_driver *, struct inode *inode, int)
{
	struct tty *tty = devpts_inode_to_tty(inode);
	return tty ? tty : (struct tty *)ERR_PTR(-EIO);
}

static constinit const struct tty_driver_methods pty_master_methods = {
	.install = pty_legacy_install,
	.open = pty_open,
	.close = pty_close,
	.write = pty_write,
	.write_room = pty_write_room,
	.chars_in_buffer = pty_chars_in_buffer,
	.ioctl = pty_legacy_ioctl,
	.set_termios = pty_set_termios,
	.unthrottle = pty_unthrottle,
	.flush_buffer = pty_flush_buffer,
	.resize = pty_resize,
};

static constinit const struct tty_driver_methods pty_slave_methods = {
	.install = pty_legacy_install,
	.open = pty_open,
	.close = pty_close,
	.write = pty_write,
	.write_room = pty_write_room,
	.chars_in_buffer = pty_chars_in_buffer,
	.set_termios = pty_set_termios,
	.unthrottle = pty_unthrottle,
	.flush_buffer = pty_flush_buffer,
	.resize = pty_resize,
};

static constinit const struct tty_driver_methods ptm_unix98_methods = {
	.lookup = ptm_unix98_lookup,
	.install = pty_unix98_install,
	.remove = pty_unix98_remove,
	.open = pty_open,
	.close = pty_close,
	.shutdown = pty_unix98_shutdown,
	.write = pty_write,
	.write_room = pty_write_room,
	.chars_in_buffer = pty_chars_in_buffer,
	.ioctl = pty_unix98_ioctl,
	.set_termios = pty_set_termios,
	.unthrottle = pty_unthrottle,
	.flush_buffer = pty_flush_buffer,
	.resize = pty_resize,
};

// There is no ioctl here, so a slave can neither lock nor unlock the pair, nor ask for its number
// through the driver.
static constinit const struct tty_driver_methods pts_unix98_methods = {
	.lookup = pts_unix98_lookup,
	.install = pty_unix98_install,
	.remove = pty_unix98_remove,
	.open = pty_open,
	.close = pty_close,
	.shutdown = pty_unix98_shutdown,
	.write = pty_write,
	.write_room = pty_write_room,
	.chars_in_buffer = pty_chars_in_buffer,
	.set_termios = pty_set_termios,
	.unthrottle = pty_unthrottle,
	.flush_buffer = pty_flush_buffer,
};

// ---- /dev/ptmx ----

int ptmx_open(struct inode *inode, struct file *filp)
{
	nonseekable_open(inode, filp);
	// The index is taken first because it numbers both instances and the slave's node.
	int index = devpts_index_alloc(inode);
	if (index < 0)
		return index;

	mutex_lock(&tty_mutex);
	// The install step that runs under this call changes pty_count, which tty_mutex protects.
	struct tty *tty = tty_init_dev(ptm_driver, index, 1);
	mutex_unlock(&tty_mutex);
	if (IS_ERR(tty)) {
		// No instance owns the index yet, so it has to be given back by hand. After this point
		// tty_release_dev does it.
		devpts_index_release(inode, index);
		return (int)PTR_ERR(tty);
	}

	// The slave starts locked, and the bit is set before its node exists, so nobody can open the
	// node until the master's owner clears the lock with TIOCSPTLCK and a value of 0.
	set_bit(TTY_PTY_LOCK, &tty->flags);
	// The file must be tied to the terminal before anything below can fail, because
	// tty_release_dev gets only the file to work from.
	filp->private_data = tty;
	file_list_move(filp, &tty->tty_files);

	int retval = devpts_pty_node_create(inode, tty->link);
	if (!retval)
		retval = ptm_driver->ops->open(tty, filp);
	if (retval) {
		// Also gives the index back.
		tty_release_dev(filp);
		return retval;
	}
	return 0;
}
EXPORT_SYMBOL(ptmx_open);

static int ptmx_release(struct inode *, struct file *filp)
{
	tty_release_dev(filp);
	return 0;
}

static long ptmx_ioctl(struct file *file, unsigned int cmd, unsigned long arg)
{
	return tty_ioctl(file, cmd, arg);
}

static constinit const struct file_operations ptmx_fops = {
	.llseek = no_llseek,
	.read = tty_read,
	.write = tty_write,
	.poll = tty_poll,
	.unlocked_ioctl = ptmx_ioctl,
	.open = ptmx_open,
	.release = ptmx_release,
	.fasync = tty_fasync,
};

static struct cdev ptmx_cdev;

// ---- kernel/pty ----

static constinit struct sysctl_table pty_table[] = {
	{.number = 0, .name = "max", .data = &pty_count_limit, .maxlen = sizeof(int), .mode = 0644,
	 .handler = proc_dointvec_minmax, .strategy = sysctl_intvec, .extra1 = &pty_limit_min,
	 .extra2 = &pty_limit_max},
	{.number = 0, .name = "nr", .data = &pty_count, .maxlen = sizeof(int), .mode = 0444,
	 .handler = proc_dointvec},
	{},
};

static const struct sysctl_path_entry pty_sysctl_path[] = {{"kernel", 1}, {"pty", 0}, {nullptr, 0}};

// ---- start-up ----

static struct tty_driver *pty_alloc_driver(int lines, const char *fail)
{
	// Allocation failure at start-up is fatal, so callers need not check for null.
	struct tty_driver *driver = alloc_tty_driver(lines);
	if (!driver)
		panic("%s", fail);
	return driver;
}

static void pty_fill_driver(struct tty_driver *driver, const char *driver_name, const char *name, int major,
			    s16 subtype, int flags, const struct tty_driver_methods *ops)
{
	driver->owner = nullptr;
	driver->driver_name = driver_name;
	driver->name = name;
	driver->major = major;
	driver->minor_start = 0;
	driver->type = TTY_DRIVER_TYPE_PTY;
	driver->subtype = subtype;
	driver->flags = flags;
	// A master starts with all input, output and local flags clear, so bytes pass through it
	// unprocessed and without echo. The slave gets the standard settings, as programs expect of a
	// terminal.
	if (subtype == PTY_TYPE_MASTER) {
		memset(&driver->init_termios, 0, sizeof(driver->init_termios));
	} else {
		driver->init_termios = tty_std_termios;
	}
	driver->init_termios.c_cflag = PTY_CONTROL_FLAGS;
	driver->init_termios.c_ispeed = 38400;
	driver->init_termios.c_ospeed = 38400;
	tty_set_operations(driver, ops);
}

static void pty_register_pair(struct tty_driver *master, struct tty_driver *slave, const char *master_fail,
			      const char *slave_fail)
{
	// The drivers must know each other before either is registered, since an open may follow at
	// once and pty_alloc_peer goes through driver->other.
	master->other = slave;
	slave->other = master;
	// Both halves' nodes go in the terminal class's directory: its name
	// table is grown once for the two, not again for the second.
	if (!(master->flags & TTY_DRIVER_DYNAMIC_DEV) && !(slave->flags & TTY_DRIVER_DYNAMIC_DEV))
		device_class_expect(tty_class, (size_t)master->num + (size_t)slave->num);
	if (tty_register_driver(master))
		panic("%s", master_fail);
	if (tty_register_driver(slave))
		panic("%s", slave_fail);
}

static void legacy_pty_init(void)
{
	// A count of 0 or less turns the legacy pairs off; the Unix98 pairs are set up regardless.
	if (pty_legacy_count <= 0)
		return;
	pty_driver = pty_alloc_driver(pty_legacy_count, "Couldn't allocate pty driver");
	pty_slave_driver = pty_alloc_driver(pty_legacy_count, "Couldn't allocate pty slave driver");
	pty_fill_driver(pty_driver, "pty_master", "pty", 2, PTY_TYPE_MASTER, PTY_LEGACY_FLAGS,
			&pty_master_methods);
	pty_fill_driver(pty_slave_driver, "pty_slave", "ttyp", 3, PTY_TYPE_SLAVE, PTY_LEGACY_FLAGS,
			&pty_slave_methods);
	pty_register_pair(pty_driver, pty_slave_driver, "Couldn't register pty driver",
			  "Couldn't register pty slave driver");
}

static void unix98_pty_init(void)
{
	ptm_driver = pty_alloc_driver(PTY_UNIX98_LINES, "Couldn't allocate Unix98 ptm driver");
	pts_driver = pty_alloc_driver(PTY_UNIX98_LINES, "Couldn't allocate Unix98 pts driver");
	pty_fill_driver(ptm_driver, "pty_master", "ptm", 128, PTY_TYPE_MASTER, PTY_UNIX98_FLAGS,
			&ptm_unix98_methods);
	pty_fill_driver(pts_driver, "pty_slave", "pts", 136, PTY_TYPE_SLAVE, PTY_UNIX98_FLAGS,
			&pts_unix98_methods);
	pty_register_pair(ptm_driver, pts_driver, "Couldn't register Unix98 ptm driver",
			  "Couldn't register Unix98 pts driver");

	register_sysctl_paths(pty_sysctl_path, pty_table);

	u32 dev = MKDEV(TTYAUX_MAJOR, PTMX_MINOR);
	cdev_init(&ptmx_cdev, &ptmx_fops);
	// cdev_add makes the number reach ptmx_fops, and the region claims it under a name. If either
	// fails there is no way to create Unix98 pairs, so start-up stops.
	if (cdev_add(&ptmx_cdev, dev, 1) || register_chrdev_region(dev, 1, "/dev/ptmx") < 0)
		panic("Couldn't register /dev/ptmx driver\n");
	// Comes last, so that the node appears only when an open of it can be served.
	device_create(tty_class, nullptr, dev, nullptr, "ptmx");
}

int pty_init(void)
{
	legacy_pty_init();
	unix98_pty_init();
	return 0;
}
device_initcall(pty_init);

}
