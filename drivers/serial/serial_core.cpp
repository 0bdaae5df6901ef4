// drivers/serial/serial_core.cpp: uart drivers and their ports. Registering
// a uart_driver makes a terminal driver with one line per port slot;
// adding a port binds it to its slot, probes it, reports it and makes its
// device node. Also power states, suspend and resume, and the driver's
// /proc/tty/driver file.
#include "serial_core_internal.h"
#include <orvane/bug.h>
#include <orvane/capability.h>
#include <orvane/console.h>
#include <orvane/device.h>
#include <orvane/err.h>
#include <orvane/errno.h>
#include <orvane/export.h>
#include <orvane/fs.h>
#include <orvane/printk.h>
#include <orvane/proc_fs.h>
#include <orvane/seq_file.h>
#include <orvane/slab.h>
#include <orvane/string.h>
#include <orvane/timer.h>
#include <orvane/vsprintf.h>

extern "C" {

DEFINE_MUTEX(uart_port_mutex);

static void uart_port_lock_setup(struct uart_port *uport)
{
	__raw_spin_lock_init(&uport->lock.rlock, "&(&uport->lock)->rlock", nullptr);
}

int uart_register_driver(struct uart_driver *drv)
{
	if (WARN_ON(drv->state))
		return -EBUSY;
	drv->state = (struct uart_port_state *)kcalloc(drv->nr, sizeof(struct uart_port_state), GFP_KERNEL);
	if (!drv->state)
		return -ENOMEM;
	struct tty_driver *normal = alloc_tty_driver(drv->nr);
	if (!normal) {
		kfree(drv->state);
		drv->state = nullptr;
		return -ENOMEM;
	}
	drv->tty_driver = normal;
	normal->owner = drv->owner;
	normal->driver_name = drv->driver_name;
	normal->name = drv->dev_name;
	normal->major = drv->major;
	normal->minor_start = drv->minor;
	normal->type = TTY_DRIVER_TYPE_SERIAL;
	normal->subtype = 1; // normal serial line
	normal->init_termios = tty_std_termios;
	normal->init_termios.c_cflag = B9600 | CS8 | CREAD | HUPCL | CLOCAL;
	normal->init_termios.c_ispeed = normal->init_termios.c_ospeed = 9600;
	normal->flags = TTY_DRIVER_REAL_RAW | TTY_DRIVER_DYNAMIC_DEV;
	normal->driver_state = drv;
	tty_set_operations(normal, &uart_tty_methods);

	for (int i = 0; i < drv->nr; i++) {
		struct uart_port_state *state = drv->state + i;
		tty_port_init(&state->port);
		state->port.close_delay = TTY_PORT_CLOSE_DELAY;
		state->port.closing_wait = TTY_PORT_CLOSING_WAIT;
		if (!(state->flags & UART_STATE_TASKLET)) {
			tasklet_init(&state->tlet, uart_write_wakeup_action, (unsigned long)state);
			state->flags |= UART_STATE_TASKLET;
		}
	}

	int ret = tty_register_driver(normal);
	if (ret < 0) {
		put_tty_driver(normal);
		kfree(drv->state);
		drv->state = nullptr;
		drv->tty_driver = nullptr;
	}
	return ret;
}
EXPORT_SYMBOL(uart_register_driver);

void uart_unregister_driver(struct uart_driver *drv)
{
	struct tty_driver *p = drv->tty_driver;
	if (p) {
		tty_unregister_driver(p);
		put_tty_driver(p);
	}
	kfree(drv->state);
	drv->state = nullptr;
	drv->tty_driver = nullptr;
}
EXPORT_SYMBOL(uart_unregister_driver);

void uart_change_power_state(struct uart_port_state *state, int pm_state)
{
	struct uart_port *port = state->uart_port;
	if (state->pm_state == pm_state)
		return;
	if (port && port->ops->power_state)
		port->ops->power_state(port, (unsigned int)pm_state, (unsigned int)state->pm_state);
	state->pm_state = pm_state;
}

// The address part of the report line.
static void uart_address_text(struct uart_port *port, char *buf, size_t size)
{
	switch (port->iotype) {
	case UART_IO_PORT:
		snprintf(buf, size, "I/O 0x%lx", port->iobase);
		break;
	case UART_IO_HUB6:
		snprintf(buf, size, "I/O 0x%lx offset 0x%x", port->iobase, port->hub6);
		break;
	case UART_IO_MEM:
	case UART_IO_MEM32:
	case UART_IO_RESERVED:
	case UART_IO_TSI:
	case UART_IO_DWAPB:
	case UART_IO_CUSTOM:
		if (port->mapbase)
			snprintf(buf, size, "MMIO 0x%llx", (unsigned long long)port->mapbase);
		else
			snprintf(buf, size, "MMIO 0x%llx membase %p", 0ull, (void *)port->membase);
		break;
	default:
		snprintf(buf, size, "*unknown*");
		break;
	}
}

static const char *uart_type_text(struct uart_port *port)
{
	const char *str = port->ops->type_name ? port->ops->type_name(port) : nullptr;
	return str ? str : "unknown";
}

static void uart_report_port(struct uart_driver *drv, struct uart_port *port)
{
	char address[64];
	uart_address_text(port, address, sizeof address);
	printk(KERN_INFO "%s%s%s%d at %s (irq = %d) is a %s\n", port->dev ? dev_name(port->dev) : "",
	       port->dev ? ": " : "", drv->dev_name, drv->tty_driver->name_base + (int)port->line, address,
	       (int)port->irq, uart_type_text(port));
}

static void uart_configure_port(struct uart_driver *drv, struct uart_port_state *state, struct uart_port *port)
{
	if (!port->iobase && !port->mapbase && !port->membase)
		return;

	if (port->flags & UART_PF_BOOT_AUTOCONF) {
		int what = (port->flags & UART_PF_AUTO_IRQ) ? UART_CONFIG_IRQ : 0;
		if (!(port->flags & UART_PF_FIXED_TYPE)) {
			port->type = 0;
			what |= UART_CONFIG_TYPE;
		}
		port->ops->configure(port, what);
	}
	if (!port->type)
		return;

	uart_report_port(drv, port);
	uart_change_power_state(state, UART_PM_ON);
	{
		spin_irqsave_guard g(&port->lock);
		port->ops->set_modem_lines(port, port->mctrl & TIOCM_DTR);
	}
	// The console may have found no port at console start-up.
	if (port->cons && !(port->cons->flags & CON_ENABLED))
		register_console(port->cons);
	if (!uart_is_console_line(port))
		uart_change_power_state(state, UART_PM_OFF);
}

int uart_add_one_port(struct uart_driver *drv, struct uart_port *uport)
{
	if (uport->line >= (unsigned int)drv->nr) {
		printk(KERN_INFO "%s:%d: uport->line %d >= drv->nr %d\n", "uart_add_one_port", 2908, (int)uport->line,
		       drv->nr);
		return -EINVAL;
	}
	struct uart_port_state *state = drv->state + uport->line;

	mutex_lock(&uart_port_mutex);
	mutex_lock(&state->port.mutex);
	if (state->uart_port) {
		printk(KERN_INFO "%s:%d: state->uart_port already set\n", "uart_add_one_port", 2921);
		mutex_unlock(&state->port.mutex);
		mutex_unlock(&uart_port_mutex);
		return -EINVAL;
	}

	state->uart_port = uport;
	state->pm_state = -1;
	uport->cons = drv->cons;

	// Text the polled console queued before the add stays queued; the
	// buffer keeps its not-the-line's mark.
	if (uport->state && uport->state != state) {
		spin_irqsave_guard g(&uport->lock);
		struct uart_port_state *old = uport->state;
		state->xmit = old->xmit;
		state->flags |= old->flags;
	}
	uport->state = state;

	// An enabled console may be printing: its lock stays as it is.
	if (!(uart_is_console_line(uport) && (uport->cons->flags & CON_ENABLED)))
		uart_port_lock_setup(uport);

	uart_configure_port(drv, state, uport);

	struct device *tty_dev = tty_register_device(drv->tty_driver, uport->line, uport->dev);
	if (IS_ERR_OR_NULL(tty_dev))
		printk(KERN_ERR "Cannot register tty device on line %d\n", (int)uport->line);
	// The device model keeps no wake-up ability yet, so there is nothing
	// to mark on the node.

	uport->flags &= ~UART_PF_DEAD;
	mutex_unlock(&state->port.mutex);
	mutex_unlock(&uart_port_mutex);
	return 0;
}
EXPORT_SYMBOL(uart_add_one_port);

int uart_remove_one_port(struct uart_driver *drv, struct uart_port *uport)
{
	struct uart_port_state *state = drv->state + uport->line;
	if (state->uart_port != uport)
		printk(KERN_ALERT "Removing wrong port: %p != %p\n", (void *)state->uart_port, (void *)uport);

	mutex_lock(&uart_port_mutex);
	{
		// New opens fail from here on.
		mutex_guard g(&state->port.mutex);
		uport->flags |= UART_PF_DEAD;
	}

	tty_unregister_device(drv->tty_driver, uport->line);
	struct tty *tty = tty_port_tty_get(&state->port);
	if (tty) {
		tty_vhangup(tty);
		tty_kref_put(tty);
	}

	if (uport->type)
		uport->ops->release_resources(uport);
	uport->type = 0;

	if (state->flags & UART_STATE_TASKLET)
		tasklet_kill(&state->tlet);

	// The line's record stays with the driver and goes when it goes: the
	// port must not keep it for its next add (a polled console falls back
	// to its own record).
	{
		spin_irqsave_guard g(&uport->lock);
		if (uport->state == state)
			uport->state = nullptr;
	}
	state->uart_port = nullptr;
	mutex_unlock(&uart_port_mutex);
	return 0;
}
EXPORT_SYMBOL(uart_remove_one_port);

int uart_match_port(struct uart_port *port1, struct uart_port *port2)
{
	if (port1->iotype != port2->iotype)
		return 0;
	switch (port1->iotype) {
	case UART_IO_PORT:
		return port1->iobase == port2->iobase;
	case UART_IO_HUB6:
		return port1->iobase == port2->iobase && port1->hub6 == port2->hub6;
	case UART_IO_MEM:
	case UART_IO_MEM32:
	case UART_IO_RESERVED:
	case UART_IO_TSI:
	case UART_IO_DWAPB:
	case UART_IO_CUSTOM:
		if (port1->mapbase || port2->mapbase)
			return port1->mapbase == port2->mapbase;
		return port1->membase == port2->membase;
	}
	return 0;
}
EXPORT_SYMBOL(uart_match_port);

// The console's settings as a termios: from its saved control flags, else
// the terminal's (or, with no terminal, the line's initial settings).
static void uart_console_termios(struct uart_driver *drv, struct uart_port_state *state, struct uart_port *uport,
				 struct termios *t)
{
	memset(t, 0, sizeof *t);
	if (uport->cons->cflag) {
		t->c_cflag = (u32)uport->cons->cflag;
		t->c_ispeed = t->c_ospeed = tty_termios_baud_rate(t);
	} else if (state->port.tty && state->port.tty->termios) {
		*t = *state->port.tty->termios;
	} else {
		*t = drv->tty_driver->init_termios;
	}
}

int uart_suspend_port(struct uart_driver *drv, struct uart_port *uport)
{
	struct uart_port_state *state = drv->state + uport->line;
	struct tty_port *port = &state->port;
	mutex_guard g(&port->mutex);

	if (!console_suspend_enabled && uart_is_console_line(uport))
		return 0;

	// The line's node would be found among the port device's children by
	// its number; the device model keeps no such list, and nothing of the
	// node is consulted here.
	uport->suspended = 1;

	if (test_bit(PORTB_INITIALIZED, &port->flags)) {
		const struct uart_port_methods *ops = uport->ops;
		set_bit(UART_PORTB_SUSPENDED, &port->flags);
		clear_bit(PORTB_INITIALIZED, &port->flags);
		{
			spin_irqsave_guard lg(&uport->lock);
			ops->stop_transmit(uport);
			ops->set_modem_lines(uport, 0);
			ops->stop_receive(uport);
		}
		int tries = 3;
		while (!ops->tx_idle(uport) && tries--)
			msleep(10);
		if (!ops->tx_idle(uport))
			printk(KERN_ERR "%s%s%s%d: Unable to drain transmitter\n", uport->dev ? dev_name(uport->dev) : "",
			       uport->dev ? ": " : "", drv->dev_name, drv->tty_driver->name_base + (int)uport->line);
		ops->port_shutdown(uport);
	}

	if (uart_is_console_line(uport))
		console_stop(uport->cons);
	uart_change_power_state(state, UART_PM_OFF);
	return 0;
}
EXPORT_SYMBOL(uart_suspend_port);

int uart_resume_port(struct uart_driver *drv, struct uart_port *uport)
{
	struct uart_port_state *state = drv->state + uport->line;
	struct tty_port *port = &state->port;
	struct termios termios;
	mutex_guard g(&port->mutex);

	if (!console_suspend_enabled && uart_is_console_line(uport)) {
		uart_console_termios(drv, state, uport, &termios);
		uport->ops->apply_termios(uport, &termios, nullptr);
		return 0;
	}

	uport->suspended = 0;

	if (uart_is_console_line(uport)) {
		uart_change_power_state(state, UART_PM_ON);
		uart_console_termios(drv, state, uport, &termios);
		uport->ops->apply_termios(uport, &termios, nullptr);
		console_start(uport->cons);
	}

	if (test_bit(UART_PORTB_SUSPENDED, &port->flags)) {
		const struct uart_port_methods *ops = uport->ops;
		struct tty *tty = port->tty;
		uart_change_power_state(state, UART_PM_ON);
		{
			spin_irqsave_guard lg(&uport->lock);
			ops->set_modem_lines(uport, 0);
		}
		if (ops->port_startup(uport) == 0) {
			uart_line_change_speed(tty, state, nullptr);
			{
				spin_irqsave_guard lg(&uport->lock);
				ops->set_modem_lines(uport, uport->mctrl);
				ops->start_transmit(uport);
			}
			set_bit(PORTB_INITIALIZED, &port->flags);
		} else {
			// The hardware did not come back: treat it as gone.
			uart_line_shutdown(tty, state);
		}
		clear_bit(UART_PORTB_SUSPENDED, &port->flags);
	}
	return 0;
}
EXPORT_SYMBOL(uart_resume_port);

// One line of /proc/tty/driver/<driver_name>.
static void uart_line_info(struct seq_file *m, struct uart_driver *drv, int i)
{
	struct uart_port_state *state = drv->state + i;
	struct tty_port *port = &state->port;
	struct uart_port *uport = state->uart_port;
	if (!uport)
		return;

	int mmio = uport->iotype >= UART_IO_MEM;
	seq_printf(m, "%d: uart:%s %s%08llX irq:%d", (int)uport->line, uart_type_text(uport),
		   mmio ? "mmio:0x" : "port:", mmio ? (unsigned long long)uport->mapbase : (unsigned long long)uport->iobase,
		   (int)uport->irq);

	if (!uport->type || !capable(CAP_SYS_ADMIN)) {
		seq_putc(m, '\n');
		return;
	}

	unsigned int status;
	struct uart_icount icount;
	{
		mutex_guard g(&port->mutex);
		int pm_state = state->pm_state;
		if (pm_state != UART_PM_ON)
			uart_change_power_state(state, UART_PM_ON);
		{
			spin_irqsave_guard lg(&uport->lock);
			status = uport->ops->get_modem_lines(uport);
			icount = uport->icount;
		}
		if (pm_state != UART_PM_ON)
			uart_change_power_state(state, pm_state);
	}

	seq_printf(m, " tx:%u rx:%u", icount.tx, icount.rx);
	if (icount.frame)
		seq_printf(m, " fe:%u", icount.frame);
	if (icount.parity)
		seq_printf(m, " pe:%u", icount.parity);
	if (icount.brk)
		seq_printf(m, " brk:%u", icount.brk);
	if (icount.overrun)
		seq_printf(m, " oe:%u", icount.overrun);

	static constexpr struct {
		unsigned int bit;
		bool from_mctrl;
		const char *text;
	} signals[] = {
		{TIOCM_RTS, true, "|RTS"}, {TIOCM_CTS, false, "|CTS"}, {TIOCM_DTR, true, "|DTR"},
		{TIOCM_DSR, false, "|DSR"}, {TIOCM_CAR, false, "|CD"},  {TIOCM_RNG, false, "|RI"},
	};
	char stat_buf[32];
	size_t len = 0;
	stat_buf[0] = 0;
	for (const auto &s : signals) {
		if ((s.from_mctrl ? uport->mctrl : status) & s.bit) {
			size_t n = strlen(s.text);
			memcpy(stat_buf + len, s.text, n + 1);
			len += n;
		}
	}
	if (stat_buf[0])
		stat_buf[0] = ' ';
	seq_puts(m, stat_buf);
	seq_putc(m, '\n');
}

static int uart_proc_show(struct seq_file *m, void *)
{
	struct tty_driver *ttydrv = (struct tty_driver *)m->private_data;
	struct uart_driver *drv = (struct uart_driver *)ttydrv->driver_state;
	seq_printf(m, "serinfo:1.0 driver%s%s revision:%s\n", "", "", "");
	for (int i = 0; i < drv->nr; i++)
		uart_line_info(m, drv, i);
	return 0;
}

static int uart_proc_open(struct inode *inode, struct file *file)
{
	return single_open(file, uart_proc_show, PROC_I(inode)->entry->data);
}

constinit const struct file_operations uart_proc_fops = {
	.llseek = seq_lseek,
	.read = seq_read,
	.open = uart_proc_open,
	.release = single_release,
};
}
