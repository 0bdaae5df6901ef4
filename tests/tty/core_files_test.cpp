// Terminal files: writes in chunks, the controlling terminal and the
// foreground group, /dev/tty, hang-up and the command dispatcher.
#include "core_fixture.h"
#include "fake_printk.h"
#include "fake_signal_send.h"
#include "fake_workqueue.h"
#include <orvane/uaccess.h>
#include <cstring>
#include <orvane/err.h>
#include <orvane/errno.h>
#include <orvane/fcntl.h>
#include <orvane/poll.h>
#include "../support/kernel_buffers.h"

namespace {

// Drives open terminal files through the core's read, write, ioctl, poll and hang-up paths, acting
// as the boot task. SetUp registers a two-line driver, and the fixture makes the boot task a
// session leader, so a plain open also takes the line as controlling terminal unless O_NOCTTY is
// given. Writes end in rec through the test discipline, signals in fake_signal_sends, and deferred
// hang-ups wait until the fake workqueue is run. Tests that change the task's credentials or a
// terminal's owner put them back before releasing the files.
class Files : public TtyCore {
protected:
	void SetUp() override
	{
		// The base comes first: it boots the terminal core and registers the discipline that opens
		// on this driver rely on. Its TearDown drops drv.
		TtyCore::SetUp();
		drv = make_driver(2);
		fake_signal_sends.clear();
	}
};

TEST_F(Files, writes_reach_the_discipline_in_chunks)
{
	std::string data(5000, 'a');
	// A repeating alphabet shows lost or swapped chunks. 2048 is not a multiple of 26, so the
	// second chunk starts at "u" and not at "a".
	for (int i = 0; i < 5000; i++)
		data[i] = (char)('a' + i % 26);
	tty_file f(MKDEV(200, 0));
	ASSERT_EQ(f.open(), 0);
	// 5000 bytes go out as 2048, 2048 and 904, and the caller still sees one total.
	EXPECT_EQ(tty_write(&f.file, const_io_buf::user(data.data()), data.size(), nullptr), 5000);
	ASSERT_EQ(rec.written.size(), 3u);
	EXPECT_EQ(rec.written[0].size(), 2048u);
	EXPECT_EQ(rec.written[1].size(), 2048u);
	EXPECT_EQ(rec.written[2].size(), 904u);
	EXPECT_EQ(rec.written[0] + rec.written[1] + rec.written[2], data);

	rec.written.clear();
	// With this flag set the same data has to arrive in a single call.
	set_bit(TTY_NO_WRITE_SPLIT, &f.tty()->flags);
	EXPECT_EQ(tty_write(&f.file, const_io_buf::user(data.data()), data.size(), nullptr), 5000);
	ASSERT_EQ(rec.written.size(), 1u);
	EXPECT_EQ(rec.written[0], data);

	// A discipline that takes nothing ends the write with its answer.
	rec.written.clear();
	// t_write records the chunk before it answers 0, so one entry shows that the core stopped
	// after the first try instead of looping.
	rec.write_result = 0;
	EXPECT_EQ(tty_write(&f.file, const_io_buf::user(data.data()), data.size(), nullptr), 0);
	EXPECT_EQ(rec.written.size(), 1u);
	f.release();
}

TEST_F(Files, failed_lines_and_bad_buffers)
{
	tty_file f(MKDEV(200, 0));
	ASSERT_EQ(f.open(), 0);
	set_bit(TTY_IO_ERROR, &f.tty()->flags);
	char c = 'x';
	EXPECT_EQ(tty_write(&f.file, const_io_buf::user(&c), 1, nullptr), -EIO);
	EXPECT_EQ(tty_read(&f.file, io_buf::user(&c), 1, nullptr), -EIO);
	// Cleared first, so that the -EFAULT checks below are not hidden by -EIO.
	clear_bit(TTY_IO_ERROR, &f.tty()->flags);
	// Buffers outside the user's space.
	struct winsize ws = {1, 2, 3, 4};
	// A limit of 0 puts these buffers outside user space, where SetUp had opened the whole range.
	// The old limit is restored before the test goes on.
	unsigned long limit = host_user_limit_set(0);
	EXPECT_EQ(tty_ioctl(&f.file, TIOCSWINSZ, (unsigned long)&ws), -EFAULT);
	EXPECT_EQ(tty_ioctl(&f.file, TIOCGWINSZ, (unsigned long)&ws), -EFAULT);
	EXPECT_EQ(tty_write(&f.file, const_io_buf::user((const char *)&ws), sizeof(ws), nullptr), -EFAULT);
	host_user_limit_set(limit);
	// The failed TIOCSWINSZ must not have stored part of the size; ws_row would be 1.
	EXPECT_EQ(f.tty()->winsize.ws_row, 0);
	f.release();
}

TEST_F(Files, a_session_leader_gets_its_first_terminal)
{
	tty_file f(MKDEV(200, 0)), g(MKDEV(200, 1));
	ASSERT_EQ(f.open(), 0);
	struct tty *tty = f.tty();
	// The boot task leads its session and has no terminal yet, so this open without O_NOCTTY
	// claims the line and records the session and group on it.
	EXPECT_EQ(init_task.group_signals->controlling_tty, tty);
	EXPECT_EQ(tty->session, init_task.pid_links[PIDTYPE_SID].pid);
	EXPECT_EQ(tty->pgrp, init_task.pid_links[PIDTYPE_PGID].pid);

	int v = -1;
	EXPECT_EQ(tty_ioctl(&f.file, TIOCGPGRP, (unsigned long)&v), 0);
	// link_pid gave the session and the group the number 10. Starting from -1 shows that each
	// value was really written.
	EXPECT_EQ(v, 10);
	EXPECT_EQ(tty_ioctl(&f.file, TIOCGSID, (unsigned long)&v), 0);
	EXPECT_EQ(v, 10);

	// A second line does not replace it, and is nobody's: its group
	// and session cannot be read.
	ASSERT_EQ(g.open(), 0);
	EXPECT_EQ(init_task.group_signals->controlling_tty, tty);
	EXPECT_EQ(g.tty()->session, nullptr);
	EXPECT_EQ(tty_ioctl(&g.file, TIOCGPGRP, (unsigned long)&v), -ENOTTY);
	EXPECT_EQ(tty_ioctl(&g.file, TIOCGSID, (unsigned long)&v), -ENOTTY);
	// Making it the controlling terminal: we already have one.
	EXPECT_EQ(tty_ioctl(&g.file, TIOCSCTTY, 0), -EPERM);
	// TIOCNOTTY works on the caller's own controlling terminal, which is f and not g.
	EXPECT_EQ(tty_ioctl(&g.file, TIOCNOTTY, 0), -ENOTTY);

	// Giving it up: the terminal forgets the session.
	EXPECT_EQ(tty_ioctl(&f.file, TIOCNOTTY, 0), 0);
	EXPECT_EQ(init_task.group_signals->controlling_tty, nullptr);
	EXPECT_EQ(tty->session, nullptr);
	EXPECT_EQ(tty->pgrp, nullptr);
	// Now the other line can be taken.
	EXPECT_EQ(tty_ioctl(&g.file, TIOCSCTTY, 0), 0);
	EXPECT_EQ(init_task.group_signals->controlling_tty, g.tty());
	g.release();
	f.release();
	// Closing the last file of a controlling terminal must also clear the leader's pointer, which
	// would otherwise outlive the terminal.
	EXPECT_EQ(init_task.group_signals->controlling_tty, nullptr);
}

TEST_F(Files, no_controlling_terminal_without_leadership_or_with_noctty)
{
	init_task.group_signals->session_leader = 0;
	tty_file f(MKDEV(200, 0));
	ASSERT_EQ(f.open(), 0);
	EXPECT_EQ(init_task.group_signals->controlling_tty, nullptr);
	// Leadership is required for the explicit request too, even though the line is free and the
	// task has no terminal.
	EXPECT_EQ(tty_ioctl(&f.file, TIOCSCTTY, 0), -EPERM);
	f.release();

	init_task.group_signals->session_leader = 1;
	tty_file g(MKDEV(200, 0), O_NOCTTY);
	ASSERT_EQ(g.open(), 0);
	EXPECT_EQ(init_task.group_signals->controlling_tty, nullptr);
	g.release();
}

TEST_F(Files, another_sessions_terminal_cannot_be_taken_even_by_an_administrator)
{
	tty_file f(MKDEV(200, 0), O_NOCTTY);
	ASSERT_EQ(f.open(), 0);
	static struct pid other;
	atomic_set(&other.ref_count, 1000);
	// Makes the line look owned by another session. The count of 1000 keeps the static record from
	// ever being freed by a put.
	f.tty()->session = get_pid(&other);

	struct cred admin {};
	admin.cap_effective.cap[0] = 1u << CAP_SYS_ADMIN;
	const struct cred *saved = init_task.cred;
	init_task.cred = &admin;
	// The request passes argument 0, and the capability alone does not turn that into a takeover.
	EXPECT_EQ(tty_ioctl(&f.file, TIOCSCTTY, 0), -EPERM);
	// admin lives on this stack frame, so the task must not keep pointing at it.
	init_task.cred = saved;
	EXPECT_EQ(init_task.group_signals->controlling_tty, nullptr);
	// Balances get_pid above and clears the owner by hand, so the release does not meet a session
	// that was never set up.
	put_pid(f.tty()->session);
	f.tty()->session = nullptr;
	f.release();
}

TEST_F(Files, dev_tty_opens_the_controlling_terminal)
{
	tty_file none(MKDEV(TTYAUX_MAJOR, TTY_MINOR));
	EXPECT_EQ(none.open(), -ENXIO);

	tty_file f(MKDEV(200, 1));
	ASSERT_EQ(f.open(), 0);
	tty_file t(MKDEV(TTYAUX_MAJOR, TTY_MINOR));
	ASSERT_EQ(t.open(), 0);
	// /dev/tty leads to the same instance and counts as a full open, so it needs its own release.
	EXPECT_EQ(t.tty(), f.tty());
	EXPECT_EQ(f.tty()->count, 2);
	// Non-blocking only for the open itself.
	EXPECT_FALSE(t.file.f_flags & O_NONBLOCK);
	t.release();
	f.release();
}

TEST_F(Files, hang_up_cuts_the_files_off_and_signals_the_leader)
{
	tty_file f(MKDEV(200, 0));
	ASSERT_EQ(f.open(), 0);
	struct tty *tty = f.tty();
	// The instance is examined after the hang-up, so the test holds it with a reference of its
	// own, put at the end.
	tty_kref_get(tty);
	EXPECT_EQ(tty_hung_up_p(&f.file), 0);

	// This call just queues the work; the hang-up happens when the queue is run.
	tty_hangup(tty);
	EXPECT_EQ(fake_workqueue_run(), 1u);

	EXPECT_EQ(tty_hung_up_p(&f.file), 1);
	EXPECT_TRUE(test_bit(TTY_HUPPED, &tty->flags));
	EXPECT_EQ(tty->session, nullptr);
	EXPECT_EQ(tty->pgrp, nullptr);
	EXPECT_EQ(init_task.group_signals->controlling_tty, nullptr);
	EXPECT_EQ(rec.hangups, 1);
	EXPECT_EQ(rec.driver_hangups, 1);
	// The leader's thread group gets SIGHUP and SIGCONT; nobody else.
	ASSERT_EQ(fake_signal_sends.size(), 2u);
	EXPECT_EQ(fake_signal_sends[0].sig, SIGHUP);
	EXPECT_EQ(fake_signal_sends[1].sig, SIGCONT);
	EXPECT_EQ(fake_signal_sends[0].group, 1);
	EXPECT_EQ(init_task.group_signals->tty_old_pgrp, init_task.pid_links[PIDTYPE_PGID].pid);
	// The signal record holds a reference to the old foreground group, which the test gives back
	// here.
	put_pid(init_task.group_signals->tty_old_pgrp);
	init_task.group_signals->tty_old_pgrp = nullptr;

	char c;
	// A hang-up swaps the file's method table, so these calls go through f_op. Reads see end of
	// file, writes fail, and TIOCSPGRP gets a different error from other commands.
	EXPECT_EQ(f.file.f_op->read(&f.file, io_buf::user(&c), 1, nullptr), 0);
	EXPECT_EQ(f.file.f_op->write(&f.file, const_io_buf::user(&c), 1, nullptr), -EIO);
	EXPECT_EQ(f.file.f_op->poll(&f.file, nullptr), 0x15du);
	EXPECT_EQ(f.file.f_op->unlocked_ioctl(&f.file, TIOCSPGRP, 0), -ENOTTY);
	EXPECT_EQ(f.file.f_op->unlocked_ioctl(&f.file, TIOCGPGRP, 0), -EIO);
	// The discipline was made fresh and available again.
	EXPECT_TRUE(test_bit(TTY_LDISC, &tty->flags));
	// One open came from f.open(), the second from the hang-up reopening the discipline.
	EXPECT_EQ(rec.ldisc_opens, 2);

	// Releases through the table the hang-up installed, while f.release() would call
	// tty_release_dev directly.
	f.file.f_op->release(&f.inode, &f.file);
	tty_kref_put(tty);
}

TEST_F(Files, the_owners_vhangup_hangs_up_now)
{
	tty_file f(MKDEV(200, 0));
	ASSERT_EQ(f.open(), 0);
	tty_hangup_own_ctty();
	EXPECT_EQ(tty_hung_up_p(&f.file), 1);
	// Unlike tty_hangup, this path does its work before returning and queues nothing.
	EXPECT_EQ(fake_workqueue_pending(), 0u);
	f.file.f_op->release(&f.inode, &f.file);
	// Nothing left to hang up.
	tty_hangup_own_ctty();
}

TEST_F(Files, a_leaders_exit_hangs_up_its_terminal)
{
	tty_file f(MKDEV(200, 0));
	ASSERT_EQ(f.open(), 0);
	struct tty *tty = f.tty();
	// The argument 1 marks the leader's exit. The file stays open, so tty can still be read
	// afterwards without an extra reference.
	ctty_disassociate_session(1);
	EXPECT_EQ(tty_hung_up_p(&f.file), 1);
	EXPECT_EQ(init_task.group_signals->controlling_tty, nullptr);
	EXPECT_EQ(tty->session, nullptr);
	int hups = 0, conts = 0;
	for (const auto &s : fake_signal_sends) {
		hups += s.sig == SIGHUP;
		conts += s.sig == SIGCONT;
	}
	// The hang-up tells the leader (SIGHUP, SIGCONT), the exit the old
	// foreground group (SIGHUP only).
	EXPECT_EQ(hups, 2);
	EXPECT_EQ(conts, 1);
	EXPECT_EQ(init_task.group_signals->tty_old_pgrp, nullptr);
	f.file.f_op->release(&f.inode, &f.file);
}

TEST_F(Files, secure_attention_kills_the_session)
{
	tty_file f(MKDEV(200, 0));
	ASSERT_EQ(f.open(), 0);
	do_SAK(nullptr); // nothing to do
	EXPECT_EQ(fake_workqueue_pending(), 0u);
	do_SAK(f.tty());
	EXPECT_EQ(fake_workqueue_run(), 1u);
	ASSERT_FALSE(fake_signal_sends.empty());
	// The boot task is the one task linked to the test session, and its number 10 appears in the
	// log line.
	EXPECT_EQ(fake_signal_sends[0].sig, SIGKILL);
	EXPECT_EQ(fake_signal_sends[0].task, &init_task);
	EXPECT_NE(strstr(fake_printk_log, "SAK: killed process 10 ("), nullptr);
	EXPECT_NE(strstr(fake_printk_log, "): task_session(p)==tty->session"), nullptr);
	f.release();
}

TEST_F(Files, console_output_can_be_redirected_to_a_terminal)
{
	struct cred admin {};
	admin.cap_effective.cap[0] = 1u << CAP_SYS_ADMIN;
	const struct cred *saved = init_task.cred;

	tty_file t(MKDEV(200, 1), O_NOCTTY);
	ASSERT_EQ(t.open(), 0);
	// tty_file leaves f_mode empty, so write access is set by hand before t becomes the target of
	// console writes.
	t.file.f_mode |= FM_WRITE;
	// The console file's table writes through the redirection.
	tty_file c(MKDEV(200, 0), O_NOCTTY);
	// The table has to be in place before the open, as the console path is chosen by f_op.
	c.file.f_op = &console_fops;
	ASSERT_EQ(c.open(), 0);

	EXPECT_EQ(tty_ioctl(&t.file, TIOCCONS, 0), -EPERM);
	init_task.cred = &admin;
	EXPECT_EQ(tty_ioctl(&t.file, TIOCCONS, 0), 0);
	// One redirection can exist at a time, and even the same file is refused while it stands.
	EXPECT_EQ(tty_ioctl(&t.file, TIOCCONS, 0), -EBUSY);
	init_task.cred = saved;

	rec.written.clear();
	EXPECT_EQ(console_fops.write(&c.file, const_io_buf::user("hello"), 5, nullptr), 5);
	ASSERT_EQ(rec.written.size(), 1u);
	EXPECT_EQ(rec.written[0], "hello");
	EXPECT_EQ(atomic_read(&t.file.f_count), 2); // the redirection's hold

	// TIOCCONS on the console file itself ends it.
	init_task.cred = &admin;
	EXPECT_EQ(tty_ioctl(&c.file, TIOCCONS, 0), 0);
	init_task.cred = saved;
	// The hold is gone, so t, a local object, can be released without the core still pointing at
	// it.
	EXPECT_EQ(atomic_read(&t.file.f_count), 1);
	c.release();
	t.release();
}

TEST_F(Files, breaks_and_foreground_checks)
{
	tty_file f(MKDEV(200, 0));
	ASSERT_EQ(f.open(), 0);
	EXPECT_EQ(tty_ioctl(&f.file, TIOCSBRK, 0), 0);
	EXPECT_EQ(tty_ioctl(&f.file, TIOCCBRK, 0), 0);
	// A nonzero argument sends no break, so the count below stays at 2.
	EXPECT_EQ(tty_ioctl(&f.file, TCSBRK, 1), 0); // only drains
	ASSERT_EQ(rec.breaks, 2);
	EXPECT_EQ(rec.break_states[0], -1);
	EXPECT_EQ(rec.break_states[1], 0);
	// Timed breaks: the driver takes the duration itself here.
	drv->flags |= TTY_DRIVER_HARDWARE_BREAK;
	// The argument is multiplied by 100: 3 becomes 300. Zero means the default of 250, which
	// TCSBRK with 0 uses as well.
	EXPECT_EQ(tty_ioctl(&f.file, TCSBRKP, 3), 0);
	EXPECT_EQ(tty_ioctl(&f.file, TCSBRKP, 0), 0);
	EXPECT_EQ(tty_ioctl(&f.file, TCSBRK, 0), 0);
	ASSERT_EQ(rec.breaks, 5);
	EXPECT_EQ(rec.break_states[2], 300);
	EXPECT_EQ(rec.break_states[3], 250);
	EXPECT_EQ(rec.break_states[4], 250);

	// In the foreground nothing is in the way; a background caller of an
	// orphaned group gets -EIO, which a foreground change reports as
	// -ENOTTY.
	EXPECT_EQ(tty_check_change(f.tty()), 0);
	static struct pid other;
	atomic_set(&other.ref_count, 1000);
	struct pid *mine = f.tty()->pgrp;
	// The group pointer is borrowed without taking a reference, so the original must be put back
	// before the release.
	f.tty()->pgrp = &other;
	EXPECT_EQ(tty_check_change(f.tty()), -EIO);
	int pg = 10;
	EXPECT_EQ(tty_ioctl(&f.file, TIOCSPGRP, (unsigned long)&pg), -ENOTTY);
	f.tty()->pgrp = mine;
	f.release();
}

TEST_F(Files, unknown_commands_pass_to_the_driver_then_the_discipline)
{
	tty_file f(MKDEV(200, 0));
	ASSERT_EQ(f.open(), 0);
	// Neither loop_ops nor test_ldisc has an ioctl method, so nobody claims the command and the
	// core answers -EINVAL.
	EXPECT_EQ(tty_ioctl(&f.file, 0x12345678u, 0), -EINVAL);
	EXPECT_EQ(tty_ioctl(&f.file, TIOCMGET, 0), -EINVAL); // no modem lines
	int d = -1;
	EXPECT_EQ(tty_ioctl(&f.file, TIOCGETD, (unsigned long)&d), 0);
	EXPECT_EQ(d, N_TTY);

	struct winsize ws = {24, 80, 0, 0}, out {};
	EXPECT_EQ(tty_ioctl(&f.file, TIOCSWINSZ, (unsigned long)&ws), 0);
	EXPECT_EQ(tty_ioctl(&f.file, TIOCGWINSZ, (unsigned long)&out), 0);
	EXPECT_EQ(out.ws_row, 24);
	EXPECT_EQ(out.ws_col, 80);
	f.release();
}

} // namespace
