// The fake UART and the terminal layer around the serial core, as this
// program's own: driver and device registration, instances' ports, baud
// codes, flip buffers, hang-ups, SysRq and the ring pages.
#include "sercore_fixture.h"
#include <cstdlib>
#include <cstring>
#include <set>
#include "fake_delay.h"
#include "fake_printk.h"
#include "fake_mm.h"
#include <orvane/capability.h>
#include <orvane/device.h>
#include <orvane/err.h>
#include <orvane/errno.h>
#include <orvane/gfp.h>
#include <orvane/sysrq.h>
#include <orvane/tty_flip.h>
#include <orvane/tty_port.h>
#include <orvane/bottom_half.h>
#include <orvane/interrupt.h>

fake_tty_record fake_tty;
static std::set<unsigned long> ring_pages;
static int ring_pages_reused;

void fake_tty_reset()
{
	fake_tty = fake_tty_record{};
	ring_pages.clear();
	ring_pages_reused = 0;
}

extern "C" {

struct termios tty_std_termios = {
	.c_iflag = ICRNL | IXON,
	.c_oflag = OPOST | ONLCR,
	.c_cflag = B38400 | CS8 | CREAD | HUPCL,
	.c_lflag = ISIG | ICANON | ECHO | ECHOE | ECHOK | ECHOCTL | ECHOKE | IEXTEN,
	.c_cc = {3, 28, 127, 21, 4, 1, 0, 0, 0, 0, 23, 18, 26, 17, 19, 22, 21, 0, 0},
	.c_line = 0,
	.c_ispeed = 38400,
	.c_ospeed = 38400,
};

struct tty_driver *alloc_tty_driver(int lines)
{
	auto *d = (struct tty_driver *)calloc(1, sizeof(struct tty_driver));
	d->num = lines;
	return d;
}
void put_tty_driver(struct tty_driver *driver)
{
	fake_tty.drivers_put++;
	free(driver);
}
void tty_set_operations(struct tty_driver *driver, const struct tty_driver_methods *op) { driver->ops = op; }
int tty_register_driver(struct tty_driver *)
{
	if (fake_tty.register_result == 0)
		fake_tty.drivers_registered++;
	return fake_tty.register_result;
}
int tty_unregister_driver(struct tty_driver *)
{
	fake_tty.drivers_registered--;
	return 0;
}
static struct device fake_node;
struct device *tty_register_device(struct tty_driver *, unsigned index, struct device *)
{
	fake_tty.devices.push_back(index);
	return &fake_node;
}
void tty_unregister_device(struct tty_driver *, unsigned index) { fake_tty.gone.push_back(index); }
void tty_kref_put(struct tty *) {}
// No task here has a controlling terminal for the VFS to hang up.
void tty_hangup_own_ctty(void) {}
void tty_hangup(struct tty *) { fake_tty.hangups++; }
void tty_vhangup(struct tty *tty)
{
	fake_tty.vhangups++;
	tty->ops->hangup(tty);
}
void do_SAK(struct tty *) { fake_tty.saks++; }
int tty_hung_up_p(struct file *filp) { return filp && filp == fake_tty.hung_up_file; }
void tty_wakeup(struct tty *) { fake_tty.wakeups++; }
void tty_wait_until_sent(struct tty *, long timeout) { fake_tty.waits_until_sent.push_back(timeout); }
void tty_ldisc_flush(struct tty *) { fake_tty.ldisc_flushes++; }
int tty_insert_flip_string_flags(struct tty *, const unsigned char *chars, const char *flags, size_t size)
{
	fake_tty.flip.append((const char *)chars, size);
	fake_tty.flip_flags.append(flags, size);
	return (int)size;
}
// No interrupt handler runs in these tests.
void synchronize_irq(unsigned int) {}
void handle_sysrq(int key, struct tty *) { fake_tty.sysrq_keys.push_back(key); }

static const u32 baud_table[] = {0,     50,     75,     110,    134,    150,    200,    300,
				 600,   1200,   1800,   2400,   4800,   9600,   19200,  38400,
				 57600, 115200, 230400, 460800, 500000, 576000, 921600, 1000000};

u32 tty_termios_baud_rate(struct termios *termios)
{
	u32 code = termios->c_cflag & CBAUD;
	if (code == BOTHER)
		return termios->c_ospeed;
	return code < sizeof baud_table / sizeof baud_table[0] ? baud_table[code] : 0;
}

void tty_termios_encode_baud_rate(struct termios *termios, u32 ibaud, u32 obaud)
{
	u32 code = BOTHER;
	for (u32 i = 0; i < sizeof baud_table / sizeof baud_table[0]; i++)
		if (baud_table[i] == obaud)
			code = i;
	termios->c_cflag = (termios->c_cflag & ~CBAUD) | code;
	termios->c_ispeed = ibaud;
	termios->c_ospeed = obaud;
}

void tty_port_init(struct tty_port *port)
{
	memset(port, 0, sizeof *port);
	init_waitqueue_head(&port->open_wait);
	init_waitqueue_head(&port->close_wait);
	init_waitqueue_head(&port->delta_msr_wait);
	mutex_init(&port->mutex, "&port->mutex");
	spin_lock_init(&port->lock);
}
struct tty *tty_port_tty_get(struct tty_port *port) { return port->tty; }
void tty_port_tty_set(struct tty_port *port, struct tty *tty) { port->tty = tty; }

// The ring pages come from the page fake, which frees them; which of them
// are still out is read from it.
unsigned long get_zeroed_page(gfp_t gfp)
{
	unsigned long p = __get_free_pages(gfp, 0);
	if (!p)
		return 0;
	memset((void *)p, 0, 4096);
	// An address handed out again was freed before.
	if (!ring_pages.insert(p).second)
		ring_pages_reused++;
	return p;
}
}

int ring_pages_live()
{
	int n = 0;
	for (unsigned long p : ring_pages)
		n += fake_pages_live.count(p) ? 1 : 0;
	return n;
}

int ring_pages_freed() { return ring_pages_reused + (int)ring_pages.size() - ring_pages_live(); }

// The fake UART.

fake_uart *fake_of(struct uart_port *port) { return (fake_uart *)port->private_data; }

fake_uart::fake_uart()
{
	port.private_data = this;
	port.ops = &fake_uart_methods;
	port.iotype = UART_IO_MEM;
	port.mapbase = 0xfe0004500ull;
	port.membase = (unsigned char *)0x1000;
	port.irq = 42;
	port.uartclk = 1843200;
	port.fifosize = 16;
	port.type = 4;
}

int fake_uart::count(const std::string &call) const
{
	int n = 0;
	for (const auto &c : calls)
		n += c == call;
	return n;
}

namespace {
void record(struct uart_port *p, const char *what) { fake_of(p)->calls.push_back(what); }

unsigned int m_tx_idle(struct uart_port *p) { return fake_of(p)->idle; }
void m_set_modem_lines(struct uart_port *p, unsigned int mctrl)
{
	fake_of(p)->mctrl_written = mctrl;
	fake_of(p)->mctrl_writes++;
}
unsigned int m_get_modem_lines(struct uart_port *p) { return fake_of(p)->modem_in; }
void m_stop_transmit(struct uart_port *p) { record(p, "stop_tx"); }
void m_start_transmit(struct uart_port *p) { record(p, "start_tx"); }
void m_stop_receive(struct uart_port *p) { record(p, "stop_rx"); }
void m_enable_ms(struct uart_port *p) { record(p, "enable_ms"); }
void m_set_break(struct uart_port *p, int state) { record(p, state ? "break_on" : "break_off"); }
int m_startup(struct uart_port *p)
{
	record(p, "startup");
	return fake_of(p)->startup_result;
}
void m_shutdown(struct uart_port *p) { record(p, "shutdown"); }
void m_apply_termios(struct uart_port *p, struct termios *t, struct termios *old)
{
	fake_uart *f = fake_of(p);
	f->applied = *t;
	f->applied_with_old = old != nullptr;
	f->applies++;
}
void m_power(struct uart_port *p, unsigned int state, unsigned int old) { fake_of(p)->power.push_back({state, old}); }
int m_poll_begin(struct uart_port *p, unsigned int *saved)
{
	record(p, "poll_begin");
	*saved = 0x5a;
	return 0;
}
void m_poll_end(struct uart_port *p, unsigned int saved)
{
	record(p, saved == 0x5a ? "poll_end" : "poll_end_bad");
}
// One byte leaves the ring per transmit step.
void m_poll_step(struct uart_port *p, unsigned int what)
{
	fake_uart *f = fake_of(p);
	struct uart_ring *r = &p->state->xmit;
	if ((what & UART_POLL_TX) && !f->tx_blocked && !uart_ring_empty(r)) {
		f->wire += (char)r->buf[r->tail];
		r->tail = (r->tail + 1) & UART_XMIT_MASK;
	}
}
int m_poll_cts_blocked(struct uart_port *p)
{
	fake_uart *f = fake_of(p);
	if (f->cts_blocked_polls <= 0)
		return 0;
	f->cts_blocked_polls--;
	return 1;
}
const char *m_type_name(struct uart_port *p) { return p->type == 4 ? "16550A" : nullptr; }
void m_release(struct uart_port *p) { record(p, "release"); }
int m_request(struct uart_port *p)
{
	record(p, "request");
	return fake_of(p)->request_result;
}
void m_configure(struct uart_port *p, int what)
{
	record(p, what & UART_CONFIG_TYPE ? "configure_type" : "configure");
	if (what & UART_CONFIG_TYPE)
		p->type = fake_of(p)->probe_type;
}
int m_verify(struct uart_port *, struct uart_serial_info *) { return 0; }
} // namespace

const struct uart_port_methods fake_uart_methods = {
	.tx_idle = m_tx_idle,
	.set_modem_lines = m_set_modem_lines,
	.get_modem_lines = m_get_modem_lines,
	.stop_transmit = m_stop_transmit,
	.start_transmit = m_start_transmit,
	.stop_receive = m_stop_receive,
	.enable_modem_status = m_enable_ms,
	.set_break = m_set_break,
	.port_startup = m_startup,
	.port_shutdown = m_shutdown,
	.apply_termios = m_apply_termios,
	.power_state = m_power,
	.poll_begin = m_poll_begin,
	.poll_end = m_poll_end,
	.poll_step = m_poll_step,
	.poll_cts_blocked = m_poll_cts_blocked,
	.type_name = m_type_name,
	.release_resources = m_release,
	.request_resources = m_request,
	.configure = m_configure,
	.verify_config = m_verify,
};

// The fixture.

void SerialCore::SetUp()
{
	fake_tty_reset();
	fake_printk_clear();
	softirq_boot_init(); // write wake-ups run as tasklets, here and now
	softirq_preemption = 0;
	fake_delay_hook = [] {}; // busy waits are the fake transmitter's business
	admin.cap_effective = CAP_FULL_SET;
	user.cap_effective = CAP_EMPTY_SET;
	saved_cred = current->cred;
	as_admin(false);

	drv.driver_name = "serial";
	drv.dev_name = "ttyS";
	drv.major = 4;
	drv.minor = 64;
	drv.nr = 2;
	for (int i = 0; i < 2; i++) {
		uarts[i].port.line = (unsigned int)i;
		polled[i] = &uarts[i].port;
	}
	ASSERT_EQ(uart_register_driver(&drv), 0);
}

void SerialCore::add_ports()
{
	for (auto &u : uarts)
		ASSERT_EQ(uart_add_one_port(&drv, &u.port), 0);
}

SerialCore::line *SerialCore::instance(int index)
{
	line *l = new line;
	l->termios = drv.tty_driver->init_termios;
	l->tty.driver = drv.tty_driver;
	l->tty.ops = drv.tty_driver->ops;
	l->tty.index = index;
	l->tty.termios = &l->termios;
	l->tty.count = 1;
	snprintf(l->tty.name, sizeof l->tty.name, "ttyS%d", index);
	lines.push_back(l);
	return l;
}

void SerialCore::run_softirqs()
{
	local_bh_disable();
	local_bh_enable();
}

int SerialCore::open(line *l) { return ops()->open(&l->tty, &l->file); }
void SerialCore::close(line *l) { ops()->close(&l->tty, &l->file); }

void SerialCore::TearDown()
{
	run_softirqs();
	for (auto &u : uarts)
		if (state(u.port.line)->uart_port == &u.port)
			uart_remove_one_port(&drv, &u.port);
	for (auto *l : lines)
		delete l;
	uart_unregister_driver(&drv);
	current->cred = saved_cred;
	fake_delay_hook = nullptr;
}
