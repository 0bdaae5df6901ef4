/*
 * Runs event-file tests on the boot task with a private descriptor table, signal handlers and
 * empty pending sets, and puts the task's saved pointers back afterwards. Caches and file systems
 * are booted once per process, while the scheduler, user memory and clock are prepared for each
 * test. The timers read the simulated clock, which advance_ms moves one tick at a time. The call
 * wrappers place their arguments in simulated user memory, as the system calls expect.
 */
#include "epoll_fixture.h"
#include <orvane/anon_inodes.h>
#include <orvane/pipe.h>
#include <orvane/fork.h>
#include <orvane/rcupdate.h>
#include <orvane/hrtimer.h>
#include <orvane/jiffies.h>
#include <orvane/timekeeping.h>
#include "../fs_namei/fixture.h"

// The timers' view of the tick: the test's clock on both bases.
void hrtimer_tick_time_snapshot(ktime_t *wall, ktime_t *to_mono)
{
	*wall = ns_to_ktime((s64)host_clock_ns);
	*to_mono = ktime_set(0, 0);
}

// The hook is queued before mask is read, while set() changes mask before it wakes. A change
// between the two steps is therefore either seen here or wakes the waiter.
static unsigned int pollable_poll(struct file *file, struct poll_hook *hook)
{
	auto *p = (struct pollable *)file->private_data;
	poll_wait(file, &p->wq, hook);
	return p->mask;
}

static const struct file_operations pollable_fops = {.poll = pollable_poll};
// Without a poll method, this lets a test offer a file that cannot be polled.
static const struct file_operations plain_fops = {};

void EventFiles::SetUp()
{
	static bool booted;
	// The flag is set before the checks, so a failed boot step is not repeated by the next test.
	if (!booted) {
		booted = true;
		process_caches_init();
		namei_vfs_boot();
		ASSERT_EQ(pipefs_init(), 0);
		ASSERT_EQ(anon_inode_boot_init(), 0);
		ASSERT_EQ(epoll_boot_setup(131072), 0);
	}
	host_sched_boot();
	// The timers' clock starts where time keeping stands (jiffies go on
	// from test to test), so end times taken from either agree.
	host_clock_ns = (u64)ktime_to_ns(ktime_get());
	host_user_map(64 * 1024);
	struct task_struct *me = get_current();
	int err;
	// Working on a copy keeps the descriptors a test opens out of init_files.
	files = files_table_copy(&init_files, &err);
	ASSERT_NE(files, nullptr);
	saved_files = me->files;
	me->files = files;
	spin_lock_init(&sighand.siglock);
	sighand.action = sighand.own_action;
	init_waitqueue_head(&sighand.signalfd_wqh);
	saved_sighand = me->handlers;
	me->handlers = &sighand;
	me->private_pending.signal[0] = me->private_pending.signal[1] = 0;
	me->group_signals->group_pending.signal[0] = me->group_signals->group_pending.signal[1] = 0;
	// The tests mark signals pending without queue entries.
	INIT_LIST_HEAD(&me->private_pending.list);
	INIT_LIST_HEAD(&me->group_signals->group_pending.list);
}

void EventFiles::TearDown()
{
	struct task_struct *me = get_current();
	host_sched_release();
	host_user_unmap();
	put_files_struct(files);
	me->files = saved_files;
	me->handlers = saved_sighand;
	me->blocked_set = {};
	me->private_pending.signal[0] = me->private_pending.signal[1] = 0;
	clear_tsk_thread_flag(me, TIF_SIGPENDING);
	// Waits for the RCU callbacks queued so far, such as frees from closing the files, so they do
	// not run into the next test.
	rcu_barrier();
}

int EventFiles::open_pollable(struct pollable *p, bool with_poll)
{
	return test_fd_install(with_poll ? &pollable_fops : &plain_fops, p);
}

void EventFiles::close_fd(int fd) { test_fd_close(files, fd); }

void EventFiles::advance_ms(u64 ms)
{
	// Each step is 1000000 ns followed by a tick, so advancing 50 ms runs 50 ticks and timers
	// expire at their own millisecond, not all together at the end.
	for (u64 i = 0; i < ms; i++) {
		host_clock_advance(1000000);
		host_timer_tick();
		// The tick's expiry of high-resolution timers.
		unsigned long flags;
		local_irq_save(flags);
		hrtimer_lowres_expire();
		local_irq_restore(flags);
	}
}

ssize_t EventFiles::read_u64(int fd, u64 *out)
{
	struct file *f = file_of(fd);
	// The record starts zeroed, so a read that stores nothing leaves 0 in the caller's word.
	u64 *buf = user<u64>(1);
	ssize_t n = f->f_op->read(f, io_buf::user((char *)buf), 8, &f->f_pos);
	*out = *buf;
	return n;
}

ssize_t EventFiles::write_u64(int fd, u64 v)
{
	struct file *f = file_of(fd);
	u64 *buf = user<u64>(1);
	*buf = v;
	return f->f_op->write(f, const_io_buf::user((const char *)buf), 8, &f->f_pos);
}

int EventFiles::pipe(int fds[2], int flags) { return pipe_create_pair(fds, flags); }

int EventFiles::epoll_ctl(int ep, int op, int fd, u32 events, u64 data)
{
	auto *ev = user<struct epoll_event>(1);
	*ev = {events, 0, data};
	return (int)sys_epoll_ctl(ep, op, fd, ev);
}

int EventFiles::epoll_wait(int ep, struct epoll_event *ev, int max, int timeout)
{
	// ev goes straight to the system call, so the caller must take it from user().
	return (int)sys_epoll_wait(ep, ev, max, timeout);
}
