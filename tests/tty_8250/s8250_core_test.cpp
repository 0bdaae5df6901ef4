// The 8250 driver's start-up, port registration through the platform bus,
// the dump console, and the early console with its hand-over.
#include "s8250_port.h"
#include <map>
#include "s8250_fakes.h"
#include "fake_printk.h"
#include <orvane/serial_reg.h>
#include <orvane/platform_device.h>
#include <orvane/console.h>
#include <asm/pci-bridge.h>

namespace {

// Does no output; its address matters, because a test checks that the dump console took over the
// write method of the ordinary console.
void console_write_stub(struct console *, const char *, unsigned) {}

// A 16550A at each address the tests name, as the serial core's probe of
// an added port finds it.
std::map<u64, uart_model> parts;
// Memory-mapped ports are told apart by mapbase and port-I/O ones, whose mapbase is 0, by iobase.
// The map creates a model at the first access, so a test needs no set-up for a new address.
uart_model &part_of(struct uart_port *p) { return parts[p->mapbase ? p->mapbase : p->iobase]; }
unsigned int part_in(struct uart_port *p, int offset) { return part_of(p).read(offset); }
void part_out(struct uart_port *p, int offset, int value) { part_of(p).write(offset, (uint8_t)value); }

// Starts each test from cleared fakes and a driver not yet started; each test calls
// serial8250_start itself. The lines are global and keep what a test registers, so TearDown has to
// empty them before it stops the driver.
class s8250_driver : public ::testing::Test {
protected:
	void SetUp() override
	{
		s8250_fakes_reset();
		fake_printk_clear();
		parts.clear();
		serial8250_tty_console.write = console_write_stub;
		// The console start-up has put the driver on the polled list by
		// the time it starts (its ports stay off it here).
		uart_register_polled(&serial8250_uart_driver);
	}
	void TearDown() override
	{
		for (int i = 0; i < SERIAL8250_NR_LINES; i++) {
			serial8250_unregister_port(i);
			// Unregistering alone does not clear the addresses, and a later port with the same
			// address would be matched to this line.
			serial8250_lines[i].port.iobase = 0;
			serial8250_lines[i].port.mapbase = 0;
			serial8250_lines[i].port.membase = nullptr;
		}
		serial8250_stop();
		emergency_console = nullptr;
		// The start-up lowers this global to the number of lines it runs, so it is put back for
		// the next test.
		serial8250_nr_uarts = SERIAL8250_NR_LINES;
	}
	static uart_port mmio_port(u64 mapbase)
	{
		uart_port p = {};
		p.iotype = UART_IO_MEM;
		p.mapbase = mapbase;
		p.uartclk = 1843200;
		// Register accesses go to the model at the port's address and never touch the mapbase as
		// real memory.
		p.serial_in = part_in;
		p.serial_out = part_out;
		return p;
	}
};

TEST_F(s8250_driver, more_than_two_lines_asked_for_runs_two)
{
	serial8250_nr_uarts = 4;
	ASSERT_EQ(serial8250_start(), 0);
	EXPECT_EQ(serial8250_nr_uarts, 2u);
	EXPECT_EQ(serial8250_uart_driver.nr, 2);
	EXPECT_NE(strstr(fake_printk_log, "<6>Serial: 8250/16550 driver, 2 ports, IRQ sharing enabled\n"), nullptr)
		<< fake_printk_log;
	EXPECT_TRUE(s8250_has_device(0) && s8250_has_device(1)) << "both lines exist without hardware";
}

TEST_F(s8250_driver, registration_reuses_a_line_and_runs_out_at_two)
{
	ASSERT_EQ(serial8250_start(), 0);
	// Three ports for two lines, so the third has nowhere to go until a line is given up.
	uart_port a = mmio_port(0xfe0004500ull), b = mmio_port(0xfe0004600ull), c = mmio_port(0xfe0004700ull);
	EXPECT_EQ(serial8250_register_port(&a), 0);
	EXPECT_EQ(emergency_console, &serial8250_dump_console) << "line 0 serves stack dumps";
	EXPECT_EQ(serial8250_dump_console.write, console_write_stub);
	EXPECT_EQ(serial8250_register_port(&a), 0) << "the same port keeps its line";
	EXPECT_EQ(serial8250_register_port(&b), 1);
	EXPECT_TRUE(serial8250_lines[1].port.flags & UART_PF_BOOT_AUTOCONF);
	// Cleared so that a change made by the refused registration would show.
	emergency_console = nullptr;
	EXPECT_EQ(serial8250_register_port(&c), -ENOSPC);
	EXPECT_EQ(emergency_console, nullptr) << "a refused port leaves the dump console alone";
	EXPECT_EQ(serial8250_find_port(&b), 1);
	EXPECT_EQ(serial8250_find_port(&c), -ENODEV);

	uart_port noclk = mmio_port(0xfe0004800ull);
	// The baud divisor is worked out from the clock, so a port without one cannot be used.
	noclk.uartclk = 0;
	EXPECT_EQ(serial8250_register_port(&noclk), -EINVAL);

	// Taking line 1 away leaves an empty line for the next port.
	serial8250_unregister_port(1);
	EXPECT_EQ(serial8250_lines[1].port.type, 0u);
	// The port refused before with -ENOSPC now gets the line that b held.
	EXPECT_EQ(serial8250_register_port(&c), 1);
}

TEST_F(s8250_driver, a_fixed_type_comes_from_the_table)
{
	ASSERT_EQ(serial8250_start(), 0);
	uart_port p = mmio_port(0xfe0004500ull);
	// With a fixed type the FIFO size, the capabilities and the transmit load are copied from the
	// row for that type instead of being found by probing.
	p.flags |= UART_PF_FIXED_TYPE;
	p.type = PORT_16550A;
	ASSERT_EQ(serial8250_register_port(&p), 0);
	EXPECT_EQ(serial8250_lines[0].port.type, (unsigned)PORT_16550A);
	EXPECT_EQ(serial8250_lines[0].port.fifosize, 16u);
	EXPECT_EQ(serial8250_lines[0].capabilities, UART_CAP_FIFO);
	EXPECT_EQ(serial8250_lines[0].tx_loadsz, 16u);
	p.mapbase = 0xfe0004600ull;
	p.type = PORT_8250_MAX + 1;
	EXPECT_EQ(serial8250_register_port(&p), -EINVAL) << "no table row to copy";
}

TEST_F(s8250_driver, the_board_device_brings_its_ports)
{
	ASSERT_EQ(serial8250_start(), 0);
	// One record more than the three filled in below: the zero record at the end closes the list.
	static serial8250_platform_port recs[4] = {};
	recs[0].mapbase = 0xfe0004500ull;
	recs[1].mapbase = 0xfe0004600ull;
	recs[2].mapbase = 0xfe0004700ull;
	for (int i = 0; i < 3; i++) {
		recs[i].iotype = UART_IO_MEM;
		recs[i].uartclk = 400000000;
		recs[i].flags = UART_PF_SKIP_TEST | UART_PF_SHARE_IRQ;
		recs[i].serial_in = part_in;
		recs[i].serial_out = part_out;
	}
	platform_device *dev = platform_device_alloc("serial8250", 0);
	ASSERT_NE(dev, nullptr);
	ASSERT_EQ(platform_device_add_data(dev, recs, sizeof(recs)), 0);
	// Succeeds although the third port finds no line: that failure is logged with -28, which is
	// -ENOSPC, and the first two ports stay registered.
	ASSERT_EQ(platform_device_add(dev), 0);
	EXPECT_EQ(serial8250_lines[0].port.mapbase, 0xfe0004500ull);
	EXPECT_EQ(serial8250_lines[1].port.mapbase, 0xfe0004600ull);
	// Each line is tied to the device that brought it, which is how removing the device finds the
	// lines to give up.
	EXPECT_EQ(serial8250_lines[0].port.dev, &dev->dev);
	EXPECT_EQ(serial8250_lines[0].port.irqflags & IRQF_SHARED_LINE, IRQF_SHARED_LINE);
	EXPECT_NE(strstr(fake_printk_log, "<3>serial8250 serial8250.0: unable to register port at index 2 "
					  "(IO0 MEMfe0004700 IRQ0): -28\n"),
		  nullptr)
		<< fake_printk_log;

	platform_device_unregister(dev);
	EXPECT_EQ(serial8250_lines[0].port.type, 0u);
	EXPECT_NE(serial8250_lines[0].port.dev, nullptr) << "the line stays under the driver's own device";
	EXPECT_NE(serial8250_lines[0].port.dev, &dev->dev);
}

TEST_F(s8250_driver, the_early_console_hands_its_choice_to_the_matching_line)
{
	ASSERT_EQ(serial8250_start(), 0);
	serial8250_early_device.port.iotype = UART_IO_PORT;
	serial8250_early_device.port.iobase = 0x2f8;
	strcpy(serial8250_early_device.options, "38400n8");
	// Fills the first free entry of the console list, as a "uart" console given at boot would.
	int slot = 0;
	while (slot < MAX_CMDLINECONSOLES && console_cmdline[slot].name[0])
		slot++;
	ASSERT_LT(slot, MAX_CMDLINECONSOLES);
	strcpy(console_cmdline[slot].name, "uart");
	console_cmdline[slot].index = 0;

	serial8250_tty_console.early_setup();
	EXPECT_STREQ(console_cmdline[slot].name, "uart") << "no line serves the port yet";

	uart_port other = mmio_port(0xfe0004500ull), p = {};
	p.iotype = UART_IO_PORT;
	p.iobase = 0x2f8;
	p.uartclk = 1843200;
	p.serial_in = part_in;
	p.serial_out = part_out;
	ASSERT_EQ(serial8250_register_port(&other), 0);
	ASSERT_EQ(serial8250_register_port(&p), 1);
	serial8250_tty_console.early_setup();
	EXPECT_STREQ(console_cmdline[slot].name, "ttyS");
	EXPECT_EQ(console_cmdline[slot].index, 1);
	EXPECT_STREQ(console_cmdline[slot].options, "38400n8");
	// Both records are global; left filled, they would steer the console choice in later tests.
	memset(&console_cmdline[slot], 0, sizeof(console_cmdline[slot]));
	memset(&serial8250_early_device, 0, sizeof(serial8250_early_device));
}

// Runs the early console on plain memory: isa_io_base points at the array, so port 0x3f8 + r
// becomes io[0x3f8 + r]. 0x400 bytes reach exactly to 0x3ff, the last of the eight registers.
// Nothing reacts to a write, so each register simply keeps the last value stored.
class s8250_earlycon : public ::testing::Test {
protected:
	u8 io[0x400] = {};
	unsigned long saved_io_base = isa_io_base;
	u8 *reg(int r) { return &io[0x3f8 + r]; }
	void SetUp() override
	{
		isa_io_base = (unsigned long)io;
		*reg(UART_LSR) = UART_LSR_BOTH_EMPTY;
		memset(&serial8250_early_device, 0, sizeof(serial8250_early_device));
		fake_printk_clear();
	}
	void TearDown() override
	{
		// Comes before the reset of flags and index, which brings the console back to its state
		// before any registration.
		unregister_console(&serial8250_early_console);
		serial8250_early_console.flags = CON_PRINTBUFFER | CON_BOOT;
		serial8250_early_console.index = -1;
		memset(&serial8250_early_device, 0, sizeof(serial8250_early_device));
		isa_io_base = saved_io_base;
	}
	int setup(const char *text)
	{
		static char buf[128];
		// Setup takes a writable string, so the literal is copied first; longer texts are cut at
		// 127 characters.
		snprintf(buf, sizeof(buf), "%s", text);
		return serial8250_earlycon_setup(buf);
	}
};

TEST_F(s8250_earlycon, port_io_with_options)
{
	ASSERT_EQ(setup("uart8250,io,0x3f8,115200n8"), 0);
	EXPECT_EQ(serial8250_early_device.port.iotype, UART_IO_PORT);
	EXPECT_EQ(serial8250_early_device.port.iobase, 0x3f8u);
	EXPECT_EQ(serial8250_early_device.baud, 115200u);
	EXPECT_STREQ(serial8250_early_device.options, "115200n8");
	EXPECT_NE(strstr(fake_printk_log, "<6>Early serial console at I/O port 0x3f8 (options '115200n8')\n"), nullptr)
		<< fake_printk_log;
	// Equal to the word length alone, so the divisor latch bit used while setting the rate is off
	// again.
	EXPECT_EQ(*reg(UART_LCR), UART_LCR_WLEN8);
	EXPECT_EQ(*reg(UART_MCR), UART_MCR_DTR | UART_MCR_RTS);
	EXPECT_TRUE(serial8250_early_console.flags & CON_ENABLED);
}

TEST_F(s8250_earlycon, without_a_rate_it_is_read_from_the_divisor)
{
	*reg(UART_DLL) = 12;
	// No rate is given, so the divisor 12 left in the chip decides: 1843200 / 16 / 12 = 9600.
	ASSERT_EQ(setup("uart,io,0x3f8"), 0);
	EXPECT_EQ(serial8250_early_device.baud, 9600u);
	EXPECT_STREQ(serial8250_early_device.options, "9600");
}

TEST_F(s8250_earlycon, options_are_cut_at_fifteen_and_at_a_blank)
{
	ASSERT_EQ(setup("uart,io,0x3f8,115200n8r-and-then-more"), 0);
	// Fifteen characters and the terminating zero fill the options field.
	EXPECT_STREQ(serial8250_early_device.options, "115200n8r-and-t");
	EXPECT_EQ(setup("uart,io,0x3f8,9600"), 0) << "a second use only registers the console again";
	EXPECT_STREQ(serial8250_early_device.options, "115200n8r-and-t");
	// An empty record makes the next setup parse its text again instead of keeping the earlier
	// port.
	memset(&serial8250_early_device, 0, sizeof(serial8250_early_device));
	ASSERT_EQ(setup("uart,io,0x3f8,9600 rest"), 0);
	EXPECT_STREQ(serial8250_early_device.options, "9600");
}

TEST_F(s8250_earlycon, other_forms_leave_no_console)
{
	// This form names the early console but not a way of access it supports, so it is an error.
	// "vga" is meant for another console and is passed over with 0.
	EXPECT_EQ(setup("uart,pci,3"), -EINVAL);
	EXPECT_EQ(setup("vga"), 0);
	EXPECT_FALSE(serial8250_early_console.flags & CON_ENABLED);
	EXPECT_EQ(serial8250_early_device.port.iobase, 0u);
}

TEST_F(s8250_earlycon, a_stuck_transmitter_does_not_hang_the_writer)
{
	ASSERT_EQ(setup("uart,io,0x3f8,9600"), 0);
	*reg(UART_LSR) = 0;
	*reg(UART_IER) = 0x05;
	// The status register never reports an empty transmitter, so this returns only because the
	// wait for it is bounded; the characters are written all the same.
	serial8250_early_console.write(&serial8250_early_console, "x\n", 2);
	// The newline came last, and the memory behind the register keeps only the last byte.
	EXPECT_EQ(*reg(UART_TX), '\n');
	// The writer changes the interrupt enables while it polls, so the old value has to be put back
	// even after its waits ran out.
	EXPECT_EQ(*reg(UART_IER), 0x05) << "IER restored";
}

} // namespace
