// The serial core's terminal side: the transmit ring and its writers, the
// baud-rate, divisor and timeout choice, line settings and modem outputs,
// the serial-information ioctls and the direct-access claim against opens.
#include "sercore_fixture.h"
#include <cstring>
#include <asm/host-user.h>
#include "fake_printk.h"
#include "fake_sched.h"
#include "fake_time_services.h"
#include <orvane/errno.h>

namespace {

struct SerialTty : SerialCore {
	line *l = nullptr;
	void SetUp() override
	{
		SerialCore::SetUp();
		add_ports();
		l = instance(0);
		// A fatal failure during SetUp makes googletest skip the test body, so no test goes on
		// with a line that did not open.
		ASSERT_EQ(open(l), 0);
	}
	// Gives the core's own ring rather than a copy, so a test can place head and tail by hand
	// before it writes.
	struct uart_ring *ring() { return &state(0)->xmit; }
};

// The ring is one 4096-byte page with one slot kept free. If all 4096 could be filled, head would
// meet tail again and a full ring would look like an empty one.
TEST_F(SerialTty, RingTakesAtMost4095AndStartsTheTransmitter)
{
	std::vector<unsigned char> data(5000);
	// The pattern repeats every 256 bytes, so a copy shifted by any other distance shows up in the
	// memcmp below.
	for (size_t i = 0; i < data.size(); i++)
		data[i] = (unsigned char)i;
	// Counted relative to this point, so the check does not depend on whether the open itself
	// started the transmitter.
	int before = uarts[0].count("start_tx");
	// A short count is the normal answer to a write that is too large: 4095 bytes are queued and
	// the caller still holds the other 905.
	EXPECT_EQ(ops()->write(l->tty(), data.data(), 5000), 4095);
	EXPECT_EQ(uarts[0].count("start_tx"), before + 1);
	EXPECT_EQ(ops()->write_room(l->tty()), 0);
	EXPECT_EQ(ops()->chars_in_buffer(l->tty()), 4095);
	EXPECT_EQ(memcmp(ring()->buf, data.data(), 4095), 0);
	// Full: a further byte is refused and nothing moves.
	EXPECT_EQ(ops()->put_char(l->tty(), 'x'), 0);
	EXPECT_EQ(ops()->write(l->tty(), data.data(), 1), 0);
	// With tail at 0, one more byte would bring head round to 0 and make the ring look empty.
	EXPECT_EQ(ring()->head, 4095);
}

TEST_F(SerialTty, RingWrapsAtTheEndOfThePage)
{
	// Free room is (tail - head - 1) & 0xfff. For head 4000 and tail 0 that is 95, which brings
	// head to 4095 and no further.
	ring()->head = 4000;
	ring()->tail = 0;
	EXPECT_EQ(ops()->write_room(l->tty()), 95);
	std::vector<unsigned char> data(200, 'a');
	EXPECT_EQ(ops()->write(l->tty(), data.data(), 200), 95);
	EXPECT_EQ(ring()->head, 4095);

	// With the tail past the start the copy goes on from offset 0.
	ring()->head = 4090;
	// Room is now (100 - 4090 - 1) & 0xfff = 105, so all 16 bytes fit. They have to be copied in
	// two pieces, six up to the end of the page and ten from its start.
	ring()->tail = 100;
	const unsigned char text[] = "0123456789ABCDEF";
	// The length is given as 16 because the array also holds a terminating NUL, which must not be
	// queued.
	EXPECT_EQ(ops()->write(l->tty(), text, 16), 16);
	EXPECT_EQ(memcmp(ring()->buf + 4090, "012345", 6), 0);
	EXPECT_EQ(memcmp(ring()->buf, "6789ABCDEF", 10), 0);
	EXPECT_EQ(ring()->head, 10);
	// Head is behind tail after the wrap, so the plain difference is -90. The mask turns it into
	// the real count, 4006.
	EXPECT_EQ(ops()->chars_in_buffer(l->tty()), (10 - 100) & 0xfff);
}

// Software and hardware flow control have a flag each, and either one alone must hold back the
// transmitter while the ring still accepts data.
TEST_F(SerialTty, StoppedTerminalQueuesWithoutStarting)
{
	const unsigned char text[] = "abc";
	for (int which = 0; which < 2; which++) {
		// Pass 0 sets only stopped and pass 1 only hw_stopped, so neither flag can hide a missing
		// check of the other.
		l->tty()->stopped = which == 0;
		l->tty()->hw_stopped = which == 1;
		int before = uarts[0].count("start_tx");
		EXPECT_EQ(ops()->write(l->tty(), text, 3), 3);
		EXPECT_EQ(uarts[0].count("start_tx"), before) << which;
	}
	// Both flags have to be clear before start is called, and the ring still holds the six bytes
	// from the two passes.
	l->tty()->stopped = l->tty()->hw_stopped = 0;
	ops()->start(l->tty());
	EXPECT_EQ(uarts[0].calls.back(), "start_tx");
	l->writers.wakeups = 0;
	// Discarding the data makes room, so writers sleeping on a full ring have to be woken here;
	// otherwise they would wait for a transmit that never comes.
	ops()->flush_buffer(l->tty());
	EXPECT_EQ(ops()->chars_in_buffer(l->tty()), 0);
	EXPECT_GT(l->writers.wakeups, 0);
}

// Baud-rate choice: the termios rate within the driver's range, 38400
// standing for the port's speed setting, and the fall-backs.
struct baud_case {
	const char *what;
	// The speed bits of the port matter when the termios asks for B38400; they choose the rate
	// that 38400 stands for.
	u32 flags;
	u32 cbaud;
	// Decides whether the old termios is passed or a null pointer. The two give different
	// fall-backs for the same unusable rate.
	bool with_old;
	u32 old_cbaud;
	unsigned int min, max;
	// Zero means that no usable rate was found, so a caller must be ready for it before dividing
	// by the result.
	unsigned int result;
	u32 written; // the termios rate afterwards
};
// Result and written rate can differ. B921600 with a limit of 115200 falls back to an old B19200
// and writes that back, but an old B460800 gives 0 and leaves 9600 in the termios. B0 is answered
// with 9600 while the termios keeps B0, so the hang-up request is not lost.
const baud_case baud_cases[] = {
	{"plain 9600", 0, B9600, false, 0, 300, 115200, 9600, 9600},
	{"38400 is 38400", 0, B38400, false, 0, 300, 115200, 38400, 38400},
	{"38400 means 57600", UART_PF_SPD_HI, B38400, false, 0, 300, 921600, 57600, 38400},
	{"38400 means 115200", UART_PF_SPD_VHI, B38400, false, 0, 300, 921600, 115200, 38400},
	{"38400 means 230400", UART_PF_SPD_SHI, B38400, false, 0, 300, 921600, 230400, 38400},
	{"38400 means 460800", UART_PF_SPD_WARP, B38400, false, 0, 300, 921600, 460800, 38400},
	{"custom keeps 38400", UART_PF_SPD_CUST, B38400, false, 0, 300, 921600, 38400, 38400},
	{"too fast, no old", 0, B921600, false, 0, 300, 115200, 9600, 9600},
	{"too fast, old used", 0, B921600, true, B19200, 300, 115200, 19200, 19200},
	{"old out of range too", 0, B921600, true, B460800, 300, 115200, 0, 9600},
	{"hang-up asks 9600", 0, B0, false, 0, 300, 115200, 9600, 0},
	{"nothing fits", 0, B921600, false, 0, 300, 1200, 0, 9600},
};

TEST_F(SerialTty, BaudRateChoice)
{
	// Port 1 has not been opened by the fixture, so its flags can be overwritten without
	// disturbing a running line.
	struct uart_port *p = &uarts[1].port;
	for (const auto &c : baud_cases) {
		p->flags = c.flags;
		// Fresh structures for each case, because the call may rewrite the rate in t.
		struct termios t {}, old {};
		t.c_cflag = c.cbaud | CS8;
		old.c_cflag = c.old_cbaud | CS8;
		EXPECT_EQ(uart_get_baud_rate(p, &t, c.with_old ? &old : nullptr, c.min, c.max), c.result) << c.what;
		EXPECT_EQ(tty_termios_baud_rate(&t), c.written) << c.what;
	}
}

TEST_F(SerialTty, DivisorAndTimeout)
{
	struct uart_port *p = &uarts[1].port;
	// 1843200 / 16 is a baud base of 115200, and the divisor is that base over the rate: 115200 /
	// 9600 = 12.
	p->uartclk = 1843200;
	// Set while the flags are still 0, so the checks up to the flag change also show that a stored
	// custom divisor has no effect by itself.
	p->custom_divisor = 77;
	p->flags = 0;
	EXPECT_EQ(uart_get_divisor(p, 9600), 12u);
	EXPECT_EQ(uart_get_divisor(p, 115200), 1u);
	EXPECT_EQ(uart_get_divisor(p, 38400), 3u);
	EXPECT_EQ(uart_get_divisor(p, 7000), 16u); // 16.46 rounds down
	EXPECT_EQ(uart_get_divisor(p, 6700), 17u); // 17.19
	// The custom divisor replaces the computed one at 38400 alone; 9600 still gives 12 with the
	// same flags.
	p->flags = UART_PF_SPD_CUST;
	EXPECT_EQ(uart_get_divisor(p, 38400), 77u);
	EXPECT_EQ(uart_get_divisor(p, 9600), 12u);
	p->flags = UART_PF_SPD_HI; // not the custom pattern
	EXPECT_EQ(uart_get_divisor(p, 38400), 3u);

	struct {
		u32 cflag;
		// The timeout is the time to send a whole FIFO, at 1000 ticks a second, plus 20 ticks of
		// slack. CS8 makes 10 bits with start and stop, so 16 bytes at 9600 give 160000 / 9600 =
		// 16, and 36 in all. CS7 with parity and two stop bits makes 11. One byte at 115200 rounds
		// down to 0 and leaves just the slack.
		unsigned int baud, fifosize, timeout;
	} const timeouts[] = {
		{CS8, 9600, 16, 16 * 1000 * 10 / 9600 + 20},
		{CS5, 9600, 16, 16 * 1000 * 7 / 9600 + 20},
		{CS7 | CSTOPB | PARENB, 1200, 16, 16 * 1000 * 11 / 1200 + 20},
		{CS8, 115200, 1, 20},
	};
	for (const auto &c : timeouts) {
		// Has to be set before the update, which works from the FIFO size held in the port.
		p->fifosize = c.fifosize;
		uart_update_timeout(p, c.cflag, c.baud);
		EXPECT_EQ(p->timeout, c.timeout) << c.cflag << " " << c.baud;
	}
}

TEST_F(SerialTty, BaudZeroDropsLinesAndFlowControlKeepsRtsDown)
{
	struct uart_port *p = &uarts[0].port;
	// The open raised both outputs, so the drop checked below is the work of set_termios.
	EXPECT_EQ(p->mctrl & (TIOCM_DTR | TIOCM_RTS), TIOCM_DTR | TIOCM_RTS);

	// set_termios finds the new settings in the tty and is handed the previous ones, so the copy
	// must be taken before the termios is edited in place.
	struct termios old = l->termios();
	l->termios().c_cflag = (l->termios().c_cflag & ~CBAUD) | B0;
	ops()->set_termios(l->tty(), &old);
	EXPECT_EQ(p->mctrl & (TIOCM_DTR | TIOCM_RTS), 0u);
	// The core's record and the value handed to the driver are checked apart, since updating the
	// record alone would leave the wires up.
	EXPECT_EQ(uarts[0].mctrl_written & (TIOCM_DTR | TIOCM_RTS), 0u);

	old = l->termios();
	l->termios().c_cflag = (l->termios().c_cflag & ~CBAUD) | B9600 | CRTSCTS;
	// Set directly instead of through throttle, so the lines have not yet been touched when
	// set_termios runs.
	set_bit(TTY_THROTTLED, &l->tty()->flags);
	ops()->set_termios(l->tty(), &old);
	// Leaving B0 raises DTR again, but a throttled reader with CRTSCTS still has no room. Raising
	// RTS would invite data that cannot be taken.
	EXPECT_EQ(p->mctrl & (TIOCM_DTR | TIOCM_RTS), TIOCM_DTR);
	EXPECT_TRUE(test_bit(UART_PORTB_CTS_FLOW, &state(0)->port.flags));
}

TEST_F(SerialTty, UnchangedSettingsDoNotReachTheHardware)
{
	int applies = uarts[0].applies;
	struct termios old = l->termios();
	// Toggling guarantees a difference whatever the initial state of ECHO was.
	l->termios().c_lflag ^= ECHO; // not a hardware setting
	ops()->set_termios(l->tty(), &old);
	EXPECT_EQ(uarts[0].applies, applies);
	// Taken again so that the next call sees the INPCK change and nothing else.
	old = l->termios();
	// Input parity checking is set in c_iflag, not c_cflag, yet the port has to know of it.
	// Comparing c_cflag alone would miss this change.
	l->termios().c_iflag |= INPCK;
	ops()->set_termios(l->tty(), &old);
	EXPECT_EQ(uarts[0].applies, applies + 1);
}

TEST_F(SerialTty, CtsFlowOnStopsAnOutputWithoutCts)
{
	// CTS is already down when flow control is switched on, so no later change would arrive to
	// stop the output; set_termios has to look at the line itself.
	uarts[0].modem_in &= ~TIOCM_CTS;
	struct termios old = l->termios();
	l->termios().c_cflag |= CRTSCTS;
	ops()->set_termios(l->tty(), &old);
	EXPECT_EQ(l->tty()->hw_stopped, 1);
	EXPECT_EQ(uarts[0].calls.back(), "stop_tx");

	// Clear to send again: the modem change restarts output.
	uart_handle_cts_change(&uarts[0].port, 1);
	EXPECT_EQ(l->tty()->hw_stopped, 0);
	EXPECT_EQ(uarts[0].calls.back(), "start_tx");
	EXPECT_EQ(uarts[0].port.icount.cts, 1u);
	// Cleared after the modem change and before the softirqs run, so the single wake-up counted
	// below comes from the deferred work.
	l->writers.wakeups = 0;
	run_softirqs();
	EXPECT_EQ(l->writers.wakeups, 1); // the writers were woken
}

// With IXOFF the core sends a character through x_char, and with CRTSCTS it moves RTS. The two
// modes are tried one after the other on the same line.
TEST_F(SerialTty, ThrottleSendsStopOrDropsRts)
{
	l->termios().c_iflag |= IXOFF;
	ops()->throttle(l->tty());
	EXPECT_EQ(uarts[0].port.x_char, l->termios().c_cc[VSTOP]);
	ops()->unthrottle(l->tty()); // the pending STOP is cancelled instead
	EXPECT_EQ(uarts[0].port.x_char, 0);
	// No STOP is pending this time, so the other side may have been told to stop and needs an
	// explicit START.
	ops()->unthrottle(l->tty());
	EXPECT_EQ(uarts[0].port.x_char, l->termios().c_cc[VSTART]);

	l->termios().c_iflag &= ~IXOFF;
	// The termios is edited without set_termios, as throttle and unthrottle read the current flags
	// each time they are called.
	l->termios().c_cflag |= CRTSCTS;
	ops()->throttle(l->tty());
	EXPECT_FALSE(uarts[0].port.mctrl & TIOCM_RTS);
	ops()->unthrottle(l->tty());
	EXPECT_TRUE(uarts[0].port.mctrl & TIOCM_RTS);
}

TEST_F(SerialTty, ModemLinesAndCounters)
{
	struct tty *tty = l->tty();
	// The answer joins two sources: the outputs as the core last recorded them and the inputs as
	// the driver reads them.
	EXPECT_EQ(ops()->tiocmget(tty, &l->file), (int)(TIOCM_DTR | TIOCM_RTS | uarts[0].modem_in));
	// The set mask comes before the clear mask. Starting from DTR and RTS, this adds OUT2, removes
	// DTR and leaves RTS alone.
	EXPECT_EQ(ops()->tiocmset(tty, &l->file, TIOCM_OUT2, TIOCM_DTR), 0);
	EXPECT_EQ(uarts[0].port.mctrl, TIOCM_RTS | TIOCM_OUT2);

	uarts[0].port.icount.rx = 7;
	uarts[0].port.icount.buf_overrun = 3;
	struct serial_icounter_struct ic;
	// A known fill shows which members get_icount writes and which it leaves untouched.
	memset(&ic, 0x55, sizeof ic);
	EXPECT_EQ(ops()->get_icount(tty, &ic), 0);
	EXPECT_EQ(ic.rx, 7);
	EXPECT_EQ(ic.buf_overrun, 3);
	EXPECT_EQ(ic.reserved[0], 0x55555555); // the rest is the caller's

	// A hung-up file reaches the modem lines no more.
	tty_vhangup(tty);
	ASSERT_TRUE(tty_hung_up_p(&l->file));
	EXPECT_EQ(ops()->tiocmget(tty, &l->file), -EIO);
	EXPECT_EQ(ops()->tiocmset(tty, &l->file, TIOCM_DTR, 0), -EIO);
}

// Draining polls the transmitter a fifth of a character apart, for at
// most twice the FIFO's time or the caller's limit.
TEST_F(SerialTty, WaitUntilSentIsBounded)
{
	struct uart_port *p = &uarts[0].port;
	uart_update_timeout(p, CS8, 9600); // 16 bytes: 36 ticks
	// The bounds of 72 in the table are twice this value, so they mean nothing if it differs.
	ASSERT_EQ(p->timeout, 36u);
	struct {
		// Zero stands for no limit from the caller, not for no wait: the second case still runs
		// the full 72 ticks.
		int timeout;
		// The tick counter starts at 1, so -1 is never matched and the transmitter stays busy.
		int idle_after; // ticks until the transmitter is empty, -1 never
		// The upper bounds leave a tick or two for a last sleep that began just before the limit.
		u32 min_ticks, max_ticks;
	} const cases[] = {
		{0, 5, 5, 6},
		{0, -1, 72, 74},
		{10, -1, 10, 12},
		{500, -1, 72, 74}, // more than twice the FIFO's time
	};
	for (const auto &c : cases) {
		fake_sched_reset();
		int ticks = 0;
		uarts[0].idle = false;
		// Time moves by one tick for each sleep, whatever length was asked for, so the elapsed
		// jiffies count the sleeps.
		fake_schedule_hook = [&] {
			jiffies = jiffies + 1;
			if (++ticks == c.idle_after)
				uarts[0].idle = true;
		};
		u32 start = jiffies;
		ops()->wait_until_sent(l->tty(), c.timeout);
		EXPECT_GE(jiffies - start, c.min_ticks) << c.timeout << " " << c.idle_after;
		EXPECT_LE(jiffies - start, c.max_ticks) << c.timeout << " " << c.idle_after;
	}
	fake_sched_reset();
	// Left idle so that a later drain on this port does not find a transmitter that never empties.
	uarts[0].idle = true;
}

TEST_F(SerialTty, ModemWaitEndsOnASelectedChange)
{
	fake_sched_reset();
	int wakeups = 0;
	// The hook changes the counters while the caller sleeps, which is how a modem interrupt would
	// look to it.
	fake_schedule_hook = [&] {
		// A carrier change first, which the caller did not ask about.
		if (++wakeups == 1)
			uarts[0].port.icount.dcd++;
		else
			uarts[0].port.icount.cts++;
	};
	EXPECT_EQ(ops()->ioctl(l->tty(), &l->file, TIOCMIWAIT, TIOCM_CTS), 0);
	// Two sleeps show that the first wake-up was compared with the requested mask and the wait
	// resumed; a carrier change alone must not return.
	EXPECT_EQ(wakeups, 2);
	EXPECT_GT(uarts[0].count("enable_ms"), 0);

	// Replaces the hook that refers to the local counter. Nothing changes on the line now, so the
	// signal is what ends the wait.
	fake_schedule_hook = [] { fake_time_signal_pending = 1; };
	EXPECT_EQ(ops()->ioctl(l->tty(), &l->file, TIOCMIWAIT, TIOCM_RNG), -ERESTARTSYS);
	fake_time_signal_pending = 0;
	fake_sched_reset();
}

// The ioctls copy to and from user memory, so the argument has to lie in a mapped user page; an
// ordinary test variable would not stand for one.
struct SerialIoctl : SerialTty {
	struct uart_serial_info *user_info = nullptr;
	void SetUp() override
	{
		SerialTty::SetUp();
		user_info = (struct uart_serial_info *)host_user_map(HOST_USER_PAGE);
	}
	void TearDown() override
	{
		host_user_unmap();
		SerialTty::TearDown();
	}
	// The same page goes with every command, whether the core treats it as a full record or as a
	// single word.
	int ioctl(unsigned int cmd) { return ops()->ioctl(l->tty(), &l->file, cmd, (unsigned long)user_info); }
	struct uart_serial_info get()
	{
		EXPECT_EQ(ioctl(TIOCGSERIAL), 0);
		return *user_info;
	}
	int set(const struct uart_serial_info &info)
	{
		*user_info = info;
		return ioctl(TIOCSSERIAL);
	}
};

TEST_F(SerialIoctl, GetReportsThePort)
{
	// The constant for no waiting has to travel as 65535 in the record, not as a converted time.
	state(0)->port.closing_wait = TTY_PORT_CLOSING_WAIT_NONE;
	struct uart_serial_info info = get();
	EXPECT_EQ(info.type, 4);
	EXPECT_EQ(info.line, 0);
	EXPECT_EQ(info.irq, 42);
	EXPECT_EQ(info.baud_base, 115200);
	EXPECT_EQ(info.xmit_fifo_size, 16);
	EXPECT_EQ(info.close_delay, 50);
	EXPECT_EQ(info.closing_wait, 65535);
	EXPECT_EQ(info.io_type, UART_IO_MEM);
	// The record has room for 32 bits of the address: 0xfe0004500 is reported as 0xe0004500.
	EXPECT_EQ(info.iomem_base, 0xe0004500u);
	EXPECT_EQ(ops()->ioctl(l->tty(), &l->file, TIOCGSERIAL, 0x100), -EFAULT);
}

TEST_F(SerialIoctl, UserMayChangeOnlyTheUserFlags)
{
	struct uart_serial_info base = get();
	struct {
		const char *what;
		// The lambdas capture nothing, so they convert to plain function pointers.
		void (*change)(struct uart_serial_info &);
		int result;
	} const cases[] = {
		{"low latency", [](struct uart_serial_info &i) { i.flags |= (s32)UART_PF_LOW_LATENCY; }, 0},
		{"speed bits and divisor",
		 [](struct uart_serial_info &i) {
			 i.flags |= (s32)UART_PF_SPD_VHI;
			 i.custom_divisor = 5;
		 },
		 0},
		{"unchanged fifo size 0", [](struct uart_serial_info &i) { i.xmit_fifo_size = 0; }, 0},
		{"irq", [](struct uart_serial_info &i) { i.irq = 5; }, -EPERM},
		{"port type", [](struct uart_serial_info &i) { i.type = 1; }, -EPERM},
		{"register address", [](struct uart_serial_info &i) { i.iomem_base += 0x100; }, -EPERM},
		{"baud base", [](struct uart_serial_info &i) { i.baud_base = 9600; }, -EPERM},
		{"close delay", [](struct uart_serial_info &i) { i.close_delay = 1; }, -EPERM},
		{"fifo size", [](struct uart_serial_info &i) { i.xmit_fifo_size = 64; }, -EPERM},
		{"SAK flag", [](struct uart_serial_info &i) { i.flags |= (s32)UART_PF_SAK; }, -EPERM},
		{"skip-test flag", [](struct uart_serial_info &i) { i.flags |= (s32)UART_PF_SKIP_TEST; }, -EPERM},
	};
	for (const auto &c : cases) {
		// An accepted case leaves its changes in the port, so flags and divisor are put back
		// before the next one.
		uarts[0].port.flags = (u32)base.flags;
		uarts[0].port.custom_divisor = 0;
		struct uart_serial_info info = base;
		c.change(info);
		EXPECT_EQ(set(info), c.result) << c.what;
		// A refused request must leave the flags as they were, with no permitted part applied
		// before the refusal.
		u32 expect = c.result ? (u32)base.flags : (u32)info.flags;
		EXPECT_EQ(uarts[0].port.flags, expect) << c.what;
		EXPECT_EQ(uarts[0].port.irq, 42u) << c.what;
	}
	EXPECT_EQ(l->tty()->low_latency, 0); // a user's change reaches the port only
}

TEST_F(SerialIoctl, AdminChangesTheAdminMaskAndTheHardware)
{
	as_admin(true);
	struct uart_serial_info info = get();
	u32 dead_and_fixed = UART_PF_DEAD | UART_PF_FIXED_PORT;
	info.flags = (s32)(UART_PF_LOW_LATENCY | UART_PF_SAK | UART_PF_MAGIC_MULTIPLIER | dead_and_fixed);
	info.baud_base = 921600;
	info.closing_wait = 100;
	EXPECT_EQ(set(info), 0);
	// DEAD and FIXED_PORT are dropped without an error while the permitted flags of the same
	// request take effect.
	EXPECT_EQ(uarts[0].port.flags & UART_PF_CHANGE_MASK,
		  UART_PF_LOW_LATENCY | UART_PF_SAK | UART_PF_MAGIC_MULTIPLIER);
	EXPECT_EQ(uarts[0].port.flags & dead_and_fixed, 0u); // outside the administrator's mask
	// The record carries a baud base and the port a clock, which is 16 times as high.
	EXPECT_EQ(uarts[0].port.uartclk, 921600u * 16);
	// The record counts hundredths of a second and the state counts ticks: 100 is one second, or
	// 1000 ticks.
	EXPECT_EQ(state(0)->port.closing_wait, 1000u);
	EXPECT_EQ(l->tty()->low_latency, 1);

	info = get();
	info.baud_base = 4800;
	EXPECT_EQ(set(info), -EINVAL);
	// A good baud base is put back first, so the second refusal is due to the interrupt number.
	info.baud_base = 115200;
	info.irq = -1;
	EXPECT_EQ(set(info), -EINVAL);
}

TEST_F(SerialIoctl, ARoundTripOfAHighAddressChangesNothing)
{
	// Only the address's low word travels: reading and writing the record
	// back must not move a port above 4 GB.
	ASSERT_EQ(uarts[0].port.mapbase, 0xfe0004500ull);
	struct uart_serial_info info = get();
	// The caller is not an administrator yet. Were the low word compared with the full address,
	// this would look like a moved port and fail with -EPERM.
	info.flags |= (s32)UART_PF_LOW_LATENCY;
	EXPECT_EQ(set(info), 0);
	as_admin(true);
	info.type = 2; // a port change: the new address keeps its high part
	// The port's upper bits, 0xf, are joined to the new low word, giving 0xfe0004600.
	info.iomem_base = 0xe0004600u;
	EXPECT_EQ(set(info), 0);
	EXPECT_EQ(uarts[0].port.mapbase, 0xfe0004600ull);
}

TEST_F(SerialIoctl, PortChangeNeedsTheOnlyOpenAndRestoresOnFailure)
{
	as_admin(true);
	line *second = instance(0);
	ASSERT_EQ(open(second), 0);
	ASSERT_EQ(second->tty(), l->tty());
	ASSERT_EQ(l->tty()->count, 2);
	struct uart_serial_info info = get();
	info.irq = 7;
	EXPECT_EQ(set(info), -EBUSY);
	EXPECT_EQ(ioctl(TIOCSERCONFIG), -EBUSY);
	// With the count back at 1, the next -EBUSY can come from the resource request and no longer
	// from a second opener.
	close(second);

	uarts[0].request_result = -EBUSY;
	info.type = 2;
	info.iomem_base = 0x1234;
	EXPECT_EQ(set(info), -EBUSY);
	// The new resources could not be had, and neither could the old ones.
	EXPECT_EQ(uarts[0].port.mapbase, 0xfe0004500ull);
	// The old address is restored, but the type becomes 0 because the port holds no resources it
	// could be driven through.
	EXPECT_EQ(uarts[0].port.type, 0u);

	as_admin(false);
	EXPECT_EQ(ioctl(TIOCSERCONFIG), -EPERM);
}

TEST_F(SerialIoctl, ReconfigureProbesAgain)
{
	as_admin(true);
	uarts[0].probe_type = 4;
	EXPECT_EQ(ioctl(TIOCSERCONFIG), 0);
	EXPECT_EQ(uarts[0].count("configure_type"), 1);
	EXPECT_EQ(uarts[0].count("shutdown"), 1);
	// One startup belongs to the fixture's open and the other follows the probe, since a line that
	// was running must run again afterwards.
	EXPECT_EQ(uarts[0].count("startup"), 2);
	EXPECT_TRUE(test_bit(PORTB_INITIALIZED, &state(0)->port.flags));
}

TEST_F(SerialIoctl, LineStatusSaysEmptyOnlyWhenNothingWaits)
{
	unsigned int *word = (unsigned int *)user_info;
	EXPECT_EQ(ioctl(TIOCSERGETLSR), 0);
	EXPECT_EQ(*word, TIOCSER_TEMT);
	// A pending flow-control character counts as unsent, even with the ring and the transmitter
	// empty.
	uarts[0].port.x_char = 0x13;
	EXPECT_EQ(ioctl(TIOCSERGETLSR), 0);
	EXPECT_EQ(*word, 0u);
	uarts[0].port.x_char = 0;
	const unsigned char text[] = "queued";
	ops()->write(l->tty(), text, 6);
	EXPECT_EQ(ioctl(TIOCSERGETLSR), 0);
	EXPECT_EQ(*word, 0u);
	l->tty()->stopped = 1; // held back by flow control: the UART itself is empty
	EXPECT_EQ(ioctl(TIOCSERGETLSR), 0);
	EXPECT_EQ(*word, TIOCSER_TEMT);

	// TIOCGSERIAL still has to work on a failed line, because an administrator needs the record to
	// correct the settings.
	set_bit(TTY_IO_ERROR, &l->tty()->flags);
	EXPECT_EQ(ioctl(TIOCSERGETLSR), -EIO);
	EXPECT_EQ(ioctl(TIOCGSERIAL), 0); // served whatever the line's state
	// The error state is checked before the command is looked at: an unknown command gives -EIO
	// here and -ENOIOCTLCMD once the bit is clear.
	EXPECT_EQ(ioctl(0x5401), -EIO);
	clear_bit(TTY_IO_ERROR, &l->tty()->flags);
	EXPECT_EQ(ioctl(0x5401), -ENOIOCTLCMD);
}

// Open and close, and the direct-access claim against them.

struct SerialOpen : SerialCore {
	// No line is opened here, so each test controls the first open. The driver is registered for
	// direct access because a claim finds ports by name through that registration.
	void SetUp() override
	{
		SerialCore::SetUp();
		add_ports();
		drv.polled_count = 2;
		drv.polled_ports = polled;
		uart_register_polled(&drv);
	}
	void TearDown() override
	{
		uart_unregister_polled(&drv);
		SerialCore::TearDown();
	}
};

TEST_F(SerialOpen, OpenStartsTheLineAndTheLastCloseStopsIt)
{
	line *l = instance(1);
	ASSERT_EQ(open(l), 0);
	EXPECT_EQ(uarts[1].count("startup"), 1);
	EXPECT_TRUE(uarts[1].port.flags & UART_PF_IN_USE);
	EXPECT_TRUE(test_bit(PORTB_NORMAL_ACTIVE, &state(1)->port.flags));
	EXPECT_FALSE(test_bit(TTY_IO_ERROR, &l->tty()->flags));
	EXPECT_EQ(uarts[1].port.mctrl & (TIOCM_DTR | TIOCM_RTS), TIOCM_DTR | TIOCM_RTS);
	EXPECT_EQ(uarts[1].power.back().first, (unsigned)UART_PM_ON);
	// The transmit ring costs one page while the line runs, and the same count shows below that
	// the last close gives it back.
	EXPECT_EQ(pages_outstanding(), 1);

	// Reset so that the polls recorded when the receiver stops belong to the close.
	uarts[1].idle_polls = 0;
	close(l);
	EXPECT_EQ(uarts[1].count("stop_rx"), 1);
	EXPECT_EQ(uarts[1].count("shutdown"), 1);
	EXPECT_GT(uarts[1].idle_polls_at_stop, 0); // drained before the receiver stopped
	EXPECT_EQ(uarts[1].port.mctrl & (TIOCM_DTR | TIOCM_RTS), 0u); // HUPCL
	EXPECT_FALSE(uarts[1].port.flags & UART_PF_IN_USE);
	EXPECT_EQ(uarts[1].power.back().first, (unsigned)UART_PM_OFF);
	EXPECT_EQ(pages_outstanding(), 0);
	EXPECT_EQ(state(1)->port.tty, nullptr);
}

TEST_F(SerialOpen, ClosingWaitNoneSkipsTheDrainWait)
{
	// Set before the open and kept in the port state, so it is still in force when the line
	// closes.
	state(1)->port.closing_wait = TTY_PORT_CLOSING_WAIT_NONE;
	line *l = instance(1);
	ASSERT_EQ(open(l), 0);
	uarts[1].idle_polls = 0;
	close(l);
	EXPECT_EQ(uarts[1].idle_polls_at_stop, 0);
	EXPECT_GT(uarts[1].idle_polls, 0); // only the wait for the FIFO itself
	EXPECT_EQ(uarts[1].count("shutdown"), 1);
}

TEST_F(SerialOpen, OpenRefusals)
{
	line *beyond = instance(2); // past the driver's numbers
	EXPECT_EQ(open(beyond), -ENODEV);
	uarts[1].port.flags |= UART_PF_DEAD;
	line *dead = instance(1);
	EXPECT_EQ(open(dead), -ENXIO);
	EXPECT_EQ(state(1)->port.count, 0);
	// The mark is removed again, otherwise the next refusal could not be put down to startup.
	uarts[1].port.flags &= ~UART_PF_DEAD;

	// A port that will not start fails the open for a user only; the
	// refused open was released by the terminal core.
	uarts[1].startup_result = -ENODEV;
	line *l = instance(1);
	EXPECT_EQ(open(l), -ENODEV);
	EXPECT_FALSE(uarts[1].port.flags & UART_PF_IN_USE);
	EXPECT_EQ(state(1)->port.count, 0);
	EXPECT_EQ(drv.tty_driver->ttys[1], nullptr);
	as_admin(true);
	line *admin_line = instance(1);
	EXPECT_EQ(open(admin_line), 0);
	// The open succeeds with the line marked unusable, which gives an administrator a file for the
	// serial ioctls.
	EXPECT_TRUE(test_bit(TTY_IO_ERROR, &admin_line->tty()->flags));
	close(admin_line);
	EXPECT_EQ(pages_outstanding(), 0);
}

TEST_F(SerialOpen, ClaimAndOpenExcludeEachOther)
{
	line *l = instance(1);
	ASSERT_EQ(open(l), 0);
	EXPECT_EQ(uart_get_direct_port("ttyS", 1, 0), nullptr);
	EXPECT_EQ(uart_get_direct_port("ttyS", 1, 1), nullptr); // nor without the lock
	close(l);

	struct uart_port *p = uart_get_direct_port("ttyS", 1, 0);
	ASSERT_EQ(p, &uarts[1].port);
	EXPECT_EQ(uart_get_direct_port("ttyS", 1, 0), nullptr); // one claim at a time

	line *refused = instance(1);
	EXPECT_EQ(open(refused), -EAGAIN);
	// A refused open must not leave the in-use mark behind, or the port would seem busy after the
	// claim ends.
	EXPECT_FALSE(p->flags & UART_PF_IN_USE);
	EXPECT_EQ(state(1)->port.count, 0);
	EXPECT_EQ(uarts[1].count("shutdown"), 1); // only the first open's

	EXPECT_EQ(uart_put_direct_port(p, 0), 0);
	EXPECT_EQ(uart_put_direct_port(p, 0), -EINVAL); // already released
	line *again = instance(1);
	EXPECT_EQ(open(again), 0);
	close(again);
}

TEST_F(SerialOpen, OpenWaitsForCarrierUnlessAClaimOrASignalComes)
{
	// Carrier present: no wait, the line raised DTR and watches the modem.
	termios_before_open(1)->c_cflag &= ~CLOCAL;
	line *l = instance(1);
	ASSERT_EQ(open(l), 0);
	// Changes of carrier arrive as modem interrupts, so these have to be on when CLOCAL is clear.
	EXPECT_EQ(uarts[1].count("enable_ms"), 1);
	close(l);

	// No carrier: the open sleeps; a claim made meanwhile wins.
	uarts[1].modem_in &= ~TIOCM_CAR;
	struct uart_port *claimed = nullptr;
	fake_sched_reset();
	fake_schedule_hook = [&] {
		// The opener may sleep more than once, and the claim is to be made a single time.
		if (claimed)
			return;
		// An opener waiting for carrier already holds the port, so a claim would fail unless the
		// mark were taken away as below.
		EXPECT_TRUE(uarts[1].port.flags & UART_PF_IN_USE);
		// Another opener's last close let go of the port just now.
		uarts[1].port.flags &= ~UART_PF_IN_USE;
		claimed = uart_get_direct_port("ttyS", 1, 0);
	};
	line *waiting = instance(1);
	ASSERT_FALSE(termios_before_open(1)->c_cflag & CLOCAL);
	int shutdowns = uarts[1].count("shutdown");
	EXPECT_EQ(open(waiting), -EAGAIN);
	ASSERT_EQ(claimed, &uarts[1].port);
	EXPECT_FALSE(uarts[1].port.flags & UART_PF_IN_USE);
	EXPECT_EQ(state(1)->port.blocked_open, 0);
	// The terminal core released the refused open: the line is down.
	EXPECT_EQ(state(1)->port.count, 0);
	// The refused opener had started the line before it slept, so its release has to shut the line
	// down again.
	EXPECT_EQ(uarts[1].count("shutdown"), shutdowns + 1);
	// The claim must end here, or the next open would fail with -EAGAIN before it ever reached the
	// wait.
	EXPECT_EQ(uart_put_direct_port(claimed, 0), 0);

	// A signal ends the wait.
	fake_schedule_hook = [] { fake_time_signal_pending = 1; };
	line *interrupted = instance(1);
	EXPECT_EQ(open(interrupted), -ERESTARTSYS);
	fake_time_signal_pending = 0;
	fake_sched_reset();
	EXPECT_EQ(state(1)->port.count, 0);
	EXPECT_EQ(pages_outstanding(), 0);
}

TEST_F(SerialOpen, ClaimLookupFailures)
{
	// Each lookup fails for its own reason: an unknown name, a number past the table, a negative
	// number, and then an empty slot in the table.
	EXPECT_EQ(uart_get_direct_port("ttyX", 0, 0), nullptr);
	EXPECT_EQ(uart_get_direct_port("ttyS", 2, 0), nullptr);
	EXPECT_EQ(uart_get_direct_port("ttyS", -1, 0), nullptr);
	polled[1] = nullptr;
	EXPECT_EQ(uart_get_direct_port("ttyS", 1, 0), nullptr);
	fake_uart stray;
	EXPECT_EQ(uart_put_direct_port(&stray.port, 0), -EINVAL);
}

TEST_F(SerialOpen, HangUpStopsTheLineAndTheFinalCloseClearsTheMark)
{
	line *l = instance(1);
	ASSERT_EQ(open(l), 0);
	tty_vhangup(l->tty());
	EXPECT_TRUE(tty_hung_up_p(&l->file));
	EXPECT_EQ(uarts[1].count("shutdown"), 1);
	EXPECT_EQ(state(1)->port.count, 0);
	EXPECT_EQ(state(1)->port.tty, nullptr);
	// The hang-up stops the hardware, but the open file still exists, so the port stays marked as
	// in use.
	EXPECT_TRUE(uarts[1].port.flags & UART_PF_IN_USE);
	EXPECT_EQ(pages_outstanding(), 0);
	close(l); // a hung-up file only lets go
	EXPECT_EQ(uarts[1].count("shutdown"), 1);
}

TEST_F(SerialOpen, BadCountsAreRepairedAtClose)
{
	line *l = instance(1);
	ASSERT_EQ(open(l), 0);
	// Forces a mismatch with the terminal's count of 1. Were 3 trusted, the close would leave 2
	// and never shut the line down.
	state(1)->port.count = 3;
	close(l);
	EXPECT_NE(strstr(fake_printk_log, "<3>uart_close: bad serial port count; tty->count is 1, port->count is 3"),
		  nullptr);
	EXPECT_EQ(state(1)->port.count, 0);
	EXPECT_EQ(uarts[1].count("shutdown"), 1);
}

} // namespace
