// The 8250 port at run time against the register model: receive with line
// status and flags, the SysRq window of a break, transmit from the ring,
// the interrupt chain's work limit, line settings, modem lines, the timer
// mode and the polled-mode methods.
#include "s8250_port.h"
#include "s8250_fakes.h"
#include "fake_printk.h"
#include "fake_delay.h"
#include <orvane/serial_reg.h>
#include <orvane/jiffies.h>
#include <orvane/irq.h>
#include <orvane/irqdesc.h>
#include <orvane/workqueue.h>

namespace {

// Gives each test a 16550A at 9600 8N1 with a terminal attached and receive interrupts on, without
// going through port_startup.
class s8250_run : public ::testing::Test {
protected:
	s8250_harness h;
	void SetUp() override
	{
		s8250_fakes_reset();
		h.as_16550a();
		h.attach_tty();
		h.set_termios(CS8 | CREAD | CLOCAL | 0x0d);
		// set_termios can change ier as well, so the driver's copy and the model's register are
		// set after it. They have to agree, because service() derives the IIR from the model's.
		h.up.ier = UART_IER_RDI | UART_IER_RLSI;
		h.model.ier = h.up.ier;
	}
};

TEST_F(s8250_run, receive_drains_the_fifo_with_flags)
{
	h.set_termios(CS8 | CREAD | CLOCAL | 0x0d, INPCK | BRKINT);
	h.up.ier = h.model.ier = UART_IER_RDI | UART_IER_RLSI;
	h.model.receive('a');
	h.model.receive('b', UART_LSR_PE);
	h.model.receive('c', UART_LSR_FE);
	h.model.receive('d');
	h.service();
	EXPECT_EQ(h.rx_chars(), "abcd");
	// Each digit is one byte's flag: 0 normal, 3 parity, 2 frame. The model reports an error only
	// while its byte is at the front of the FIFO, so status has to be read before each byte.
	EXPECT_EQ(h.rx_flags(), "0320");
	EXPECT_TRUE(h.model.rx.empty());
	EXPECT_EQ(h.up.port.icount.rx, 4u);
	EXPECT_EQ(h.up.port.icount.parity, 1u);
	EXPECT_EQ(h.up.port.icount.frame, 1u);
	EXPECT_TRUE(h.pushed());
}

TEST_F(s8250_run, errors_without_inpck_arrive_as_normal_bytes_and_cread_off_drops_all)
{
	// The fixture's iflag is 0, so INPCK is off and the parity error does not mark the byte.
	h.model.receive('x', UART_LSR_PE);
	h.service();
	EXPECT_EQ(h.rx_flags(), "0");
	h.set_termios(CS8 | CLOCAL | 0x0d); // receiver off
	h.up.ier = h.model.ier = UART_IER_RDI;
	h.model.receive('y');
	h.service();
	EXPECT_EQ(h.rx_chars(), "x");
	// A byte left in the FIFO would keep the model's receive interrupt asserted.
	EXPECT_TRUE(h.model.rx.empty()) << "the byte is still read from the UART";
}

TEST_F(s8250_run, overrun_adds_a_marked_zero_unless_ignored)
{
	struct {
		u32 iflag;
		const char *flags;
	} cases[] = {
		{0, "04"},
		{IGNPAR | IGNBRK, "0"},
	};
	for (auto &c : cases) {
		s8250_harness k;
		k.as_16550a();
		k.attach_tty();
		k.set_termios(CS8 | CREAD | CLOCAL | 0x0d, c.iflag);
		k.up.ier = k.model.ier = UART_IER_RDI;
		k.model.receive('q');
		// Set by hand, as one byte does not overflow the FIFO. Reading LSR clears it, so the
		// overrun is counted once.
		k.model.lsr_sticky = UART_LSR_OE;
		k.service();
		// "04" is 'q' as a normal byte and then an extra zero flagged 4 for the overrun. With both
		// ignore flags the extra byte is left out, but the overrun is still counted.
		EXPECT_EQ(k.rx_flags(), c.flags) << "iflag " << c.iflag;
		EXPECT_EQ(k.up.port.icount.overrun, 1u);
	}
}

TEST_F(s8250_run, a_break_on_the_console_line_opens_the_sysrq_window)
{
	console cons = {};
	// The port's line number is 0 as well, which makes it the console's line.
	cons.index = 0;
	h.up.port.cons = &cons;
	h.model.receive(0, UART_LSR_BI);
	h.service();
	// A nonzero sysrq is the open window; the key that uses it sets it back to 0.
	EXPECT_NE(h.up.port.sysrq, 0u);
	h.model.receive('h');
	h.service();
	EXPECT_EQ(fake_sysrq_keys, std::vector<int>{'h'});
	EXPECT_EQ(h.rx_chars(), "") << "neither the break nor the key reaches the terminal";
	EXPECT_EQ(h.up.port.icount.brk, 1u);
	EXPECT_EQ(h.up.port.sysrq, 0u);

	// Too late: the window has closed and the key is an ordinary byte.
	h.model.receive(0, UART_LSR_BI);
	h.service();
	// Moves the clock past the deadline and leaves port.sysrq as the break set it, so the receive
	// path has to compare times and not just test for nonzero.
	jiffies = jiffies + 5001;
	h.model.receive('b');
	h.service();
	EXPECT_EQ(fake_sysrq_keys.size(), 1u);
	EXPECT_EQ(h.rx_chars(), "b");
}

TEST_F(s8250_run, a_break_elsewhere_is_a_break_character)
{
	h.set_termios(CS8 | CREAD | CLOCAL | 0x0d, BRKINT);
	h.up.ier = h.model.ier = UART_IER_RDI | UART_IER_RLSI;
	// No console is set on this port, so the break goes to the terminal, with flag 1. The UART
	// reports a frame error along with it.
	h.model.receive(0, UART_LSR_BI | UART_LSR_FE);
	h.service();
	EXPECT_EQ(h.rx_flags(), "1");
	EXPECT_EQ(h.up.port.icount.frame, 0u) << "a break's frame error is not counted";
	EXPECT_TRUE(fake_sysrq_keys.empty());
}

TEST_F(s8250_run, direct_hooks_take_what_the_terminal_would_get)
{
	static std::vector<std::pair<unsigned, unsigned>> got;
	static unsigned pushes, breaks;
	got.clear();
	pushes = breaks = 0;
	// The lambdas capture nothing, so that they convert to plain function pointers; what they
	// record has to be static and is cleared above for each run.
	static const uart_direct_hooks hooks = {
		.reserved = nullptr,
		.rx_break = [](uart_port *) { breaks++; },
		.modem_dcd = nullptr,
		.modem_cts = nullptr,
		.rx_char = [](uart_port *, unsigned, unsigned overrun, unsigned ch, unsigned flag) {
			// The argument is the status bit that stands for an overrun, not a sign that one
			// happened: it is UART_LSR_OE for the clean 'k' too.
			EXPECT_EQ(overrun, UART_LSR_OE);
			got.push_back({ch, flag});
		},
		.rx_push = [](uart_port *) { pushes++; },
	};
	h.state.direct_hooks = &hooks;
	console cons = {};
	h.up.port.cons = &cons; // the console line: hooks still win over SysRq
	h.model.receive('k');
	h.model.receive(0, UART_LSR_BI);
	h.service();
	// The break is reported through rx_break and still passed on as a character, while the whole
	// service pass ends in a single push.
	ASSERT_EQ(got.size(), 2u);
	EXPECT_EQ(got[0].first, (unsigned)'k');
	EXPECT_EQ(breaks, 1u);
	EXPECT_EQ(pushes, 1u);
	EXPECT_EQ(h.up.port.sysrq, 0u);
	EXPECT_EQ(h.rx_chars(), "");
	EXPECT_FALSE(h.pushed());
}

TEST_F(s8250_run, data_without_its_interrupt_waits_unless_the_check_is_off)
{
	h.model.receive('z');
	serial8250_service(&h.up, 0x02); // the IIR named only transmit-ready
	EXPECT_EQ(h.model.rx.size(), 1u);
	serial8250_skip_rdi_check = 1;
	serial8250_service(&h.up, 0x02);
	// A global of the driver, put back so that later tests run with the check on.
	serial8250_skip_rdi_check = 0;
	EXPECT_TRUE(h.model.rx.empty());
	EXPECT_EQ(h.rx_chars(), "z");
}

TEST_F(s8250_run, transmit_fills_the_fifo_from_the_ring)
{
	// More than one load: tx_loadsz is 16, so the 20 bytes leave as 16 and then 4. The model
	// raises transmit-ready again after each write, as its holding register stays empty.
	h.queue(std::string(20, 'x'));
	h.up.port.ops->start_transmit(&h.up.port);
	EXPECT_TRUE(h.model.ier & UART_IER_THRI);
	h.service();
	EXPECT_EQ(h.model.take_tx().size(), 16u) << "one load per transmit-ready";
	h.service();
	EXPECT_EQ(h.model.take_tx().size(), 4u);
	EXPECT_EQ(h.up.port.icount.tx, 20u);
	EXPECT_FALSE(h.model.ier & UART_IER_THRI) << "an empty ring stops the transmitter";
	h.run_softirqs();
	EXPECT_GE(h.writers.wakeups, 1) << "the terminal's writers were woken";

	h.queue("ab");
	// Sent ahead of the ring; "ab" is still waiting when the terminal is stopped below.
	h.up.port.x_char = 0x13;
	h.up.port.ops->start_transmit(&h.up.port);
	h.service();
	EXPECT_EQ(h.model.take_tx(), std::vector<uint8_t>{0x13}) << "a flow character goes alone";
	h.tt->stopped = 1;
	// A stopped terminal sends nothing although the ring holds data, and the transmit interrupt is
	// switched off.
	h.service();
	EXPECT_TRUE(h.model.take_tx().empty());
	EXPECT_FALSE(h.model.ier & UART_IER_THRI);
}

TEST_F(s8250_run, too_much_work_ends_the_interrupt)
{
	// A port whose IIR never clears: the chain gives up and says so.
	h.up.port.serial_in = [](uart_port *, int) -> unsigned int { return 0; };
	serial8250_irq_chain chain = {};
	spin_lock_init(&chain.lock);
	// The chain is built by hand: a list node that points to itself is a ring of one port.
	INIT_LIST_HEAD(&h.up.list);
	chain.head = &h.up.list;
	fake_printk_clear();
	EXPECT_EQ(serial8250_irq_handler(9, &chain), IRQ_HANDLED);
	EXPECT_NE(strstr(fake_printk_log, "<3>serial8250: too much work for irq9\n"), nullptr);

	// An idle port: one round and out, not handled.
	h.up.port.serial_in = [](uart_port *, int offset) -> unsigned int { return offset == UART_IIR ? 0x01 : 0x60; };
	EXPECT_EQ(serial8250_irq_handler(9, &chain), IRQ_NONE);
}

struct line_case {
	u32 cflag;
	unsigned lcr, divisor, fcr;
};

TEST_F(s8250_run, line_settings_reach_lcr_divisor_and_fcr)
{
	// The divisor is 1843200 / 16 / baud: 115200 / 9600 = 12 and 115200 / 1200 = 96. For 7E1 the
	// LCR is 0x02 (seven bits) + 0x08 (parity) + 0x10 (even) = 0x1a; CMSPAR adds 0x20. In FCR,
	// 0x01 enables the FIFO and 0x80 is the trigger level.
	const line_case cases[] = {
		{CS8 | 0x0d, 0x03, 12, 0x81},                         // 9600 8N1
		{CS8 | 0x11, 0x03, 1, 0x81},                          // 115200
		{CS7 | PARENB | 0x0d, 0x1a, 12, 0x81},                // 7E1
		{CS8 | PARENB | PARODD | CSTOPB | 0x0d, 0x0f, 12, 0x81}, // 8O2
		{CS5 | 0x0d, 0x00, 12, 0x81},
		{CS8 | CMSPAR | PARENB | 0x0d, 0x3b, 12, 0x81},
		{CS8 | 0x09, 0x03, 96, 0x01}, // 1200: FIFO without a trigger level
	};
	for (auto &c : cases) {
		// Makes back() below the last write of this case and not of an earlier one.
		h.model.fcr_writes.clear();
		h.set_termios(c.cflag | CREAD);
		// Also shows that the divisor latch bit 0x80 was cleared again after the divisor was
		// written.
		EXPECT_EQ(h.model.lcr, c.lcr) << std::hex << c.cflag;
		EXPECT_EQ(h.up.lcr, c.lcr);
		EXPECT_EQ(h.model.divisor(), c.divisor) << std::hex << c.cflag;
		ASSERT_FALSE(h.model.fcr_writes.empty());
		EXPECT_EQ(h.model.fcr_writes.back(), c.fcr);
	}
	// The last row is the 1200 baud one.
	EXPECT_EQ(h.tios.c_ospeed, 1200u) << "the chosen rate is written back";
}

TEST_F(s8250_run, afe_on_a_ti16750_reports_cts_present)
{
	h.up.port.type = PORT_16750;
	h.up.port.fifosize = 64;
	h.up.capabilities = UART_CAP_FIFO | UART_CAP_SLEEP | UART_CAP_AFE;
	h.set_termios(CS8 | CREAD | CRTSCTS | 0x0d);
	EXPECT_TRUE(h.model.mcr & UART_MCR_AFE);
	EXPECT_TRUE(h.up.ier & UART_IER_MSI);
	h.model.set_modem(0); // CTS low on the wire
	// With automatic flow control on, CTS is reported as present even though the model's input is
	// low.
	EXPECT_EQ(h.up.port.ops->get_modem_lines(&h.up.port) & TIOCM_CTS, TIOCM_CTS);
	h.set_termios(CS8 | CREAD | 0x0d);
	EXPECT_FALSE(h.model.mcr & UART_MCR_AFE);
}

TEST_F(s8250_run, modem_lines_map_both_ways)
{
	h.up.port.ops->set_modem_lines(&h.up.port, TIOCM_RTS | TIOCM_DTR | TIOCM_OUT2);
	EXPECT_EQ(h.model.mcr, UART_MCR_RTS | UART_MCR_DTR | UART_MCR_OUT2);
	h.up.mcr_mask = (u8)~UART_MCR_OUT2;
	h.up.mcr_force = UART_MCR_OUT1;
	// The mask strips the requested OUT2 and the force adds OUT1, which was not asked for; DTR and
	// LOOP pass through.
	h.up.port.ops->set_modem_lines(&h.up.port, TIOCM_DTR | TIOCM_OUT2 | TIOCM_LOOP);
	EXPECT_EQ(h.model.mcr, UART_MCR_DTR | UART_MCR_OUT1 | UART_MCR_LOOP);
	// Loopback has to be off first: with it on, the model answers MSR from the MCR outputs and not
	// from set_modem().
	h.up.port.ops->set_modem_lines(&h.up.port, 0);
	h.model.set_modem(UART_MSR_DCD | UART_MSR_DSR | UART_MSR_RI);
	EXPECT_EQ(h.up.port.ops->get_modem_lines(&h.up.port), TIOCM_CAR | TIOCM_DSR | TIOCM_RNG);
}

TEST_F(s8250_run, lost_carrier_hangs_up_a_line_that_checks_it)
{
	h.up.ier |= UART_IER_MSI;
	set_bit(UART_PORTB_CHECK_CD, &h.state.port.flags);
	h.model.set_modem(UART_MSR_DCD);
	// Reading MSR clears its change bits, so get_modem_lines has to act on a change it finds. The
	// carrier's rise is counted here but queues no hang-up.
	h.up.port.ops->get_modem_lines(&h.up.port);
	EXPECT_FALSE(work_pending(&h.tt->hangup_work));
	h.model.set_modem(0);
	h.up.port.ops->get_modem_lines(&h.up.port);
	EXPECT_TRUE(work_pending(&h.tt->hangup_work)) << "the terminal's hang-up is queued";
	// One change up and one down.
	EXPECT_EQ(h.up.port.icount.dcd, 2u);
}

TEST_F(s8250_run, a_port_without_an_interrupt_is_served_by_its_timer)
{
	// Interrupt number 0 stands for none, so startup arms the port's timer instead.
	h.up.port.irq = 0;
	ASSERT_EQ(h.up.port.ops->port_startup(&h.up.port), 0);
	EXPECT_EQ(h.up.timer.data, (unsigned long)&h.up);
	EXPECT_TRUE(timer_pending(&h.up.timer));
	EXPECT_EQ(h.model.ier, UART_IER_RLSI | UART_IER_RDI);
	h.model.receive('t');
	// Calls the timer's function directly; the test does not wait for the period to pass.
	h.up.timer.function(h.up.timer.data);
	EXPECT_EQ(h.rx_chars(), "t");
	h.up.port.ops->port_shutdown(&h.up.port);
	EXPECT_FALSE(timer_pending(&h.up.timer));
	EXPECT_EQ(h.model.ier, 0);
	EXPECT_FALSE(h.model.mcr & UART_MCR_OUT2);
}

// A descriptor for the port's interrupt, unbound, on the dummy chip.
struct irq_desc *fresh_irq(unsigned irq)
{
	if (!irq_desc_table)
		irq_desc_boot_init();
	struct irq_desc *desc = irq_to_desc_alloc(irq, 0);
	if (desc) {
		irq_dynamic_init(irq);
		set_irq_chip(irq, &irq_chip_dummy);
	}
	return desc;
}

TEST(s8250_chain, ports_sharing_an_interrupt_are_served_by_one_handler)
{
	constexpr unsigned IRQ = 41;
	struct irq_desc *desc = fresh_irq(IRQ);
	ASSERT_NE(desc, nullptr);

	s8250_harness a, b;
	for (s8250_harness *h : {&a, &b}) {
		h->as_16550a();
		h->attach_tty();
		h->up.port.irq = IRQ;
		h->up.port.flags = UART_PF_SHARE_IRQ;
		// The first startup binds the handler, and the second joins the chain that exists by then.
		ASSERT_EQ(h->up.port.ops->port_startup(&h->up.port), 0);
	}
	ASSERT_NE(desc->action, nullptr);
	EXPECT_EQ(desc->action->next, nullptr) << "one handler for the chain";
	EXPECT_TRUE(desc->action->flags & IRQF_SHARED_LINE);
	EXPECT_TRUE(a.model.mcr & UART_MCR_OUT2) << "OUT2 gates the interrupt";

	a.model.receive('1');
	b.model.receive('2');
	// One call has to serve both ports, since each holds a byte.
	EXPECT_EQ(desc->action->handler(IRQ, desc->action->dev_cookie), IRQ_HANDLED);
	EXPECT_EQ(a.rx_chars(), "1");
	EXPECT_EQ(b.rx_chars(), "2");

	// The head leaves first; the other port keeps the interrupt.
	a.up.port.ops->port_shutdown(&a.up.port);
	ASSERT_NE(desc->action, nullptr);
	b.model.receive('3');
	// The cookie is read afresh from the action and still has to lead to b after a, the first in
	// the chain, has gone.
	desc->action->handler(IRQ, desc->action->dev_cookie);
	EXPECT_EQ(b.rx_chars(), "23");
	EXPECT_EQ(a.rx_chars(), "1");
	b.up.port.ops->port_shutdown(&b.up.port);
	EXPECT_EQ(desc->action, nullptr) << "the last port frees the interrupt";
}

// A transmit-ready interrupt that never comes (consumed by a stray IIR read,
// or a part that forgets it) must not stall the output: the watch sends
// once a period went by without progress and the holding register is empty.
TEST_F(s8250_run, a_lost_transmit_interrupt_is_made_up_by_the_watch)
{
	constexpr unsigned IRQ = 40;
	struct irq_desc *desc = fresh_irq(IRQ);
	ASSERT_NE(desc, nullptr);
	h.up.port.irq = IRQ;
	ASSERT_EQ(h.up.port.ops->port_startup(&h.up.port), 0);
	ASSERT_NE(desc->action, nullptr);
	// The watch's period ends: off the wheel, then its function.
	auto watch = [&] {
		// del_timer is true only for a pending timer, so each call also checks that the watch was
		// armed.
		ASSERT_TRUE(del_timer(&h.up.tx_watch));
		h.up.tx_watch.function(h.up.tx_watch.data);
	};

	// Drops whatever startup itself sent, so that the counts below start from zero.
	h.model.take_tx();
	// 40 bytes leave as 16 by interrupt, 16 by the watch and 8 by interrupt again.
	h.queue(std::string(40, 'w'));
	h.up.port.ops->start_transmit(&h.up.port);
	EXPECT_TRUE(timer_pending(&h.up.tx_watch)) << "the watch runs while the transmitter is on";
	h.service();
	EXPECT_EQ(h.model.take_tx().size(), 16u);

	h.model.thri_pending = false; // the interrupt is lost
	// The first period contains the 16 bytes just sent, which counts as progress.
	watch();
	EXPECT_TRUE(h.model.take_tx().empty()) << "bytes went out in this period: nothing to make up";
	// Clears THRE in the model's line status. No bytes went out in this period, so only the full
	// register holds the watch back.
	h.model.tx_busy = true;
	watch();
	EXPECT_TRUE(h.model.take_tx().empty()) << "never into a full holding register";
	h.model.tx_busy = false;
	watch();
	EXPECT_EQ(h.model.take_tx().size(), 16u) << "a period without progress: the watch sends";
	EXPECT_TRUE(timer_pending(&h.up.tx_watch));
	// Writing to an empty holding register asserts the model's interrupt again, so the next
	// service can go on.
	EXPECT_TRUE(h.model.thri_pending) << "the interrupts take over again";
	h.service();
	EXPECT_EQ(h.model.take_tx().size(), 8u);
	EXPECT_FALSE(h.model.ier & UART_IER_THRI);
	// The transmitter is off by now, so the function does not arm the timer again.
	watch();
	EXPECT_FALSE(timer_pending(&h.up.tx_watch)) << "the watch ends with the transmitter";
	EXPECT_EQ(h.up.port.icount.tx, 40u);

	h.queue("again");
	h.up.port.ops->start_transmit(&h.up.port);
	EXPECT_TRUE(timer_pending(&h.up.tx_watch));
	h.up.port.ops->port_shutdown(&h.up.port);
	EXPECT_FALSE(timer_pending(&h.up.tx_watch));
}

TEST_F(s8250_run, a_refused_interrupt_fails_the_startup_and_leaves_no_chain)
{
	// Nonzero, so startup has to request an interrupt and does not fall back to the timer.
	h.up.port.irq = (unsigned)nr_irqs + 1; // no such interrupt
	int ret = h.up.port.ops->port_startup(&h.up.port);
	EXPECT_LT(ret, 0);
	EXPECT_FALSE(timer_pending(&h.up.timer));
	// A second try finds no stale chain and is refused the same way.
	EXPECT_EQ(h.up.port.ops->port_startup(&h.up.port), ret);
}

TEST_F(s8250_run, polled_run_is_steps_that_each_send_a_byte)
{
	auto run = [&](int max) { return h.up.port.ops->poll_tx_run(&h.up.port, max); };
	// Baselines, because the fixture's setup may already have read the status.
	const unsigned reads = h.model.reads[UART_LSR], sent = h.up.port.icount.tx;
	EXPECT_EQ(run(4), 0);
	EXPECT_EQ(h.model.reads[UART_LSR], reads) << "an empty ring asks nothing";
	h.queue("abc");
	// Reading LSR clears this bit in the UART, so a polled send has to save it or the receive path
	// would miss the overrun.
	h.model.lsr_sticky = UART_LSR_OE;
	EXPECT_EQ(run(2), 2);
	EXPECT_EQ(h.model.take_tx(), (std::vector<uint8_t>{'a', 'b'}));
	EXPECT_EQ(h.model.reads[UART_LSR], reads + 2) << "one status read a byte";
	EXPECT_TRUE(h.up.lsr_saved_flags & UART_LSR_OE) << "a status read's error bits are kept";
	h.model.tx_busy = true;
	EXPECT_EQ(run(4), 0);
	// One read finds the holding register full and ends the run; it does not spin.
	EXPECT_EQ(h.model.reads[UART_LSR], reads + 3);
	h.model.tx_busy = false;
	EXPECT_EQ(run(4), 1);
	EXPECT_EQ(h.model.take_tx(), (std::vector<uint8_t>{'c'}));
	// The run may send four bytes but stops after 'c', because it checks the ring before it reads
	// the status again.
	EXPECT_EQ(h.model.reads[UART_LSR], reads + 4) << "no read once the ring is empty";
	EXPECT_EQ(h.up.port.icount.tx, sent + 3);
}

TEST_F(s8250_run, polled_end_waits_only_while_the_transmitter_is_busy)
{
	unsigned saved = 0;
	ASSERT_EQ(h.up.port.ops->poll_begin(&h.up.port, &saved), 0);
	int waits = 0;
	// Runs on each delay and empties the transmitter during the third one.
	fake_delay_hook = [&] {
		if (++waits == 3)
			h.model.tx_busy = false;
	};
	h.model.tx_busy = true;
	unsigned reads = h.model.reads[UART_LSR];
	h.up.port.ops->poll_end(&h.up.port, saved);
	EXPECT_EQ(waits, 3);
	// Three reads that find it busy and a fourth that finds it empty.
	EXPECT_EQ(h.model.reads[UART_LSR] - reads, 4u);
	waits = 0;
	h.up.port.ops->poll_end(&h.up.port, saved);
	EXPECT_EQ(waits, 0) << "an empty transmitter is not waited after";
	// The hook refers to locals of this test, so it must not outlive them.
	fake_delay_hook = nullptr;
}

TEST_F(s8250_run, startup_refuses_a_uart_that_reads_all_ones)
{
	// LSR among them reads 0xff, a value a working UART does not give; startup refuses the port
	// with -ENODEV.
	h.up.port.serial_in = [](uart_port *, int) -> unsigned int { return 0xff; };
	fake_printk_clear();
	EXPECT_EQ(h.up.port.ops->port_startup(&h.up.port), -ENODEV);
	EXPECT_NE(strstr(fake_printk_log, "<6>ttyS0: LSR safety check engaged!\n"), nullptr);
}

TEST_F(s8250_run, polled_methods_send_from_the_ring_and_restore_ier)
{
	// Receive and line status interrupts; poll_begin has to hand this value back through saved and
	// then turn them off.
	h.model.ier = 0x05;
	unsigned saved = 0;
	ASSERT_EQ(h.up.port.ops->poll_begin(&h.up.port, &saved), 0);
	EXPECT_EQ(saved, 0x05u);
	EXPECT_EQ(h.model.ier, 0);
	h.up.port.ops->poll_step(&h.up.port, UART_POLL_TX);
	EXPECT_TRUE(h.model.tx.empty()) << "an empty ring sends nothing";
	h.queue("ok");
	// Stays pending on purpose. Three steps follow with two bytes in the ring, so a step that sent
	// the flow character would show in the output.
	h.up.port.x_char = 'X';
	h.up.port.ops->poll_step(&h.up.port, UART_POLL_TX);
	h.up.port.ops->poll_step(&h.up.port, UART_POLL_TX);
	h.up.port.ops->poll_step(&h.up.port, UART_POLL_TX);
	EXPECT_EQ(h.model.take_tx(), (std::vector<uint8_t>{'o', 'k'})) << "one byte a step, no flow character";
	h.model.receive('r');
	// Receive interrupts are off here; the step itself fetches the byte from the UART.
	h.up.port.ops->poll_step(&h.up.port, UART_POLL_RX);
	EXPECT_EQ(h.rx_chars(), "r");
	h.up.port.ops->poll_end(&h.up.port, saved);
	EXPECT_EQ(h.model.ier, 0x05);
	h.model.set_modem(0);
	// 1 means that CTS is low and sending has to wait.
	EXPECT_EQ(h.up.port.ops->poll_cts_blocked(&h.up.port), 1);
	h.model.set_modem(UART_MSR_CTS);
	EXPECT_EQ(h.up.port.ops->poll_cts_blocked(&h.up.port), 0);
}

} // namespace
