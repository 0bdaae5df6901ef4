// The fake UART and the fixture that runs the serial core under the real
// terminal core: the driver's lines are opened as files of its device
// numbers, and what reaches the terminal is read from its own records.
#include "sercore_fixture.h"
#include <cstring>
#include "fake_delay.h"
#include "fake_printk.h"
#include "fake_mm.h"
#include "fake_workqueue.h"
#include "tty_boot.h"
#include "../../drivers/char/tty_io_internal.h"
#include <orvane/capability.h>
#include <orvane/device.h>
#include <orvane/err.h>
#include <orvane/errno.h>
#include <orvane/fcntl.h>
#include <orvane/tty_buffer.h>
#include <orvane/tty_ldisc.h>
#include <orvane/bottom_half.h>
#include <orvane/interrupt.h>

// Puts a recording fake UART under the real serial core and drives its lines the way a terminal
// user would. The port methods find their fake_uart through private_data, log calls there, and
// move bytes from the transmit ring to wire. SetUp registers a two-line driver; a test then adds
// ports, makes a line with instance and opens it. TearDown undoes this in a fixed order: lines
// closed, ports removed, driver unregistered, line objects freed.
static size_t pages_at_start;

// Measured against the count SetUp took, so pages held since before the test do not show.
int pages_outstanding() { return (int)fake_pages_live.size() - (int)pages_at_start; }

// Walks the buffers from the head and takes the bytes between read and used, without consuming
// them. With read 1 and used 3, a buffer adds two bytes.
std::string flip_chars(struct tty *tty)
{
	std::string s;
	for (struct tty_buffer *b = tty->buf.head; b; b = b->next)
		s.append((const char *)b->char_buf_ptr + b->read, (size_t)(b->used - b->read));
	return s;
}

// Covers the same range as flip_chars, so the digit at a position belongs to the byte at that
// position there.
std::string flip_flags(struct tty *tty)
{
	std::string s;
	for (struct tty_buffer *b = tty->buf.head; b; b = b->next)
		for (int i = b->read; i < b->used; i++)
			s += (char)('0' + b->flag_buf_ptr[i]);
	return s;
}

// The fake UART.

fake_uart *fake_of(struct uart_port *port) { return (fake_uart *)port->private_data; }

fake_uart::fake_uart()
{
	// Points back at this very object. A copied fake_uart would still lead fake_of to the one it
	// was copied from.
	port.private_data = this;
	port.ops = &fake_uart_methods;
	port.iotype = UART_IO_MEM;
	port.mapbase = 0xfe0004500ull;
	// Just a non-null address; the fake methods do not access memory through it.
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

unsigned int m_tx_idle(struct uart_port *p)
{
	fake_of(p)->idle_polls++;
	return fake_of(p)->idle;
}
void m_set_modem_lines(struct uart_port *p, unsigned int mctrl)
{
	fake_of(p)->mctrl_written = mctrl;
	fake_of(p)->mctrl_writes++;
}
unsigned int m_get_modem_lines(struct uart_port *p) { return fake_of(p)->modem_in; }
void m_stop_transmit(struct uart_port *p) { record(p, "stop_tx"); }
void m_start_transmit(struct uart_port *p) { record(p, "start_tx"); }
void m_stop_receive(struct uart_port *p)
{
	record(p, "stop_rx");
	fake_of(p)->idle_polls_at_stop = fake_of(p)->idle_polls;
}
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
	// Copied by value, so a test can look at the settings after the caller's termios has changed
	// or gone.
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
	// Checks that the value poll_begin handed out comes back unchanged. Any other value leaves a
	// different name in calls, which a comparison of the list then catches.
	record(p, saved == 0x5a ? "poll_end" : "poll_end_bad");
}
// One byte leaves the ring per transmit step.
void m_poll_step(struct uart_port *p, unsigned int what)
{
	fake_uart *f = fake_of(p);
	struct uart_ring *r = &p->state->xmit;
	// Steps are counted only while busy_every is set. With 3, steps 3, 6 and 9 send nothing even
	// if the ring holds bytes.
	if (!(what & UART_POLL_TX) || (f->busy_every && ++f->tx_steps % f->busy_every == 0))
		return;
	if (!f->tx_blocked && !uart_ring_empty(r)) {
		f->wire += (char)r->buf[r->tail];
		// The mask wraps the index: in a 4096-byte ring, 4095 is followed by 0.
		r->tail = (r->tail + 1) & UART_XMIT_MASK;
	}
}
// Stops at max, at an empty ring or at the first step that sends nothing. That step still counts
// in tx_steps: with busy_every 3 and five bytes queued, a fresh run returns 2.
int m_poll_tx_run(struct uart_port *p, int max)
{
	struct uart_ring *r = &p->state->xmit;
	int sent = 0;
	while (sent < max && !uart_ring_empty(r)) {
		int before = uart_ring_pending(r);
		m_poll_step(p, UART_POLL_TX);
		if (uart_ring_pending(r) == before)
			break;
		sent++;
	}
	return sent;
}
int m_poll_cts_blocked(struct uart_port *p)
{
	fake_uart *f = fake_of(p);
	if (f->cts_blocked_polls <= 0)
		return 0;
	f->cts_blocked_polls--;
	return 1;
}
// Type 4 alone has a name; any other type gives null, which the /proc text shows as unknown.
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

// Leaves poll_tx_run null, so this table offers single steps only; run_methods copies it and fills
// that entry in.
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
	// The terminal core and N_TTY stay registered for the whole process, so later tests skip this
	// part.
	static bool booted;
	if (!booted) {
		booted = true;
		tty_test_boot();
		ASSERT_EQ(tty_register_ldisc(N_TTY, &tty_ldisc_N_TTY), 0);
	}
	fake_printk_clear();
	pages_at_start = fake_pages_live.size();
	softirq_boot_init(); // write wake-ups run as tasklets, here and now
	softirq_preemption = 0;
	fake_delay_hook = [] {}; // busy waits are the fake transmitter's business
	admin.cap_effective = CAP_FULL_SET;
	user.cap_effective = CAP_EMPTY_SET;
	// Must come before as_admin, which overwrites current->cred. Tests start as the user without
	// capabilities.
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

// Builds just enough of an inode, dentry and file by hand for tty_open. The object stays in lines
// until TearDown, so it can still be examined after close.
SerialCore::line *SerialCore::instance(int index)
{
	line *l = new line;
	inode_init_once(&l->inode);
	l->inode.i_rdev = MKDEV(4, 64 + index);
	l->dentry.d_inode = &l->inode;
	l->file.f_path.dentry = &l->dentry;
	l->file.f_op = &tty_fops;
	l->file.f_flags = O_RDWR | O_NOCTTY;
	atomic_set(&l->file.f_count, 1);
	INIT_LIST_HEAD(&l->file.f_u.fu_list);
	spin_lock_init(&l->file.f_lock);
	lines.push_back(l);
	return l;
}

int SerialCore::open(line *l)
{
	int err = tty_open(&l->inode, &l->file);
	l->opened = err == 0;
	// A refused open has no terminal whose wait queue could be watched.
	if (l->opened)
		l->writers.watch(&l->tty()->write_wait);
	return err;
}

void SerialCore::close(line *l)
{
	// Lets TearDown call this for lines that a test has closed itself or never managed to open.
	if (!l->opened)
		return;
	// The watch sits on the terminal's own wait queue, so it has to end before the release can
	// free the terminal.
	l->writers.stop();
	l->opened = false;
	// The last close waits for the output: the transmitter sends what is
	// still queued meanwhile.
	auto *st = (struct uart_port_state *)l->tty()->driver_data;
	// The count is read before the release lowers it, so 1 means this is the last open file.
	if (st && st->uart_port && st->xmit.buf && !tty_hung_up_p(&l->file) && l->tty()->count == 1) {
		struct uart_ring *r = &st->xmit;
		for (; !uart_ring_empty(r); r->tail = (r->tail + 1) & UART_XMIT_MASK)
			fake_of(st->uart_port)->wire += (char)r->buf[r->tail];
	}
	// A hung-up file has the hung-up operations, whose release is the
	// terminal's all the same.
	l->file.f_op->release(&l->inode, &l->file);
	fake_workqueue_run(); // the instance's deferred free
}

struct termios *SerialCore::termios_before_open(int index)
{
	struct tty_driver *t = drv.tty_driver;
	// A line without saved settings yields the driver's shared defaults; changing those affects
	// each line that has none of its own.
	return t->termios[index] ? t->termios[index] : &t->init_termios;
}

static int same_devt(struct device *dev, void *data) { return dev->devt == *(u32 *)data; }

bool SerialCore::has_device(int index)
{
	u32 devt = MKDEV(4, 64 + index);
	// A device found here comes with a reference, which is dropped below; afterwards the pointer
	// is only compared with null.
	struct device *dev = class_find_device(tty_class, nullptr, &devt, same_devt);
	if (dev)
		put_device(dev);
	return dev != nullptr;
}

// Leaving the outermost section with bottom halves disabled runs the pending softirqs, and with
// them the tasklets.
void SerialCore::run_softirqs()
{
	local_bh_disable();
	local_bh_enable();
}

void SerialCore::TearDown()
{
	// Queued wake-ups run while their terminals still exist.
	run_softirqs();
	for (auto *l : lines)
		close(l);
	fake_workqueue_run();
	for (auto &u : uarts)
		if (state(u.port.line)->uart_port == &u.port)
			uart_remove_one_port(&drv, &u.port);
	uart_unregister_driver(&drv);
	fake_workqueue_run();
	// Freed last, once the deferred work that may still refer to these files has run.
	for (auto *l : lines)
		delete l;
	current->cred = saved_cred;
	// Tests install hooks that capture their local variables by reference, so a hook must not
	// outlive its test.
	fake_delay_hook = nullptr;
}

static struct uart_port_methods run_methods()
{
	struct uart_port_methods m = fake_uart_methods;
	m.poll_tx_run = m_poll_tx_run;
	return m;
}
const struct uart_port_methods fake_uart_run_methods = run_methods();
