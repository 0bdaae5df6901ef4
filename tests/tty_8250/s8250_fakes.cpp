// The serial core as the 8250 driver sees it, in its simplest working
// form, with what the tests look at recorded. The terminal calls are the
// terminal core's own and SysRq keys go to the shared stand-in.
#include "s8250_fakes.h"
#include <orvane/tty_flip.h>
#include "fake_sysrq.h"
#include <orvane/errno.h>

unsigned s8250_write_wakeups;
std::vector<unsigned> s8250_added_lines;
unsigned s8250_add_type = 4;
bool s8250_add_configures;

void s8250_fakes_reset()
{
	fake_sysrq_keys.clear();
	fake_sysrq_ttys.clear();
	s8250_write_wakeups = 0;
	s8250_added_lines.clear();
	s8250_add_type = 4;
	s8250_add_configures = false;
}

extern "C" {


int uart_register_driver(struct uart_driver *drv)
{
	drv->state = new uart_port_state[drv->nr]();
	return 0;
}

void uart_unregister_driver(struct uart_driver *drv)
{
	delete[] drv->state;
	drv->state = nullptr;
}

int uart_match_port(struct uart_port *a, struct uart_port *b)
{
	if (a->iotype != b->iotype)
		return 0;
	if (a->iotype <= UART_IO_HUB6)
		return a->iobase == b->iobase && (a->iotype == UART_IO_PORT || a->hub6 == b->hub6);
	if (a->iotype == UART_IO_RM9000)
		return 0;
	return (a->mapbase || b->mapbase) ? a->mapbase == b->mapbase : a->membase == b->membase;
}

int uart_add_one_port(struct uart_driver *drv, struct uart_port *port)
{
	if (!drv->state || port->line >= (unsigned)drv->nr || drv->state[port->line].uart_port)
		return -EINVAL;
	drv->state[port->line].uart_port = port;
	port->state = &drv->state[port->line];
	port->cons = drv->cons;
	if ((port->iobase || port->mapbase || port->membase) && (port->flags & UART_PF_BOOT_AUTOCONF)) {
		if (s8250_add_configures) {
			if (!(port->flags & UART_PF_FIXED_TYPE))
				port->type = 0;
			port->ops->configure(port, UART_CONFIG_TYPE);
		} else if (!(port->flags & UART_PF_FIXED_TYPE)) {
			port->type = s8250_add_type;
		}
	}
	s8250_added_lines.push_back(port->line);
	return 0;
}

int uart_remove_one_port(struct uart_driver *drv, struct uart_port *port)
{
	if (drv->state && port->line < (unsigned)drv->nr && drv->state[port->line].uart_port == port)
		drv->state[port->line].uart_port = nullptr;
	port->type = 0;
	return 0;
}

int uart_suspend_port(struct uart_driver *, struct uart_port *) { return 0; }
int uart_resume_port(struct uart_driver *, struct uart_port *) { return 0; }

void uart_update_timeout(struct uart_port *port, unsigned int, unsigned int baud)
{
	port->timeout = port->fifosize * 10000 / baud + 20;
}

unsigned int uart_get_divisor(struct uart_port *port, unsigned int baud)
{
	return (port->uartclk + 8 * baud) / (16 * baud);
}

unsigned int uart_get_baud_rate(struct uart_port *, struct termios *t, struct termios *, unsigned int min,
				unsigned int max)
{
	unsigned baud = tty_termios_baud_rate(t);
	return baud >= min && baud <= max ? baud : 9600;
}

// The ioremap stand-in maps into test buffers: nothing to undo.
void iounmap(volatile void *) {}

void uart_write_wakeup(struct uart_port *) { s8250_write_wakeups++; }
void uart_register_polled(struct uart_driver *) {}
void uart_unregister_polled(struct uart_driver *) {}
struct tty_driver *uart_polled_console_device(struct console *co, int *index)
{
	*index = co->index;
	return nullptr;
}

}
