// Until the terminal core, termios control, flip buffers and terminal ports
// land beside the serial core: what the serial core calls of them, as
// little as links and keeps a registered uart driver harmless. Terminal
// lines cannot be opened yet, so nothing here carries data.
#include <orvane/tty.h>
#include <orvane/tty_flip.h>
#include <orvane/tty_ldisc.h>
#include <orvane/tty_port.h>
#include <orvane/err.h>
#include <orvane/errno.h>
#include <orvane/slab.h>
#include <orvane/string.h>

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
	struct tty_driver *driver = (struct tty_driver *)kzalloc(sizeof *driver, GFP_KERNEL);
	if (driver) {
		driver->magic = TTY_DRIVER_MAGIC;
		kref_init(&driver->kref);
		driver->num = lines;
	}
	return driver;
}

void put_tty_driver(struct tty_driver *driver) { kfree(driver); }
void tty_set_operations(struct tty_driver *driver, const struct tty_driver_methods *op) { driver->ops = op; }
int tty_register_driver(struct tty_driver *driver)
{
	driver->flags |= TTY_DRIVER_INSTALLED;
	return 0;
}
int tty_unregister_driver(struct tty_driver *) { return 0; }
struct device *tty_register_device(struct tty_driver *, unsigned, struct device *)
{
	return (struct device *)ERR_PTR(-ENODEV);
}
void tty_unregister_device(struct tty_driver *, unsigned) {}
void tty_kref_put(struct tty *) {}
void tty_hangup(struct tty *) {}
void tty_vhangup(struct tty *) {}
void do_SAK(struct tty *) {}
int tty_hung_up_p(struct file *) { return 0; }
void tty_wakeup(struct tty *) {}
void tty_wait_until_sent(struct tty *, long) {}
void tty_ldisc_flush(struct tty *) {}
int tty_insert_flip_string_flags(struct tty *, const unsigned char *, const char *, size_t) { return 0; }

u32 tty_termios_baud_rate(struct termios *termios)
{
	static const u32 rates[] = {0,     50,    75,     110,    134,    150,    200,    300,
				    600,   1200,  1800,   2400,   4800,   9600,   19200,  38400,
				    57600, 115200, 230400, 460800, 500000, 576000, 921600, 1000000};
	u32 code = termios->c_cflag & CBAUD;
	if (code == BOTHER)
		return termios->c_ospeed;
	return code < sizeof rates / sizeof rates[0] ? rates[code] : 0;
}

void tty_termios_encode_baud_rate(struct termios *termios, u32 ibaud, u32 obaud)
{
	termios->c_cflag = (termios->c_cflag & ~CBAUD) | BOTHER;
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
}
