// Termios control: the speed codes both ways, the alternative speed, the
// set and get commands in their three forms past the locked termios, soft
// carrier, and the flow and flush requests.
#include "ttyaux_fixture.h"
#include <orvane/capability.h>
#include <orvane/cred.h>
#include <orvane/sched.h>

namespace {

u32 out_code(const struct termios &t) { return t.c_cflag & CBAUD; }
// The input code sits IBSHIFT bits above the output code; shifted down, it compares with the same
// B constants.
u32 in_code(const struct termios &t) { return (t.c_cflag >> IBSHIFT) & CBAUD; }

TEST(ttyaux_speed, codes_map_to_speeds_and_stay_inside_the_table)
{
	// In the last two rows the exact speeds 1 and 2 are there to be ignored: only BOTHER selects
	// those fields, and a code past the table must give 0 instead of reading beyond it.
	struct {
		u32 cflag, ispeed, ospeed, out, in;
	} cases[] = {
		{B0, 0, 0, 0, 0},
		{B50, 0, 0, 50, 50},
		{B9600, 0, 0, 9600, 9600},               // input code 0 follows the output
		{B115200 | (B1200 << IBSHIFT), 0, 0, 115200, 1200},
		{B4000000, 0, 0, 4000000, 4000000},
		{BOTHER | (BOTHER << IBSHIFT), 1234, 5678, 5678, 1234}, // the exact speed fields
		{BOTHER, 1234, 5678, 5678, 5678},
		{32 | (200u << IBSHIFT), 1, 2, 0, 0},    // past the table: no speed
		{255, 1, 2, 0, 0},
	};
	for (auto &c : cases) {
		struct termios t {};
		// CS8 is added to each row to show that bits outside the speed codes do not disturb the
		// lookup.
		t.c_cflag = c.cflag | CS8;
		t.c_ispeed = c.ispeed;
		t.c_ospeed = c.ospeed;
		EXPECT_EQ(tty_termios_baud_rate(&t), c.out) << std::hex << c.cflag;
		EXPECT_EQ(tty_termios_input_baud_rate(&t), c.in) << std::hex << c.cflag;
	}
}

TEST(ttyaux_speed, encoding_picks_table_codes_within_tolerance_or_other)
{
	// A rate matches a table entry when it lies within a fiftieth of it. 115300 is 100 away from
	// 115200 with about 2300 allowed, so it takes that code; 100000 is 15200 away and needs
	// BOTHER.
	struct {
		u32 before; // codes in the control flags before
		u32 ibaud, obaud;
		u32 out, in, ispeed;
	} cases[] = {
		{B9600, 115200, 115200, B115200, 0, 115200},     // one code serves both
		{B9600, 100000, 100000, BOTHER, 0, 100000},      // no table entry: exact speed
		{B9600, 9600, 115200, B115200, B9600, 9600},     // the two differ
		{B9600, 100000, 115200, B115200, BOTHER, 100000},
		{B9600, 115300, 115300, B115200, 0, 115300},     // within speed / 50
		{BOTHER, 115300, 115300, BOTHER, B115200, 115300}, // output already other: exact only
		{B9600, 9600, 0, B0, 0, 0},                      // hang-up drops the input speed
		{B9600 | (B1200 << IBSHIFT), 2400, 2400, B2400, B1200 | B2400, 2400}, // input code only gains bits
	};
	for (auto &c : cases) {
		struct termios t {};
		t.c_cflag = c.before | CS8 | CREAD;
		tty_termios_encode_baud_rate(&t, c.ibaud, c.obaud);
		EXPECT_EQ(out_code(t), c.out) << c.ibaud << "/" << c.obaud;
		EXPECT_EQ(in_code(t), c.in) << c.ibaud << "/" << c.obaud;
		EXPECT_EQ(t.c_ispeed, c.ispeed);
		// The exact rate is kept even when the code is rounded: 115300 is stored here beside
		// B115200.
		EXPECT_EQ(t.c_ospeed, c.obaud);
		// Encoding must leave the character size, CREAD and other bits outside the two speed codes
		// as they were.
		EXPECT_EQ(t.c_cflag & ~(CBAUD | CIBAUD), CS8 | CREAD);
	}
}

// Runs terminal commands against one instance, with arguments passed through a mapped area that
// plays user memory. set() and get() both copy through the start of that area, so either one
// overwrites what a test had placed there. Tests switch current->cred between the two credentials
// to act with or without privilege.
struct ttyaux_termios : ::testing::Test {
	ttyaux_instance inst;
	struct tty *tty = inst.tty;
	char *user = nullptr;
	struct file file {};
	const struct cred *saved_cred = nullptr;
	struct cred admin_cred {}, plain_cred {};

	void SetUp() override
	{
		ttyaux_reset();
		user = (char *)host_user_map(4 * HOST_USER_PAGE);
		saved_cred = current->cred;
		admin_cred.cap_effective = CAP_FULL_SET;
		plain_cred.cap_effective = CAP_EMPTY_SET;
		current->cred = &admin_cred;
	}
	void TearDown() override
	{
		// current outlives the fixture while both credentials are members of it, so the saved
		// pointer has to go back before they are destroyed.
		current->cred = saved_cred;
		host_user_unmap();
	}
	unsigned long arg() const { return (unsigned long)user; }
	int ioctl(unsigned cmd, unsigned long a) { return n_tty_ioctl_helper(tty, &file, cmd, a); }
	int set(unsigned cmd, const struct termios &t)
	{
		std::memcpy(user, &t, sizeof(t));
		return ioctl(cmd, arg());
	}
	struct termios get()
	{
		// The ASSERT macros need a void function, so a failed read is only reported and the
		// returned structure then holds whatever the area contained.
		EXPECT_EQ(ioctl(TCGETS, arg()), 0);
		struct termios t;
		std::memcpy(&t, user, sizeof(t));
		return t;
	}
};

TEST_F(ttyaux_termios, alternative_speed_replaces_38400_and_warns_once)
{
	EXPECT_EQ(tty_get_baud_rate(tty), 38400u);
	// The alternative speed takes effect only while the code is B38400. With B9600 set further
	// down, the same alt_speed of 57600 is ignored.
	tty->alt_speed = 57600;
	EXPECT_EQ(tty_get_baud_rate(tty), 57600u);
	EXPECT_EQ(tty_get_baud_rate(tty), 57600u);
	// Two lookups used the alternative speed, yet only one warning was printed.
	EXPECT_EQ(fake_printk_count, 1u);
	EXPECT_STREQ(fake_printk_last, "<4>Use of setserial/setrocket to set SPD_* flags is deprecated\n");
	tty->termios->c_cflag = (tty->termios->c_cflag & ~CBAUD) | B9600;
	EXPECT_EQ(tty_get_baud_rate(tty), 9600u);
}

TEST_F(ttyaux_termios, hardware_fields_are_copied_and_compared_apart_from_the_soft_ones)
{
	struct termios old = ttyaux_instance::standard(), now = old;
	now.c_cflag = B9600 | CS7 | PARENB | CLOCAL; // HUPCL and CREAD off, CLOCAL on
	now.c_ispeed = now.c_ospeed = 9600;
	EXPECT_TRUE(tty_termios_hw_change(&now, &old));
	tty_termios_copy_hw(&now, &old);
	// Speed and character size come from old and PARENB goes with them, while the soft bits stay
	// as now had them: CLOCAL on, HUPCL and CREAD off.
	EXPECT_EQ(now.c_cflag, B38400 | CS8 | CLOCAL);
	EXPECT_EQ(now.c_ospeed, 38400u);
	EXPECT_FALSE(tty_termios_hw_change(&now, &old)); // differs only in the soft bits
}

TEST_F(ttyaux_termios, set_applies_past_the_locked_bits_and_tells_driver_and_discipline)
{
	// A nonzero mark in the locked record freezes the matching setting: bit by bit in the flag
	// words, as a whole for a control character or the line number.
	tty->termios_locked->c_lflag = ICANON;
	tty->termios_locked->c_cc[VINTR] = 1;
	tty->termios_locked->c_line = 1;
	struct termios t = ttyaux_instance::standard();
	t.c_lflag &= ~(ICANON | ECHO);
	t.c_cc[VINTR] = 'x';
	t.c_cc[VQUIT] = 'q';
	t.c_line = 5;
	t.c_cflag = (t.c_cflag & ~CBAUD) | B115200;
	t.c_ispeed = t.c_ospeed = 1; // recomputed from the codes
	EXPECT_EQ(set(TCSETS, t), 0);

	struct termios now = get();
	EXPECT_EQ(now.c_lflag & (ICANON | ECHO), ICANON); // the locked bit kept its value
	// The request for 'x' was dropped and the standard 3 kept; VQUIT, which is not locked, did
	// change.
	EXPECT_EQ(now.c_cc[VINTR], 3);
	EXPECT_EQ(now.c_cc[VQUIT], 'q');
	EXPECT_EQ(now.c_line, 0);
	EXPECT_EQ(now.c_ospeed, 115200u);
	EXPECT_EQ(now.c_ispeed, 115200u);
	EXPECT_EQ(ttyaux_rec.drv_set_termios, 1);
	// The driver is given the settings from before the change, so it can compare them with those
	// now in tty->termios.
	EXPECT_EQ(ttyaux_rec.drv_old.c_cflag & CBAUD, B38400);
	EXPECT_EQ(ttyaux_rec.ld_set_termios, 1);
	EXPECT_FALSE(test_bit(TTY_LDISC_CHANGING, &tty->flags));
	// Back to the one use from set-up: the reference taken to call the discipline was released.
	EXPECT_EQ(atomic_read(&inst.ld.users), 1);

	// The locked record itself: read by anyone, written by the administrator.
	EXPECT_EQ(ioctl(TIOCGLCKTRMIOS, arg()), 0);
	EXPECT_EQ(((struct termios *)user)->c_lflag, ICANON);
	current->cred = &plain_cred;
	EXPECT_EQ(ioctl(TIOCSLCKTRMIOS, arg()), -EPERM);
	current->cred = &admin_cred;
	// An all-zero record unlocks everything again.
	std::memset(user, 0, sizeof(struct termios));
	EXPECT_EQ(ioctl(TIOCSLCKTRMIOS, arg()), 0);
	EXPECT_EQ(tty->termios_locked->c_lflag, 0u);
}

TEST_F(ttyaux_termios, a_driver_without_set_termios_keeps_its_hardware_settings)
{
	// An empty table, so set_termios is null and no driver can carry out a hardware change.
	const struct tty_driver_methods bare = {};
	ttyaux_instance plain(&bare);
	struct termios t = ttyaux_instance::standard();
	t.c_cflag = B9600 | CS7 | CREAD | CLOCAL;
	tty_apply_termios(plain.tty, &t);
	// The speed and CS7 are put back to what the line really runs at. The soft bits still follow
	// the request: CLOCAL appears and HUPCL goes.
	EXPECT_EQ(plain.tty->termios->c_cflag, B38400 | CS8 | CREAD | CLOCAL);
	EXPECT_EQ(plain.tty->termios->c_ospeed, 38400u);
}

TEST_F(ttyaux_termios, the_older_form_touches_only_the_low_halves)
{
	// Marks in the upper 16 bits, which the older structure has no room for, so the set has to
	// merge its flags instead of overwriting the words.
	tty->termios->c_iflag |= 0x12340000u;
	tty->termios->c_lflag |= NOFLSH | TOSTOP;
	struct termio tio {};
	tio.c_iflag = IGNBRK;
	tio.c_oflag = 0;
	tio.c_cflag = B9600 | CS8 | CREAD;
	tio.c_lflag = ISIG;
	tio.c_cc[VINTR] = 7;
	tio.c_cc[VEOL2] = 9;
	std::memcpy(user, &tio, sizeof(tio));
	EXPECT_EQ(ioctl(TCSETA, arg()), 0);

	struct termios t = *tty->termios;
	EXPECT_EQ(t.c_iflag, 0x12340000u | IGNBRK);
	EXPECT_EQ(t.c_lflag, NOFLSH | TOSTOP | ISIG);
	EXPECT_EQ(t.c_cc[VINTR], 7);
	EXPECT_EQ(t.c_cc[VEOL2], 9);
	EXPECT_EQ(t.c_cc[VSTART], 17); // past the ten the older form has
	EXPECT_EQ(t.c_ospeed, 9600u);

	// A fill pattern shows which bytes the command writes. Four 16-bit flag words, the line number
	// and ten characters make 19 bytes, and one byte of padding brings the structure to 20.
	std::memset(user, 0xee, 32);
	EXPECT_EQ(ioctl(TCGETA, arg()), 0);
	std::memcpy(&tio, user, sizeof(tio));
	EXPECT_EQ(tio.c_lflag, ISIG); // NOFLSH and TOSTOP live in the high half
	EXPECT_EQ(tio.c_iflag, IGNBRK);
	EXPECT_EQ(tio.c_cc[VEOL2], 9);
	EXPECT_EQ((u8)user[19], 0);     // padding
	EXPECT_EQ((u8)user[20], 0xee);  // nothing past the 20 bytes
}

TEST_F(ttyaux_termios, flushing_set_waits_for_output_unless_non_blocking)
{
	struct termios t = ttyaux_instance::standard();
	// Output is pending, so a set that waits has to sleep.
	ttyaux_rec.chars_in_buffer = 10;

	file.f_flags = O_NONBLOCK;
	EXPECT_EQ(set(TCSETSF, t), 0);
	EXPECT_EQ(ttyaux_rec.ld_flushes, 1);
	// O_NONBLOCK skips the drain altogether; the input is still flushed and the settings still
	// applied.
	EXPECT_EQ(fake_schedules, 0);
	EXPECT_EQ(ttyaux_rec.wait_until_sent_calls, 0);
	EXPECT_EQ(ttyaux_rec.drv_set_termios, 1);

	// Blocking: sleeps until the driver has drained, then the driver's own
	// wait runs with no limit.
	file.f_flags = 0;
	fake_schedule_hook = [&] {
		// Must come before the wake-up: the sleeper checks the count again and would sleep once
		// more if it still read 10.
		ttyaux_rec.chars_in_buffer = 0;
		wake_up_interruptible(&tty->write_wait);
	};
	EXPECT_EQ(set(TCSETSF, t), 0);
	EXPECT_EQ(fake_schedules, 1);
	EXPECT_EQ(ttyaux_rec.wait_until_sent_calls, 1);
	EXPECT_EQ(ttyaux_rec.wait_until_sent_timeout, (int)MAX_SCHEDULE_TIMEOUT);
	EXPECT_EQ(ttyaux_rec.drv_set_termios, 2);

	// A signal during the wait: -EINTR and nothing applied.
	ttyaux_rec.chars_in_buffer = 10;
	fake_schedule_hook = [&] { fake_time_signal_pending = 1; };
	t.c_lflag = 0;
	// TCSETSW waits for output like TCSETSF but does not flush input. The signal ends it before
	// the driver's own wait, so that count stays at 1 below.
	EXPECT_EQ(set(TCSETSW, t), -EINTR);
	EXPECT_EQ(ttyaux_rec.drv_set_termios, 2);
	EXPECT_EQ(ttyaux_rec.wait_until_sent_calls, 1);
	EXPECT_NE(tty->termios->c_lflag, 0u);
}

TEST_F(ttyaux_termios, errors_faults_background_and_unknown_commands)
{
	// Makes the page unreadable and unwritable for the commands, so both directions of copying
	// have to report -EFAULT.
	host_user_set_fault(arg(), HOST_USER_PAGE, 1);
	EXPECT_EQ(ioctl(TCGETS, arg()), -EFAULT);
	EXPECT_EQ(ioctl(TCSETS, arg()), -EFAULT);
	EXPECT_EQ(ioctl(TCGETA, arg()), -EFAULT);
	EXPECT_EQ(ioctl(TIOCGETP, arg()), -EFAULT);
	EXPECT_EQ(ioctl(TIOCSSOFTCAR, arg()), -EFAULT);
	host_user_set_fault(arg(), HOST_USER_PAGE, 0);

	{
		// The caller's orphaned group, in the background of its terminal.
		ttyaux_background bg(tty);
		// In an orphaned group nobody could continue a process stopped for background access, so
		// the commands fail with -EIO before changing anything. TCXONC and TCFLSH take a plain
		// number, not a pointer.
		for (unsigned cmd : {TCSETS, TCSETA, TIOCSETP, TCXONC, TCFLSH})
			EXPECT_EQ(ioctl(cmd, cmd == TCXONC || cmd == TCFLSH ? 0 : arg()), -EIO) << std::hex << cmd;
		EXPECT_EQ(ttyaux_rec.drv_set_termios, 0);
	}

	// This code tells a caller that the command was not recognised, which differs from a known
	// command with a bad argument, as in the next two checks.
	EXPECT_EQ(tty_mode_ioctl(tty, &file, 0x5401, 0), -ENOIOCTLCMD);
	EXPECT_EQ(ioctl(TCFLSH, 3), -EINVAL);
	EXPECT_EQ(ioctl(TCXONC, 4), -EINVAL);
}

TEST_F(ttyaux_termios, the_oldest_forms_map_onto_termios)
{
	// The same user memory serves as three different structures in turn, so a pointer's contents
	// are valid only until the next one is filled in.
	auto *sg = (struct sgttyb *)user;
	*sg = {1, 2, 'h', 'u', SG_CBREAK | SG_ECHO};
	EXPECT_EQ(ioctl(TIOCSETP, arg()), 0);
	struct termios t = *tty->termios;
	EXPECT_EQ(t.c_iflag, 0u);
	EXPECT_EQ(t.c_oflag, 0u);
	// SG_ECHO brings the whole set of echo flags. SG_CBREAK leaves ICANON out, and with VMIN 1 and
	// VTIME 0 a read returns as soon as one character has arrived.
	EXPECT_EQ(t.c_lflag, ISIG | ECHO | ECHOE | ECHOK | ECHOCTL | ECHOKE | IEXTEN);
	EXPECT_EQ(t.c_cc[VERASE], 'h');
	EXPECT_EQ(t.c_cc[VKILL], 'u');
	EXPECT_EQ(t.c_cc[VMIN], 1);
	EXPECT_EQ(t.c_cc[VTIME], 0);
	EXPECT_EQ(out_code(t), B38400); // the speed bytes given are ignored

	struct {
		int set, got;
	} flags[] = {
		{SG_CBREAK | SG_ECHO, SG_CBREAK | SG_ECHO},
		{SG_RAW, SG_RAW},
		{SG_CRMOD, SG_CRMOD},
		{0, 0},
	};
	for (auto &f : flags) {
		*sg = {0, 0, 8, 21, (s16)f.set};
		EXPECT_EQ(ioctl(TIOCSETN, arg()), 0);
		// Wiped so that the values checked come from the get and are not left over from the set.
		std::memset(user, 0, 8);
		EXPECT_EQ(ioctl(TIOCGETP, arg()), 0);
		EXPECT_EQ(sg->sg_flags, f.got) << f.set;
		// The field holds one byte: 38400 is 150 * 256, so 0 is stored.
		EXPECT_EQ(sg->sg_ospeed, (u8)38400);
		EXPECT_EQ(sg->sg_erase, 8);
	}

	auto *tc = (struct tchars *)user;
	*tc = {1, 2, 3, 4, 5, 6};
	EXPECT_EQ(ioctl(TIOCSETC, arg()), 0);
	// Points into the live settings, so it shows the effect of each later command without being
	// fetched again.
	const u8 *cc = tty->termios->c_cc;
	EXPECT_EQ(cc[VINTR], 1);
	EXPECT_EQ(cc[VQUIT], 2);
	// The structure's order is intr, quit, start, stop, eof, brk, so the fifth byte lands in VEOF
	// and the third in VSTART.
	EXPECT_EQ(cc[VEOF], 5);
	EXPECT_EQ(cc[VSTART], 3);
	EXPECT_EQ(cc[VSTOP], 4);
	EXPECT_EQ(cc[VEOL2], 6);

	auto *lc = (struct ltchars *)user;
	*lc = {10, 11, 12, 13, 14, 15};
	EXPECT_EQ(ioctl(TIOCSLTC, arg()), 0);
	EXPECT_EQ(cc[VSUSP], 10);
	EXPECT_EQ(cc[VREPRINT], 12);
	// Takes the place of the 6 stored by TIOCSETC: both older structures share this slot for their
	// fourth and sixth characters respectively.
	EXPECT_EQ(cc[VEOL2], 13);
	EXPECT_EQ(cc[VWERASE], 14);
	EXPECT_EQ(cc[VLNEXT], 15);
	std::memset(user, 0, 6);
	EXPECT_EQ(ioctl(TIOCGLTC, arg()), 0);
	// The 11 given as second character has no slot of its own, so the suspend character 10 is read
	// back twice. The string is in octal.
	EXPECT_EQ(std::string((const char *)user, 6), std::string("\12\12\14\15\16\17", 6));
	EXPECT_EQ(ioctl(TIOCGETC, arg()), 0);
	// The last byte is 13 and not the 6 set earlier, because TIOCSLTC wrote VEOL2 in between.
	EXPECT_EQ(std::string((const char *)user, 6), std::string("\1\2\3\4\5\15", 6));
}

TEST_F(ttyaux_termios, soft_carrier_reads_back_what_the_driver_kept)
{
	int *v = (int *)user;
	*v = 1;
	EXPECT_EQ(ioctl(TIOCSSOFTCAR, arg()), 0);
	EXPECT_TRUE(tty->termios->c_cflag & CLOCAL);
	EXPECT_EQ(ttyaux_rec.drv_set_termios, 1);
	*v = 7;
	// The 7 placed in user memory beforehand proves that the 1 was written by the command.
	EXPECT_EQ(ioctl(TIOCGSOFTCAR, arg()), 0);
	EXPECT_EQ(*v, 1);

	ttyaux_rec.refuse_clocal = true;
	*v = 1;
	// The command compares CLOCAL with the request after the driver has run; the refusing driver
	// cleared it, so asking for 1 fails while asking for 0 agrees.
	EXPECT_EQ(ioctl(TIOCSSOFTCAR, arg()), -EINVAL);
	*v = 0;
	EXPECT_EQ(ioctl(TIOCSSOFTCAR, arg()), 0);
	EXPECT_EQ(ioctl(TIOCGSOFTCAR, arg()), 0);
	EXPECT_EQ(*v, 0);
}

TEST_F(ttyaux_termios, flow_requests_stop_start_and_send_priority_characters)
{
	EXPECT_EQ(ioctl(TCXONC, TCOOFF), 0);
	EXPECT_TRUE(tty->stopped && tty->flow_stopped);
	EXPECT_EQ(ttyaux_rec.stops, 1);
	// Output is already flow-stopped, so the repeated request does not reach the driver.
	EXPECT_EQ(ioctl(TCXONC, TCOOFF), 0);
	EXPECT_EQ(ttyaux_rec.stops, 1);
	start_tty(tty); // a flow stop is lifted only by a flow start
	EXPECT_TRUE(tty->stopped);
	EXPECT_EQ(ttyaux_rec.starts, 0);

	// No send_xchar: the byte is written with output started around it.
	EXPECT_EQ(ioctl(TCXONC, TCIOFF), 0);
	EXPECT_EQ(ttyaux_rec.written, "!"); // still flow-stopped, so start did nothing
	EXPECT_EQ(ioctl(TCXONC, TCOON), 0);
	EXPECT_FALSE(tty->stopped || tty->flow_stopped);
	EXPECT_EQ(ttyaux_rec.starts, 1);
	EXPECT_EQ(ttyaux_rec.write_wakeups, 1); // writers may go on

	stop_tty(tty); // stopped by the user, not by a flow request
	ttyaux_rec.written.clear();
	EXPECT_EQ(ioctl(TCXONC, TCION), 0);
	// A stop by the user can be lifted for the moment of the write, so the start character 17 goes
	// out as itself, not as '!'. Afterwards the stop is restored.
	EXPECT_EQ(ttyaux_rec.written, "\x11");
	EXPECT_TRUE(tty->stopped);

	ttyaux_rec.written.clear();
	// A control character of 0 is disabled, so there is nothing to send and the request still
	// succeeds.
	tty->termios->c_cc[VSTOP] = 0;
	EXPECT_EQ(ioctl(TCXONC, TCIOFF), 0);
	EXPECT_EQ(ttyaux_rec.written, "");
}

TEST_F(ttyaux_termios, flush_requests_reach_the_right_buffers)
{
	struct {
		unsigned long which;
		int ld, drv;
	} cases[] = {{TCIFLUSH, 1, 0}, {TCOFLUSH, 0, 1}, {TCIOFLUSH, 1, 1}};
	for (auto &c : cases) {
		ttyaux_rec.ld_flushes = ttyaux_rec.drv_flushes = 0;
		const unsigned char in[] = "pending";
		// Leaves input waiting in the instance's own buffer, which the discipline has not yet
		// seen.
		tty_insert_flip_string(tty, in, 7);
		tty_flip_buffer_push(tty);
		EXPECT_EQ(ioctl(TCFLSH, c.which), 0);
		EXPECT_EQ(ttyaux_rec.ld_flushes, c.ld);
		EXPECT_EQ(ttyaux_rec.drv_flushes, c.drv);
		// Flushed input includes what the driver had not yet handed over.
		EXPECT_EQ(tty->buf.head == nullptr, c.ld == 1);
		// TCOFLUSH leaves the input in place; discarding it gives the next case an empty buffer.
		tty_flip_discard(tty);
	}
	// Catches a flush that takes a use of the discipline and does not give it back.
	EXPECT_EQ(atomic_read(&inst.ld.users), 1);
}

TEST_F(ttyaux_termios, throttling_tells_the_driver_once_per_change)
{
	tty_throttle(tty);
	// The flag set by the first call makes the second one do nothing; unthrottling works the same
	// way in reverse.
	tty_throttle(tty);
	EXPECT_EQ(ttyaux_rec.throttles, 1);
	EXPECT_TRUE(test_bit(TTY_THROTTLED, &tty->flags));
	tty_unthrottle(tty);
	tty_unthrottle(tty);
	EXPECT_EQ(ttyaux_rec.unthrottles, 1);
	EXPECT_FALSE(test_bit(TTY_THROTTLED, &tty->flags));
}

TEST_F(ttyaux_termios, packet_mode_reports_stop_start_and_flow_character_use)
{
	// A pseudo-terminal pair: the master's commands act on the slave.
	ttyaux_instance master, slave;
	master.driver.type = slave.driver.type = TTY_DRIVER_TYPE_PTY;
	master.driver.subtype = PTY_TYPE_MASTER;
	slave.driver.subtype = PTY_TYPE_SLAVE;
	master.tty->link = slave.tty;
	slave.tty->link = master.tty;
	*(int *)user = 1;
	// Packet mode belongs to the master side, so the slave is refused.
	EXPECT_EQ(n_tty_ioctl_helper(slave.tty, &file, TIOCPKT, arg()), -ENOTTY);
	// Stale status bits, which turning packet mode on has to clear so that the master does not
	// read old events.
	slave.tty->ctrl_status = 0xff;
	EXPECT_EQ(n_tty_ioctl_helper(master.tty, &file, TIOCPKT, arg()), 0);
	EXPECT_TRUE(master.tty->packet);
	EXPECT_EQ(slave.tty->ctrl_status, 0);

	stop_tty(slave.tty);
	EXPECT_EQ(slave.tty->ctrl_status, TIOCPKT_STOP);
	start_tty(slave.tty);
	// STOP and START exclude each other: the newer event replaces the older one instead of being
	// added to it.
	EXPECT_EQ(slave.tty->ctrl_status, TIOCPKT_START);

	struct termios t = ttyaux_instance::standard();
	t.c_iflag &= ~IXON;
	std::memcpy(user, &t, sizeof(t));
	EXPECT_EQ(n_tty_ioctl_helper(master.tty, &file, TCSETS, arg()), 0);
	EXPECT_EQ(slave.tty->termios->c_iflag & IXON, 0u);
	EXPECT_EQ(master.tty->termios->c_iflag & IXON, IXON);
	// Without IXON the stop and start characters no longer work, which is reported as NOSTOP. It
	// joins the START still waiting to be read; turning IXON on again swaps NOSTOP for DOSTOP.
	EXPECT_EQ(slave.tty->ctrl_status, TIOCPKT_START | TIOCPKT_NOSTOP);
	t.c_iflag |= IXON;
	std::memcpy(user, &t, sizeof(t));
	EXPECT_EQ(n_tty_ioctl_helper(master.tty, &file, TCSETS, arg()), 0);
	EXPECT_EQ(slave.tty->ctrl_status, TIOCPKT_START | TIOCPKT_DOSTOP);

	*(int *)user = 0;
	EXPECT_EQ(n_tty_ioctl_helper(master.tty, &file, TIOCPKT, arg()), 0);
	EXPECT_FALSE(master.tty->packet);
}

} // namespace
