// N_TTY's reading, writing and polling: canonical lines and end of file,
// VMIN and VTIME on a clock the test moves, the job-control check of
// readers, output processing, writes that wait for room, poll, packet mode
// and the discipline's commands.
#include "ntty_loop.h"
#include "ntty_tasks.h"
#include "kheaders_prep.h"
#include <orvane/dcache.h>
#include <orvane/errno.h>
#include <orvane/fcntl.h>
#include <orvane/fs.h>
#include <orvane/ioctl.h>
#include <orvane/jiffies.h>
#include <orvane/poll.h>
#include <orvane/sched_signal.h>
#include <orvane/signal.h>
#include <orvane/timer.h>
#include "fake_printk.h"
#include "fake_sched.h"
#include "fake_signal_send.h"
#include "fake_time_services.h"

namespace {

// Moves the clock one tick at a time and runs expired timers after each, so that a time-out fires
// on its exact tick and elapsed times can be compared for equality.
void ticks(unsigned n)
{
	while (n--) {
		global_tick(1);
		timer_run_softirq(nullptr);
	}
}

// One open file on the line, used for writing as well as reading. By default it does not block; a
// blocking one depends on fake_schedule_hook to play the other side while it sleeps. The user
// buffer comes from ntty_user_buf, so results are copied out into strings.
struct Reader {
	struct file f {};
	unsigned char *ub = ntty_user_buf();
	explicit Reader(bool nonblock = true) { f.f_flags = nonblock ? O_NONBLOCK : 0; }
	ssize_t read(LoopLine &l, size_t nr, std::string *got = nullptr)
	{
		// Calls the discipline directly, so none of the tty core's read path is involved.
		ssize_t n = tty_ldisc_N_TTY.read(l.tty, &f, io_buf::user(ub), nr);
		if (got)
			*got = n > 0 ? std::string((const char *)ub, (size_t)n) : std::string();
		return n;
	}
	ssize_t write(LoopLine &l, const std::string &s)
	{
		return tty_ldisc_N_TTY.write(l.tty, &f, (const unsigned char *)s.data(), s.size());
	}
};

void noncanon(LoopLine &l, int vmin, int vtime)
{
	l.apply([&](struct termios &t) {
		t.c_lflag &= ~(ICANON | ECHO);
		// VMIN counts bytes and VTIME tenths of a second, so a VTIME of 5 is 500 ticks.
		t.c_cc[VMIN] = (unsigned char)vmin;
		t.c_cc[VTIME] = (unsigned char)vtime;
	});
}

// Schedule hooks capture locals of a test body by reference, so the scheduler fake is reset after
// each test as well as before it.
class NttyIo : public ::testing::Test {
protected:
	void SetUp() override
	{
		fake_sched_reset();
		fake_time_services_reset();
		fake_printk_clear();
	}
	void TearDown() override { fake_sched_reset(); }
};

TEST_F(NttyIo, eof_ends_a_line_and_on_an_empty_line_reads_as_zero_once)
{
	LoopLine l;
	Reader r;
	std::string got;
	l.rx("abc\x04");
	EXPECT_EQ(r.read(l, 100, &got), 3);
	EXPECT_EQ(got, "abc");
	l.rx("\x04");
	// The read uses up the marker, so end of file is reported once and the next read finds
	// nothing.
	EXPECT_EQ(r.read(l, 100), 0);
	EXPECT_EQ(r.read(l, 100), -EAGAIN);

	// A VEOF that ended a line read into a full buffer is no end of file.
	l.rx("abc\x04");
	EXPECT_EQ(r.read(l, 3, &got), 3);
	EXPECT_EQ(r.read(l, 100), -EAGAIN);
	EXPECT_FALSE(test_bit(TTY_PUSH, &l.tty->flags));

	// A line is read whole or up to the buffer; the rest stays.
	l.rx("hello\n");
	EXPECT_EQ(r.read(l, 2, &got), 2);
	EXPECT_EQ(got, "he");
	EXPECT_EQ(r.read(l, 100, &got), 4);
	EXPECT_EQ(got, "llo\n");
}

// One step of the other side while the reader sleeps: time passes, then
// bytes arrive. Time-outs are checked by a step one tick short of them and
// a one-tick step after it.
struct step {
	unsigned advance;
	std::string bytes;
};

// Each step answers one sleep of the reader, so the number of steps is also the number of times it
// must sleep.
struct vcase {
	const char *what;
	int vmin, vtime;
	std::string before; // buffered before the read
	size_t nr;
	std::vector<step> steps;
	std::string expect;
	// Ticks from the start of the read to its return, which is the sum of the advances.
	unsigned elapsed;
};

// With VMIN 5 and VTIME 10 every arrival restarts the timer: "ab" comes at tick 10 and "c" at
// 1009, 999 more ticks are not enough, and the read ends at 2009. With VMIN 2 the first 2000 ticks
// are not timed, because the timer starts only with the first byte; the read ends 1000 ticks after
// it.
const vcase vcases[] = {
	{"VMIN 0 VTIME 0 returns at once", 0, 0, "", 10, {}, "", 0},
	{"VMIN 0 VTIME 0 returns what is there", 0, 0, "abc", 2, {}, "ab", 0},
	{"VMIN 0 VTIME 5 times out after 0.5 s", 0, 5, "", 10, {{499, ""}, {1, ""}}, "", 500},
	{"VMIN 0 VTIME 5 returns the first byte", 0, 5, "", 10, {{100, "xy"}}, "xy", 100},
	{"VMIN 5 VTIME 0 waits for five", 0 + 5, 0, "", 10, {{10, "ab"}, {3000, "cde"}}, "abcde", 3010},
	{"VMIN 5 VTIME 0 with five buffered", 5, 0, "abcdef", 10, {}, "abcdef", 0},
	{"VMIN 5 VTIME 10 returns 1 s after the last byte", 5, 10, "", 10,
	 {{10, "ab"}, {999, "c"}, {999, ""}, {1, ""}}, "abc", 2009},
	{"VMIN 2 VTIME 10 waits for a first byte", 2, 10, "", 10, {{2000, "a"}, {999, ""}, {1, ""}}, "a", 3000},
	{"VMIN 2 VTIME 10 with enough bytes", 2, 10, "", 10, {{5, "abc"}}, "abc", 5},
};

TEST_F(NttyIo, vmin_and_vtime)
{
	for (const auto &c : vcases) {
		// Drops the hook of the previous case, which refers to a line and a counter that no longer
		// exist.
		fake_sched_reset();
		LoopLine l;
		noncanon(l, c.vmin, c.vtime);
		l.rx(c.before);
		size_t next = 0;
		fake_schedule_hook = [&] {
			ASSERT_LT(next, c.steps.size()) << c.what << ": slept once too often";
			ticks(c.steps[next].advance);
			l.rx(c.steps[next].bytes);
			next++;
		};
		Reader r(false);
		std::string got;
		u32 start = jiffies;
		ssize_t n = r.read(l, c.nr, &got);
		EXPECT_EQ(n, (ssize_t)c.expect.size()) << c.what;
		EXPECT_EQ(got, c.expect) << c.what;
		// Unsigned subtraction gives the right difference even if jiffies wraps during the read.
		EXPECT_EQ(jiffies - start, c.elapsed) << c.what;
		// A step left over means that the read returned too early.
		EXPECT_EQ(next, c.steps.size()) << c.what;
	}
}

TEST_F(NttyIo, a_vmin_reader_is_woken_only_for_what_it_still_needs)
{
	LoopLine l;
	noncanon(l, 5, 0);
	int step = 0;
	fake_schedule_hook = [&] {
		if (step++ == 0) {
			l.rx("ab");
			return;
		}
		// Five wanted less the two already taken.
		EXPECT_EQ(l.tty->minimum_to_wake, 3) << "three more wanted";
		l.rx("cde");
	};
	Reader r(false);
	EXPECT_EQ(r.read(l, 10), 5);
	EXPECT_EQ(l.tty->minimum_to_wake, 5) << "nobody waits: back to VMIN";
}

TEST_F(NttyIo, reads_end_with_a_signal_a_hang_up_or_a_closed_peer)
{
	LoopLine l;
	Reader r(false);
	// The signal arrives while the reader sleeps with nothing read, so the read has no count to
	// return.
	fake_schedule_hook = [] { fake_time_signal_pending = 1; };
	EXPECT_EQ(r.read(l, 10), -ERESTARTSYS);
	fake_time_signal_pending = 0;

	ntty_hang_up(&r.f, true);
	EXPECT_EQ(r.read(l, 10), 0);
	ntty_hang_up(&r.f, false);

	set_bit(TTY_OTHER_CLOSED, &l.tty->flags);
	// The closed peer matters only when there is nothing to read: the same flag is still set for
	// the read below, which returns its line.
	EXPECT_EQ(r.read(l, 10), -EIO);
	// Input already there is still read.
	l.rx("a\n");
	EXPECT_EQ(r.read(l, 10), 2);
}

TEST_F(NttyIo, a_read_delivers_pending_input_first)
{
	LoopLine l;
	Reader r;
	// Input that has arrived but has not reached the discipline yet. A non-blocking read must
	// fetch it before it may answer -EAGAIN.
	l.pend("late\n");
	std::string got;
	EXPECT_EQ(r.read(l, 10, &got), 5);
	EXPECT_EQ(got, "late\n");
}

TEST_F(NttyIo, a_bad_user_buffer_gives_efault_after_what_was_copied)
{
	LoopLine l;
	noncanon(l, 1, 0);
	l.rx("abcdef");
	Reader r;
	// The second page of the user area now faults, and edge lies two bytes before it: a read of 6
	// copies 2 and then stops.
	host_user_set_fault(HOST_USER_BASE + HOST_USER_PAGE, HOST_USER_PAGE, 1);
	unsigned char *edge = r.ub + HOST_USER_PAGE - 2;
	EXPECT_EQ(tty_ldisc_N_TTY.read(l.tty, &r.f, io_buf::user(edge), 6), 2);
	EXPECT_EQ(std::string((const char *)edge, 2), "ab");
	// Starts inside the bad page, so nothing is copied and the error itself is returned.
	EXPECT_EQ(tty_ldisc_N_TTY.read(l.tty, &r.f, io_buf::user(r.ub + HOST_USER_PAGE), 6), -EFAULT);
	EXPECT_EQ(l.tty->read_cnt, 4) << "what did not copy stays";

	// Canonical lines likewise.
	l.apply([](struct termios &t) { t.c_lflag |= ICANON; });
	// Completes the line begun by the four bytes left over, giving "cdefgh\n". The read below
	// takes "cd", the failed one nothing, and the last one the remaining five.
	l.rx("gh\n");
	EXPECT_EQ(tty_ldisc_N_TTY.read(l.tty, &r.f, io_buf::user(edge), 6), 2);
	EXPECT_EQ(tty_ldisc_N_TTY.read(l.tty, &r.f, io_buf::user(r.ub + HOST_USER_PAGE), 6), -EFAULT);
	EXPECT_EQ(l.tty->canon_data, 1);
	std::string got;
	EXPECT_EQ(r.read(l, 10, &got), 5);
	EXPECT_EQ(got, "efgh\n");
	// The user area is shared by the tests, so the fault must not stay behind.
	host_user_set_fault(HOST_USER_BASE + HOST_USER_PAGE, HOST_USER_PAGE, 0);
}

// Puts the caller in the background of its own terminal with one complete line waiting. The parent
// sits in the caller's session but in another group, which keeps the caller's group from being
// orphaned; otherwise a read would give -EIO and no signal.
class NttyJobs : public NttyIo {
protected:
	NttyTasks tasks;
	LoopLine l;
	NttyTask parent{}; // in another group of the caller's session
	struct task_struct *saved_parent = nullptr;
	void SetUp() override
	{
		NttyIo::SetUp();
		fake_signal_sends.clear();
		l.tty->pgrp = tasks.fg.pid();
		current->group_signals->controlling_tty = l.tty;
		pid_unlink_task(parent.t, PIDTYPE_SID);
		pid_link_task(parent.t, PIDTYPE_SID, &boot_pid);
		parent.t->group_id = 50;
		saved_parent = current->birth_parent;
		current->birth_parent = parent.t;
		l.rx("line\n");
	}
	void TearDown() override
	{
		// current outlives the test, so everything changed in it is put back while parent and the
		// line still exist.
		current->birth_parent = saved_parent;
		current->group_signals->controlling_tty = nullptr;
		// The action table starts at signal 1, hence the index less one.
		sighand_actions_private(current->handlers)[SIGTTIN - 1].handler = SIG_DFL;
		clear_tsk_thread_flag(current, TIF_SIGPENDING);
		l.tty->pgrp = nullptr;
		NttyIo::TearDown();
	}
};

TEST_F(NttyJobs, a_background_reader_gets_sigttin)
{
	Reader r;
	EXPECT_EQ(r.read(l, 10), -ERESTARTSYS);
	ASSERT_EQ(fake_signal_sends.size(), 1u);
	EXPECT_EQ(fake_signal_sends[0].sig, SIGTTIN);
	EXPECT_EQ(fake_signal_sends[0].task, current);
	// The pending flag belongs with -ERESTARTSYS: the signal has to be handled before the call can
	// be restarted.
	EXPECT_TRUE(test_tsk_thread_flag(current, TIF_SIGPENDING));
	EXPECT_EQ(l.tty->read_cnt, 5) << "nothing consumed";
}

TEST_F(NttyJobs, sigttin_ignored_or_an_orphaned_group_gives_eio)
{
	Reader r;
	sighand_actions_private(current->handlers)[SIGTTIN - 1].handler = SIG_IGN;
	EXPECT_EQ(r.read(l, 10), -EIO);
	sighand_actions_private(current->handlers)[SIGTTIN - 1].handler = SIG_DFL;
	current->birth_parent = saved_parent; // no parent outside the group
	EXPECT_EQ(r.read(l, 10), -EIO);
	EXPECT_TRUE(fake_signal_sends.empty());
}

TEST_F(NttyJobs, who_is_not_checked)
{
	Reader r;
	// Through /dev/console.
	struct inode ino {};
	ino.i_rdev = MKDEV(TTYAUX_MAJOR, CONSOLE_MINOR);
	struct dentry d {};
	d.d_inode = &ino;
	r.f.f_path.dentry = &d;
	// The reads in this test take "line\n" apart in pieces of 2, 1, 1 and 1 bytes, so each finds
	// input without any being added.
	EXPECT_EQ(r.read(l, 2), 2);
	r.f.f_path.dentry = nullptr;
	// Not the caller's controlling terminal.
	current->group_signals->controlling_tty = nullptr;
	EXPECT_EQ(r.read(l, 1), 1);
	current->group_signals->controlling_tty = l.tty;
	// No foreground group: a complaint, and the read goes on.
	l.tty->pgrp = nullptr;
	EXPECT_EQ(r.read(l, 1), 1);
	EXPECT_NE(strstr(fake_printk_log, "n_tty_read: no tty->pgrp!"), nullptr);
	// The foreground group itself.
	l.tty->pgrp = &boot_pid;
	// The caller's own group is now in the foreground, so the check lets it through.
	EXPECT_EQ(r.read(l, 10), 1);
	EXPECT_TRUE(fake_signal_sends.empty());
}

// oflag replaces all output flags of the line, while iflag is added to its input flags.
struct out_case {
	const char *what;
	u32 oflag, iflag;
	std::string in, out;
};

// Tab stops are 8 columns apart: "ab" reaches column 2, so the tab becomes 6 blanks, and c reaches
// column 9, so the next becomes 7. The two UTF-8 bytes take one column with IUTF8 and leave 7
// blanks, and two without it and leave 6. OLCUC covers more than ASCII: 0xe9 becomes 0xc9.
const out_case out_cases[] = {
	{"ONLCR", OPOST | ONLCR, 0, "a\nb", "a\r\nb"},
	{"OCRNL", OPOST | OCRNL, 0, "a\rb", "a\nb"},
	{"ONOCR drops a CR at column 0", OPOST | ONOCR, 0, "\rab\r", "ab\r"},
	{"ONLRET puts the column back to 0", OPOST | ONLRET | TAB3, 0, "abc\n\t", "abc\n        "},
	{"OLCUC", OPOST | OLCUC, 0, "ab1C\xe9", "AB1C\xc9"},
	{"TAB3 expands to the next stop", OPOST | TAB3, 0, "ab\tc\t", "ab      c       "},
	{"tabs are kept without TAB3", OPOST, 0, "a\tb", "a\tb"},
	{"a backspace moves the column back", OPOST | TAB3, 0, "ab\b\t", "ab\b       "},
	{"UTF-8 continuation bytes take no column", OPOST | TAB3, IUTF8, "\xc3\xa9\t", "\xc3\xa9       "},
	{"without IUTF8 every byte takes one", OPOST | TAB3, 0, "\xc3\xa9\t", "\xc3\xa9      "},
	{"without OPOST bytes go as they are", ONLCR | OLCUC, 0, "a\n\t", "a\n\t"},
};

TEST_F(NttyIo, output_processing)
{
	for (const auto &c : out_cases) {
		LoopLine l;
		l.apply([&](struct termios &t) {
			t.c_oflag = c.oflag;
			t.c_iflag |= c.iflag;
		});
		Reader w;
		// The result counts the bytes taken from the caller, not those sent: "a\nb" gives 3
		// although four go out.
		EXPECT_EQ(w.write(l, c.in), (ssize_t)c.in.size()) << c.what;
		EXPECT_EQ(l.take(), c.out) << c.what;
	}
	// Output the hardware cooks itself is passed on whole.
	LoopLine l;
	set_bit(TTY_HW_COOK_OUT, &l.tty->flags);
	Reader w;
	EXPECT_EQ(w.write(l, "a\n"), 2);
	EXPECT_EQ(l.take(), "a\n");
}

TEST_F(NttyIo, a_write_takes_what_there_is_room_for)
{
	LoopLine l;
	// Output now uses up room, so a write can run out of it half way.
	l.room_shrinks = true;
	l.room = 3;
	Reader w;
	EXPECT_EQ(w.write(l, "abcdef"), 3);
	EXPECT_EQ(l.take(), "abc");
	// CR LF is never split.
	l.room = 2;
	// The 'a' leaves room for one byte, but the newline needs two, so it stays with the caller.
	EXPECT_EQ(w.write(l, "a\n"), 1);
	EXPECT_EQ(l.take(), "a");
	l.room = 0;
	EXPECT_EQ(w.write(l, "x"), -EAGAIN);
	// A blocking writer sleeps until the driver drains.
	Reader bw(false);
	fake_schedule_hook = [&] { l.room = 10; };
	// Starts with no room at all, so the writer must sleep once. The result is 4 although five
	// bytes go out.
	EXPECT_EQ(bw.write(l, "\nxyz"), 4);
	EXPECT_EQ(l.take(), "\r\nxyz");
	// A signal ends the wait, after what was written.
	l.room = 1;
	fake_schedule_hook = [] { fake_time_signal_pending = 1; };
	// The 'p' fills the last byte of room before the sleep, so the count wins over the signal. The
	// next write gets nothing out and returns the error.
	EXPECT_EQ(bw.write(l, "pq"), 1);
	EXPECT_EQ(bw.write(l, "pq"), -ERESTARTSYS);
	fake_time_signal_pending = 0;
}

TEST_F(NttyIo, write_errors)
{
	LoopLine l;
	Reader w;
	ntty_hang_up(&w.f, true);
	EXPECT_EQ(w.write(l, "a"), -EIO);
	ntty_hang_up(&w.f, false);

	LoopLine peer;
	l.tty->link = peer.tty;
	// The other end is linked but nobody has it open.
	peer.tty->count = 0;
	EXPECT_EQ(w.write(l, "a"), -EIO);
	// Unlinked before peer goes out of scope, or the line would point to a destroyed tty.
	l.tty->link = nullptr;

	l.write_error = -EIO;
	EXPECT_EQ(w.write(l, "ab"), -EIO);
	// Without OPOST the bytes take the unprocessed path, which must pass on the driver's error
	// too.
	l.apply([](struct termios &t) { t.c_oflag = 0; });
	EXPECT_EQ(w.write(l, "ab"), -EIO);
	EXPECT_TRUE(l.out.empty());
}

TEST_F(NttyJobs, tostop_applies_the_background_check)
{
	// The caller writes from the background of its terminal.
	Reader w;
	// Discards the echo of the line typed in SetUp, so the last check sees only written data.
	l.take();
	EXPECT_EQ(w.write(l, "a"), 1);
	EXPECT_TRUE(fake_signal_sends.empty()) << "no check without TOSTOP";
	l.apply([](struct termios &t) { t.c_lflag |= TOSTOP; });
	EXPECT_EQ(w.write(l, "a"), -ERESTARTSYS);
	ASSERT_EQ(fake_signal_sends.size(), 1u);
	EXPECT_EQ(fake_signal_sends[0].sig, SIGTTOU);
	EXPECT_EQ(fake_signal_sends[0].task, current);
	EXPECT_EQ(l.take(), "a");
}

TEST_F(NttyIo, pending_echoes_go_out_before_written_data)
{
	LoopLine l;
	// With no room the echo of "ab" is held back until the write below sends it.
	l.room = 0;
	l.rx("ab");
	l.room = 100;
	Reader w;
	EXPECT_EQ(w.write(l, "X"), 1);
	EXPECT_EQ(l.take(), "abX");
}

TEST_F(NttyIo, poll)
{
	LoopLine l;
	struct file f {};
	auto poll = [&] { return tty_ldisc_N_TTY.poll(l.tty, &f, nullptr); };
	const unsigned rd = POLLIN | POLLRDNORM, wr = POLLOUT | POLLWRNORM;
	EXPECT_EQ(poll(), wr) << "no complete line";
	l.rx("a\n");
	EXPECT_EQ(poll(), rd | wr);

	noncanon(l, 5, 0);
	Reader r;
	// Takes the "a\n" left from the canonical part, so that the counts below start from an empty
	// buffer.
	r.read(l, 100);
	l.rx("abcd");
	// Four bytes are one short of VMIN. The poll also leaves the wake-up threshold at 5.
	EXPECT_EQ(poll(), wr);
	EXPECT_EQ(l.tty->minimum_to_wake, 5);
	l.pend("e");
	EXPECT_EQ(poll(), rd | wr) << "pending input counts";
	noncanon(l, 5, 1);
	r.read(l, 100);
	l.rx("a");
	EXPECT_EQ(poll(), rd | wr) << "with VTIME one byte is enough";

	l.room = 0;
	EXPECT_EQ(poll(), rd);
	l.room = 100;
	l.queued = 256;
	EXPECT_EQ(poll(), rd) << "the driver holds enough";
	l.queued = 0;
	mutex_lock(&l.tty->atomic_write_lock);
	// Writability is tested by the lock as well as by room, so a poller is not sent into a write
	// that would have to wait.
	EXPECT_EQ(poll(), rd) << "a writer is busy";
	mutex_unlock(&l.tty->atomic_write_lock);

	set_bit(TTY_OTHER_CLOSED, &l.tty->flags);
	EXPECT_EQ(poll(), rd | wr | POLLHUP);
	clear_bit(TTY_OTHER_CLOSED, &l.tty->flags);
	ntty_hang_up(&f, true);
	// Reads through another file that is not hung up, which empties the input and leaves only the
	// hang-up and writability to report.
	r.read(l, 100);
	EXPECT_EQ(poll(), wr | POLLHUP);
	ntty_hang_up(&f, false);
}

TEST_F(NttyIo, packet_mode_reports_a_flush_of_the_slave_as_one_status_byte)
{
	LoopLine master, slave;
	master.tty->link = slave.tty;
	slave.tty->link = master.tty;
	master.tty->packet = 1;
	noncanon(master, 1, 0);
	Reader r;
	std::string got;

	tty_ldisc_N_TTY.flush_buffer(slave.tty);
	// The status is kept on the flushed side; the master's poll and read find it through link.
	EXPECT_EQ(slave.tty->ctrl_status, TIOCPKT_FLUSHREAD);
	EXPECT_EQ(tty_ldisc_N_TTY.poll(master.tty, &r.f, nullptr) & (POLLPRI | POLLIN), POLLPRI | POLLIN);
	master.rx("data");
	// The status byte is returned alone although "data" is waiting, and reading it clears the
	// status.
	EXPECT_EQ(r.read(master, 10, &got), 1);
	EXPECT_EQ(got, "\x01");
	EXPECT_EQ(slave.tty->ctrl_status, 0);
	// Data comes after a 0 byte.
	EXPECT_EQ(r.read(master, 10, &got), 5);
	// The leading zero marks data and counts in the result, so four bytes read as five.
	EXPECT_EQ(got, std::string("\0data", 5));

	// Without packet mode on the master a flush reports nothing.
	master.tty->packet = 0;
	tty_ldisc_N_TTY.flush_buffer(slave.tty);
	EXPECT_EQ(slave.tty->ctrl_status, 0);
	master.tty->link = slave.tty->link = nullptr;
}

TEST_F(NttyIo, commands)
{
	LoopLine l;
	// The commands copy their result to user space, so the argument must lie in the user area; the
	// plain 0x100 further down gives -EFAULT.
	u32 *arg = (u32 *)ntty_user_buf();
	l.rx("ab\n\x04" "cd");
	EXPECT_EQ(tty_ldisc_N_TTY.ioctl(l.tty, nullptr, FIONREAD, (unsigned long)arg), 0);
	EXPECT_EQ(*arg, 3u) << "complete lines only, EOF markers not counted";
	noncanon(l, 1, 0);
	EXPECT_EQ(tty_ldisc_N_TTY.ioctl(l.tty, nullptr, FIONREAD, (unsigned long)arg), 0);
	// Without ICANON every stored slot counts: a, b, the newline, the marker, c and d.
	EXPECT_EQ(*arg, 6u);
	l.queued = 42;
	EXPECT_EQ(tty_ldisc_N_TTY.ioctl(l.tty, nullptr, TIOCOUTQ, (unsigned long)arg), 0);
	EXPECT_EQ(*arg, 42u);
	EXPECT_EQ(tty_ldisc_N_TTY.ioctl(l.tty, nullptr, FIONREAD, 0x100), -EFAULT);
	// The rest go to the shared handler of the mode commands.
	struct termios *got = (struct termios *)arg;
	EXPECT_EQ(tty_ldisc_N_TTY.ioctl(l.tty, nullptr, TCGETS, (unsigned long)got), 0);
	EXPECT_EQ(got->c_lflag, l.termios.c_lflag);
	EXPECT_EQ(got->c_cflag, l.termios.c_cflag);
}

} // namespace
