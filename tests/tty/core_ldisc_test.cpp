// The line-discipline table and switching: registration bounds, busy
// slots, switches with their fall-backs, hang-up and last close, and the
// /proc listing.
#include "core_fixture.h"
#include "fake_printk.h"
#include "fake_module.h"
#include <cstring>
#include <orvane/err.h>
#include <orvane/errno.h>
#include <orvane/seq_file.h>

namespace {

// Each test starts with its own driver from make_driver(1) and may fill slots 5 and 7. TearDown
// empties both, so a registration cannot leak into the next test.
class Ldisc : public TtyCore {
protected:
	void SetUp() override
	{
		TtyCore::SetUp();
		drv = make_driver(1);
	}
	void TearDown() override
	{
		// The result is ignored because a test may have emptied the slot itself, and unregistering
		// an empty slot gives -EINVAL.
		tty_unregister_ldisc(5);
		tty_unregister_ldisc(7);
		TtyCore::TearDown();
	}
	static int setd(tty_file &f, int n) { return (int)tty_ioctl(&f.file, TIOCSETD, (unsigned long)&n); }
	static int getd(tty_file &f)
	{
		// Starting from -1 keeps an ioctl that stored nothing from passing for N_TTY, which is 0.
		int n = -1;
		EXPECT_EQ(tty_ioctl(&f.file, TIOCGETD, (unsigned long)&n), 0);
		return n;
	}
};

TEST_F(Ldisc, numbers_outside_the_table_and_replacements)
{
	EXPECT_EQ(tty_register_ldisc(20, &other_ldisc), -EINVAL);
	EXPECT_EQ(tty_register_ldisc(-1, &other_ldisc), -EINVAL);
	EXPECT_EQ(tty_unregister_ldisc(20), -EINVAL);
	EXPECT_EQ(tty_unregister_ldisc(7), -EINVAL); // empty
	EXPECT_EQ(tty_register_ldisc(7, &other_ldisc), 0);
	EXPECT_EQ(other_ldisc.num, 7);
	EXPECT_EQ(tty_register_ldisc(7, &test_ldisc), 0); // replaces
	struct tty_ldisc_methods *ops = ldisc_table_take(7);
	EXPECT_EQ(ops, &test_ldisc);
	ldisc_table_drop(ops);
	EXPECT_EQ(tty_unregister_ldisc(7), 0);
	// Registering writes the slot number into the methods, as other_ldisc.num shows above, so
	// test_ldisc still carries 7 until it is registered here again.
	tty_register_ldisc(N_TTY, &test_ldisc); // the number the fixture expects
}

TEST_F(Ldisc, attached_disciplines_cannot_be_unregistered)
{
	ASSERT_EQ(tty_register_ldisc(5, &other_ldisc), 0);
	tty_file f(MKDEV(200, 0));
	ASSERT_EQ(f.open(), 0);
	EXPECT_EQ(setd(f, 5), 0);
	EXPECT_EQ(getd(f), 5);
	EXPECT_EQ(f.tty()->termios->c_line, 5);
	EXPECT_EQ(rec.set_ldisc_calls, 1);
	// The open line still uses slot 5. Only after the switch back to N_TTY does the same call
	// succeed.
	EXPECT_EQ(tty_unregister_ldisc(5), -EBUSY);
	EXPECT_EQ(setd(f, N_TTY), 0);
	EXPECT_EQ(tty_unregister_ldisc(5), 0);
	f.release();
}

TEST_F(Ldisc, switching_to_the_current_number_changes_nothing)
{
	tty_file f(MKDEV(200, 0));
	ASSERT_EQ(f.open(), 0);
	// Comparing pointers, not numbers, also catches a discipline that was closed and rebuilt under
	// the same number.
	struct tty_ldisc *before = f.tty()->ldisc;
	EXPECT_EQ(setd(f, N_TTY), 0);
	EXPECT_EQ(f.tty()->ldisc, before);
	EXPECT_EQ(rec.ldisc_closes, 0);
	EXPECT_EQ(rec.set_ldisc_calls, 0);
	f.release();
}

TEST_F(Ldisc, an_unknown_number_asks_for_its_module_once)
{
	tty_file f(MKDEV(200, 0));
	ASSERT_EQ(f.open(), 0);
	// Forgets requests made up to and including the open, so that the count below covers only the
	// switch to 5.
	fake_module_reset();
	EXPECT_EQ(setd(f, 5), -EINVAL);
	ASSERT_EQ(fake_module_request_count, 1);
	EXPECT_STREQ(fake_module_requests[0], "tty-ldisc-5");
	EXPECT_EQ(setd(f, 20), -EINVAL);
	EXPECT_EQ(getd(f), N_TTY);
	f.release();
}

TEST_F(Ldisc, a_failed_open_restores_the_previous_discipline)
{
	// The old one reopens: the line keeps its number and the driver is not
	// told of a change.
	static int fail_next;
	// Static because the table still points to these methods after the test body returns, until
	// TearDown empties slot 7.
	static struct tty_ldisc_methods picky = other_ldisc;
	picky.name = "picky";
	picky.open = [](struct tty *) { return fail_next ? -EINVAL : 0; };
	ASSERT_EQ(tty_register_ldisc(7, &picky), 0);
	ASSERT_EQ(tty_register_ldisc(5, &other_ldisc), 0);
	tty_file f(MKDEV(200, 0));
	ASSERT_EQ(f.open(), 0);
	ASSERT_EQ(setd(f, 5), 0);
	int calls = rec.set_ldisc_calls;
	fail_next = 1;
	// The fall-back does not show in the result: picky's open gives -EINVAL, yet the switch
	// returns 0. Only the number read back tells which discipline runs.
	EXPECT_EQ(setd(f, 7), 0);
	EXPECT_EQ(getd(f), 5);
	EXPECT_EQ(f.tty()->termios->c_line, 5);
	EXPECT_EQ(rec.set_ldisc_calls, calls);
	fail_next = 0;
	EXPECT_EQ(setd(f, N_TTY), 0);
	f.release();
}

TEST_F(Ldisc, hang_up_of_a_resetting_driver_leaves_n_tty_and_the_initial_termios)
{
	ASSERT_EQ(tty_register_ldisc(5, &other_ldisc), 0);
	drv->flags |= TTY_DRIVER_RESET_TERMIOS;
	tty_file f(MKDEV(200, 0));
	ASSERT_EQ(f.open(), 0);
	struct tty *tty = f.tty();
	ASSERT_EQ(setd(f, 5), 0);
	// Makes the current modes differ from the initial ones, so the comparison after the hang-up
	// proves a reset.
	tty->termios->c_lflag = 0;
	tty_vhangup(tty);
	EXPECT_EQ(tty->ldisc->ops, &test_ldisc);
	EXPECT_EQ(tty->termios->c_line, N_TTY);
	EXPECT_EQ(tty->termios->c_lflag, tty_std_termios.c_lflag);
	EXPECT_TRUE(test_bit(TTY_LDISC_OPEN, &tty->flags));
	// Goes through whatever operations table the file holds after the hang-up.
	f.file.f_op->release(&f.inode, &f.file);
}

TEST_F(Ldisc, hang_up_otherwise_reopens_the_same_number)
{
	ASSERT_EQ(tty_register_ldisc(5, &other_ldisc), 0);
	tty_file f(MKDEV(200, 0));
	ASSERT_EQ(f.open(), 0);
	struct tty *tty = f.tty();
	ASSERT_EQ(setd(f, 5), 0);
	struct tty_ldisc *before = tty->ldisc;
	int closes = rec.ldisc_closes;
	tty_vhangup(tty);
	// The methods stay the same but the tty_ldisc object is a new one, so a pointer kept across a
	// hang-up is stale.
	EXPECT_NE(tty->ldisc, before);
	EXPECT_EQ(tty->ldisc->ops, &other_ldisc);
	EXPECT_EQ(rec.ldisc_closes, closes + 1);
	f.file.f_op->release(&f.inode, &f.file);
	EXPECT_EQ(tty_unregister_ldisc(5), 0);
}

TEST_F(Ldisc, the_last_close_leaves_line_zero_in_the_saved_termios)
{
	ASSERT_EQ(tty_register_ldisc(5, &other_ldisc), 0);
	tty_file f(MKDEV(200, 0));
	ASSERT_EQ(f.open(), 0);
	ASSERT_EQ(setd(f, 5), 0);
	struct termios *saved = drv->termios[0];
	f.release();
	// The saved termios and the slot are checked only once the work queued by the close has run.
	run_work();
	EXPECT_EQ(saved->c_line, N_TTY);
	EXPECT_EQ(tty_unregister_ldisc(5), 0);
}

TEST_F(Ldisc, references_wait_for_availability)
{
	tty_file f(MKDEV(200, 0));
	ASSERT_EQ(f.open(), 0);
	struct tty *tty = f.tty();
	struct tty_ldisc *ld = tty_ldisc_ref(tty);
	ASSERT_NE(ld, nullptr);
	// One use belongs to the line itself and one to the reference just taken.
	EXPECT_EQ(atomic_read(&ld->users), 2);
	tty_ldisc_deref(ld);
	EXPECT_EQ(atomic_read(&ld->users), 1);
	clear_bit(TTY_LDISC, &tty->flags);
	EXPECT_EQ(tty_ldisc_ref(tty), nullptr);
	tty_ldisc_unblock(tty);
	EXPECT_NE(ld = tty_ldisc_ref(tty), nullptr);
	tty_ldisc_deref(ld);
	f.release();
}

TEST_F(Ldisc, proc_lists_every_registered_number)
{
	ASSERT_EQ(tty_register_ldisc(5, &other_ldisc), 0);
	static struct tty_ldisc_methods nameless = other_ldisc;
	nameless.name = nullptr;
	ASSERT_EQ(tty_register_ldisc(7, &nameless), 0);

	struct file file {};
	ASSERT_EQ(tty_ldiscs_proc_fops.open(nullptr, &file), 0);
	char buf[256] = {};
	loff_t pos = 0;
	// One byte less than the zeroed buffer, so the text stays terminated for the string
	// comparison.
	ssize_t n = tty_ldiscs_proc_fops.read(&file, io_buf::user(buf), sizeof(buf) - 1, &pos);
	tty_ldiscs_proc_fops.release(nullptr, &file);
	ASSERT_GT(n, 0);
	EXPECT_STREQ(buf, "test        0\nother       5\n???         7\n");
}

} // namespace
