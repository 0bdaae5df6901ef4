// The terminal core, termios and flip buffers as far as the pseudo
// terminals reach them: instances made and freed directly, bytes pushed
// into the flip buffers recorded per instance.
#include "pty_fakes.h"
#include <orvane/tty_flip.h>
#include <orvane/devpts_fs.h>
#include <orvane/file.h>
#include <orvane/slab.h>
#include <cstring>
#include <cstdio>
#include <orvane/err.h>
#include <orvane/errno.h>

// Stands in for the terminal core in memory: drivers register into a list, tty_init_dev builds an
// instance and lets the driver's install method finish it, and tty_release_dev closes it and frees
// the pair. What the code under test does on the way is recorded in these globals, mostly keyed by
// instance address, for the tests to read.
std::vector<struct tty_driver *> fake_tty_drivers;
std::map<struct tty *, std::string> fake_flip_bytes;
std::map<struct tty *, int> fake_flip_pushes;
std::map<struct tty *, int> fake_tty_wakeups;
std::vector<struct tty *> fake_vhangups;
int fake_release_calls;

struct tty_driver *fake_tty_driver(const char *name)
{
	for (auto *d : fake_tty_drivers)
		if (!strcmp(d->name, name))
			return d;
	return nullptr;
}

// Records outlive the instances they are keyed by, so without a reset a new tty at a reused
// address would add to old counts. Registered drivers stay listed.
void fake_tty_reset()
{
	fake_flip_bytes.clear();
	fake_flip_pushes.clear();
	fake_tty_wakeups.clear();
	fake_vhangups.clear();
	fake_release_calls = 0;
}

static void free_side(struct tty *tty)
{
	// A driver with a shutdown method must clear its own slot and termios, as nothing else does so
	// on this branch.
	if (tty->ops->shutdown) {
		tty->ops->shutdown(tty);
	} else {
		if (tty->ops->remove)
			tty->ops->remove(tty->driver, tty);
		else
			tty->driver->ttys[tty->index] = nullptr;
		tty_free_termios(tty);
	}
	// Goes last, because the steps above still read the driver and index from the instance.
	kfree(tty);
}

void fake_tty_free_pair(struct tty *tty)
{
	// Read before the first side is freed, since the pointer lives inside it.
	struct tty *link = tty->link;
	free_side(tty);
	if (link)
		free_side(link);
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
struct device_class *tty_class;

struct tty_driver *alloc_tty_driver(int lines)
{
	auto *driver = (struct tty_driver *)kzalloc(sizeof(struct tty_driver), GFP_KERNEL);
	driver->magic = TTY_DRIVER_MAGIC;
	kref_init(&driver->kref);
	driver->num = lines;
	return driver;
}

void tty_set_operations(struct tty_driver *driver, const struct tty_driver_methods *op) { driver->ops = op; }

int tty_register_driver(struct tty_driver *driver)
{
	if (!(driver->flags & TTY_DRIVER_DEVPTS_MEM)) {
		// One zeroed block serves both tables: with num 256 it has 512 pointers, ttys taking the
		// first 256 and termios starting at element 256.
		auto **p = (void **)kzalloc(2 * driver->num * sizeof(void *), GFP_KERNEL);
		driver->ttys = (struct tty **)p;
		driver->termios = (struct termios **)(p + driver->num);
	}
	driver->flags |= TTY_DRIVER_INSTALLED;
	fake_tty_drivers.push_back(driver);
	return 0;
}

void tty_instance_init(struct tty *tty, struct tty_driver *driver, int idx)
{
	memset(tty, 0, sizeof(*tty));
	kref_init(&tty->kref);
	tty->magic = TTY_MAGIC;
	tty->driver = driver;
	tty->ops = driver->ops;
	tty->index = idx;
	mutex_init(&tty->termios_mutex, "&tty->termios_mutex");
	mutex_init(&tty->ldisc_mutex, "&tty->ldisc_mutex");
	spin_lock_init(&tty->ctrl_lock);
	init_waitqueue_head(&tty->read_wait);
	init_waitqueue_head(&tty->write_wait);
	INIT_LIST_HEAD(&tty->tty_files);
	// The number shown is offset by name_base: "ttyp" with index 5 and base 0 gives "ttyp5".
	snprintf(tty->name, sizeof(tty->name), "%s%d", driver->name, idx + driver->name_base);
}

struct tty *tty_init_dev(struct tty_driver *driver, int idx, int first_ok)
{
	if (driver->subtype == PTY_TYPE_MASTER && (driver->flags & TTY_DRIVER_DEVPTS_MEM) && !first_ok)
		return (struct tty *)ERR_PTR(-EIO);
	auto *tty = (struct tty *)kzalloc(sizeof(struct tty), GFP_KERNEL);
	if (!tty)
		return (struct tty *)ERR_PTR(-ENOMEM);
	tty_instance_init(tty, driver, idx);
	int err = driver->ops->install(driver, tty);
	if (err) {
		// Only the instance itself is freed here; whatever install set up before failing is for
		// install to undo.
		kfree(tty);
		return (struct tty *)ERR_PTR(err);
	}
	return tty;
}

int tty_init_termios(struct tty *tty)
{
	// A block left in the slot by an earlier instance is reused with its settings; only an empty
	// slot starts from init_termios.
	struct termios *tp = tty->driver->termios[tty->index];
	if (!tp) {
		tp = (struct termios *)kzalloc(2 * sizeof(struct termios), GFP_KERNEL);
		if (!tp)
			return -ENOMEM;
		tp[0] = tty->driver->init_termios;
		tty->driver->termios[tty->index] = tp;
	}
	tty->termios = tp;
	// The second half of the block, zeroed at allocation, so no setting starts out locked.
	tty->termios_locked = tp + 1;
	return 0;
}

void tty_free_termios(struct tty *tty)
{
	// Without this flag the settings stay in the driver's table for the next instance on the
	// index.
	if (!(tty->driver->flags & TTY_DRIVER_RESET_TERMIOS))
		return;
	kfree(tty->driver->termios[tty->index]);
	tty->driver->termios[tty->index] = nullptr;
}

void tty_vhangup(struct tty *tty) { fake_vhangups.push_back(tty); }
// The pairs are freed by fake_tty_free_pair; a reference dropped elsewhere
// (the /proc and devpts paths) only counts down.
void tty_kref_put(struct tty *tty)
{
	if (tty)
		atomic_dec(&tty->kref.refcount);
}
void tty_wakeup(struct tty *tty) { fake_tty_wakeups[tty]++; }
void tty_ldisc_release_ref(struct tty_ldisc *) {}

// The release of the multiplexer's failed open: the close method, then
// the pair and its index go.
int tty_release_dev(struct file *filp)
{
	fake_release_calls++;
	struct tty *tty = file_tty(filp);
	tty->ops->close(tty, filp);
	list_del_init(&filp->f_u.fu_list);
	filp->private_data = nullptr;
	// Saved now because the instance is gone by the time the index is released, which comes last
	// so that no new pair can take the number while this one exists.
	int index = tty->index;
	fake_tty_free_pair(tty);
	devpts_index_release(nullptr, index);
	return 0;
}

ssize_t tty_read(struct file *, io_buf, size_t, loff_t *) { return -EIO; }
ssize_t tty_write(struct file *, const_io_buf, size_t, loff_t *) { return -EIO; }
unsigned int tty_poll(struct file *, struct poll_hook *) { return 0; }
long tty_ioctl(struct file *, unsigned int, unsigned long) { return -ENOTTY; }
int tty_fasync(int, struct file *, int) { return 0; }

// Stores up to the flip buffers' own limit.
int tty_insert_flip_string(struct tty *tty, const unsigned char *chars, size_t size)
{
	size_t room = TTY_BUFFER_LIMIT - (size_t)tty->buf.memory_used;
	// A short count is possible: 25 bytes with room for 10 store the first 10 and return 10.
	size_t n = size < room ? size : room;
	fake_flip_bytes[tty].append((const char *)chars, n);
	tty->buf.memory_used += (int)n;
	return (int)n;
}

void tty_flip_buffer_push(struct tty *tty) { fake_flip_pushes[tty]++; }
}
