// What the pseudo terminals need of the terminal core, termios and the
// flip buffers before those are built: drivers register without lines,
// no pair can be made (opening /dev/ptmx gives -ENODEV), and the terminal
// file operations refuse.
#include <orvane/tty.h>
#include <orvane/tty_flip.h>
#include <orvane/tty_ldisc.h>
#include <orvane/slab.h>
#include <orvane/string.h>
#include <orvane/err.h>
#include <orvane/errno.h>

extern "C" {

// Lets terminal drivers be allocated, given operations and marked installed, while tty_init_dev
// refuses to create a terminal for any of them. Reading, writing and ioctl fail with -EIO, whereas
// release, poll, fasync and flip insertion just return 0. tty_instance_init still fills in a
// terminal record that its caller supplies.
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

struct device_class *tty_class;

struct tty_driver *alloc_tty_driver(int lines)
{
	// Zeroed memory leaves flags and ops clear until registration and tty_set_operations fill
	// them.
	auto *driver = (struct tty_driver *)kzalloc(sizeof(struct tty_driver), GFP_KERNEL);
	if (!driver)
		return nullptr;
	driver->magic = TTY_DRIVER_MAGIC;
	kref_init(&driver->kref);
	driver->num = lines;
	return driver;
}

void tty_set_operations(struct tty_driver *driver, const struct tty_driver_methods *op) { driver->ops = op; }

int tty_register_driver(struct tty_driver *driver)
{
	// OR-ing keeps any flags the driver set before registering.
	driver->flags |= TTY_DRIVER_INSTALLED;
	return 0;
}

// The failure is an encoded pointer, not null, so a null test would miss it.
struct tty *tty_init_dev(struct tty_driver *, int, int) { return (struct tty *)ERR_PTR(-ENODEV); }

void tty_instance_init(struct tty *tty, struct tty_driver *driver, int idx)
{
	// Wipes whatever the caller stored earlier; driver->ops must already be set, because the
	// pointer is copied just below.
	memset(tty, 0, sizeof(*tty));
	tty->magic = TTY_MAGIC;
	tty->driver = driver;
	tty->ops = driver->ops;
	tty->index = idx;
}

int tty_init_termios(struct tty *) { return -ENOMEM; }
void tty_free_termios(struct tty *) {}
void tty_vhangup(struct tty *) {}
void tty_wakeup(struct tty *tty) { wake_up_interruptible(&tty->write_wait); }
void tty_ldisc_release_ref(struct tty_ldisc *) {}

int tty_release_dev(struct file *) { return 0; }
ssize_t tty_read(struct file *, char __user *, size_t, loff_t *) { return -EIO; }
ssize_t tty_write(struct file *, const char __user *, size_t, loff_t *) { return -EIO; }
unsigned int tty_poll(struct file *, struct poll_hook *) { return 0; }
long tty_ioctl(struct file *, unsigned int, unsigned long) { return -EIO; }
int tty_fasync(int, struct file *, int) { return 0; }

// Zero tells the caller that none of its characters were taken.
int tty_insert_flip_string(struct tty *, const unsigned char *, size_t) { return 0; }
void tty_flip_buffer_push(struct tty *) {}
}
