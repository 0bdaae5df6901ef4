// N_TTY's input side: canonical editing and its echo, the echo modes, the
// input mappings and error flags, signal characters, flow control, the
// character map of raw modes, throttling, and the bounded echo buffer.
#include "ntty_loop.h"
#include "ntty_tasks.h"
#include "kheaders_prep.h"
#include <orvane/errno.h>
#include <orvane/fcntl.h>
#include <orvane/fs.h>
#include <orvane/signal.h>
#include <orvane/jiffies.h>
#include "fake_printk.h"
#include "fake_signal_send.h"

// Counts the allocations that still succeed before one fails: 0 fails the first, 1 the second, and
// -1 turns failing off.
extern "C" int fake_slab_fail_after;

namespace {

// Everything a non-blocking read returns now (or the error).
std::string read_now(LoopLine &l, size_t nr = 8192, ssize_t *res = nullptr)
{
	// O_NONBLOCK turns a read that would sleep into -EAGAIN, so a test cannot hang here. End of
	// file and errors both come back as an empty string; a caller that must tell them apart passes
	// res.
	struct file f {};
	f.f_flags = O_NONBLOCK;
	unsigned char *ub = ntty_user_buf();
	ssize_t n = tty_ldisc_N_TTY.read(l.tty, &f, io_buf::user(ub), nr);
	if (res)
		*res = n;
	return n > 0 ? std::string((const char *)ub, (size_t)n) : std::string();
}

void lflags(LoopLine &l, u32 set, u32 clear = 0)
{
	// Bits are set first and cleared second, so a bit named in both ends up clear. The change goes
	// through apply, not straight into the termios, because the discipline's derived state, such
	// as raw, must follow it.
	l.apply([&](struct termios &t) { t.c_lflag = (t.c_lflag | set) & ~clear; });
}

// Non-canonical, no echo, no signals: bytes as the input flags map them.
void raw_input(LoopLine &l, u32 iflag)
{
	l.apply([&](struct termios &t) {
		// Replaces the input flags instead of adding to them, so no default mapping is left beside
		// the one under test. IEXTEN is not touched.
		t.c_iflag = iflag;
		t.c_lflag &= ~(ICANON | ECHO | ISIG);
		t.c_cc[VMIN] = 1;
		t.c_cc[VTIME] = 0;
	});
}

// lset, lclear and iset are changes to the modes a new LoopLine has; zeros mean its defaults.
struct edit_case {
	const char *what;
	u32 lset, lclear, iset;
	std::string typed;
	std::string line; // what a read returns
	std::string echo; // what the driver got
};

// Literals are split where a hex digit follows a hex escape, since "\x7fd" would be read as one
// escape. Erasing one column sends "\b \b", so killing "abc" sends it three times and the word
// erase of "bar" with two blanks five times. A tab typed at column 2 moves to column 8, so erasing
// it sends 8 - 2 = 6 backspaces. ECHOPRT shows the characters in the order they go: c, then b.
const edit_case edit_cases[] = {
	{"erase with ECHOE", 0, 0, 0, "abc\x7f" "d\n", "abd\n", "abc\b \bd\r\n"},
	{"erase without ECHOE echoes the erase character", 0, ECHOE, 0, "ab\x7f\n", "a\n", "ab^?\r\n"},
	{"erase on an empty line does nothing", 0, 0, 0, "\x7f\n", "\n", "\r\n"},
	{"kill with ECHOKE erases each character", 0, 0, 0, "abc\x15xy\n", "xy\n", "abc\b \b\b \b\b \bxy\r\n"},
	{"kill with ECHOK only echoes it and a newline", 0, ECHOKE, 0, "ab\x15" "c\n", "c\n", "ab^U\r\nc\r\n"},
	{"word erase leaves the word before and one blank", 0, 0, 0, "foo bar  \x17\n", "foo \n",
	 "foo bar  \b \b\b \b\b \b\b \b\b \b\r\n"},
	{"erasing a tab from column 2 backs up 6 columns", 0, 0, 0, "ab\t\x7f\n", "ab\n", "ab\t\b\b\b\b\b\b\r\n"},
	{"erasing a tab after a tab backs up to it", 0, 0, 0, "\tab\t\x7f\n", "\tab\n", "\tab\t\b\b\b\b\b\b\r\n"},
	{"print-erase shows the erased characters between \\ and /", ECHOPRT, 0, 0, "abc\x7f\x7f" "d\n", "ad\n",
	 "abc\\cb/d\r\n"},
	{"a control character erases two columns with ECHOCTL", 0, 0, 0, "a\x01\x7f\n", "a\n", "a^A\b \b\b \b\r\n"},
	{"literal next takes the erase character as data", 0, 0, 0, "a\x16\x7f\n", "a\x7f\n", "a^\b^?\r\n"},
	{"reprint shows the line again", 0, 0, 0, "ab\x12" "c\n", "abc\n", "ab^R\r\nabc\r\n"},
	{"without ECHO nothing echoes but editing works", 0, ECHO, 0, "ab\x7f\n", "a\n", ""},
	{"ECHONL echoes only the newline", ECHONL, ECHO, 0, "ab\n", "ab\n", "\r\n"},
	{"VEOL ends a line", 0, 0, 0, "ab!", "ab!", "ab!"},
	{"a UTF-8 character erases whole", 0, 0, IUTF8, "a\xc3\xa9\x7f\n", "a\n", "a\xc3\xa9\b \b\r\n"},
	{"erasing never cuts into a character left of the line start", 0, 0, IUTF8, "\xa9\x7f\n", "\xa9\n",
	 "\xa9\r\n"},
	// The bytes that name echo operations are echoed as they are.
	{"0x82 echoes as itself", 0, 0, 0, "\x82" "a\n", "\x82" "a\n", "\x82" "a\r\n"},
};

TEST(NttyInput, canonical_editing_and_its_echo)
{
	for (const auto &c : edit_cases) {
		// A new line for each case, so that column, modes and unread input do not carry over.
		LoopLine l;
		l.apply([&](struct termios &t) {
			t.c_lflag = (t.c_lflag | c.lset) & ~c.lclear;
			t.c_iflag |= c.iset;
			// Set for every case, but only the VEOL case types this character.
			t.c_cc[VEOL] = '!';
		});
		l.rx(c.typed);
		EXPECT_EQ(l.take(), c.echo) << c.what;
		EXPECT_EQ(read_now(l), c.line) << c.what;
	}
}

TEST(NttyInput, lines_wait_for_their_end_and_eof_ends_one_without_a_byte)
{
	LoopLine l;
	l.rx("abc");
	ssize_t r;
	read_now(l, 100, &r);
	EXPECT_EQ(r, -EAGAIN);
	// The three bytes are stored, but without a line end none of them counts as readable.
	EXPECT_EQ(tty_ldisc_N_TTY.chars_in_buffer(l.tty), 0);
	l.rx("\x04" "de\n");
	// Three bytes of "abc", the marker, and three of "de\n". Readers never see the marker: the two
	// reads below return 3 and 3 bytes.
	EXPECT_EQ(tty_ldisc_N_TTY.chars_in_buffer(l.tty), 7); // the EOF marker takes a slot
	EXPECT_EQ(read_now(l), "abc");
	EXPECT_EQ(read_now(l), "de\n");
}

struct map_case {
	const char *what;
	u32 iflag;
	std::string in;
	// Applied to every byte of the input string.
	char flag;
	std::string out;
};

// Strings holding a zero byte are built with a length, because a plain literal would end at the
// zero. ISTRIP clears the top bit: 0xe1 becomes 0x61, 'a', and 0xb2 becomes 0x32, '2'. With PARMRK
// a bad byte arrives as 0xff 0 x, which is why a genuine 0xff has to be doubled. An empty result
// means that nothing was stored.
const map_case map_cases[] = {
	{"ICRNL", ICRNL, "a\r", TTY_NORMAL, "a\n"},
	{"INLCR", INLCR, "a\n", TTY_NORMAL, "a\r"},
	{"IGNCR", IGNCR | ICRNL, "a\rb", TTY_NORMAL, "ab"},
	{"ISTRIP", ISTRIP, "\xe1\xb2", TTY_NORMAL, "a2"},
	{"no mapping keeps 0xff", 0, "\xff", TTY_NORMAL, "\xff"},
	{"PARMRK doubles 0xff", PARMRK, "\xff" "a", TTY_NORMAL, "\xff\xff" "a"},
	{"parity error with PARMRK", PARMRK, "x", TTY_PARITY, std::string("\xff\0x", 3)},
	{"framing error with INPCK", INPCK, "x", TTY_FRAME, std::string("\0", 1)},
	{"parity error unchecked", 0, "x", TTY_PARITY, "x"},
	{"parity error with IGNPAR", IGNPAR | INPCK, "x", TTY_PARITY, ""},
	{"break with IGNBRK", IGNBRK, std::string("\0", 1), TTY_BREAK, ""},
	{"break with PARMRK", PARMRK, std::string("\0", 1), TTY_BREAK, std::string("\xff\0\0", 3)},
	{"break unmarked", 0, std::string("\0", 1), TTY_BREAK, std::string("\0", 1)},
	{"overrun stores nothing", 0, "x", TTY_OVERRUN, ""},
};

TEST(NttyInput, input_mappings_and_error_flags)
{
	for (const auto &c : map_cases) {
		LoopLine l;
		raw_input(l, c.iflag);
		l.rx(c.in, c.flag);
		EXPECT_EQ(read_now(l), c.out) << c.what;
	}
	// Upper case reads as lower case only with IEXTEN.
	LoopLine l;
	raw_input(l, IUCLC);
	l.rx("AbC");
	EXPECT_EQ(read_now(l), "abc");
	lflags(l, 0, IEXTEN);
	l.rx("AbC");
	EXPECT_EQ(read_now(l), "AbC");
}

TEST(NttyInput, raw_modes_and_the_real_raw_copy)
{
	LoopLine l;
	// Canonical characters are data once the line is raw.
	l.apply([](struct termios &t) {
		t.c_iflag = 0;
		t.c_lflag = 0;
		t.c_cc[VMIN] = 1;
	});
	// With both flag words zero no byte needs looking at, so the line is raw. real_raw also needs
	// a driver that carries TTY_DRIVER_REAL_RAW, which is set further down.
	EXPECT_TRUE(l.tty->raw);
	EXPECT_FALSE(l.tty->real_raw); // the driver reports breaks and errors
	l.rx("\x03\x7f\r\x04");
	EXPECT_EQ(read_now(l), "\x03\x7f\r\x04");

	// A real-raw driver's bytes are copied whole, flags unread, and what
	// does not fit is dropped.
	l.driver.flags = TTY_DRIVER_REAL_RAW;
	// raw and real_raw are worked out when the termios is applied, so the new driver flag takes
	// effect only here.
	l.apply([](struct termios &t) { t.c_iflag = IGNBRK; });
	EXPECT_TRUE(l.tty->real_raw);
	std::string big(5000, 'x');
	// Called directly with a null flag array, which works only because the real-raw copy never
	// reads the flags. Of the 5000 bytes 4096 are kept and 904 dropped.
	tty_ldisc_N_TTY.receive_buf(l.tty, (const unsigned char *)big.data(), nullptr, (int)big.size());
	EXPECT_EQ(l.tty->read_cnt, N_TTY_BUF_SIZE);
	EXPECT_EQ(read_now(l).size(), (size_t)N_TTY_BUF_SIZE);

	// BRKINT wants to see breaks: raw, but not real raw.
	l.apply([](struct termios &t) { t.c_iflag = BRKINT; });
	EXPECT_TRUE(l.tty->raw);
	EXPECT_FALSE(l.tty->real_raw);
}

TEST(NttyInput, leaving_canonical_mode_forgets_the_line_ends_and_wakes_readers)
{
	LoopLine l;
	l.rx("ab");
	// "ab" has no line end and could not be read before. Without ICANON the same stored bytes
	// become readable at once.
	lflags(l, 0, ICANON);
	EXPECT_EQ(read_now(l), "ab");
	lflags(l, ICANON);
	l.rx("c\n");
	EXPECT_EQ(read_now(l), "c\n");
}

TEST(NttyInput, open_without_memory_fails_and_keeps_nothing)
{
	LoopLine l;
	EXPECT_EQ(tty_ldisc_N_TTY.open(nullptr), -EINVAL);
	// The line comes with the discipline open, so it is closed before the failing opens are tried.
	tty_ldisc_N_TTY.close(l.tty);
	// An open makes two allocations, and each is made to fail in turn. After either failure both
	// buffers must be null, so the one already allocated has been given back.
	for (int fail_after : {0, 1}) {
		fake_slab_fail_after = fail_after;
		EXPECT_EQ(tty_ldisc_N_TTY.open(l.tty), -ENOMEM) << fail_after;
		// Turned off before the checks, so that nothing else in the program runs into the failure.
		fake_slab_fail_after = -1;
		EXPECT_EQ(l.tty->read_buf, nullptr) << fail_after;
		EXPECT_EQ(l.tty->echo_buf, nullptr) << fail_after;
	}
	ASSERT_EQ(tty_ldisc_N_TTY.open(l.tty), 0);
	l.rx("ok\n");
	EXPECT_EQ(read_now(l), "ok\n");
}

TEST(NttyInput, overruns_are_reported_at_most_once_a_second)
{
	LoopLine l;
	auto reports = [] {
		int n = 0;
		// The p++ steps past the start of a match; without it strstr would find the same report
		// for ever.
		for (const char *p = fake_printk_log; (p = strstr(p, "ttyL0: ")); p++)
			n++;
		return n;
	};
	l.tty->overrun_time = jiffies;
	fake_printk_clear();
	l.rx("xy", TTY_OVERRUN);
	EXPECT_EQ(reports(), 0);
	// A second is 1000 ticks here, so this puts the last report just over a second back. The
	// report then counts all three lost bytes, x, y and z, and sets the counter back to 0.
	l.tty->overrun_time = jiffies - 1001;
	l.rx("z", TTY_OVERRUN);
	EXPECT_EQ(reports(), 1);
	EXPECT_NE(strstr(fake_printk_log, "ttyL0: 3 input overrun(s)"), nullptr);
	EXPECT_EQ(l.tty->num_overrun, 0);
	// A report time in the future is no reason to stay silent.
	l.tty->overrun_time = jiffies + 5000;
	l.rx("w", TTY_OVERRUN);
	EXPECT_EQ(reports(), 2);
}

// Signals go to the foreground group of tasks.fg. The line gets a bare pointer to that group's
// pid, which TearDown clears before tasks and the line are destroyed.
class NttySignals : public ::testing::Test {
protected:
	NttyTasks tasks;
	LoopLine l;
	void SetUp() override
	{
		fake_signal_sends.clear();
		l.tty->pgrp = tasks.fg.pid();
	}
	void TearDown() override { l.tty->pgrp = nullptr; }
};

TEST_F(NttySignals, signal_characters_signal_the_foreground_group_and_flush)
{
	struct {
		std::string c;
		int sig;
		const char *echo;
	} cases[] = {{"\x03", SIGINT, "^C"}, {"\x1c", SIGQUIT, "^\\"}, {"\x1a", SIGTSTP, "^Z"}};
	for (const auto &c : cases) {
		fake_signal_sends.clear();
		ntty_seen.driver_flush = 0;
		l.rx("ab");
		// Discards the echo of "ab", so the later take sees only what the signal character echoes.
		l.take();
		l.rx(c.c);
		ASSERT_EQ(fake_signal_sends.size(), 1u) << c.echo;
		EXPECT_EQ(fake_signal_sends[0].sig, c.sig);
		EXPECT_EQ(fake_signal_sends[0].task, tasks.fg.t);
		// The echo comes out although output was flushed, so it must be produced after the flush.
		EXPECT_EQ(l.take(), c.echo);
		EXPECT_EQ(l.tty->read_cnt, 0) << "input flushed";
		EXPECT_EQ(ntty_seen.driver_flush, 1) << "output flushed";
	}

	// NOFLSH keeps the input; a stopped line restarts with IXON.
	lflags(l, NOFLSH);
	l.rx("ab");
	l.tty->stopped = 1;
	l.rx("\x03");
	EXPECT_EQ(l.tty->read_cnt, 2);
	EXPECT_FALSE(l.tty->stopped);
	// Still the 1 from the last case above: NOFLSH spares the output as well as the input.
	EXPECT_EQ(ntty_seen.driver_flush, 1);

	// Without ISIG the character is data.
	fake_signal_sends.clear();
	lflags(l, 0, ISIG);
	l.rx("\x03\n");
	EXPECT_TRUE(fake_signal_sends.empty());
	// The "ab" typed before the interrupt is still there because NOFLSH kept it.
	EXPECT_EQ(read_now(l), "ab\x03\n");
}

TEST_F(NttySignals, a_break_interrupts_with_brkint)
{
	l.apply([](struct termios &t) { t.c_iflag |= BRKINT; });
	l.rx("ab");
	// Built with a length, as the byte that comes with a break is a zero.
	l.rx(std::string("\0", 1), TTY_BREAK);
	ASSERT_EQ(fake_signal_sends.size(), 1u);
	EXPECT_EQ(fake_signal_sends[0].sig, SIGINT);
	EXPECT_EQ(l.tty->read_cnt, 0);
	EXPECT_EQ(ntty_seen.driver_flush, 1);
}

TEST_F(NttySignals, no_foreground_group_no_signal)
{
	l.tty->pgrp = nullptr;
	l.rx("\x03");
	EXPECT_TRUE(fake_signal_sends.empty());
	// Without a group to signal the character is still consumed and echoed.
	EXPECT_EQ(l.take(), "^C");
}

TEST(NttyFlow, stop_and_start_characters)
{
	LoopLine l;
	l.rx("a\x13");
	EXPECT_TRUE(l.tty->stopped);
	EXPECT_EQ(ntty_seen.stop, 1);
	l.rx("b");
	EXPECT_TRUE(l.tty->stopped) << "no IXANY";
	l.rx("\x11");
	EXPECT_FALSE(l.tty->stopped);
	EXPECT_EQ(ntty_seen.start, 1);
	l.rx("\n");
	EXPECT_EQ(read_now(l), "ab\n") << "flow characters are not data";

	// IXANY: any other byte restarts output and is data too; the stop
	// character itself does not.
	l.apply([](struct termios &t) { t.c_iflag |= IXANY; });
	l.rx("\x13");
	// Sent twice because the second one arrives on a stopped line, which is where it could be
	// mistaken for an IXANY restart.
	l.rx("\x13");
	EXPECT_TRUE(l.tty->stopped);
	l.rx("c");
	EXPECT_FALSE(l.tty->stopped);
	// Output stopped by a flow request is not restarted by IXANY.
	l.tty->stopped = l.tty->flow_stopped = 1;
	l.rx("d");
	EXPECT_TRUE(l.tty->stopped);
	l.tty->stopped = l.tty->flow_stopped = 0;

	// Without IXON they are data.
	l.apply([](struct termios &t) { t.c_iflag &= ~IXON; });
	l.rx("\x13\n");
	EXPECT_FALSE(l.tty->stopped);
	// "c" and "d" were stored by the IXANY steps above and wait here for their first line end.
	EXPECT_EQ(read_now(l), "cd\x13\n");
}

TEST(NttyFlow, a_closing_line_honours_only_flow_characters)
{
	LoopLine l;
	l.tty->closing = 1;
	l.rx("ab\x13");
	EXPECT_TRUE(l.tty->stopped);
	// Of these three only the start character acts: the interrupt is not echoed and the newline is
	// not stored.
	l.rx("\x03\n\x11");
	EXPECT_FALSE(l.tty->stopped);
	EXPECT_EQ(l.tty->read_cnt, 0);
	EXPECT_EQ(l.take(), "");
	// Opening clears it.
	tty_ldisc_N_TTY.close(l.tty);
	ASSERT_EQ(tty_ldisc_N_TTY.open(l.tty), 0);
	EXPECT_FALSE(l.tty->closing);
}

TEST(NttyRoom, a_full_canonical_buffer_keeps_room_for_the_line_end)
{
	LoopLine l;
	lflags(l, 0, ECHO);
	l.rx(std::string(4095, 'x'));
	EXPECT_EQ(l.tty->read_cnt, 4095);
	// Room is normally 4095 less the bytes stored, which would be 0 here. One byte is still
	// offered because no complete line is buffered; otherwise the newline could never arrive and
	// the reader would wait for ever. Once the newline is in, the room is 0.
	EXPECT_EQ(l.tty->receive_room, 1u);
	EXPECT_EQ(l.take(), "");

	lflags(l, ECHO);
	l.rx("y");
	EXPECT_EQ(l.tty->read_cnt, 4095);
	EXPECT_EQ(l.take(), "\a") << "dropped with a bell";
	l.rx("\n");
	EXPECT_EQ(l.tty->canon_data, 1);
	EXPECT_EQ(l.tty->receive_room, 0u);
	std::string line = read_now(l);
	EXPECT_EQ(line.size(), 4096u);
	EXPECT_EQ(line.back(), '\n');
}

TEST(NttyRoom, throttles_below_128_bytes_of_room_and_unthrottles_when_drained)
{
	LoopLine l;
	raw_input(l, 0);
	// Stores 3967 bytes, leaving 4095 - 3967 = 128, the last value that does not throttle. One
	// more byte leaves 127.
	l.rx(std::string(4095 - 128, 'x'));
	EXPECT_EQ(l.tty->receive_room, 128u);
	EXPECT_EQ(ntty_seen.throttle, 0);
	l.rx("x");
	EXPECT_EQ(ntty_seen.throttle, 1);
	EXPECT_TRUE(test_bit(TTY_THROTTLED, &l.tty->flags));

	// A read leaving more than 128 bytes keeps the line throttled.
	EXPECT_EQ(read_now(l, 3968 - 129).size(), (size_t)(3968 - 129));
	EXPECT_EQ(ntty_seen.unthrottle, 0);
	// The read before this one left 129 bytes; this one leaves 128, at which the line is released.
	EXPECT_EQ(read_now(l, 1).size(), 1u);
	EXPECT_EQ(ntty_seen.unthrottle, 1);
	EXPECT_FALSE(test_bit(TTY_THROTTLED, &l.tty->flags));
}

TEST(NttyEcho, a_stalled_echo_keeps_only_the_newest_entries)
{
	LoopLine l;
	l.apply([](struct termios &t) {
		t.c_lflag &= ~ICANON;
		t.c_cc[VMIN] = 1;
	});
	l.room = 0;
	l.rx(std::string(3000, 'a'));
	// Empties the input buffer, as 6000 bytes would not fit and the second half would never be
	// echoed.
	EXPECT_EQ(read_now(l).size(), 3000u);
	l.rx(std::string(3000, 'b'));
	// 6000 entries went into 4096 places, so the oldest 1904 are lost, all of them 'a'.
	EXPECT_EQ(l.tty->echo_cnt, (unsigned)N_TTY_BUF_SIZE);
	EXPECT_TRUE(l.tty->echo_overrun);
	EXPECT_TRUE(l.out.empty());

	l.room = 100000;
	// Neither new input nor a write comes along to push the echoes out, so the test does it.
	n_tty_flush_echoes(l.tty);
	std::string out = l.take();
	EXPECT_LE(out.size(), (size_t)N_TTY_BUF_SIZE);
	EXPECT_EQ(out.substr(out.size() - 3000), std::string(3000, 'b'));
	EXPECT_EQ(l.tty->echo_cnt, 0u);
	EXPECT_FALSE(l.tty->echo_overrun);
}

TEST(NttyEcho, echo_waits_for_room_and_never_splits_an_entry)
{
	LoopLine l;
	l.room = 1;
	l.rx("\x01");
	EXPECT_EQ(l.take(), "") << "^A needs two bytes";
	l.room = 2;
	n_tty_flush_echoes(l.tty);
	EXPECT_EQ(l.take(), "^A");
	// Both bytes of "^A" count as columns.
	EXPECT_EQ(l.tty->column, 2u);
}

} // namespace
