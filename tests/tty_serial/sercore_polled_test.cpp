// The polled console and the options it starts from, its ring's way into
// the line, and direct writes to a claimed port.
#include "sercore_fixture.h"
#include <cstring>
#include "fake_delay.h"
#include <orvane/console.h>
#include <orvane/errno.h>

namespace {

struct SerialPolled : SerialCore {
	struct console con {};
	void SetUp() override
	{
		SerialCore::SetUp();
		memset(&uart_polled_console_state, 0, sizeof uart_polled_console_state);
		strcpy(con.name, "ttyS");
		drv.polled_count = 2;
		drv.polled_ports = polled;
		drv.cons = &con;
		// Registered while no port is usable: the console's setup refuses,
		// so it stays off the console list and the tests drive it.
		polled[0] = polled[1] = nullptr;
		uart_register_polled(&drv);
		polled[0] = &uarts[0].port;
		polled[1] = &uarts[1].port;
		EXPECT_FALSE(con.flags & CON_ENABLED);
		con.index = 0;
	}
	void TearDown() override
	{
		drv.cons = nullptr; // never registered: nothing to unregister
		uart_unregister_polled(&drv);
		SerialCore::TearDown();
	}
	void write(const char *text) { con.write(&con, text, (unsigned int)strlen(text)); }
	struct uart_ring *ring() { return &uarts[0].port.state->xmit; }
};

TEST_F(SerialPolled, RegisteringInstallsThePolledConsole)
{
	EXPECT_EQ(con.write, uart_polled_console_write);
	EXPECT_EQ(con.setup, uart_polled_console_setup);
	EXPECT_EQ(con.flags, CON_PRINTBUFFER);
	EXPECT_EQ(con.data, &drv);
	int index = -1;
	EXPECT_EQ(con.device(&con, &index), drv.tty_driver);
	EXPECT_EQ(index, 0);
	EXPECT_EQ(&drv.polled_link, uart_polled_drivers.prev);
}

TEST_F(SerialPolled, SetupNeedsAUsablePort)
{
	con.index = 2;
	EXPECT_EQ(con.setup(&con, nullptr), -ENODEV);
	con.index = 1;
	uarts[1].port.membase = nullptr;
	uarts[1].port.iobase = 0;
	EXPECT_EQ(con.setup(&con, nullptr), -ENODEV);
	polled[1] = nullptr;
	EXPECT_EQ(con.setup(&con, nullptr), -ENODEV);
	con.index = 0;
	EXPECT_EQ(con.setup(&con, nullptr), 0);
	EXPECT_EQ(uarts[0].port.state, &uart_polled_console_state);
	EXPECT_EQ(uarts[0].applied.c_cflag, B9600 | CS8 | CREAD | HUPCL | CLOCAL);
	EXPECT_EQ((u32)con.cflag, uarts[0].applied.c_cflag);
	EXPECT_TRUE(uarts[0].port.mctrl & TIOCM_DTR);
}

TEST_F(SerialPolled, WritesCarriageReturnBeforeLineFeed)
{
	ASSERT_EQ(con.setup(&con, nullptr), 0);
	write("a\nb");
	EXPECT_EQ(uarts[0].wire, "a\r\nb");
	EXPECT_EQ(uarts[0].calls, (std::vector<std::string>{"poll_begin", "poll_end"}));
	EXPECT_TRUE(uart_ring_empty(ring()));
}

TEST_F(SerialPolled, LineFeedWaitsForTwoPlaces)
{
	ASSERT_EQ(con.setup(&con, nullptr), 0);
	struct uart_ring *r = ring();
	r->head = 4095;
	r->tail = 1; // one free place
	uarts[0].tx_blocked = true;
	write("\n");
	// Nothing could be stored whole: the line feed is dropped, not halved.
	EXPECT_EQ(r->head, 4095);
	EXPECT_EQ(uart_ring_pending(r), 4094);

	// A transmitter that moves one byte makes room for both.
	uarts[0].tx_blocked = false;
	r->head = 4095;
	r->tail = 1;
	write("\n");
	EXPECT_TRUE(uart_ring_empty(r));
	EXPECT_EQ(uarts[0].wire.substr(uarts[0].wire.size() - 2), "\r\n");
}

TEST_F(SerialPolled, StuckOutputWaitsForClearToSendThenGoesOn)
{
	ASSERT_EQ(con.setup(&con, nullptr), 0);
	struct uart_ring *r = ring();
	r->head = 4095;
	r->tail = 0; // full
	uarts[0].port.flags |= UART_PF_CONS_FLOW;
	uarts[0].tx_blocked = true;
	uarts[0].cts_blocked_polls = 50;
	// The flow-control wait ends with the transmitter moving again.
	fake_delay_hook = [this] {
		if (uarts[0].cts_blocked_polls == 0)
			uarts[0].tx_blocked = false;
	};
	write("z");
	EXPECT_EQ(uarts[0].cts_blocked_polls, 0);
	EXPECT_EQ(uarts[0].wire.size(), 4096u);
	EXPECT_EQ(uarts[0].wire.back(), 'z');
}

// A driver's run of transmit steps changes nothing the line or the clock
// sees: the same bytes, and a wait after each step that sent nothing.
TEST_F(SerialPolled, RunsOfStepsSendAndWaitAsSingleSteps)
{
	ASSERT_EQ(con.setup(&con, nullptr), 0);
	const char text[] = "one\ntwo three\nfour\n";
	struct result {
		std::string wire;
		int waits;
	} got[2];
	const struct uart_port_methods *tables[2] = {&fake_uart_methods, &fake_uart_run_methods};
	for (int t = 0; t < 2; t++) {
		uarts[0].port.ops = tables[t];
		uarts[0].wire.clear();
		uarts[0].tx_steps = 0;
		uarts[0].busy_every = 3;
		int waits = 0;
		fake_delay_hook = [&] { waits++; };
		write(text);
		fake_delay_hook = nullptr;
		got[t] = {uarts[0].wire, waits};
		EXPECT_TRUE(uart_ring_empty(ring()));
	}
	EXPECT_EQ(got[0].wire, "one\r\ntwo three\r\nfour\r\n");
	EXPECT_EQ(got[1].wire, got[0].wire);
	EXPECT_EQ(got[0].waits, 10); // steps 3, 6, ... 30 of the 32 that send 22 bytes
	EXPECT_EQ(got[1].waits, got[0].waits);
}

TEST_F(SerialPolled, QueuedTextTravelsToTheLineAndItsBufferStays)
{
	ASSERT_EQ(con.setup(&con, nullptr), 0);
	unsigned char *console_buf = ring()->buf;
	uarts[0].tx_blocked = true;
	write("early\n");
	EXPECT_EQ(uart_ring_pending(ring()), 7);

	con.flags |= CON_ENABLED; // registered by now
	ASSERT_EQ(uart_add_one_port(&drv, &uarts[0].port), 0);
	struct uart_port_state *line = state(0);
	EXPECT_EQ(uarts[0].port.state, line);
	EXPECT_EQ(line->xmit.buf, console_buf);
	EXPECT_EQ(uart_ring_pending(&line->xmit), 7);
	EXPECT_EQ(line->flags, UART_STATE_TASKLET | UART_STATE_FOREIGN_BUF);

	uarts[0].tx_blocked = false;
	SerialCore::line *l = instance(0);
	ASSERT_EQ(open(l), 0);
	EXPECT_EQ(pages_outstanding(), 0); // the line uses the console's buffer
	const unsigned char more[] = "tty";
	EXPECT_EQ(ops()->write(l->tty(), more, 3), 3);
	write("!");
	EXPECT_EQ(uarts[0].wire, "early\r\ntty!");
	l->writers.wakeups = 0;
	run_softirqs();
	EXPECT_EQ(l->writers.wakeups, 1); // the console's write woke the terminal's writers
	close(l);
	EXPECT_EQ(line->xmit.buf, console_buf);
	EXPECT_EQ(pages_outstanding(), 0);
}

TEST_F(SerialPolled, ConsoleKeepsWritingAfterItsLineClosed)
{
	// The board's order: the console is set up again from the add, so the
	// line's first open brings its own ring, which its last close frees.
	con.flags |= CON_ENABLED;
	spin_lock_init(&uarts[0].port.lock);
	ASSERT_EQ(uart_add_one_port(&drv, &uarts[0].port), 0);
	ASSERT_EQ(con.setup(&con, nullptr), 0);
	SerialCore::line *l = instance(0);
	ASSERT_EQ(open(l), 0);
	EXPECT_EQ(pages_outstanding(), 1);
	write("open\n");
	run_softirqs();
	close(l);
	EXPECT_EQ(pages_outstanding(), 0);
	write("closed\n");
	EXPECT_EQ(uarts[0].wire, "open\r\nclosed\r\n");
}

TEST_F(SerialPolled, NothingToWriteOrNoPort)
{
	ASSERT_EQ(con.setup(&con, nullptr), 0);
	con.write(&con, "x", 0);
	EXPECT_TRUE(uarts[0].calls.empty());
	con.index = 5;
	write("x");
	EXPECT_TRUE(uarts[0].wire.empty());
}

TEST(SerialOptions, Parse)
{
	struct {
		const char *text;
		int baud, parity, bits, flow;
	} const cases[] = {
		{"9600n8r", 9600, 'n', 8, 'r'},
		{"115200e7", 115200, 'e', 7, 'x'},
		{"57600", 57600, 'p', 5, 'x'},
		{"", 1, 'p', 5, 'x'},
		{"o", 1, 'o', 5, 'x'},
		{"38400o", 38400, 'o', 5, 'x'},
	};
	for (const auto &c : cases) {
		int baud = 1, parity = 'p', bits = 5, flow = 'x';
		uart_parse_options(c.text, &baud, &parity, &bits, &flow);
		EXPECT_EQ(baud, c.baud) << c.text;
		EXPECT_EQ(parity, c.parity) << c.text;
		EXPECT_EQ(bits, c.bits) << c.text;
		EXPECT_EQ(flow, c.flow) << c.text;
	}
}

TEST_F(SerialPolled, SetOptionsPicksTheRateAndFormat)
{
	struct {
		int baud, parity, bits, flow;
		u32 cflag;
	} const cases[] = {
		{300, 'n', 8, 'n', B38400 | CS8},
		{1000000, 'n', 8, 'n', B921600 | CS8},
		{115200, 'e', 7, 'n', B115200 | CS7 | PARENB},
		{115201, 'E', 8, 'n', B115200 | CS8 | PARENB},
		{9600, 'o', 8, 'r', B9600 | CS8 | PARENB | PARODD | CRTSCTS},
		{4000, 'O', 6, 'n', B2400 | CS8 | PARENB | PARODD},
		{1200, 'x', 7, 'x', B1200 | CS7},
	};
	for (const auto &c : cases) {
		EXPECT_EQ(uart_set_options(&uarts[1].port, &con, c.baud, c.parity, c.bits, c.flow), 0);
		EXPECT_EQ(uarts[1].applied.c_cflag, c.cflag | CREAD | HUPCL | CLOCAL) << c.baud;
		EXPECT_TRUE(uarts[1].applied_with_old);
		EXPECT_EQ((u32)con.cflag, uarts[1].applied.c_cflag) << c.baud;
	}
	// Options given to setup come on top of the defaults.
	char options[] = "115200e7";
	ASSERT_EQ(con.setup(&con, options), 0);
	EXPECT_EQ(uarts[0].applied.c_cflag, B115200 | CS7 | PARENB | CREAD | HUPCL | CLOCAL);
}

std::string put_chars;
void record_put(struct uart_port *, int ch) { put_chars += (char)ch; }

TEST(SerialConsoleWrite, CarriageReturnBeforeEveryLineFeed)
{
	put_chars.clear();
	uart_console_write(nullptr, "a\nb\n\n", 5, record_put);
	EXPECT_EQ(put_chars, "a\r\nb\r\n\r\n");
}

TEST_F(SerialPolled, DirectWriteGoesToTheClaimedPortsRing)
{
	ASSERT_EQ(con.setup(&con, nullptr), 0);
	struct uart_port *p = uart_get_direct_port("ttyS", 0, 0);
	ASSERT_EQ(p, &uarts[0].port);
	const unsigned char data[] = "raw\n";
	EXPECT_EQ(uart_direct_write(p, data, 4, 1), 4);
	EXPECT_EQ(uarts[0].calls.back(), "start_tx");
	EXPECT_EQ(uart_ring_pending(ring()), 4); // no carriage return added

	// A port whose line has no ring takes nothing.
	spin_lock_init(&uarts[1].port.lock); // as its driver set it up
	struct uart_port *q = uart_get_direct_port("ttyS", 1, 1);
	ASSERT_EQ(q, &uarts[1].port);
	EXPECT_EQ(uart_direct_write(q, data, 4, 1), 0);
	EXPECT_EQ(uart_put_direct_port(q, 1), 0);

	// Releasing the claim takes the claimer's hooks away with it.
	static const struct uart_direct_hooks hooks = {};
	p->state->direct_hooks = &hooks;
	EXPECT_EQ(uart_put_direct_port(p, 0), 0);
	EXPECT_EQ(p->state->direct_hooks, nullptr);
	EXPECT_FALSE(p->flags & UART_PF_DIRECT);
}

} // namespace
