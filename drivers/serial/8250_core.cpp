// The 8250 driver's start-up: its uart driver and two lines, the polled
// console from the console start-up calls on, the platform driver through
// which the board's UARTs arrive, the registration of further ports, the
// "earlycon" early console and its hand-over to ttyS, and the dump console.
#include <orvane/serial_8250.h>
#include <orvane/serial_reg.h>
#include <orvane/platform_device.h>
#include <orvane/moduleparam.h>
#include <orvane/console.h>
#include <orvane/interrupt.h>
#include <orvane/kstrtox.h>
#include <orvane/vsprintf.h>
#include <orvane/string.h>
#include <orvane/printk.h>
#include <orvane/init.h>
#include <orvane/errno.h>
#include <orvane/export.h>
#include <asm/io.h>
#include <asm/pci-bridge.h>
#include "8250_private.h"

extern "C" {

// Keeps one table of UART lines that the polled console, the platform driver and outside callers
// share. serial8250_console_init_call runs first: it starts the early console if one was asked
// for, prepares the table and offers its ports for polled output. serial8250_start then registers
// the uart driver, adds the lines under a placeholder device and lets platform probing claim them
// through serial8250_register_port. Registering and unregistering swap a line's hardware while
// holding serial8250_mutex.
unsigned int serial8250_nr_uarts = SERIAL8250_NR_LINES;
unsigned int serial8250_share_irqs = 1;
DEFINE_MUTEX(serial8250_mutex);
struct serial8250_port serial8250_lines[SERIAL8250_NR_LINES];

static void serial8250_console_handover(void);

struct console serial8250_tty_console = {
	.name = "ttyS",
	.early_setup = serial8250_console_handover,
	.index = -1,
};

struct uart_driver serial8250_uart_driver = {
	.owner = nullptr,
	.driver_name = "serial",
	.dev_name = "ttyS",
	.major = TTY_MAJOR,
	.minor = 64,
	.nr = 0,
	.cons = &serial8250_tty_console,
};

struct console serial8250_dump_console = {
	.name = "ttyS",
	.device = uart_polled_console_device,
	.flags = CON_PRINTBUFFER,
	.index = 0,
	.data = &serial8250_uart_driver,
};

}

module_param_named(nr_uarts, "8250.nr_uarts", serial8250_nr_uarts, uint, 0644);
module_param_named(share_irqs, "8250.share_irqs", serial8250_share_irqs, uint, 0644);
static const struct param_array_desc probe_rsa_desc = {
	SERIAL8250_PROBE_RSA_MAX, &serial8250_probe_rsa_count, param_set_int, param_get_int, sizeof(int),
	serial8250_probe_rsa,
};
__module_param_call(probe_rsa, "8250.probe_rsa", param_array_set, param_array_get, &probe_rsa_desc, 0444, 0);

namespace {

struct platform_device *legacy_dev; // the driver's own device, id -1
struct uart_port *polled_ports[SERIAL8250_NR_LINES];
bool lines_ready;

void cut_nr_uarts()
{
	if (serial8250_nr_uarts > SERIAL8250_NR_LINES)
		serial8250_nr_uarts = SERIAL8250_NR_LINES;
}

// Runs once, because a second pass would reinitialise locks and timers that may be in use. The
// first caller can be a start-up call or serial8250_early_port_setup. The loop ends at
// serial8250_nr_uarts, which both start-up calls cut to the table size beforehand.
void lines_setup()
{
	if (lines_ready)
		return;
	lines_ready = true;
	for (unsigned i = 0; i < serial8250_nr_uarts; i++) {
		struct serial8250_port *up = &serial8250_lines[i];
		up->port.line = i;
		__raw_spin_lock_init(&up->port.lock.rlock, "&(&up->port.lock)->rlock", nullptr);
		init_timer_key(&up->timer, "&up->timer", nullptr);
		up->timer.function = serial8250_timeout;
		up->mcr_mask = 0xff;
		up->mcr_force = 0;
		up->port.ops = &serial8250_methods;
	}
}

// The first line holding this port, else a free one (an empty slot first).
struct serial8250_port *line_for(struct uart_port *port)
{
	// Matching first gives a port that was already described, for instance by
	// serial8250_early_port_setup, its old line number back. With no match and no free line the
	// result is null, which the caller turns into -ENOSPC.
	for (unsigned i = 0; i < serial8250_nr_uarts; i++)
		if (uart_match_port(&serial8250_lines[i].port, port))
			return &serial8250_lines[i];
	for (unsigned i = 0; i < serial8250_nr_uarts; i++)
		if (serial8250_lines[i].port.type == PORT_UNKNOWN && serial8250_lines[i].port.iobase == 0)
			return &serial8250_lines[i];
	for (unsigned i = 0; i < serial8250_nr_uarts; i++)
		if (serial8250_lines[i].port.type == PORT_UNKNOWN)
			return &serial8250_lines[i];
	return nullptr;
}

// ---- the platform driver ----

int platform_probe(struct platform_device *dev)
{
	auto *p = (const struct serial8250_platform_port *)dev->dev.platform_data;
	for (int i = 0; p && p->flags; p++, i++) {
		struct uart_port port = {};
		port.iobase = p->iobase;
		port.membase = (unsigned char __iomem *)p->membase;
		port.irq = p->irq;
		port.irqflags = p->irqflags;
		port.uartclk = p->uartclk;
		port.regshift = p->regshift;
		port.iotype = p->iotype;
		port.flags = p->flags;
		port.mapbase = p->mapbase;
		port.hub6 = p->hub6;
		port.private_data = p->private_data;
		port.type = p->type;
		port.serial_in = p->serial_in;
		port.serial_out = p->serial_out;
		port.set_termios = p->set_termios;
		port.pm = p->pm;
		// This pointer is how remove, suspend and resume later find the lines that came from this
		// device.
		port.dev = &dev->dev;
		if (serial8250_share_irqs)
			port.irqflags |= IRQF_SHARED_LINE;
		int ret = serial8250_register_port(&port);
		if (ret < 0)
			printk(KERN_ERR "%s %s: unable to register port at index %d (IO%lx MEM%llx IRQ%d): %d\n",
			       dev->name, dev_name(&dev->dev), i, p->iobase, (unsigned long long)p->mapbase, (int)p->irq, ret);
	}
	return 0;
}

int platform_remove(struct platform_device *dev)
{
	for (int i = 0; i < (int)serial8250_nr_uarts; i++)
		if (serial8250_lines[i].port.dev == &dev->dev)
			serial8250_unregister_port(i);
	return 0;
}

int platform_suspend(struct platform_device *dev, u32)
{
	for (int i = 0; i < (int)serial8250_nr_uarts; i++) {
		struct uart_port *p = &serial8250_lines[i].port;
		if (p->type != PORT_UNKNOWN && p->dev == &dev->dev)
			uart_suspend_port(&serial8250_uart_driver, p);
	}
	return 0;
}

// Goes through serial8250_resume_port and not uart_resume_port directly, because some chips need
// their clock setting restored first.
int platform_resume(struct platform_device *dev)
{
	for (int i = 0; i < (int)serial8250_nr_uarts; i++) {
		struct uart_port *p = &serial8250_lines[i].port;
		if (p->type != PORT_UNKNOWN && p->dev == &dev->dev)
			serial8250_resume_port(i);
	}
	return 0;
}

struct platform_driver serial8250_platform_driver = {
	.probe = platform_probe,
	.remove = platform_remove,
	.suspend = platform_suspend,
	.resume = platform_resume,
	.driver = {.name = "serial8250", .owner = nullptr},
};

// ---- the early console ----

struct serial8250_early_port &early = serial8250_early_device;

constexpr unsigned EARLY_POLLS = 100000; // far more than one character time

unsigned early_in(int offset)
{
	if (early.port.iotype == UART_IO_MEM)
		return in_8(early.port.membase + offset);
	return in_8((volatile u8 __iomem *)(isa_io_base + early.port.iobase + offset));
}

void early_out(int offset, int value)
{
	if (early.port.iotype == UART_IO_MEM)
		out_8(early.port.membase + offset, (u8)value);
	else
		out_8((volatile u8 __iomem *)(isa_io_base + early.port.iobase + offset), (u8)value);
}

// A transmitter that never empties (a missing or wedged UART) must not stop
// the boot: after the limit the byte goes out anyway.
void early_wait_xmitr()
{
	for (unsigned n = 0; n < EARLY_POLLS; n++)
		if ((early_in(UART_LSR) & UART_LSR_BOTH_EMPTY) == UART_LSR_BOTH_EMPTY)
			return;
}

void early_putc(int c)
{
	early_wait_xmitr();
	early_out(UART_TX, c);
}

// Output is polled, so the UART's interrupts are masked for its duration, and the saved mask is
// put back after a last wait for the transmitter. A newline goes out as CR LF, so two letters and
// a newline make four bytes.
void early_write(struct console *, const char *s, unsigned int count)
{
	unsigned ier = early_in(UART_IER);
	early_out(UART_IER, 0);
	for (unsigned i = 0; i < count; i++) {
		if (s[i] == '\n')
			early_putc('\r');
		early_putc((unsigned char)s[i]);
	}
	early_wait_xmitr();
	early_out(UART_IER, ier);
}


// Setting DLAB swaps the divisor latch in at the offsets of the data and interrupt registers, so
// the old LCR must be restored before any output. The rate is clock / 16 / divisor: 1843200 / 16
// is 115200, and a divisor of 12 gives 9600.
unsigned int early_probe_baud()
{
	unsigned lcr = early_in(UART_LCR);
	early_out(UART_LCR, lcr | UART_LCR_DLAB);
	unsigned quot = early_in(UART_DLL) | early_in(UART_DLM) << 8;
	early_out(UART_LCR, lcr);
	// A UART nobody programmed yet: the usual rate rather than a division by 0.
	return quot ? early.port.uartclk / 16 / quot : 9600;
}

// Sets 8 data bits without parity, no interrupts and no FIFO, and raises DTR and RTS. For a
// 1843200 Hz clock and 9600 baud the divisor is 1843200 / 153600 = 12, written as low byte 12 and
// high byte 0. DLAB is cleared at the end so that offset 0 is the transmit register again.
void early_program()
{
	early_out(UART_LCR, UART_LCR_WLEN8);
	early_out(UART_IER, 0);
	early_out(UART_FCR, 0);
	early_out(UART_MCR, UART_MCR_DTR | UART_MCR_RTS);
	unsigned divisor = early.baud ? early.port.uartclk / (16 * early.baud) : 0;
	unsigned lcr = early_in(UART_LCR);
	early_out(UART_LCR, lcr | UART_LCR_DLAB);
	early_out(UART_DLL, divisor & 0xff);
	early_out(UART_DLM, (divisor >> 8) & 0xff);
	early_out(UART_LCR, lcr & ~UART_LCR_DLAB);
}

// For "io,0x3f8,115200n8" the port base becomes 0x3f8, the rate 115200, as the number ends at the
// n, and "115200n8" is kept for the hand-over to ttyS. A prefix other than "io," or "mmio," gives
// -EINVAL. Without a rate, the one the UART is already set to is read back, which needs the
// address in place first.
int early_parse(char *options)
{
	struct uart_port *port = &early.port;
	port->uartclk = 1843200;
	if (!strncmp(options, "mmio,", 5)) {
		port->iotype = UART_IO_MEM;
		port->mapbase = simple_strtoull(options + 5, &options, 0);
		port->membase = (unsigned char __iomem *)ioremap(port->mapbase, 64);
		if (!port->membase) {
			printk(KERN_ERR "%s: Couldn't ioremap 0x%llx\n", "parse_options", (unsigned long long)port->mapbase);
			port->mapbase = 0;
			return -ENOMEM;
		}
	} else if (!strncmp(options, "io,", 3)) {
		port->iotype = UART_IO_PORT;
		port->iobase = simple_strtoul(options + 3, &options, 0);
	} else {
		return -EINVAL;
	}
	options = strchr(options, ',');
	if (options) {
		options++;
		early.baud = (unsigned)simple_strtoul(options, nullptr, 0);
		if (!early.baud)
			early.baud = 9600; // a rate of 0 would divide by zero below
		size_t n = strcspn(options, " ");
		if (n > sizeof(early.options) - 1)
			n = sizeof(early.options) - 1;
		memcpy(early.options, options, n);
		early.options[n] = 0;
	} else {
		early.baud = early_probe_baud();
		snprintf(early.options, sizeof(early.options), "%u", early.baud);
	}
	bool mmio = port->iotype == UART_IO_MEM;
	printk(KERN_INFO "Early serial console at %s 0x%llx (options '%s')\n", mmio ? "MMIO" : "I/O port",
	       mmio ? (unsigned long long)port->mapbase : (unsigned long long)port->iobase, early.options);
	return 0;
}

// The early option pass runs from the device-tree scan, before I/O
// mappings or the port window exist: the text is kept, and the early
// console starts with the console start-up calls.
char earlycon_text[64];

int earlycon_option(char *buf)
{
	// "console=" comes here too; only a UART choice is kept.
	if (!buf || (!strstr(buf, "uart8250,") && !strstr(buf, "uart,")))
		return 0;
	// Up to 63 characters fit with the terminator. A longer text is refused whole, since a cut one
	// could name a different address or rate.
	if (strlen(buf) >= sizeof(earlycon_text))
		return -EINVAL;
	strcpy(earlycon_text, buf);
	return 0;
}

} // namespace

extern "C" {
struct serial8250_early_port serial8250_early_device;
struct console serial8250_early_console = {
	.name = "uart",
	.write = early_write,
	.flags = CON_PRINTBUFFER | CON_BOOT,
	.index = -1,
};
}

early_param("earlycon", earlycon_option);

extern "C" {

// Hands the "uart" choice of the command line to the line that now serves
// the early console's port.
static int serial8250_console_early_setup(void)
{
	if (!early.port.membase && !early.port.iobase)
		return -ENODEV;
	int line = serial8250_find_port(&early.port);
	if (line < 0)
		return -ENODEV;
	// The name "uart8250" splits into "uart" and index 8250, while plain "uart" goes with index 0,
	// so both forms are tried.
	int ret = console_cmdline_rename("uart", 8250, "ttyS", line, early.options);
	if (ret < 0)
		ret = console_cmdline_rename("uart", 0, "ttyS", line, early.options);
	return ret;
}

static void serial8250_console_handover(void) { (void)serial8250_console_early_setup(); }

// Takes text like "uart8250,io,0x3f8,9600n8" and parses what follows the first comma. Text without
// a UART choice returns 0, as it is no error. Once an address is known, a repeated call neither
// parses nor programs again.
int serial8250_earlycon_setup(char *buf)
{
	if (!buf || (!strstr(buf, "uart8250,") && !strstr(buf, "uart,")))
		return 0;
	char *options = strchr(buf, ',') + 1;
	if (!early.port.membase && !early.port.iobase) {
		int ret = early_parse(options);
		if (ret < 0)
			return ret;
		early_program();
	}
	// Registering a record that is on the console list already would
	// loop the list.
	for (struct console *c = console_drivers; c; c = c->next)
		if (c == &serial8250_early_console)
			return 0;
	register_console(&serial8250_early_console);
	return 0;
}

int serial8250_console_init_call(void)
{
	static bool done;
	if (done)
		return 0;
	done = true;
	// The early console comes first so that messages from the rest of the start-up have somewhere
	// to go. Its failure is ignored, as the polled ports are set up without it.
	if (earlycon_text[0])
		(void)serial8250_earlycon_setup(earlycon_text);
	cut_nr_uarts();
	lines_setup();
	for (unsigned i = 0; i < serial8250_nr_uarts; i++) {
		serial8250_lines[i].port.ops = &serial8250_methods;
		polled_ports[i] = &serial8250_lines[i].port;
	}
	serial8250_uart_driver.polled_ports = polled_ports;
	serial8250_uart_driver.polled_count = (int)serial8250_nr_uarts;
	uart_register_polled(&serial8250_uart_driver);
	return 0;
}
console_initcall(serial8250_console_init_call);

// The platform driver is registered last because its probe calls serial8250_register_port, which
// takes lines out of the uart driver and adds them again, so driver and lines must be there
// already. The error path undoes the steps in reverse.
int serial8250_start(void)
{
	cut_nr_uarts();
	printk(KERN_INFO "Serial: 8250/16550 driver, %d ports, IRQ sharing %sabled\n", (int)serial8250_nr_uarts,
	       serial8250_share_irqs ? "en" : "dis");
	serial8250_uart_driver.nr = SERIAL8250_NR_LINES;
	int ret = uart_register_driver(&serial8250_uart_driver);
	if (ret)
		return ret;
	legacy_dev = platform_device_alloc("serial8250", -1);
	if (!legacy_dev) {
		ret = -ENOMEM;
		goto unreg_uart;
	}
	ret = platform_device_add(legacy_dev);
	if (ret)
		goto put_dev;
	for (unsigned i = 0; i < serial8250_nr_uarts; i++)
		serial8250_lines[i].cur_iotype = 0xff;
	lines_setup();
	for (unsigned i = 0; i < serial8250_nr_uarts; i++) {
		serial8250_lines[i].port.dev = &legacy_dev->dev;
		(void)uart_add_one_port(&serial8250_uart_driver, &serial8250_lines[i].port);
	}
	ret = platform_driver_register(&serial8250_platform_driver);
	if (ret == 0)
		return 0;
	for (unsigned i = 0; i < serial8250_nr_uarts; i++)
		uart_remove_one_port(&serial8250_uart_driver, &serial8250_lines[i].port);
	// After a successful add the device must be taken out and its reference dropped; after a
	// failed add just the reference is left, so that case enters at put_dev.
	platform_device_del(legacy_dev);
put_dev:
	platform_device_put(legacy_dev);
	legacy_dev = nullptr;
unreg_uart:
	uart_unregister_driver(&serial8250_uart_driver);
	uart_unregister_polled(&serial8250_uart_driver);
	return ret;
}
device_initcall(serial8250_start);

void serial8250_stop(void)
{
	struct platform_device *dev = legacy_dev;
	// Cleared before the platform driver goes, because the removals it sets off call
	// serial8250_unregister_port, and a non-null legacy_dev there would add the lines again.
	legacy_dev = nullptr;
	platform_driver_unregister(&serial8250_platform_driver);
	platform_device_unregister(dev);
	uart_unregister_driver(&serial8250_uart_driver);
	uart_unregister_polled(&serial8250_uart_driver);
}

// Returns the line number or a negative errno. The line is taken out of the uart driver before its
// fields change and added again afterwards, so the driver does not work on a half-rewritten port.
// A port without a dev keeps the line's present one.
int serial8250_register_port(struct uart_port *port)
{
	if (port->uartclk == 0)
		return -EINVAL;
	// A fixed type indexes the type table.
	if ((port->flags & UART_PF_FIXED_TYPE) && port->type > PORT_8250_MAX)
		return -EINVAL;
	mutex_lock(&serial8250_mutex);
	struct serial8250_port *uart = line_for(port);
	int ret = -ENOSPC;
	if (uart) {
		struct uart_port *p = &uart->port;
		uart_remove_one_port(&serial8250_uart_driver, p);
		p->iobase = port->iobase;
		p->membase = port->membase;
		p->irq = port->irq;
		p->irqflags = port->irqflags;
		p->uartclk = port->uartclk;
		p->fifosize = port->fifosize;
		p->regshift = port->regshift;
		p->iotype = port->iotype;
		p->flags = port->flags | UART_PF_BOOT_AUTOCONF;
		p->mapbase = port->mapbase;
		p->private_data = port->private_data;
		if (port->dev)
			p->dev = port->dev;
		if (port->flags & UART_PF_FIXED_TYPE) {
			p->type = port->type;
			p->fifosize = serial8250_types[p->type].fifo_size;
			uart->capabilities = (u16)serial8250_types[p->type].flags;
			uart->tx_loadsz = serial8250_types[p->type].tx_loadsz;
		}
		// Has to come before the caller's own access functions, which replace what it set for the
		// iotype.
		serial8250_set_io(p);
		if (port->serial_in)
			p->serial_in = port->serial_in;
		if (port->serial_out)
			p->serial_out = port->serial_out;
		if (port->set_termios)
			p->set_termios = port->set_termios;
		if (port->pm)
			p->pm = port->pm;
		if (auto configurator = serial8250_isa_configurator())
			configurator(0, p, &uart->capabilities);
		ret = uart_add_one_port(&serial8250_uart_driver, p);
		if (ret == 0)
			ret = (int)p->line;
	}
	mutex_unlock(&serial8250_mutex);
	if (uart && uart->port.line == 0) {
		// The stack-dump and oops path prints on line 0 from now on.
		serial8250_dump_console.write = serial8250_tty_console.write;
		emergency_console = &serial8250_dump_console;
	}
	return ret;
}

void serial8250_unregister_port(int line)
{
	if (line < 0 || line >= (int)serial8250_nr_uarts)
		return;
	struct serial8250_port *uart = &serial8250_lines[line];
	mutex_lock(&serial8250_mutex);
	// The console is detached first, so that ttyS output does not go through the line while it is
	// taken away.
	if ((serial8250_tty_console.flags & CON_ENABLED) && serial8250_tty_console.index == line)
		unregister_console(&serial8250_tty_console);
	uart_remove_one_port(&serial8250_uart_driver, &uart->port);
	// Normally the emptied line goes back under the placeholder device and can be claimed again,
	// since PORT_UNKNOWN marks it free for line_for. During serial8250_stop legacy_dev is null and
	// the line stays out.
	if (legacy_dev) {
		// The line and its device node stay, without hardware.
		uart->port.flags &= ~UART_PF_BOOT_AUTOCONF;
		uart->port.type = PORT_UNKNOWN;
		uart->port.dev = &legacy_dev->dev;
		(void)uart_add_one_port(&serial8250_uart_driver, &uart->port);
	} else {
		uart->port.dev = nullptr;
	}
	mutex_unlock(&serial8250_mutex);
}

int serial8250_find_port(struct uart_port *p)
{
	for (unsigned i = 0; i < serial8250_nr_uarts; i++)
		if (uart_match_port(p, &serial8250_lines[i].port))
			return (int)i;
	return -ENODEV;
}

void serial8250_suspend_port(int line)
{
	if (line >= 0 && line < (int)serial8250_nr_uarts)
		uart_suspend_port(&serial8250_uart_driver, &serial8250_lines[line].port);
}

void serial8250_resume_port(int line)
{
	if (line < 0 || line >= (int)serial8250_nr_uarts)
		return;
	struct serial8250_port *up = &serial8250_lines[line];
	// This has to happen before the port is resumed. The mask 0x4F keeps bits 0 to 3 and 6, and
	// 0x10 sets bit 4, so 0xEB becomes 0x5B. Writing 0 to LCR then leaves the bank.
	if (up->capabilities & UART_CAP_NS_BANKS) {
		// Back to the high-speed clock the probe chose.
		serial_out(up, UART_LCR, UART_LCR_NS_BANK);
		serial_out(up, 0x04, (serial_in(up, 0x04) & 0x4F) | 0x10);
		serial_out(up, UART_LCR, 0);
	}
	uart_resume_port(&serial8250_uart_driver, &up->port);
}

// Describes a port ahead of driver start-up; it adds nothing to the uart driver. lines_setup has
// to run first because it prepares the line's lock and ops and, running once, will not touch the
// entry later. A line number beyond the table gives -ENODEV.
int serial8250_early_port_setup(struct uart_port *port)
{
	if (port->line >= SERIAL8250_NR_LINES)
		return -ENODEV;
	lines_setup();
	struct uart_port *p = &serial8250_lines[port->line].port;
	p->irqflags = port->irqflags;
	p->iotype = port->iotype;
	p->iobase = port->iobase;
	p->type = port->type;
	p->membase = port->membase;
	p->fifosize = port->fifosize;
	p->regshift = port->regshift;
	p->irq = port->irq;
	p->flags = port->flags;
	p->uartclk = port->uartclk;
	p->mapbase = port->mapbase;
	p->private_data = port->private_data;
	p->line = port->line;
	serial8250_set_io(p);
	if (port->serial_in)
		p->serial_in = port->serial_in;
	if (port->serial_out)
		p->serial_out = port->serial_out;
	return 0;
}

// Keeps a valid index whose port has an address; otherwise the first port with one is chosen and
// written back to co->index. With index -1, port 0 empty and port 1 at 0x2f8, the index becomes 1.
// If no port has an address the result is null and the index stays as it was.
struct uart_port *uart_console_port_choice(struct uart_port *ports, int nr, struct console *co)
{
	auto usable = [](const struct uart_port *p) { return p->iobase || p->membase; };
	if (co->index < 0 || co->index >= nr || !usable(&ports[co->index])) {
		int i = 0;
		while (i < nr && !usable(&ports[i]))
			i++;
		if (i == nr)
			return nullptr;
		co->index = (s16)i;
	}
	return &ports[co->index];
}

}

EXPORT_SYMBOL(serial8250_register_port);
EXPORT_SYMBOL(serial8250_unregister_port);
EXPORT_SYMBOL(serial8250_find_port);
EXPORT_SYMBOL(serial8250_suspend_port);
EXPORT_SYMBOL(serial8250_resume_port);
