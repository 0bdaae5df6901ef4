// The test image's event handler "tap": every input device gets a node
// of major 13 (minors 64..95, class device "tapN", so /dev/input/tapN)
// through which guest tests read its events as 16-byte records, write
// events back to it, and reach it with the EVIOC requests of
// <orvane/abi/input.h>. A harness for the guest tests, not a feature.
//
// With "input_tap.device=1" at boot it also registers a device of its own,
// "Orvane test input" (keys 30, 31 and 48 through a three-entry keycode
// table, relative X and Y, absolute X, LEDs 0 and 1, sound 1, MSC_SCAN,
// software autorepeat, and force feedback with four slots of periodic
// sine effects and gain), steered through debugfs "input_tap":
//   ev TYPE CODE VALUE    reports an event from the device
//   unplug / plug         unregisters the device / registers a new one
//   clear                 empties the log
// A read shows the log: what reached the device's own methods, one line
// each: "dev TYPE CODE VALUE", "upload ID TYPE WAVEFORM PERIOD MAGNITUDE",
// "play ID VALUE", "gain VALUE", "erase ID".
#include "ctl_line.h"
#include <orvane/input.h>
#include <orvane/debugfs.h>
#include <orvane/device.h>
#include <orvane/err.h>
#include <orvane/errno.h>
#include <orvane/fs.h>
#include <orvane/init.h>
#include <orvane/io_buf.h>
#include <orvane/kstrtox.h>
#include <orvane/libfs.h>
#include <orvane/moduleparam.h>
#include <orvane/mutex.h>
#include <orvane/poll.h>
#include <orvane/printk.h>
#include <orvane/sched.h>
#include <orvane/slab.h>
#include <orvane/string.h>
#include <orvane/time.h>
#include <orvane/timekeeping.h>
#include <orvane/uaccess.h>
#include <orvane/vsprintf.h>
#include <orvane/wait.h>
#include <orvane/fcntl.h>

namespace {

constexpr int TAP_MINOR_BASE = 64;
constexpr int TAP_MINORS = 32;
constexpr unsigned TAP_RING = 64;

struct tap;

struct tap_client {
	struct list_head node; // in tap->clients, changed under the device's event_lock
	struct tap *tap;
	struct file *file;
	unsigned head, tail; // ring indices, under the device's event_lock
	struct input_event_record ring[TAP_RING];
};

struct tap {
	int minor;
	int refs; // the connection and each open file; under tap_table_mutex
	bool exist;
	int open; // clients that opened the device, under mutex
	struct mutex mutex;
	struct input_handle handle;
	struct waitqueue_head wait;
	struct list_head clients;
	struct tap_client *grab;
	char name[16];
};

DEFINE_MUTEX(tap_table_mutex);
struct tap *tap_table[TAP_MINORS];

void tap_put(struct tap *tap)
{
	mutex_lock(&tap_table_mutex);
	bool last = !--tap->refs;
	mutex_unlock(&tap_table_mutex);
	if (last) {
		put_device(&tap->handle.dev->dev);
		kfree(tap);
	}
}

void tap_push(struct tap_client *c, const struct input_event_record *rec)
{
	c->ring[c->head] = *rec;
	c->head = (c->head + 1) % TAP_RING;
	// A full ring forgets its oldest record rather than the newest.
	if (c->head == c->tail)
		c->tail = (c->tail + 1) % TAP_RING;
}

// Under the device's event_lock.
void tap_event(struct input_handle *handle, u32 type, u32 code, s32 value)
{
	struct tap *tap = (struct tap *)handle->private_data;
	struct timeval tv;
	do_gettimeofday(&tv);
	struct input_event_record rec = {(u32)tv.tv_sec, (u32)tv.tv_usec, (u16)type, (u16)code, value};
	if (tap->grab) {
		tap_push(tap->grab, &rec);
	} else {
		struct tap_client *c;
		list_for_each_entry(c, &tap->clients, node)
			tap_push(c, &rec);
	}
	wake_up_interruptible(&tap->wait);
}

bool tap_empty(struct tap_client *c)
{
	spin_irqsave_guard guard(&c->tap->handle.dev->event_lock);
	return c->head == c->tail;
}

int tap_open(struct inode *inode, struct file *file)
{
	int i = (int)MINOR(inode->i_rdev) - TAP_MINOR_BASE;
	if (i < 0 || i >= TAP_MINORS)
		return -ENODEV;
	mutex_lock(&tap_table_mutex);
	struct tap *tap = tap_table[i];
	if (tap)
		tap->refs++;
	mutex_unlock(&tap_table_mutex);
	if (!tap)
		return -ENODEV;

	auto *c = (struct tap_client *)kzalloc(sizeof(struct tap_client), GFP_KERNEL);
	if (!c) {
		tap_put(tap);
		return -ENOMEM;
	}
	c->tap = tap;
	c->file = file;
	mutex_lock(&tap->mutex);
	int err = tap->exist ? 0 : -ENODEV;
	if (!err && !tap->open++) {
		err = input_open_device(&tap->handle);
		if (err)
			tap->open--;
	}
	if (!err) {
		spin_irqsave_guard guard(&tap->handle.dev->event_lock);
		list_add_tail(&c->node, &tap->clients);
	}
	mutex_unlock(&tap->mutex);
	if (err) {
		kfree(c);
		tap_put(tap);
		return err;
	}
	file->private_data = c;
	return 0;
}

int tap_release(struct inode *, struct file *file)
{
	auto *c = (struct tap_client *)file->private_data;
	struct tap *tap = c->tap;
	mutex_lock(&tap->mutex);
	if (tap->exist) {
		// Effects this file uploaded go with it.
		(void)input_flush_device(&tap->handle, file);
		if (tap->grab == c) {
			input_release_device(&tap->handle);
			tap->grab = nullptr;
		}
	}
	{
		spin_irqsave_guard guard(&tap->handle.dev->event_lock);
		list_del(&c->node);
	}
	if (tap->exist && !--tap->open)
		input_close_device(&tap->handle);
	mutex_unlock(&tap->mutex);
	kfree(c);
	tap_put(tap);
	return 0;
}

ssize_t tap_read(struct file *file, io_buf buf, size_t count, loff_t *)
{
	auto *c = (struct tap_client *)file->private_data;
	struct tap *tap = c->tap;
	if (count < sizeof(struct input_event_record))
		return -EINVAL;
	while (tap_empty(c)) {
		if (!READ_ONCE(tap->exist))
			return -ENODEV;
		if (file->f_flags & O_NONBLOCK)
			return -EAGAIN;
		DEFINE_WAIT(wait);
		for (;;) {
			prepare_to_wait(&tap->wait, &wait, TASK_INTERRUPTIBLE);
			if (!tap_empty(c) || !READ_ONCE(tap->exist) || signal_pending(current))
				break;
			schedule();
		}
		finish_wait(&tap->wait, &wait);
		if (signal_pending(current))
			return -ERESTARTSYS;
	}
	size_t done = 0;
	while (done + sizeof(struct input_event_record) <= count) {
		struct input_event_record rec;
		{
			spin_irqsave_guard guard(&tap->handle.dev->event_lock);
			if (c->head == c->tail)
				break;
			rec = c->ring[c->tail];
			c->tail = (c->tail + 1) % TAP_RING;
		}
		int err = buf.is_kernel() ? (copy_to_iobuf(buf + done, &rec, sizeof(rec)) ? -EFAULT : 0)
					  : input_event_to_user((buf + done).user_addr(), &rec);
		if (err)
			return done ? (ssize_t)done : err;
		done += sizeof(rec);
	}
	return (ssize_t)done;
}

ssize_t tap_write(struct file *file, const_io_buf buf, size_t count, loff_t *)
{
	auto *c = (struct tap_client *)file->private_data;
	struct tap *tap = c->tap;
	if (count < sizeof(struct input_event_record))
		return -EINVAL;
	if (!READ_ONCE(tap->exist))
		return -ENODEV;
	size_t done = 0;
	while (done + sizeof(struct input_event_record) <= count) {
		struct input_event_record rec;
		int err = buf.is_kernel() ? (copy_from_iobuf(&rec, buf + done, sizeof(rec)) ? -EFAULT : 0)
					  : input_event_from_user((buf + done).user_addr(), &rec);
		if (err)
			return done ? (ssize_t)done : err;
		input_inject_event(&tap->handle, rec.type, rec.code, rec.value);
		done += sizeof(rec);
	}
	return (ssize_t)done;
}

unsigned int tap_poll(struct file *file, struct poll_hook *wait)
{
	auto *c = (struct tap_client *)file->private_data;
	poll_wait(file, &c->tap->wait, wait);
	unsigned int mask = READ_ONCE(c->tap->exist) ? 0 : POLLHUP | POLLERR;
	if (!tap_empty(c))
		mask |= POLLIN | POLLRDNORM;
	return mask;
}

// A variable-length answer: as much as the caller's length holds.
long tap_copy_out(void __user *p, unsigned int len, const void *data, size_t size)
{
	if (!len)
		return -EINVAL;
	size_t n = len < size ? len : size;
	return copy_to_user(p, data, n) ? -EFAULT : (long)n;
}

long tap_bitmap(struct input_dev *dev, unsigned int ev, void __user *p, unsigned int len)
{
	switch (ev) {
	case 0: return tap_copy_out(p, len, dev->evbit, sizeof(dev->evbit));
	case EV_KEY: return tap_copy_out(p, len, dev->keybit, sizeof(dev->keybit));
	case EV_REL: return tap_copy_out(p, len, dev->relbit, sizeof(dev->relbit));
	case EV_ABS: return tap_copy_out(p, len, dev->absbit, sizeof(dev->absbit));
	case EV_MSC: return tap_copy_out(p, len, dev->mscbit, sizeof(dev->mscbit));
	case EV_LED: return tap_copy_out(p, len, dev->ledbit, sizeof(dev->ledbit));
	case EV_SND: return tap_copy_out(p, len, dev->sndbit, sizeof(dev->sndbit));
	case EV_FF: return tap_copy_out(p, len, dev->ffbit, sizeof(dev->ffbit));
	case EV_SW: return tap_copy_out(p, len, dev->swbit, sizeof(dev->swbit));
	default: return -EINVAL;
	}
}

long tap_ioctl_locked(struct tap_client *c, struct file *file, unsigned int cmd, void __user *p, unsigned long arg)
{
	struct tap *tap = c->tap;
	struct input_dev *dev = tap->handle.dev;
	s32 pair[2];

	switch (cmd) {
	case EVIOCGID:
		return copy_to_user(p, &dev->id, sizeof(dev->id)) ? -EFAULT : 0;
	case EVIOCGREP:
		if (!input_test_bit(EV_REP, dev->evbit))
			return -ENOSYS;
		pair[0] = dev->rep[REP_DELAY];
		pair[1] = dev->rep[REP_PERIOD];
		return copy_to_user(p, pair, sizeof(pair)) ? -EFAULT : 0;
	case EVIOCSREP:
		if (!input_test_bit(EV_REP, dev->evbit))
			return -ENOSYS;
		if (copy_from_user(pair, p, sizeof(pair)))
			return -EFAULT;
		input_inject_event(&tap->handle, EV_REP, REP_DELAY, pair[0]);
		input_inject_event(&tap->handle, EV_REP, REP_PERIOD, pair[1]);
		return 0;
	case EVIOCGKEYCODE: {
		if (copy_from_user(pair, p, sizeof(pair)))
			return -EFAULT;
		int err = input_get_keycode(dev, pair[0], &pair[1]);
		if (err)
			return err;
		return copy_to_user(p, pair, sizeof(pair)) ? -EFAULT : 0;
	}
	case EVIOCSKEYCODE:
		if (copy_from_user(pair, p, sizeof(pair)))
			return -EFAULT;
		return input_set_keycode(dev, pair[0], pair[1]);
	case EVIOCRMFF:
		return input_ff_erase(dev, (int)arg, file);
	case EVIOCGRAB:
		if (arg) {
			if (tap->grab)
				return -EBUSY;
			int err = input_grab_device(&tap->handle);
			if (!err)
				tap->grab = c;
			return err;
		}
		if (tap->grab != c)
			return -EINVAL;
		input_release_device(&tap->handle);
		tap->grab = nullptr;
		return 0;
	}

	if (EVIOC_TYPE(cmd) != 'E')
		return -EINVAL;
	// The effect upload names its size: anything but a whole record is refused.
	if (EVIOC_DIR(cmd) == EVIOC_WRITE && EVIOC_NR(cmd) == EVIOC_NR(EVIOCSFF)) {
		struct ff_effect effect;
		int err = input_ff_effect_from_user((const char __user *)p, EVIOC_SIZE(cmd), &effect);
		if (err)
			return err;
		err = input_ff_upload(dev, &effect, file);
		if (put_user(effect.id, &((struct ff_effect __user *)p)->id))
			return -EFAULT;
		return err;
	}
	if (EVIOC_DIR(cmd) != EVIOC_READ)
		return -EINVAL;
	unsigned int len = EVIOC_SIZE(cmd), nr = EVIOC_NR(cmd);
	if (nr == EVIOC_NR(EVIOCGNAME(0))) {
		if (!dev->name)
			return -ENOENT;
		return tap_copy_out(p, len, dev->name, strlen(dev->name) + 1);
	}
	if (nr == EVIOC_NR(EVIOCGKEY(0))) {
		u32 keys[INPUT_KEY_WORDS];
		{
			spin_irqsave_guard guard(&dev->event_lock);
			memcpy(keys, dev->key, sizeof(keys));
		}
		return tap_copy_out(p, len, keys, sizeof(keys));
	}
	if (nr >= EVIOC_NR(EVIOCGBIT(0, 0)) && nr <= EVIOC_NR(EVIOCGBIT(EV_MAX, 0)))
		return tap_bitmap(dev, nr - EVIOC_NR(EVIOCGBIT(0, 0)), p, len);
	return -EINVAL;
}

long tap_ioctl(struct file *file, unsigned int cmd, unsigned long arg)
{
	auto *c = (struct tap_client *)file->private_data;
	struct tap *tap = c->tap;
	mutex_lock(&tap->mutex);
	long r = tap->exist ? tap_ioctl_locked(c, file, cmd, (void __user *)arg, arg) : -ENODEV;
	mutex_unlock(&tap->mutex);
	return r;
}

const struct file_operations tap_fops = {
	.owner = nullptr,
	.read = tap_read,
	.write = tap_write,
	.poll = tap_poll,
	.unlocked_ioctl = tap_ioctl,
	.open = tap_open,
	.release = tap_release,
};

int tap_connect(struct input_handler *handler, struct input_dev *dev, const struct input_device_id *)
{
	mutex_lock(&tap_table_mutex);
	int i = 0;
	while (i < TAP_MINORS && tap_table[i])
		i++;
	mutex_unlock(&tap_table_mutex);
	if (i == TAP_MINORS)
		return -ENFILE;

	auto *tap = (struct tap *)kzalloc(sizeof(struct tap), GFP_KERNEL);
	if (!tap)
		return -ENOMEM;
	tap->minor = i;
	tap->refs = 1;
	tap->exist = true;
	mutex_init(&tap->mutex, "tap->mutex");
	init_waitqueue_head(&tap->wait);
	INIT_LIST_HEAD(&tap->clients);
	snprintf(tap->name, sizeof(tap->name), "tap%d", i);
	tap->handle.private_data = tap;
	tap->handle.name = tap->name;
	tap->handle.dev = dev;
	tap->handle.handler = handler;

	int err = input_register_handle(&tap->handle);
	if (err) {
		kfree(tap);
		return err;
	}
	// Open files may outlive the device's registration: they keep its record.
	get_device(&dev->dev);
	struct device *node = device_create(&input_class, &dev->dev, MKDEV(INPUT_MAJOR, TAP_MINOR_BASE + i), tap, "%s",
					    tap->name);
	if (IS_ERR(node)) {
		input_unregister_handle(&tap->handle);
		tap_put(tap);
		return (int)PTR_ERR(node);
	}
	mutex_lock(&tap_table_mutex);
	tap_table[i] = tap;
	mutex_unlock(&tap_table_mutex);
	return 0;
}

void tap_disconnect(struct input_handle *handle)
{
	auto *tap = (struct tap *)handle->private_data;
	mutex_lock(&tap_table_mutex);
	tap_table[tap->minor] = nullptr;
	mutex_unlock(&tap_table_mutex);
	device_destroy(&input_class, MKDEV(INPUT_MAJOR, TAP_MINOR_BASE + tap->minor));
	mutex_lock(&tap->mutex);
	WRITE_ONCE(tap->exist, false);
	if (tap->grab) {
		input_release_device(handle);
		tap->grab = nullptr;
	}
	if (tap->open) {
		tap->open = 0;
		input_close_device(handle);
	}
	mutex_unlock(&tap->mutex);
	wake_up_interruptible_all(&tap->wait);
	input_unregister_handle(handle);
	tap_put(tap);
}

struct input_device_id tap_ids[] = {
	{.flags = 0, .driver_info = 1}, // every device
	{},
};

struct input_handler tap_handler = {
	.event = tap_event,
	.connect = tap_connect,
	.disconnect = tap_disconnect,
	.fops = &tap_fops,
	.minor = TAP_MINOR_BASE,
	.name = "tap",
	.id_table = tap_ids,
};

// --- The test device ---

int tap_device_wanted;
module_param_named(device, "input_tap.device", tap_device_wanted, int, 0);

DEFINE_MUTEX(tdev_mutex);
struct input_dev *tdev;
u8 tdev_keycodes[3] = {30, 48, 31};

DEFINE_SPINLOCK(tlog_lock);
char tlog[2048];
size_t tlog_len;

void __printf(1, 2) tlog_add(const char *fmt, ...)
{
	spin_irqsave_guard guard(&tlog_lock);
	va_list args;
	va_start(args, fmt);
	tlog_len += vscnprintf(tlog + tlog_len, sizeof(tlog) - tlog_len, fmt, args);
	va_end(args);
}

int tdev_event(struct input_dev *dev, u32 type, u32 code, s32 value)
{
	tlog_add("dev %u %u %d\n", type, code, value);
	return input_ff_event(dev, type, code, value);
}

int tdev_upload(struct input_dev *, struct ff_effect *e, struct ff_effect *)
{
	tlog_add("upload %d 0x%x 0x%x %u %d\n", e->id, e->type, e->u.periodic.waveform, e->u.periodic.period,
		 e->u.periodic.magnitude);
	return 0;
}
int tdev_erase(struct input_dev *, int id)
{
	tlog_add("erase %d\n", id);
	return 0;
}
int tdev_playback(struct input_dev *, int id, int value)
{
	tlog_add("play %d %d\n", id, value);
	return 0;
}
void tdev_gain(struct input_dev *, u16 gain) { tlog_add("gain %u\n", gain); }

int tdev_plug(void)
{
	struct input_dev *dev = input_allocate_device();
	if (!dev)
		return -ENOMEM;
	dev->name = "Orvane test input";
	dev->phys = "input_tap/input0";
	dev->id = {0x19, 0x4f52, 0x0001, 0x0100};
	dev->keycode = tdev_keycodes;
	dev->keycodesize = 1;
	dev->keycodemax = 3;
	for (u32 k : tdev_keycodes)
		input_set_capability(dev, EV_KEY, k);
	input_set_capability(dev, EV_REL, 0);
	input_set_capability(dev, EV_REL, 1);
	input_set_capability(dev, EV_ABS, 0);
	dev->absmax[0] = 1023;
	input_set_capability(dev, EV_LED, 0);
	input_set_capability(dev, EV_LED, 1);
	input_set_capability(dev, EV_SND, 1);
	input_set_capability(dev, EV_MSC, 4);
	input_set_bit(EV_REP, dev->evbit);
	input_set_bit(FF_PERIODIC, dev->ffbit);
	input_set_bit(FF_SINE, dev->ffbit);
	input_set_bit(FF_GAIN, dev->ffbit);
	int err = input_ff_create(dev, 4);
	if (err) {
		input_free_device(dev);
		return err;
	}
	dev->ff->upload = tdev_upload;
	dev->ff->erase = tdev_erase;
	dev->ff->playback = tdev_playback;
	dev->ff->set_gain = tdev_gain;
	dev->event = tdev_event;
	err = input_register_device(dev);
	if (err) {
		input_free_device(dev);
		return err;
	}
	tdev = dev;
	return 0;
}

int tdev_command(char *line)
{
	char *w[4];
	unsigned n = ctl_split(line, w, 4);
	if (n == 4 && !strcmp(w[0], "ev")) {
		unsigned int type, code;
		int value;
		if (kstrtouint(w[1], 0, &type) || kstrtouint(w[2], 0, &code) || kstrtoint(w[3], 0, &value))
			return -EINVAL;
		if (!tdev)
			return -ENODEV;
		input_event(tdev, type, code, value);
		return 0;
	}
	if (n == 1 && !strcmp(w[0], "unplug")) {
		if (!tdev)
			return -ENODEV;
		input_unregister_device(tdev);
		tdev = nullptr;
		return 0;
	}
	if (n == 1 && !strcmp(w[0], "plug"))
		return tdev ? -EBUSY : tdev_plug();
	if (n == 1 && !strcmp(w[0], "clear")) {
		spin_irqsave_guard guard(&tlog_lock);
		tlog_len = 0;
		tlog[0] = 0;
		return 0;
	}
	return -EINVAL;
}

ssize_t tdev_ctl_write(struct file *, const_io_buf buf, size_t count, loff_t *)
{
	return ctl_line_write(buf, count, &tdev_mutex, tdev_command);
}

ssize_t tdev_ctl_read(struct file *, io_buf buf, size_t count, loff_t *ppos)
{
	char *text = (char *)kmalloc(sizeof(tlog), GFP_KERNEL);
	if (!text)
		return -ENOMEM;
	size_t len;
	{
		spin_irqsave_guard guard(&tlog_lock);
		len = tlog_len;
		memcpy(text, tlog, len);
	}
	ssize_t r = simple_read_from_buffer(buf, count, ppos, text, len);
	kfree(text);
	return r;
}

const struct file_operations tdev_ctl_fops = {
	.read = tdev_ctl_read,
	.write = tdev_ctl_write,
};

int input_tap_init(void)
{
	int err = input_register_handler(&tap_handler);
	if (err) {
		printk(KERN_ERR "input_tap: handler not registered: %d\n", err);
		return err;
	}
	if (tap_device_wanted <= 0)
		return 0;
	mutex_lock(&tdev_mutex);
	err = tdev_plug();
	mutex_unlock(&tdev_mutex);
	if (err) {
		printk(KERN_ERR "input_tap: test device not registered: %d\n", err);
		return err;
	}
	debugfs_create_file("input_tap", 0600, nullptr, nullptr, &tdev_ctl_fops);
	return 0;
}
// After the input core and the device model have started.
late_initcall(input_tap_init);

} // namespace
