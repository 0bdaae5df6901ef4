// Stand-ins for the serial core, the terminal layer and SysRq while the 8250
// driver lands on its own: ports are attached, probed and reported, the
// polled console prints through the port's polled-mode methods, and the
// terminal side does nothing (there is no terminal to receive into).
#include <orvane/serial_core.h>
#include <orvane/tty.h>
#include <orvane/tty_flip.h>
#include <orvane/sysrq.h>
#include <orvane/device.h>
#include <orvane/console.h>
#include <orvane/printk.h>
#include <orvane/slab.h>
#include <orvane/kstrtox.h>
#include <orvane/vsprintf.h>
#include <orvane/errno.h>
#include <asm/time.h>

extern "C" {

LIST_HEAD(uart_polled_drivers);
DEFINE_MUTEX(uart_polled_mutex);
struct uart_port_state uart_polled_console_state;

}

namespace {
unsigned char polled_console_buf[UART_XMIT_SIZE];

const u32 baud_table[] = {0,     50,    75,     110,    134,    150,    200,    300,
			  600,   1200,  1800,   2400,   4800,   9600,   19200,  38400,
			  57600, 115200, 230400, 460800, 500000, 576000, 921600};
}

extern "C" {

u32 tty_termios_baud_rate(struct termios *termios)
{
	unsigned int code = termios->c_cflag & CBAUD;
	return code < sizeof(baud_table) / sizeof(baud_table[0]) ? baud_table[code] : termios->c_ospeed;
}

void tty_termios_encode_baud_rate(struct termios *termios, u32 ibaud, u32 obaud)
{
	termios->c_ispeed = ibaud;
	termios->c_ospeed = obaud;
}

int tty_insert_flip_string_flags(struct tty *, const unsigned char *, const char *, size_t) { return 0; }
void tty_flip_buffer_push(struct tty *) {}
void do_SAK(struct tty *) {}
void tty_hangup(struct tty *) {}
void handle_sysrq(int, struct tty *) {}

int uart_register_driver(struct uart_driver *drv)
{
	drv->state = (struct uart_port_state *)kzalloc(sizeof(struct uart_port_state) * drv->nr, GFP_KERNEL);
	return drv->state ? 0 : -ENOMEM;
}

void uart_unregister_driver(struct uart_driver *drv)
{
	kfree(drv->state);
	drv->state = nullptr;
}

int uart_match_port(struct uart_port *a, struct uart_port *b)
{
	if (a->iotype != b->iotype)
		return 0;
	switch (a->iotype) {
	case UART_IO_PORT:
		return a->iobase == b->iobase;
	case UART_IO_HUB6:
		return a->iobase == b->iobase && a->hub6 == b->hub6;
	case UART_IO_RM9000:
		return 0;
	default:
		if (a->mapbase || b->mapbase)
			return a->mapbase == b->mapbase;
		return a->membase == b->membase;
	}
}

int uart_add_one_port(struct uart_driver *drv, struct uart_port *port)
{
	if (!drv->state || port->line >= (unsigned)drv->nr)
		return -EINVAL;
	struct uart_port_state *state = &drv->state[port->line];
	if (state->uart_port)
		return -EINVAL;
	state->uart_port = port;
	port->cons = drv->cons;
	if (port->state && port->state != state) {
		state->xmit = port->state->xmit;
		state->flags |= port->state->flags;
	}
	port->state = state;
	if (!port->iobase && !port->mapbase && !port->membase)
		return 0;
	if (port->flags & UART_PF_BOOT_AUTOCONF) {
		int what = (port->flags & UART_PF_AUTO_IRQ) ? UART_CONFIG_IRQ : 0;
		if (!(port->flags & UART_PF_FIXED_TYPE)) {
			port->type = 0;
			what |= UART_CONFIG_TYPE;
		}
		port->ops->configure(port, what);
	}
	if (port->type) {
		char where[64];
		if (port->iotype >= UART_IO_MEM && port->mapbase)
			snprintf(where, sizeof(where), "MMIO 0x%llx", (unsigned long long)port->mapbase);
		else
			snprintf(where, sizeof(where), "I/O 0x%lx", port->iobase);
		const char *name = port->ops->type_name(port);
		printk(KERN_INFO "%s%s%s%d at %s (irq = %d) is a %s\n", port->dev ? port->dev->name : "",
		       port->dev ? ": " : "", drv->dev_name, (int)port->line, where, (int)port->irq,
		       name ? name : "unknown");
		if (port->cons && !(port->cons->flags & CON_ENABLED))
			register_console(port->cons);
	}
	return 0;
}

int uart_remove_one_port(struct uart_driver *drv, struct uart_port *port)
{
	if (!drv->state || port->line >= (unsigned)drv->nr)
		return 0;
	struct uart_port_state *state = &drv->state[port->line];
	if (state->uart_port != port)
		return 0;
	if (port->type)
		port->ops->release_resources(port);
	port->type = 0;
	state->uart_port = nullptr;
	return 0;
}

int uart_suspend_port(struct uart_driver *, struct uart_port *) { return 0; }
int uart_resume_port(struct uart_driver *, struct uart_port *) { return 0; }

void uart_update_timeout(struct uart_port *port, unsigned int cflag, unsigned int baud)
{
	static const unsigned bits[4] = {7, 8, 9, 10};
	unsigned b = bits[(cflag & CSIZE) >> 8] + !!(cflag & CSTOPB) + !!(cflag & PARENB);
	port->timeout = baud ? port->fifosize * 1000 * b / baud + 20 : 20;
}

unsigned int uart_get_divisor(struct uart_port *port, unsigned int baud)
{
	if (baud == 38400 && (port->flags & UART_PF_SPD_MASK) == UART_PF_SPD_CUST)
		return port->custom_divisor;
	return (port->uartclk + 8 * baud) / (16 * baud);
}

unsigned int uart_get_baud_rate(struct uart_port *, struct termios *termios, struct termios *, unsigned int min,
				unsigned int max)
{
	unsigned int baud = tty_termios_baud_rate(termios);
	if (baud >= min && baud <= max && baud)
		return baud;
	return 9600 >= min && 9600 <= max ? 9600 : 0;
}

void uart_write_wakeup(struct uart_port *) {}

struct tty_driver *uart_polled_console_device(struct console *co, int *index)
{
	*index = co->index;
	return ((struct uart_driver *)co->data)->tty_driver;
}

int uart_polled_console_setup(struct console *co, char *options)
{
	auto *drv = (struct uart_driver *)co->data;
	if (co->index < 0 || co->index >= drv->polled_count)
		return -ENODEV;
	struct uart_port *port = drv->polled_ports[co->index];
	if (!port || (!port->iobase && !port->membase))
		return -ENODEV;
	unsigned baud = options ? (unsigned)simple_strtoul(options, nullptr, 10) : 9600;
	unsigned code = 0x0d;
	for (unsigned i = sizeof(baud_table) / sizeof(baud_table[0]); i-- > 9;)
		if (baud_table[i] <= baud) {
			code = i;
			break;
		}
	struct termios termios = {}, old = {};
	termios.c_cflag = 0xc800 | CS8 | code;
	port->mctrl |= TIOCM_DTR;
	port->ops->apply_termios(port, &termios, &old);
	co->cflag = (int)termios.c_cflag;
	port->state = &uart_polled_console_state;
	uart_polled_console_state.xmit.buf = polled_console_buf;
	uart_polled_console_state.xmit.head = uart_polled_console_state.xmit.tail = 0;
	uart_polled_console_state.flags |= UART_STATE_FOREIGN_BUF;
	return 0;
}

void uart_polled_console_write(struct console *co, const char *text, unsigned int count) NO_THREAD_SAFETY_ANALYSIS
{
	auto *drv = (struct uart_driver *)co->data;
	if (!count || co->index < 0 || co->index >= drv->polled_count)
		return;
	struct uart_port *port = drv->polled_ports[co->index];
	if (!port || !port->state || !port->state->xmit.buf)
		return;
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
	struct uart_ring *xmit = &port->state->xmit;
	unsigned int saved;
	if (port->ops->poll_begin(port, &saved) == 0) {
		for (unsigned i = 0; i < count; i++) {
			unsigned need = text[i] == '\n' ? 2 : 1;
			for (unsigned stall = 10000; stall; stall--) {
				port->ops->poll_step(port, UART_POLL_TX);
				if ((unsigned)uart_ring_room(xmit) >= need)
					break;
				udelay(1);
			}
			if ((unsigned)uart_ring_room(xmit) < need)
				continue; // dropped
			if (need == 2) {
				xmit->buf[xmit->head] = '\r';
				xmit->head = (xmit->head + 1) & UART_XMIT_MASK;
			}
			xmit->buf[xmit->head] = (unsigned char)text[i];
			xmit->head = (xmit->head + 1) & UART_XMIT_MASK;
		}
		for (unsigned stall = 10000; !uart_ring_empty(xmit) && stall;) {
			int before = uart_ring_pending(xmit);
			port->ops->poll_step(port, UART_POLL_TX);
			if (uart_ring_pending(xmit) == before) {
				stall--;
				udelay(1);
			} else {
				stall = 10000;
			}
		}
		port->ops->poll_end(port, saved);
	}
	if (locked)
		spin_unlock_irqrestore(&port->lock, flags);
}

void uart_register_polled(struct uart_driver *drv)
{
	mutex_lock(&uart_polled_mutex);
	list_add_tail(&drv->polled_link, &uart_polled_drivers);
	mutex_unlock(&uart_polled_mutex);
	struct console *co = drv->cons;
	if (!drv->polled_count || !co || (co->flags & CON_ENABLED))
		return;
	co->write = uart_polled_console_write;
	co->device = uart_polled_console_device;
	co->setup = uart_polled_console_setup;
	co->flags = CON_PRINTBUFFER;
	co->data = drv;
	co->index = -1;
	register_console(co);
}

void uart_unregister_polled(struct uart_driver *drv)
{
	if (drv->polled_count && drv->cons)
		unregister_console(drv->cons);
	mutex_lock(&uart_polled_mutex);
	list_del_init(&drv->polled_link);
	mutex_unlock(&uart_polled_mutex);
}

}
