// The terminal core's test fixture: the loopback driver writes into the
// record and echoes nothing; the discipline records its calls.
#include "core_fixture.h"
#include "tty_boot.h"
#include "fake_workqueue.h"
#include "fake_printk.h"
#include <orvane/uaccess.h>
#include <cstring>
#include <orvane/poll.h>
#include <orvane/workqueue.h>
#include <orvane/errno.h>
#include <orvane/cdev.h>
#include <orvane/device.h>
#include <orvane/err.h>
#include "../support/kernel_buffers.h"

// Supplies the loopback driver, the test disciplines and a boot task with its own signal and pid
// records. Driver and discipline methods do little except log into rec, and tests steer the
// discipline by setting open_result and write_result there. SetUp boots the core, resets rec,
// saves the boot task's pointers and installs the test records; TearDown drops the driver and runs
// queued work before it puts the old pointers back. Tests share these globals, so they cannot run
// side by side in one process.
tty_record rec;


// --- the discipline --------------------------------------------------------

static int t_open(struct tty *tty)
{
	// Counted before the result is looked at, so a refused open shows up in ldisc_opens too.
	rec.ldisc_opens++;
	if (rec.open_result)
		return rec.open_result;
	tty->receive_room = 4096;
	return 0;
}
static void t_close(struct tty *) { rec.ldisc_closes++; }
static ssize_t t_read(struct tty *, struct file *, io_buf, size_t) { return 0; }
static ssize_t t_write(struct tty *tty, struct file *, const unsigned char *buf, size_t nr)
{
	// Copies the bytes at once, since the buffer belongs to the caller, and does so even when the
	// result below refuses them.
	rec.written.emplace_back((const char *)buf, nr);
	// Zero or more replaces the byte count; a negative value means the whole chunk was taken.
	if (rec.write_result >= 0)
		return rec.write_result;
	return (ssize_t)nr;
}
static int t_hangup(struct tty *)
{
	rec.hangups++;
	return 0;
}
static unsigned int t_poll(struct tty *, struct file *, struct poll_hook *) { return POLLOUT; }

struct tty_ldisc_methods test_ldisc = {
	.magic = TTY_LDISC_MAGIC,
	.name = "test",
	.open = t_open,
	.close = t_close,
	.read = t_read,
	.write = t_write,
	.poll = t_poll,
	.hangup = t_hangup,
};

// Shares its functions with test_ldisc, so calls to either land in the same counters.
struct tty_ldisc_methods other_ldisc = {
	.magic = TTY_LDISC_MAGIC,
	.name = "other",
	.open = t_open,
	.close = t_close,
	.read = t_read,
	.write = t_write,
	.poll = t_poll,
	.hangup = t_hangup,
};

// --- the driver ------------------------------------------------------------

static int loop_open(struct tty *, struct file *)
{
	rec.driver_opens++;
	return 0;
}
static void loop_close(struct tty *, struct file *) { rec.driver_closes++; }
static int loop_write(struct tty *, const unsigned char *buf, int count)
{
	rec.driver_out.emplace_back((const char *)buf, (size_t)count);
	return count;
}
static void loop_hangup(struct tty *) { rec.driver_hangups++; }
static void loop_set_ldisc(struct tty *) { rec.set_ldisc_calls++; }
static int loop_break(struct tty *, int state)
{
	// The array has eight places. Further breaks are still counted, but their states are not kept.
	if (rec.breaks < 8)
		rec.break_states[rec.breaks] = state;
	rec.breaks++;
	return 0;
}

// Slots left out here are null on purpose for the tests: the core's defaults for write room and
// pending characters depend on it.
struct tty_driver_methods TtyCore::loop_ops = {
	.open = loop_open,
	.close = loop_close,
	.write = loop_write,
	.hangup = loop_hangup,
	.break_ctl = loop_break,
	.set_ldisc = loop_set_ldisc,
};

// --- the boot task's records -----------------------------------------------

static struct signal_cache test_signals;
static struct sighand_cache test_sighand;
static struct pid test_self, test_session, test_pgrp;
static struct signal_cache *saved_signals;
static struct sighand_cache *saved_handlers;
static struct pid_link saved_links[PIDTYPE_MAX];

// Links both ways: the task points at the pid, and the pid's list for this type holds the task, so
// a walk over a session or group finds the boot task.
static void link_pid(struct pid *p, enum pid_type type, s32 nr)
{
	// Also empties the task lists, which still carry the previous test's link.
	memset(p, 0, sizeof(*p));
	atomic_set(&p->ref_count, 1000); // never freed by the tests
	p->numbers[0].nr = nr;
	p->numbers[0].ns = &init_pid_ns;
	init_task.pid_links[type].pid = p;
	// The node was copied into saved_links and may still hold its old neighbours, so it is blanked
	// before it joins the new list.
	init_task.pid_links[type].node = {};
	hlist_add_head(&init_task.pid_links[type].node, &p->tasks[type]);
}

tty_file::tty_file(u32 dev, u32 flags)
{
	inode_init_once(&inode); // its locks, which the VFS write path takes
	inode.i_rdev = dev;
	dentry.d_inode = &inode;
	file.f_path.dentry = &dentry;
	file.f_op = &tty_fops;
	file.f_flags = flags;
	// One reference stands for the test itself; anything above 1 is a hold taken by the core.
	atomic_set(&file.f_count, 1);
	INIT_LIST_HEAD(&file.f_u.fu_list);
	spin_lock_init(&file.f_lock);
}

int tty_file::open() { return tty_open(&inode, &file); }

void TtyCore::SetUp()
{
	tty_test_boot();
	rec = tty_record();
	// Returns the earlier limit, which TearDown puts back.
	saved_limit = host_user_limit_set(~0ul); // test memory is the user's
	fake_printk_clear();
	// The boot task's records as the other tests of the program left them,
	// given back at the end.
	saved_signals = init_task.group_signals;
	saved_handlers = init_task.handlers;
	for (int k = 0; k < PIDTYPE_MAX; k++)
		saved_links[k] = init_task.pid_links[k];
	memset(&test_signals, 0, sizeof(test_signals));
	memset(&test_sighand, 0, sizeof(test_sighand));
	// Must follow the memset, which would wipe an initialised lock.
	spin_lock_init(&test_sighand.siglock);
	test_sighand.action = test_sighand.own_action;
	init_task.group_signals = &test_signals;
	init_task.handlers = &test_sighand;
	link_pid(&test_self, PIDTYPE_PID, 10);
	link_pid(&test_session, PIDTYPE_SID, 10);
	link_pid(&test_pgrp, PIDTYPE_PGID, 10);
	test_signals.session_leader = 1;
	// Opens start with the N_TTY discipline, so registering under that number sends their calls
	// into rec.
	ASSERT_EQ(tty_register_ldisc(N_TTY, &test_ldisc), 0);
}

void TtyCore::TearDown()
{
	if (drv)
		drop_driver(drv);
	// Runs while the test's signal and pid records are still installed, as late releases may look
	// at them.
	run_work();
	// Nothing may keep a controlling terminal into the next test.
	test_signals.controlling_tty = nullptr;
	init_task.group_signals = saved_signals;
	init_task.handlers = saved_handlers;
	for (int k = 0; k < PIDTYPE_MAX; k++)
		init_task.pid_links[k] = saved_links[k];
	host_user_limit_set(saved_limit);
}

struct tty_driver *TtyCore::make_driver(int lines, int flags, int major)
{
	struct tty_driver *d = alloc_tty_driver(lines);
	EXPECT_NE(d, nullptr);
	d->driver_name = "loop";
	d->name = "ttyL";
	d->major = major;
	d->type = TTY_DRIVER_TYPE_SERIAL;
	// Gives new terminals the standard settings, including the ICANON bit and 38400 speed that the
	// saved termios test checks.
	d->init_termios = tty_std_termios;
	d->flags = flags;
	tty_set_operations(d, &loop_ops);
	EXPECT_EQ(tty_register_driver(d), 0);
	return d;
}

void TtyCore::drop_driver(struct tty_driver *d)
{
	// Unregistering comes first, while the reference from alloc_tty_driver still keeps the record
	// alive; the put then gives that one up.
	tty_unregister_driver(d);
	put_tty_driver(d);
	// Without this TearDown would drop the same driver again.
	if (d == drv)
		drv = nullptr;
}

void TtyCore::run_work() { fake_workqueue_run(); }
