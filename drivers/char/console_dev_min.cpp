// /dev/console (5, 1) until the terminal layer lands: writes go to the
// registered consoles; there is no input yet, so a read finds none.
#include <orvane/cdev.h>
#include <orvane/console.h>
#include <orvane/fs.h>
#include <orvane/init.h>
#include <orvane/uaccess.h>
#include <orvane/errno.h>
#include <orvane/printk.h>

// Carries writes on device 5:1 to the enabled consoles in pieces of up to 128 bytes, taking the
// console mutex anew for each piece. Opening needs no setup, and console_dev_init ties the
// operations to the device number at start-up.
static ssize_t console_dev_write(struct file *, const char __user *buf, size_t count, loff_t *)
{
	char chunk[128];
	size_t done = 0;
	while (done < count) {
		size_t n = count - done < sizeof(chunk) ? count - done : sizeof(chunk);
		// The piece is copied before the mutex is taken, so a fault holds up no console. Only a
		// fault on the first piece gives -EFAULT: with 300 bytes (128, 128, 44), one on the third
		// returns 256.
		if (copy_from_user(chunk, buf + done, n))
			return done ? (ssize_t)done : -EFAULT;
		acquire_console_mutex();
		for (struct console *con = console_drivers; con; con = con->next)
			if ((con->flags & CON_ENABLED) && con->write)
				con->write(con, chunk, (unsigned)n);
		release_console_mutex();
		done += n;
	}
	return (ssize_t)done;
}

static ssize_t console_dev_read(struct file *, char __user *, size_t, loff_t *) { return 0; }

static int console_dev_open(struct inode *, struct file *) { return 0; }

static const struct file_operations console_dev_fops = {
	.read = console_dev_read,
	.write = console_dev_write,
	.open = console_dev_open,
};

static struct cdev console_cdev;

static int console_dev_init(void)
{
	cdev_init(&console_cdev, &console_dev_fops);
	if (cdev_add(&console_cdev, MKDEV(5, 1), 1) || register_chrdev_region(MKDEV(5, 1), 1, "/dev/console") < 0)
		panic("Couldn't register /dev/console driver\n");
	return 0;
}
device_initcall(console_dev_init);
