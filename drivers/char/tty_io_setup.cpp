// drivers/char/tty_io_setup.cpp: what builds terminals: driver
// registration with its numbers and nodes, instance creation at the first
// open of a line, and the terminal core's start-up.
#include <orvane/tty.h>
#include <orvane/tty_flip.h>
#include <orvane/tty_ldisc.h>
#include <orvane/cdev.h>
#include <orvane/console.h>
#include <orvane/device.h>
#include <orvane/err.h>
#include <orvane/errno.h>
#include <orvane/export.h>
#include <orvane/fs.h>
#include <orvane/init.h>
#include <orvane/jiffies.h>
#include <orvane/kernel.h>
#include <orvane/module.h>
#include <orvane/printk.h>
#include <orvane/proc_fs.h>
#include <orvane/slab.h>
#include <orvane/string.h>
#include <orvane/sysfs.h>
#include <orvane/vsprintf.h>
#include <orvane/vt_kern.h>
#include "tty_io_internal.h"

extern "C" {

// A line's node name: pseudo terminals use the letter-and-digit scheme
// (ptyp0, ttyq5), everything else name and number. Written out here and
// handed on as a plain name: the formatter's parsing cost more than the
// rest of the name's making.
struct tty_name_base {
	const char *base;
	size_t len;
	bool pty;
	bool fits;     // with the number (ten digits) and the terminator
	char name[48]; // the base, then each line's number
};

// The slave side of a pseudo terminal is named from "tty" and not from its driver's name. base
// points at a literal or into the driver, so it is not owned here.
static void tty_name_base_init(struct tty_name_base *b, struct tty_driver *driver)
{
	b->pty = driver->type == TTY_DRIVER_TYPE_PTY;
	b->base = b->pty && driver->subtype == PTY_TYPE_SLAVE ? "tty" : driver->name;
	b->len = strlen(b->base);
	// Eleven is ten digits, enough for 4294967295, plus the terminator: a base of up to 37
	// characters fits the 48 bytes. A longer one leaves name unset and sends tty_register_named to
	// the formatter.
	b->fits = b->len + 11 <= sizeof(b->name);
	if (b->fits) {
		memset(b->name, 0, sizeof(b->name));
		memcpy(b->name, b->base, b->len);
	}
}

// The usual path writes the number behind the base already in b->name, over the previous line's
// number. So b needs tty_name_base_init first and must not be used by two callers at once.
static struct device *tty_register_named(struct tty_driver *driver, unsigned index, struct device *parent,
					 struct tty_name_base *b)
{
	u32 dev = MKDEV(driver->major, driver->minor_start) + index;
	int n = (int)index + driver->name_base;
	if (n < 0 || !b->fits) {
		// Number 20 gives 20 / 16 = 1, the letter q, and 20 % 16 = 4, so the name ends in q4.
		// Number 256 is back at p0.
		if (b->pty)
			return device_create(tty_class, parent, dev, nullptr, "%s%c%x", b->base,
					     "pqrstuvwxyzabcde"[(n % 256) / 16], n % 16);
		return device_create(tty_class, parent, dev, nullptr, "%s%d", b->base, n);
	}
	char *end = b->name + b->len;
	if (b->pty) {
		*end++ = "pqrstuvwxyzabcde"[(n % 256) / 16];
		*end++ = "0123456789abcdef"[n % 16];
	} else {
		end = put_decimal(end, (u32)n);
	}
	*end = '\0';
	return device_create_named(tty_class, parent, dev, nullptr, b->name, (size_t)(end - b->name));
}

// Every line's node, in order: runs of up to SYSFS_DIRS_BATCH lines whose
// names fit a created device's record are made together
// (device_create_named_batch), the others one at a time.
static void tty_register_lines(struct tty_driver *driver, struct tty_name_base *b)
{
	constexpr unsigned int most = SYSFS_DIRS_BATCH;
	// A slot holds 24 bytes and the test below wants the length plus 11 under 24: a base of up to
	// 12 characters is batched, a longer one goes through tty_register_named.
	char names[most][24];
	const char *ptrs[most];
	size_t lens[most];
	struct device *devs[most];
	// The base fits a slot with any number: each slot takes it once, and
	// a line writes only its number.
	const bool slots = b->fits && b->len + 11 < sizeof(names[0]);
	const size_t len = b->len;
	// The bases stay, but the numbers behind them are rewritten for the next batch, so
	// device_create_named_batch must be done with the names when it returns.
	if (slots)
		for (unsigned int k = 0; k < most; k++) {
			memcpy(names[k], b->base, len);
			ptrs[k] = names[k];
		}
	const u32 devt = MKDEV(driver->major, driver->minor_start);
	const bool pty = b->pty;
	int i = 0;
	while (i < driver->num) {
		int n = i + driver->name_base;
		if (n < 0 || !slots) {
			(void)tty_register_named(driver, (unsigned)i, nullptr, b);
			i++;
			continue;
		}
		// The numbers rise from here, none negative.
		unsigned int k = (unsigned int)(driver->num - i) < most ? (unsigned int)(driver->num - i) : most;
		if (pty) {
			// The letter and digit from the number's bits.
			for (unsigned int j = 0; j < k; j++) {
				unsigned int m = (unsigned int)n + j;
				char *end = names[j] + len;
				end[0] = "pqrstuvwxyzabcde"[(m >> 4) & 15];
				end[1] = "0123456789abcdef"[m & 15];
				end[2] = '\0';
				lens[j] = len + 2;
			}
		} else {
			for (unsigned int j = 0; j < k; j++) {
				char *end = put_decimal(names[j] + len, (u32)n + j);
				*end = '\0';
				lens[j] = (size_t)(end - names[j]);
			}
		}
		// devs is not read afterwards: a node that could not be made does not undo the driver's
		// registration.
		device_create_named_batch(tty_class, devt + (u32)i, k, ptrs, lens, devs);
		i += (int)k;
	}
}

// The steps that can fail the call come first: table, device numbers, cdev. A failure undoes the
// earlier ones and returns a negative errno. The call may sleep, and the caller must not hold
// tty_mutex, which is taken here for the driver list.
int tty_register_driver(struct tty_driver *driver)
{
	struct tty **table = nullptr;
	if (!(driver->flags & TTY_DRIVER_DEVPTS_MEM) && driver->num) {
		// One block holds two arrays of num pointers, instances first and termios behind them: for
		// 4 lines, 8 pointers with termios at table + 4. One kfree releases both.
		// TTY_DRIVER_DEVPTS_MEM drivers get neither, so their install method cannot rely on these
		// slots.
		table = (struct tty **)kzalloc(sizeof(void *) * 2 * (size_t)driver->num, GFP_KERNEL);
		if (!table)
			return -ENOMEM;
	}

	u32 dev;
	int error;
	// Major 0 asks for any free range. The numbers found are stored back because the nodes' device
	// numbers are computed from these two fields.
	if (!driver->major) {
		error = alloc_chrdev_region(&dev, (u32)driver->minor_start, (u32)driver->num, driver->name);
		if (!error) {
			driver->major = (int)MAJOR(dev);
			driver->minor_start = (int)MINOR(dev);
		}
	} else {
		dev = MKDEV(driver->major, driver->minor_start);
		error = register_chrdev_region(dev, (u32)driver->num, driver->name);
	}
	if (error < 0) {
		kfree(table);
		return error;
	}

	if (table) {
		driver->ttys = table;
		driver->termios = (struct termios **)(table + driver->num);
	} else {
		driver->ttys = nullptr;
		driver->termios = nullptr;
	}

	cdev_init(&driver->cdev, &tty_fops);
	driver->cdev.owner = driver->owner;
	error = cdev_add(&driver->cdev, dev, (u32)driver->num);
	if (error) {
		unregister_chrdev_region(dev, (u32)driver->num);
		driver->ttys = nullptr;
		driver->termios = nullptr;
		kfree(table);
		return error;
	}

	mutex_lock(&tty_mutex);
	list_add(&driver->tty_drivers, &tty_drivers);
	mutex_unlock(&tty_mutex);

	// Drivers with TTY_DRIVER_DYNAMIC_DEV get no nodes here; tty_register_device makes them line
	// by line.
	if (!(driver->flags & TTY_DRIVER_DYNAMIC_DEV)) {
		// The name's base is the same for every line: written once.
		struct tty_name_base base;
		tty_name_base_init(&base, driver);
		device_class_expect(tty_class, (size_t)driver->num);
		tty_register_lines(driver, &base);
	}
	proc_tty_driver_add(driver);
	driver->flags |= TTY_DRIVER_INSTALLED;
	return 0;
}
EXPORT_SYMBOL(tty_register_driver);

// An index outside the driver's lines gives an error pointer, not null, so callers test the result
// with IS_ERR.
struct device *tty_register_device(struct tty_driver *driver, unsigned index, struct device *parent)
{
	if (index >= (unsigned)driver->num) {
		printk(KERN_ERR "Attempt to register invalid tty line number  (%d).\n", (int)index);
		return (struct device *)ERR_PTR(-EINVAL);
	}
	struct tty_name_base base;
	tty_name_base_init(&base, driver);
	return tty_register_named(driver, index, parent, &base);
}
EXPORT_SYMBOL(tty_register_device);

static void tty_sak_work(struct work *work)
{
	tty_sak_kill(container_of(work, struct tty, SAK_work));
}

// Wipes the whole record, so it is for one that nobody else can reach yet. The discipline is
// attached here but opened later, by tty_init_dev, and count stays 0 until the install step.
void tty_instance_init(struct tty *tty, struct tty_driver *driver, int idx)
{
	memset(tty, 0, sizeof(*tty));
	kref_init(&tty->kref);
	tty->magic = TTY_MAGIC;
	mutex_init(&tty->ldisc_mutex, "&tty->ldisc_mutex");
	tty_ldisc_attach_default(tty);
	tty->session = nullptr;
	tty->pgrp = nullptr;
	tty->overrun_time = jiffies;
	tty_flip_setup(tty);
	mutex_init(&tty->termios_mutex, "&tty->termios_mutex");
	init_waitqueue_head(&tty->write_wait);
	init_waitqueue_head(&tty->read_wait);
	INIT_WORK(&tty->hangup_work, do_tty_hangup);
	mutex_init(&tty->atomic_read_lock, "&tty->atomic_read_lock");
	mutex_init(&tty->atomic_write_lock, "&tty->atomic_write_lock");
	mutex_init(&tty->output_lock, "&tty->output_lock");
	mutex_init(&tty->echo_lock, "&tty->echo_lock");
	spin_lock_init(&tty->read_lock);
	spin_lock_init(&tty->ctrl_lock);
	INIT_LIST_HEAD(&tty->tty_files);
	INIT_WORK(&tty->SAK_work, tty_sak_work);
	tty->driver = driver;
	tty->ops = driver->ops;
	tty->index = idx;
	// This name ends in the decimal number even for pseudo terminals, so it can differ from the
	// node's: number 20 ends in 20 here and in q4 there.
	snprintf(tty->name, sizeof(tty->name), "%s%d", driver->name, idx + driver->name_base);
}

// A line's settings belong to the driver's table, not to the instance: a filled slot is taken as
// it is, so earlier settings carry over, and init_termios applies to an empty slot.
int tty_init_termios(struct tty *tty)
{
	int idx = tty->index;
	struct termios *tp = tty->driver->termios[idx];
	if (!tp) {
		// Two records in one block: the settings, and behind them the lock mask, whose zeroes
		// leave everything unlocked.
		tp = (struct termios *)kzalloc(sizeof(struct termios) * 2, GFP_KERNEL);
		if (!tp)
			return -ENOMEM;
		memcpy(tp, &tty->driver->init_termios, sizeof(struct termios));
		tty->driver->termios[idx] = tp;
	}
	tty->termios = tp;
	tty->termios_locked = tp + 1;
	tty->termios->c_ispeed = tty_termios_input_baud_rate(tty->termios);
	tty->termios->c_ospeed = tty_termios_baud_rate(tty->termios);
	return 0;
}
EXPORT_SYMBOL(tty_init_termios);

// A driver's install method replaces all the steps below, including the driver reference, the
// count and the table slot.
static int tty_driver_install_tty(struct tty_driver *driver, struct tty *tty)
{
	if (driver->ops->install)
		return driver->ops->install(driver, tty);
	if (tty_init_termios(tty))
		return -ENOMEM;
	kref_get(&driver->kref);
	tty->count++;
	driver->ttys[tty->index] = tty;
	return 0;
}

static void tty_instance_free(struct tty *tty)
{
	// The record never got further than its set-up: its discipline is
	// attached but closed.
	if (tty->ldisc)
		tty_ldisc_release_ref(tty->ldisc);
	tty_flip_release_all(tty);
	kfree(tty);
}

// Takes a module reference, then builds, installs and opens the instance. On success the module
// reference stays held; failures come back as error pointers, not null.
struct tty *tty_init_dev(struct tty_driver *driver, int idx, int first_ok)
{
	if (driver->subtype == PTY_TYPE_MASTER && (driver->flags & TTY_DRIVER_DEVPTS_MEM) && !first_ok)
		return (struct tty *)ERR_PTR(-EIO);
	if (!try_module_get(driver->owner))
		return (struct tty *)ERR_PTR(-ENODEV);

	auto *tty = (struct tty *)kzalloc(sizeof(struct tty), GFP_KERNEL);
	if (!tty) {
		module_put(driver->owner);
		return (struct tty *)ERR_PTR(-ENOMEM);
	}
	tty_instance_init(tty, driver, idx);

	int retval = tty_driver_install_tty(driver, tty);
	if (retval < 0) {
		tty_instance_free(tty);
		module_put(driver->owner);
		return (struct tty *)ERR_PTR(retval);
	}

	// The instance is installed by now, so a failed open is undone by tty_release_pair.
	// tty_instance_free is for a record that install turned down.
	retval = tty_ldisc_open_pair(tty, tty->link);
	if (retval) {
		if (printk_ratelimit())
			printk(KERN_INFO "tty_init_dev: ldisc open failed, clearing slot %d\n", idx);
		tty_release_pair(tty, idx);
		return (struct tty *)ERR_PTR(retval);
	}
	return tty;
}
EXPORT_SYMBOL(tty_init_dev);

// --- start-up --------------------------------------------------------------

static char *tty_devnode(struct device *dev, u32 *mode)
{
	if (mode && (dev->devt == MKDEV(TTYAUX_MAJOR, TTY_MINOR) || dev->devt == MKDEV(TTYAUX_MAJOR, PTMX_MINOR)))
		*mode = 0666;
	return nullptr;
}

static int tty_class_init(void)
{
	tty_class = __class_create(nullptr, "tty", nullptr);
	if (IS_ERR(tty_class))
		return (int)PTR_ERR(tty_class);
	tty_class->devnode = tty_devnode;
	return 0;
}
// Core initcalls run before device initcalls, so the class exists when tty_devices_init creates
// its nodes.
core_initcall(tty_class_init);

static struct cdev tty_cdev, console_cdev;

static int tty_devices_init(void)
{
	cdev_init(&tty_cdev, &tty_fops);
	if (cdev_add(&tty_cdev, MKDEV(TTYAUX_MAJOR, TTY_MINOR), 1) ||
	    register_chrdev_region(MKDEV(TTYAUX_MAJOR, TTY_MINOR), 1, "/dev/tty") < 0)
		panic("Couldn't register /dev/tty driver\n");
	(void)device_create(tty_class, nullptr, MKDEV(TTYAUX_MAJOR, TTY_MINOR), nullptr, "tty");

	cdev_init(&console_cdev, &console_fops);
	if (cdev_add(&console_cdev, MKDEV(TTYAUX_MAJOR, CONSOLE_MINOR), 1) ||
	    register_chrdev_region(MKDEV(TTYAUX_MAJOR, CONSOLE_MINOR), 1, "/dev/console") < 0)
		panic("Couldn't register /dev/console driver\n");
	(void)device_create(tty_class, nullptr, MKDEV(TTYAUX_MAJOR, CONSOLE_MINOR), nullptr, "console");
	vt_init(&console_fops);
	return 0;
}
device_initcall(tty_devices_init);
}
