// drivers/serial/serial_core_polled.cpp: polled drivers, their console and
// direct port access. The polled console queues its text in the line's
// transmit ring and drives the UART by busy polling, so it works with
// interrupts off and during a crash. Loadable code claims a port of a
// polled driver by name and line, writes to it directly and may take over
// its received data through the line's direct hooks; a claimed port
// refuses terminal opens.
#include "serial_core_internal.h"
#include <orvane/errno.h>
#include <orvane/export.h>
#include <orvane/irqflags.h>
#include <orvane/module.h>
#include <orvane/printk.h>
#include <orvane/softlockup.h>
#include <orvane/string.h>
#include <asm/time.h>

extern "C" {

struct list_head uart_polled_drivers = LIST_HEAD_INIT(uart_polled_drivers);
DEFINE_MUTEX(uart_polled_mutex);

// The polled console's line state until its port joins its driver; the
// buffer travels with the port to the line and is never freed.
static unsigned char uart_polled_console_buf[UART_XMIT_SIZE];
struct uart_port_state uart_polled_console_state;

// Polls without room before a byte is given up, and the final drain's
// polls without progress.
static constexpr int UART_POLL_STALL = 10000;
static constexpr int UART_POLL_CTS_WAIT = 1000000;

void uart_register_polled(struct uart_driver *drv)
{
	{
		mutex_guard g(&uart_polled_mutex);
		list_add_tail(&drv->polled_link, &uart_polled_drivers);
	}
	struct console *co = drv->cons;
	if (drv->polled_count && co && !(co->flags & CON_ENABLED)) {
		co->write = uart_polled_console_write;
		co->device = uart_polled_console_device;
		co->setup = uart_polled_console_setup;
		co->flags = CON_PRINTBUFFER;
		co->data = drv;
		co->index = -1;
		register_console(co);
	}
}
EXPORT_SYMBOL(uart_register_polled);

void uart_unregister_polled(struct uart_driver *drv)
{
	if (drv->polled_count && drv->cons)
		unregister_console(drv->cons);
	mutex_guard g(&uart_polled_mutex);
	list_del(&drv->polled_link);
}
EXPORT_SYMBOL(uart_unregister_polled);

struct tty_driver *uart_polled_console_device(struct console *co, int *index)
{
	struct uart_driver *drv = (struct uart_driver *)co->data;
	*index = co->index;
	return drv->tty_driver;
}

void uart_parse_options(const char *options, int *baud, int *parity, int *bits, int *flow)
{
	const char *s = options;
	if (*s >= '0' && *s <= '9') {
		unsigned int b = 0;
		for (; *s >= '0' && *s <= '9'; s++)
			if (b < 100000000u)
				b = b * 10 + (unsigned int)(*s - '0');
		*baud = (int)b;
	}
	if (*s)
		*parity = *s++;
	if (*s) {
		if (*s >= '0' && *s <= '9')
			*bits = *s - '0';
		s++;
	}
	if (*s)
		*flow = *s;
}
EXPORT_SYMBOL(uart_parse_options);

int uart_set_options(struct uart_port *port, struct console *co, int baud, int parity, int bits, int flow)
{
	static struct termios dummy;
	static constexpr struct {
		int rate;
		unsigned int cflag;
	} baud_rates[] = {
		{921600, B921600}, {460800, B460800}, {230400, B230400}, {115200, B115200},
		{57600, B57600},   {38400, B38400},   {19200, B19200},   {9600, B9600},
		{4800, B4800},     {2400, B2400},     {1200, B1200},     {0, B38400},
	};

	__raw_spin_lock_init(&port->lock.rlock, "&(&port->lock)->rlock", nullptr);

	struct termios termios;
	memset(&termios, 0, sizeof termios);
	termios.c_cflag = CREAD | HUPCL | CLOCAL;

	int i = 0;
	while (baud_rates[i].rate && baud_rates[i].rate > baud)
		i++;
	termios.c_cflag |= baud_rates[i].cflag;
	termios.c_cflag |= bits == 7 ? CS7 : CS8;
	switch (parity) {
	case 'o':
	case 'O':
		termios.c_cflag |= PARODD | PARENB;
		break;
	case 'e':
	case 'E':
		termios.c_cflag |= PARENB;
		break;
	}
	if (flow == 'r')
		termios.c_cflag |= CRTSCTS;

	port->mctrl |= TIOCM_DTR;
	port->ops->apply_termios(port, &termios, &dummy);
	if (co)
		co->cflag = (int)termios.c_cflag;
	return 0;
}
EXPORT_SYMBOL(uart_set_options);

int uart_polled_console_setup(struct console *co, char *options)
{
	struct uart_driver *drv = (struct uart_driver *)co->data;
	int baud = 9600, parity = 'n', bits = 8, flow = 'n';

	if (co->index < 0 || co->index >= drv->polled_count)
		return -ENODEV;
	struct uart_port *port = drv->polled_ports[co->index];
	if (!port || (!port->iobase && !port->membase))
		return -ENODEV;

	if (port->ops->console_options) {
		int ret = port->ops->console_options(port, &baud, &parity, &bits, &flow);
		if (ret)
			return ret;
	}
	if (options)
		uart_parse_options(options, &baud, &parity, &bits, &flow);
	int ret = uart_set_options(port, co, baud, parity, bits, flow);
	if (ret)
		return ret;

	spin_irqsave_guard g(&port->lock);
	uart_polled_console_state.xmit.buf = uart_polled_console_buf;
	uart_polled_console_state.xmit.head = uart_polled_console_state.xmit.tail = 0;
	uart_polled_console_state.flags |= UART_STATE_FOREIGN_BUF;
	port->state = &uart_polled_console_state;
	return 0;
}

// The ring the console writes into: its line's, or, while the line holds
// no buffer (closed after its first open), the console's own again.
static struct uart_ring *uart_console_ring(struct uart_port *port)
{
	if (!port->state || !port->state->xmit.buf) {
		uart_polled_console_state.xmit.buf = uart_polled_console_buf;
		uart_polled_console_state.xmit.head = uart_polled_console_state.xmit.tail = 0;
		uart_polled_console_state.flags |= UART_STATE_FOREIGN_BUF;
		port->state = &uart_polled_console_state;
	}
	return &port->state->xmit;
}

// Stores text[i..count) while the ring has room, each newline after a
// carriage return (both or neither); returns where it stopped.
static unsigned int uart_ring_fill(struct uart_ring *ring, const char *text, unsigned int i, unsigned int count)
{
	unsigned char *buf = ring->buf;
	unsigned int head = (unsigned int)ring->head;
	int room = uart_ring_room(ring);
	for (; i < count; i++) {
		unsigned char c = (unsigned char)text[i];
		if (c == '\n') {
			if (room < 2)
				break;
			buf[head] = '\r';
			head = (head + 1) & UART_XMIT_MASK;
			room--;
		} else if (room < 1) {
			break;
		}
		buf[head] = c;
		head = (head + 1) & UART_XMIT_MASK;
		room--;
	}
	ring->head = (int)head;
	return i;
}

// Takes the lock conditionally (trylock inside the SysRq window and during
// an oops), which the analysis cannot follow.
void uart_polled_console_write(struct console *co, const char *text, unsigned int count) NO_THREAD_SAFETY_ANALYSIS
{
	struct uart_driver *drv = (struct uart_driver *)co->data;
	touch_softlockup_watchdog();
	if (!count)
		return;
	if (co->index < 0 || co->index >= drv->polled_count)
		return;
	struct uart_port *port = drv->polled_ports[co->index];
	if (!port)
		return;
	const struct uart_port_methods *ops = port->ops;

	unsigned long flags;
	bool locked = true;
	if (port->sysrq || oops_in_progress) {
		local_irq_save(flags);
		locked = spin_trylock(&port->lock);
		if (!locked)
			local_irq_restore(flags);
	} else {
		spin_lock_irqsave(&port->lock, flags);
	}

	struct uart_ring *ring = uart_console_ring(port);
	unsigned int saved = 0;
	if (ops->poll_begin(port, &saved) == 0) {
		int stall = UART_POLL_STALL;
		unsigned int i = 0;
		while (i < count) {
			// What the ring takes goes in at once; the transmitter is served
			// after (the same bytes in the same order, a byte a step).
			i = uart_ring_fill(ring, text, i, count);
			if (i == count)
				break;
			// No room: a step, then the byte again.
			unsigned char c = (unsigned char)text[i];
			int need = c == '\n' ? 2 : 1;
			ops->poll_step(port, UART_POLL_TX);
			if (uart_ring_room(ring) >= need) {
				stall = UART_POLL_STALL;
				continue;
			}
			if (--stall > 0) {
				udelay(1);
				continue;
			}
			// Stuck: give flow control its second, then one more poll.
			if (ops->poll_cts_blocked && (port->flags & UART_PF_CONS_FLOW)) {
				for (int w = UART_POLL_CTS_WAIT; w > 0 && ops->poll_cts_blocked(port); w--) {
					udelay(1);
					touch_softlockup_watchdog();
				}
			}
			ops->poll_step(port, UART_POLL_TX);
			stall = UART_POLL_STALL;
			if (uart_ring_room(ring) < need)
				i++; // the byte is dropped
		}

		// The ring drains: a step without progress waits a microsecond,
		// and too many of them in a row give up.
		int pending = uart_ring_pending(ring);
		int left = UART_POLL_STALL;
		while (pending) {
			bool stopped = true; // the last step sent nothing
			if (ops->poll_tx_run) {
				int sent = ops->poll_tx_run(port, pending);
				stopped = sent < pending;
			} else {
				ops->poll_step(port, UART_POLL_TX);
			}
			int now = uart_ring_pending(ring);
			if (now != pending) {
				pending = now;
				left = UART_POLL_STALL;
				if (!ops->poll_tx_run || !stopped || !pending)
					continue;
			}
			if (--left == 0)
				break;
			udelay(1);
		}
		ops->poll_end(port, saved);
	}

	if (locked)
		spin_unlock_irqrestore(&port->lock, flags);

	if (test_bit(PORTB_INITIALIZED, &port->state->port.flags))
		uart_write_wakeup(port);
}

void uart_console_write(struct uart_port *port, const char *text, unsigned int count,
			void (*putchar)(struct uart_port *port, int ch))
{
	for (unsigned int i = 0; i < count; i++, text++) {
		if (*text == '\n')
			putchar(port, '\r');
		putchar(port, (unsigned char)*text);
	}
}
EXPORT_SYMBOL(uart_console_write);

// Direct port access.

static struct uart_driver *uart_polled_find(const char *name)
{
	struct uart_driver *drv;
	list_for_each_entry(drv, &uart_polled_drivers, polled_link)
		if (drv->dev_name && !strcmp(drv->dev_name, name))
			return drv;
	return nullptr;
}

// Sets the claim when nobody holds the port: no terminal open and no
// other claim. Without the lock the mark is set by compare and swap.
static bool uart_claim(struct uart_port *port, int nolock) NO_THREAD_SAFETY_ANALYSIS
{
	if (!nolock) {
		spin_irqsave_guard g(&port->lock);
		if (port->flags & (UART_PF_IN_USE | UART_PF_DIRECT))
			return false;
		port->flags |= UART_PF_DIRECT;
		return true;
	}
	u32 old = __atomic_load_n(&port->flags, __ATOMIC_RELAXED);
	do {
		if (old & (UART_PF_IN_USE | UART_PF_DIRECT))
			return false;
	} while (!__atomic_compare_exchange_n(&port->flags, &old, old | UART_PF_DIRECT, false, __ATOMIC_SEQ_CST,
					      __ATOMIC_RELAXED));
	return true;
}

struct uart_port *uart_get_direct_port(const char *name, int index, int nolock)
	// uart_polled_mutex is taken unless the caller says it holds it (nolock)
	NO_THREAD_SAFETY_ANALYSIS
{
	struct uart_port *port = nullptr;
	if (!nolock)
		mutex_lock(&uart_polled_mutex);
	struct uart_driver *drv = uart_polled_find(name);
	if (drv && index >= 0 && index < drv->polled_count && drv->polled_ports[index] && try_module_get(drv->owner)) {
		if (uart_claim(drv->polled_ports[index], nolock))
			port = drv->polled_ports[index];
		else
			module_put(drv->owner);
	}
	if (!nolock)
		mutex_unlock(&uart_polled_mutex);
	return port;
}
EXPORT_SYMBOL(uart_get_direct_port);

int uart_put_direct_port(struct uart_port *port, int nolock)
	// uart_polled_mutex is taken unless the caller says it holds it (nolock)
	NO_THREAD_SAFETY_ANALYSIS
{
	int ret = -EINVAL;
	if (!nolock)
		mutex_lock(&uart_polled_mutex);
	struct uart_driver *drv, *found = nullptr;
	list_for_each_entry(drv, &uart_polled_drivers, polled_link) {
		for (int i = 0; i < drv->polled_count && !found; i++)
			if (drv->polled_ports[i] == port)
				found = drv;
		if (found)
			break;
	}
	if (found) {
		// Only a claim is released (and its module reference with it);
		// the hooks of the claimer go with it.
		bool was_claimed;
		if (!nolock) {
			spin_irqsave_guard g(&port->lock);
			was_claimed = port->flags & UART_PF_DIRECT;
			port->flags &= ~UART_PF_DIRECT;
			if (was_claimed && port->state)
				port->state->direct_hooks = nullptr;
		} else {
			was_claimed = __atomic_fetch_and(&port->flags, ~UART_PF_DIRECT, __ATOMIC_SEQ_CST) & UART_PF_DIRECT;
			if (was_claimed && port->state)
				port->state->direct_hooks = nullptr;
		}
		if (was_claimed) {
			module_put(found->owner);
			ret = 0;
		}
	}
	if (!nolock)
		mutex_unlock(&uart_polled_mutex);
	return ret;
}
EXPORT_SYMBOL(uart_put_direct_port);

int uart_direct_write(struct uart_port *port, const unsigned char *buf, int count, int lock)
	// the port lock is taken only when the caller asks (lock)
	NO_THREAD_SAFETY_ANALYSIS
{
	unsigned long flags = 0;
	if (lock)
		spin_lock_irqsave(&port->lock, flags);
	int copied = 0;
	struct uart_port_state *state = port->state;
	if (state && state->xmit.buf) {
		copied = uart_ring_copy(&state->xmit, buf, count);
		if (copied)
			port->ops->start_transmit(port);
	}
	if (lock)
		spin_unlock_irqrestore(&port->lock, flags);
	return copied;
}
EXPORT_SYMBOL(uart_direct_write);
}
