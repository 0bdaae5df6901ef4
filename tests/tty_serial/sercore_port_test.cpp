// The serial core's driver and port side: registration, adding a port with
// its probe and report line, removal, matching, suspend and resume, the
// /proc text, and the received-character helpers of a driver's interrupt
// path.
#include "sercore_fixture.h"
#include <cstring>
#include <string>
#include "fake_printk.h"
#include <memory>
#include <asm/host-user.h>
#include <orvane/console.h>
#include <orvane/errno.h>
#include <orvane/fcntl.h>
#include <orvane/proc_fs.h>
#include "fake_sysrq.h"
#include <orvane/tty_flip.h>
#include <orvane/workqueue.h>
#include "fake_workqueue.h"

namespace {

// Checks the terminal driver that SetUp's registration built from drv, before any port has been
// added.
TEST_F(SerialCore, RegistrationMakesTheTerminalDriver)
{
	struct tty_driver *t = drv.tty_driver;
	EXPECT_EQ(t->num, 2);
	EXPECT_STREQ(t->name, "ttyS");
	EXPECT_EQ(t->major, 4);
	EXPECT_EQ(t->minor_start, 64);
	EXPECT_EQ(t->type, TTY_DRIVER_TYPE_SERIAL);
	EXPECT_EQ(t->subtype, 1);
	EXPECT_EQ(t->flags, TTY_DRIVER_REAL_RAW | TTY_DRIVER_DYNAMIC_DEV | TTY_DRIVER_INSTALLED);
	EXPECT_EQ(t->init_termios.c_cflag, 0xcb0du);
	EXPECT_EQ(t->init_termios.c_ospeed, 9600u);
	EXPECT_EQ(t->driver_state, &drv);
	EXPECT_NE(t->ops->proc_fops, nullptr);
	// Read from the second line, to show that the defaults reach further than the first record.
	EXPECT_EQ(state(1)->port.close_delay, 500u);
	EXPECT_EQ(state(1)->port.closing_wait, 30000u);
	EXPECT_EQ(state(1)->flags, UART_STATE_TASKLET);
	// The terminal core knows the numbers: a line without a port is the
	// serial core's to refuse. Devices come with the ports.
	line *l = instance(1);
	// The refused open leaves opened false, so TearDown does not release this file again.
	EXPECT_EQ(open(l), -ENXIO);
	EXPECT_FALSE(has_device(0));
}

TEST_F(SerialCore, FailedRegistrationLeavesNothing)
{
	struct uart_driver other {};
	other.driver_name = "other";
	other.dev_name = "ttyO";
	other.nr = 1;
	other.major = 4; // numbers the fixture's driver holds
	// The fixture's driver holds minors 64 and 65, so this one-line driver collides with its last
	// number only.
	other.minor = 65;
	EXPECT_EQ(uart_register_driver(&other), -EBUSY);
	// Both pointers are null again, so nothing in the refused driver refers to memory from the
	// failed attempt.
	EXPECT_EQ(other.state, nullptr);
	EXPECT_EQ(other.tty_driver, nullptr);
	// The first driver keeps its numbers.
	add_ports();
	line *l = instance(1);
	EXPECT_EQ(open(l), 0);
	EXPECT_EQ(l->tty()->driver, drv.tty_driver);
}

TEST_F(SerialCore, AddRefusesABadLineAndATakenSlot)
{
	fake_uart extra;
	// With two lines, 0 and 1 are valid, so 2 is the first number out of range.
	extra.port.line = 2;
	EXPECT_EQ(uart_add_one_port(&drv, &extra.port), -EINVAL);
	// The function name and number in the message are compared literally, so this text has to
	// change together with the message.
	EXPECT_NE(strstr(fake_printk_log, "<6>uart_add_one_port:2908: uport->line 2 >= drv->nr 2"), nullptr);

	add_ports();
	extra.port.line = 1;
	EXPECT_EQ(uart_add_one_port(&drv, &extra.port), -EINVAL);
	EXPECT_NE(strstr(fake_printk_log, "<6>uart_add_one_port:2921: state->uart_port already set"), nullptr);
	// The slot must keep its first port. extra is a local object, and a pointer to it would dangle
	// by the time TearDown runs.
	EXPECT_EQ(state(1)->uart_port, &uarts[1].port);
	EXPECT_TRUE(extra.calls.empty());
}

TEST_F(SerialCore, AddProbesReportsAndPowersDown)
{
	// The two ports differ in the fixed type: port 0 has its type probed, while port 1 is
	// configured without UART_CONFIG_TYPE and keeps the type it came with.
	uarts[0].port.flags = UART_PF_BOOT_AUTOCONF | UART_PF_AUTO_IRQ;
	uarts[0].port.mctrl = TIOCM_DTR | TIOCM_RTS;
	uarts[1].port.flags = UART_PF_BOOT_AUTOCONF | UART_PF_FIXED_TYPE;
	add_ports();
	EXPECT_EQ(uarts[0].calls, std::vector<std::string>{"configure_type"});
	EXPECT_EQ(uarts[1].calls, std::vector<std::string>{"configure"});
	// The add leaves DTR up and drops RTS, although both were set in mctrl beforehand.
	EXPECT_EQ(uarts[0].mctrl_written, TIOCM_DTR);
	using pm = std::pair<unsigned int, unsigned int>;
	// Pairs are new state, then old. The port goes to state 0 with -1 as its previous state, and
	// to 3 when the add is done with it.
	EXPECT_EQ(uarts[0].power, (std::vector<pm>{{0, (unsigned)-1}, {3, 0}}));
	// The address needs more than 32 bits; cut to 32 it would print as 0xe0004500 and the match
	// would fail.
	EXPECT_NE(strstr(fake_printk_log, "<6>ttyS0 at MMIO 0xfe0004500 (irq = 42) is a 16550A\n"), nullptr);
	EXPECT_TRUE(has_device(0));
	EXPECT_TRUE(has_device(1));
	EXPECT_EQ(uarts[0].port.state, state(0));
	EXPECT_FALSE(uarts[0].port.flags & UART_PF_DEAD);
}

TEST_F(SerialCore, ReportLineAddressForms)
{
	struct {
		u8 iotype;
		unsigned long iobase;
		phys_addr_t mapbase;
		unsigned long membase;
		u8 hub6;
		const char *text;
	} const cases[] = {
		{UART_IO_PORT, 0x3f8, 0, 0, 0, "ttyS1 at I/O 0x3f8 (irq = 42)"},
		{UART_IO_HUB6, 0x300, 0, 0, 3, "ttyS1 at I/O 0x300 offset 0x3 (irq = 42)"},
		{UART_IO_MEM32, 0, 0xe0004600, 0, 0, "ttyS1 at MMIO 0xe0004600 (irq = 42)"},
		{UART_IO_CUSTOM, 0, 0, 0x2000, 0, "ttyS1 at MMIO 0x0 membase 0"}, // %p: zero-padded hex
		{UART_IO_RM9000, 0, 0xe0004600, 0, 0, "ttyS1 at *unknown* (irq = 42)"},
	};
	// Each case puts a fresh fake into slot 1 and removes it before the fake goes out of scope, so
	// the slot is free for the next one and holds no dangling pointer.
	for (const auto &c : cases) {
		fake_uart u;
		u.port.line = 1;
		u.port.iotype = c.iotype;
		u.port.iobase = c.iobase;
		u.port.mapbase = c.mapbase;
		u.port.membase = (unsigned char *)c.membase;
		u.port.hub6 = c.hub6;
		// Cleared for each case, so a match cannot come from an earlier case's report.
		fake_printk_clear();
		ASSERT_EQ(uart_add_one_port(&drv, &u.port), 0);
		EXPECT_NE(strstr(fake_printk_log, c.text), nullptr) << c.text << " in " << fake_printk_log;
		uart_remove_one_port(&drv, &u.port);
	}
	// A port without any address is neither probed nor reported.
	fake_uart none;
	none.port.line = 1;
	none.port.mapbase = 0;
	none.port.membase = nullptr;
	// Asks for a probe, to show that the missing address wins over the flag.
	none.port.flags = UART_PF_BOOT_AUTOCONF;
	fake_printk_clear();
	ASSERT_EQ(uart_add_one_port(&drv, &none.port), 0);
	EXPECT_TRUE(none.calls.empty());
	EXPECT_EQ(fake_printk_len, 0u);
	uart_remove_one_port(&drv, &none.port);
}

TEST_F(SerialCore, MatchPort)
{
	// Columns come in pairs, one value for each port, with the expected result last. Port I/O
	// ignores hub6: 0 and 1 still match at 0x3f8. HUB6 needs both values equal, so 1 and 2 at
	// 0x300 differ. Memory ports go by mapbase: 0x1000 twice matches despite membases 1 and 2,
	// while 0x1000 and 0 do not match although both membases are 5.
	struct {
		u8 iotype1, iotype2;
		unsigned long io1, io2;
		phys_addr_t map1, map2;
		unsigned long mem1, mem2;
		u8 hub1, hub2;
		int match;
	} const cases[] = {
		{UART_IO_PORT, UART_IO_PORT, 0x3f8, 0x3f8, 0, 0, 0, 0, 0, 1, 1},
		{UART_IO_PORT, UART_IO_PORT, 0x3f8, 0x2f8, 0, 0, 0, 0, 0, 0, 0},
		{UART_IO_PORT, UART_IO_MEM, 0x3f8, 0x3f8, 0, 0, 0, 0, 0, 0, 0},
		{UART_IO_HUB6, UART_IO_HUB6, 0x300, 0x300, 0, 0, 0, 0, 1, 2, 0},
		{UART_IO_HUB6, UART_IO_HUB6, 0x300, 0x300, 0, 0, 0, 0, 2, 2, 1},
		{UART_IO_MEM, UART_IO_MEM, 0, 0, 0x1000, 0x1000, 1, 2, 0, 0, 1},
		{UART_IO_MEM, UART_IO_MEM, 0, 0, 0x1000, 0, 5, 5, 0, 0, 0},
		{UART_IO_DWAPB, UART_IO_DWAPB, 0, 0, 0, 0, 0x2000, 0x2000, 0, 0, 1},
		{UART_IO_CUSTOM, UART_IO_CUSTOM, 0, 0, 0, 0, 0x2000, 0x3000, 0, 0, 0},
		{UART_IO_RM9000, UART_IO_RM9000, 0, 0, 0x1000, 0x1000, 0, 0, 0, 0, 0},
	};
	int i = 0;
	for (const auto &c : cases) {
		struct uart_port a {}, b {};
		a.iotype = c.iotype1;
		b.iotype = c.iotype2;
		a.iobase = c.io1;
		b.iobase = c.io2;
		a.mapbase = c.map1;
		b.mapbase = c.map2;
		a.membase = (unsigned char *)c.mem1;
		b.membase = (unsigned char *)c.mem2;
		a.hub6 = c.hub1;
		b.hub6 = c.hub2;
		// The ports are bare structures that no driver knows; the comparison works on their fields
		// alone.
		EXPECT_EQ(uart_match_port(&a, &b), c.match) << "case " << i;
		i++;
	}
}

TEST_F(SerialCore, RemoveHangsUpAndEmptiesTheSlot)
{
	add_ports();
	line *l = instance(1);
	ASSERT_EQ(open(l), 0);
	// The file is still open here, so removal itself has to hang the line up. The file stays
	// marked as opened, and TearDown releases it through its hung-up operations.
	EXPECT_EQ(uart_remove_one_port(&drv, &uarts[1].port), 0);
	EXPECT_FALSE(has_device(1));
	EXPECT_TRUE(has_device(0));
	EXPECT_TRUE(tty_hung_up_p(&l->file));
	// Exactly one shutdown: the hang-up and the removal must not both stop the hardware.
	EXPECT_EQ(uarts[1].count("shutdown"), 1);
	EXPECT_EQ(uarts[1].count("release"), 1);
	EXPECT_EQ(uarts[1].port.type, 0u);
	EXPECT_TRUE(uarts[1].port.flags & UART_PF_DEAD);
	EXPECT_EQ(state(1)->uart_port, nullptr);
	// The transmit ring is given back although the hung-up file has not been released yet.
	EXPECT_EQ(pages_outstanding(), 0);
	// The slot takes a port again.
	uarts[1].port.type = 4;
	// Removal cleared the type, so it is set again before the port returns to the slot.
	EXPECT_EQ(uart_add_one_port(&drv, &uarts[1].port), 0);
}

// A removed port keeps no pointer into its driver's line records, which
// go with the driver: a driver registered again takes the same port.
TEST_F(SerialCore, ARemovedPortJoinsADriverRegisteredAgain)
{
	add_ports();
	EXPECT_EQ(uart_remove_one_port(&drv, &uarts[1].port), 0);
	EXPECT_EQ(uarts[1].port.state, nullptr);
	// Both slots are emptied before the driver goes, since unregistering takes the line records
	// with it.
	uart_remove_one_port(&drv, &uarts[0].port);
	uart_unregister_driver(&drv);
	// TearDown reads the line records and unregisters drv once more, so the driver has to be
	// registered again by then.
	ASSERT_EQ(uart_register_driver(&drv), 0);
	uarts[1].port.type = 4;
	ASSERT_EQ(uart_add_one_port(&drv, &uarts[1].port), 0);
	EXPECT_EQ(uarts[1].port.state, state(1));
	EXPECT_EQ(state(1)->xmit.buf, nullptr); // nothing carried over
	line *l = instance(1);
	EXPECT_EQ(open(l), 0);
}

TEST_F(SerialCore, SuspendStopsAnOpenLineAndResumeRestartsIt)
{
	add_ports();
	line *l = instance(0);
	ASSERT_EQ(open(l), 0);
	// Drops what the add and the open recorded, so the list below holds the suspend's calls alone.
	uarts[0].calls.clear();
	EXPECT_EQ(uart_suspend_port(&drv, &uarts[0].port), 0);
	// The order matters: both directions are stopped before the port is shut down.
	EXPECT_EQ(uarts[0].calls, (std::vector<std::string>{"stop_tx", "stop_rx", "shutdown"}));
	// The modem outputs are dropped at the hardware; resume writes port.mctrl out again.
	EXPECT_EQ(uarts[0].mctrl_written, 0u);
	EXPECT_EQ(uarts[0].port.suspended, 1);
	EXPECT_EQ(uarts[0].power.back().first, (unsigned)UART_PM_OFF);
	EXPECT_FALSE(test_bit(PORTB_INITIALIZED, &state(0)->port.flags));

	uarts[0].calls.clear();
	// The open has already applied settings, so the resume is measured as one more than this
	// count.
	int applies = uarts[0].applies;
	EXPECT_EQ(uart_resume_port(&drv, &uarts[0].port), 0);
	EXPECT_EQ(uarts[0].calls, (std::vector<std::string>{"startup", "start_tx"}));
	EXPECT_EQ(uarts[0].applies, applies + 1);
	EXPECT_EQ(uarts[0].mctrl_written, uarts[0].port.mctrl);
	EXPECT_EQ(uarts[0].port.suspended, 0);
	EXPECT_TRUE(test_bit(PORTB_INITIALIZED, &state(0)->port.flags));
	EXPECT_FALSE(test_bit(UART_PORTB_SUSPENDED, &state(0)->port.flags));
	close(l);
}

TEST_F(SerialCore, ConsoleLineStaysUpWithoutConsoleSuspend)
{
	struct console con {};
	strcpy(con.name, "ttyS");
	con.index = 0;
	con.flags = CON_ENABLED;
	// No file is opened in this test, so this cflag is where the resume gets its settings from.
	con.cflag = (int)(B115200 | CS8 | CREAD | CLOCAL);
	drv.cons = &con;
	spin_lock_init(&uarts[0].port.lock); // as the console's setup did
	add_ports();
	int saved = console_suspend_enabled;
	// A global switch, saved and put back so that later tests see the value they expect.
	console_suspend_enabled = 0;
	// Adding the port recorded power changes of its own; after this, any entry comes from the
	// suspend.
	uarts[0].power.clear();
	EXPECT_EQ(uart_suspend_port(&drv, &uarts[0].port), 0);
	EXPECT_TRUE(uarts[0].power.empty());
	EXPECT_EQ(uarts[0].port.suspended, 0);
	EXPECT_TRUE(con.flags & CON_ENABLED);
	// Resuming only puts the console's settings back.
	EXPECT_EQ(uart_resume_port(&drv, &uarts[0].port), 0);
	EXPECT_EQ(uarts[0].applied.c_cflag, (u32)con.cflag);
	// The numeric speed has to be worked out from B115200 in the cflag, as the console stores no
	// separate rate.
	EXPECT_EQ(uarts[0].applied.c_ospeed, 115200u);
	EXPECT_FALSE(uarts[0].applied_with_old);
	console_suspend_enabled = saved;
	// con is a local variable, and TearDown still removes the ports through drv.
	drv.cons = nullptr;
}

// Reads /proc/tty/driver/serial as a reader would: open on an entry whose
// data is the terminal driver, reads into user memory, release.
struct SerialProc : SerialCore {
	std::string read()
	{
		struct proc_dir_entry entry {};
		entry.data = drv.tty_driver;
		// The inode is embedded in a proc_inode, because the open finds the proc entry from the
		// inode's surroundings.
		auto pi = std::make_unique<proc_inode>();
		pi->entry = &entry;
		mutex_init(&pi->vfs_inode.i_mutex, "i_mutex");
		const struct file_operations *fops = drv.tty_driver->ops->proc_fops;
		struct file file = {};
		EXPECT_EQ(fops->open(&pi->vfs_inode, &file), 0);
		// The text is copied into a mapped user page, so the read takes the same path as one from
		// user space.
		char *ubuf = (char *)host_user_map(HOST_USER_PAGE);
		std::string text;
		// Reads until one returns 0 or an error; file.f_pos carries the position from read to
		// read. An error therefore shows up as text that is too short.
		for (ssize_t n; (n = fops->read(&file, io_buf::user(ubuf), HOST_USER_PAGE, &file.f_pos)) > 0;)
			text.append(ubuf, (size_t)n);
		host_user_unmap();
		fops->release(&pi->vfs_inode, &file);
		return text;
	}
};

TEST_F(SerialProc, LinesWithSignalsForTheAdministrator)
{
	uarts[0].port.iotype = UART_IO_PORT;
	uarts[0].port.iobase = 0x3f8;
	uarts[0].port.irq = 4;
	ASSERT_EQ(uart_add_one_port(&drv, &uarts[0].port), 0); // line 1 stays empty
	EXPECT_EQ(read(), "serinfo:1.0 driver revision:\n0: uart:16550A port:000003F8 irq:4\n");

	as_admin(true);
	uarts[0].port.icount.tx = 12;
	uarts[0].port.icount.rx = 34;
	// Signals come from two places: DTR from the mctrl kept in the port, CTS and CD from the
	// inputs the fake reports.
	uarts[0].port.mctrl = TIOCM_DTR;
	uarts[0].modem_in = TIOCM_CTS | TIOCM_CAR;
	EXPECT_EQ(read(), "serinfo:1.0 driver revision:\n0: uart:16550A port:000003F8 irq:4 tx:12 rx:34 CTS|DTR|CD\n");
	// Reading powered the line up for the modem inputs and back down.
	EXPECT_EQ(uarts[0].power.back().first, (unsigned)UART_PM_OFF);

	// Error counters are printed once they are non-zero; the read above had none of these fields.
	uarts[0].port.icount.frame = 1;
	uarts[0].port.icount.parity = 2;
	uarts[0].port.icount.brk = 3;
	uarts[0].port.icount.overrun = 4;
	uarts[0].port.mctrl = 0;
	uarts[0].modem_in = 0;
	uarts[0].port.iotype = UART_IO_MEM;
	EXPECT_EQ(read(), "serinfo:1.0 driver revision:\n"
			  "0: uart:16550A mmio:0xFE0004500 irq:4 tx:12 rx:34 fe:1 pe:2 brk:3 oe:4\n");
	// Type 0 has no name and ends the row after the irq, even for the administrator and with
	// counters set.
	uarts[0].port.type = 0;
	EXPECT_EQ(read(), "serinfo:1.0 driver revision:\n0: uart:unknown mmio:0xFE0004500 irq:4\n");
}

// The received-character helpers.

struct SerialRx : SerialCore {
	struct console con {};
	line *l = nullptr;
	void SetUp() override
	{
		SerialCore::SetUp();
		con.index = 0;
		con.flags = CON_ENABLED;
		drv.cons = &con;
		spin_lock_init(&uarts[0].port.lock); // as the console's setup did
		add_ports();
		l = instance(0);
		ASSERT_EQ(open(l), 0);
	}
	void TearDown() override
	{
		// Closing first marks the line as not opened, so the base TearDown passes over it.
		close(l);
		SerialCore::TearDown();
	}
};

TEST_F(SerialRx, BreakOnTheConsoleOpensTheSysrqWindow)
{
	// These records are global and would still hold keys from other tests.
	fake_sysrq_keys.clear();
	fake_sysrq_ttys.clear();
	struct uart_port *p = &uarts[0].port;
	// The result 1 means the break was taken as a sysrq request and is not passed on as input;
	// sysrq is then non-zero while the window is open.
	EXPECT_EQ(uart_handle_break(p), 1);
	EXPECT_NE(p->sysrq, 0u);
	EXPECT_EQ(uart_handle_sysrq_char(p, 'h'), 1);
	EXPECT_EQ(fake_sysrq_keys, std::vector<int>{'h'});
	EXPECT_EQ(fake_sysrq_ttys, std::vector<struct tty *>{l->tty()}); // the console's line
	// One character uses the window up, so the x below is ordinary input.
	EXPECT_EQ(p->sysrq, 0u);
	EXPECT_EQ(uart_handle_sysrq_char(p, 'x'), 0); // the window is closed

	// A second break closes the window; a late character is no request.
	EXPECT_EQ(uart_handle_break(p), 1);
	EXPECT_EQ(uart_handle_break(p), 0);
	EXPECT_EQ(p->sysrq, 0u);
	EXPECT_EQ(uart_handle_break(p), 1);
	// Moves the clock 5001 ticks past the break, beyond the end of the window.
	jiffies = jiffies + 5001;
	EXPECT_EQ(uart_handle_sysrq_char(p, 'b'), 0);
	EXPECT_EQ(fake_sysrq_keys.size(), 1u);

	// Elsewhere a break is the secure-attention key when asked for.
	uarts[1].port.flags |= UART_PF_SAK;
	// Port 1 is not the console's, so its break opens no sysrq window and can queue the
	// secure-attention work instead.
	line *other = instance(1);
	ASSERT_EQ(open(other), 0);
	EXPECT_FALSE(work_pending(&other->tty()->SAK_work));
	EXPECT_EQ(uart_handle_break(&uarts[1].port), 0);
	EXPECT_TRUE(work_pending(&other->tty()->SAK_work));
	// Runs the queued work while its terminal still exists, before the file is closed.
	fake_workqueue_run();
	close(other);
}

TEST_F(SerialRx, InsertHonoursTheIgnoreMaskAndMarksOverruns)
{
	struct uart_port *p = &uarts[0].port;
	// Bits chosen by this test; uart_insert_char is told which of them means overrun.
	const unsigned int overrun = 0x02, parity = 0x04;
	struct {
		unsigned int ignore, status;
		const char *chars; // what reaches the terminal, flags as digits
		const char *flags;
	} const cases[] = {
		{0, 0, "a", "0"},
		{0, overrun, "a\0", "04"},
		{overrun, overrun, "a", "0"},
		{parity, parity, "", ""},
		{parity, parity | overrun, "\0", "4"},
	};
	for (const auto &c : cases) {
		// Empties the flip buffers, so each case sees just its own bytes.
		tty_flip_discard(l->tty());
		p->ignore_status_mask = c.ignore;
		// The character and the overrun mark are judged separately. An ignored parity error drops
		// the a, but an overrun that is not ignored still adds a zero byte with flag 4. Ignoring
		// the overrun drops that mark and keeps the a.
		uart_insert_char(p, c.status, overrun, 'a', TTY_NORMAL);
		// The expected bytes may contain a zero, so their length is taken from the flag digits:
		// "04" makes it two bytes.
		EXPECT_EQ(flip_chars(l->tty()), std::string(c.chars, strlen(c.flags))) << c.ignore << " " << c.status;
		EXPECT_EQ(flip_flags(l->tty()), c.flags) << c.ignore << " " << c.status;
	}
}

// A received line goes through the flip buffers to N_TTY, which hands it
// to a reader and echoes it through the serial core's write.
TEST_F(SerialRx, ReceivedLineReachesTheReaderAndIsEchoed)
{
	struct uart_port *p = &uarts[0].port;
	for (char c : std::string("hi\n"))
		uart_insert_char(p, 0, 0x02, (unsigned char)c, TTY_NORMAL);
	EXPECT_EQ(flip_chars(l->tty()), "hi\n");
	// Until the push, the bytes wait in the flip buffers; the workqueue run then hands them to
	// N_TTY.
	tty_flip_buffer_push(l->tty());
	fake_workqueue_run();
	EXPECT_EQ(flip_chars(l->tty()), "");

	char buf[16] = {};
	// If the line did not arrive, the read fails at once instead of sleeping for input that will
	// not come.
	l->file.f_flags |= O_NONBLOCK;
	EXPECT_EQ(l->file.f_op->read(&l->file, io_buf::kernel(buf), sizeof buf, &l->file.f_pos), 3);
	EXPECT_STREQ(buf, "hi\n");
	struct uart_ring *r = &state(0)->xmit;
	// The echo is still in the ring because the fake's start_transmit only records its call.
	// Output processing turned the line feed into carriage return and line feed.
	EXPECT_EQ(std::string((const char *)r->buf + r->tail, (size_t)uart_ring_pending(r)), "hi\r\n");
}

std::vector<std::string> hook_calls;
// The hooks are plain function pointers, so these lambdas cannot capture anything and log to a
// global instead.
const struct uart_direct_hooks recording_hooks = {
	.rx_break = [](struct uart_port *) { hook_calls.push_back("break"); },
	.modem_dcd = [](struct uart_port *, unsigned int v) { hook_calls.push_back("dcd" + std::to_string(v)); },
	.modem_cts = [](struct uart_port *, unsigned int v) { hook_calls.push_back("cts" + std::to_string(v)); },
	.rx_char = [](struct uart_port *, unsigned int, unsigned int, unsigned int ch,
		      unsigned int) { hook_calls.push_back(std::string("char ") + (char)ch); },
};

TEST_F(SerialRx, DirectHooksTakeEverything)
{
	struct uart_port *p = &uarts[0].port;
	hook_calls.clear();
	state(0)->direct_hooks = &recording_hooks;
	EXPECT_EQ(uart_handle_break(p), 0);
	uart_insert_char(p, 0, 0x02, 'q', TTY_NORMAL);
	uart_handle_dcd_change(p, 1);
	uart_handle_cts_change(p, 0);
	// Carrier status 1 reaches the hook as 128, not as 1.
	EXPECT_EQ(hook_calls, (std::vector<std::string>{"break", "char q", "dcd128", "cts0"}));
	EXPECT_EQ(flip_chars(l->tty()), "");
	EXPECT_EQ(p->sysrq, 0u);
	// The hooks replace the normal handling: no input is queued, no sysrq window opens on this
	// console line, and the modem counters stay at zero.
	EXPECT_EQ(p->icount.dcd + p->icount.cts, 0u);
	// Taken away again so that the close in TearDown runs as for an ordinary line.
	state(0)->direct_hooks = nullptr;
}

TEST_F(SerialRx, LostCarrierHangsUpALineThatWatchesIt)
{
	struct uart_port *p = &uarts[0].port;
	struct tty *tty = l->tty();
	uart_handle_dcd_change(p, 0); // CLOCAL: carrier is not watched
	EXPECT_FALSE(work_pending(&tty->hangup_work));
	// Copied before the change, because set_termios needs the old settings to see that CLOCAL was
	// dropped.
	struct termios old = l->termios();
	l->termios().c_cflag &= ~CLOCAL;
	ops()->set_termios(tty, &old);
	uart_handle_dcd_change(p, 1); // carrier back: no hang-up
	EXPECT_FALSE(work_pending(&tty->hangup_work));
	uart_handle_dcd_change(p, 0);
	EXPECT_TRUE(work_pending(&tty->hangup_work));
	// Losing the carrier just queues the hang-up, so the file is not hung up until this run.
	fake_workqueue_run();
	EXPECT_TRUE(tty_hung_up_p(&l->file));
	// All three changes are counted, including the first, which had no effect while CLOCAL was
	// set.
	EXPECT_EQ(p->icount.dcd, 3u);
}

} // namespace
