// drivers/input/serio/serport.cpp: the serio line discipline. A program
// puts a serial line into it and blocks in read; while it blocks, the line
// is a serio port: received bytes go to the port's driver, and the
// driver's writes go out on the line.
#include <orvane/serio.h>
#include <orvane/tty.h>
#include <orvane/tty_ldisc.h>
#include <orvane/abi/serio.h>
#include <orvane/capability.h>
#include <orvane/abi/capability.h>
#include <orvane/bitops.h>
#include <orvane/sched.h>
#include <orvane/wait.h>
#include <orvane/slab.h>
#include <orvane/string.h>
#include <orvane/vsprintf.h>
#include <orvane/uaccess.h>
#include <orvane/printk.h>
#include <orvane/errno.h>
#include <orvane/init.h>

namespace {

// serport.flags bits
constexpr unsigned long SERPORT_BUSY = 1;   // a reader owns the port
constexpr unsigned long SERPORT_ACTIVE = 2; // the port is open
constexpr unsigned long SERPORT_DEAD = 3;   // the port was closed
// The discipline was closed (a hang-up) while a reader still owned the
// port: the reader frees the record when it is done.
constexpr unsigned long SERPORT_ORPHAN = 4;

struct serport {
	struct tty *tty;
	struct waitqueue_head wait;
	struct serio *serio;
	struct serio_device_id id;
	spinlock_t lock; // ACTIVE against the receive and wake-up paths
	unsigned long flags;
};

int serport_serio_write(struct serio *serio, unsigned char data)
{
	auto *serport = (struct serport *)serio->port_data;
	struct tty *tty = serport->tty;
	if (!tty->ops->write)
		return -1;
	return tty->ops->write(tty, &data, 1) == 1 ? 0 : -1;
}

int serport_serio_open(struct serio *serio)
{
	auto *serport = (struct serport *)serio->port_data;
	spin_irqsave_guard guard(&serport->lock);
	set_bit(SERPORT_ACTIVE, &serport->flags);
	return 0;
}

void serport_serio_close(struct serio *serio)
{
	auto *serport = (struct serport *)serio->port_data;
	{
		spin_irqsave_guard guard(&serport->lock);
		clear_bit(SERPORT_ACTIVE, &serport->flags);
		set_bit(SERPORT_DEAD, &serport->flags);
	}
	wake_up_interruptible(&serport->wait);
}

int serport_ldisc_open(struct tty *tty)
{
	if (!capable(CAP_SYS_ADMIN))
		return -EPERM;
	auto *serport = (struct serport *)kzalloc(sizeof(struct serport), GFP_KERNEL);
	if (!serport)
		return -ENOMEM;
	serport->tty = tty;
	spin_lock_init(&serport->lock);
	init_waitqueue_head(&serport->wait);
	tty->disc_data = serport;
	tty->receive_room = 256;
	set_bit(TTY_DO_WRITE_WAKEUP, &tty->flags);
	return 0;
}

// A hang-up closes the discipline without waiting for the reader, which
// sleeps on the record: that reader is told to end and frees it.
void serport_ldisc_close(struct tty *tty)
{
	auto *serport = (struct serport *)tty->disc_data;
	tty->disc_data = nullptr;
	{
		// The reader frees it only after taking the lock: wake it inside.
		spin_irqsave_guard guard(&serport->lock);
		if (test_bit(SERPORT_BUSY, &serport->flags)) {
			set_bit(SERPORT_ORPHAN, &serport->flags);
			set_bit(SERPORT_DEAD, &serport->flags);
			wake_up_interruptible(&serport->wait);
			return;
		}
	}
	kfree(serport);
}

void serport_ldisc_receive(struct tty *tty, const unsigned char *cp, char *, int count)
{
	auto *serport = (struct serport *)tty->disc_data;
	spin_irqsave_guard guard(&serport->lock);
	// Bytes before a driver opened the port have nobody to go to.
	if (!test_bit(SERPORT_ACTIVE, &serport->flags))
		return;
	for (int i = 0; i < count; i++)
		serio_interrupt(serport->serio, cp[i], 0);
}

// The reader lends its process to the port: the read ends when the port's
// driver closes it (or a signal comes), and never returns data.
ssize_t serport_ldisc_read(struct tty *tty, struct file *, io_buf, size_t)
{
	auto *serport = (struct serport *)tty->disc_data;
	char name[64];
	{
		spin_irqsave_guard guard(&serport->lock);
		if (test_and_set_bit(SERPORT_BUSY, &serport->flags))
			return -EBUSY;
	}
	auto *serio = (struct serio *)kzalloc(sizeof(struct serio), GFP_KERNEL);
	if (!serio) {
		clear_bit(SERPORT_BUSY, &serport->flags);
		return -ENOMEM;
	}
	strlcpy(serio->name, "Serial port", sizeof(serio->name));
	snprintf(serio->phys, sizeof(serio->phys), "%s/serio0", tty_name(tty, name));
	serio->id = serport->id;
	serio->id.type = SERIO_RS232;
	serio->write = serport_serio_write;
	serio->open = serport_serio_open;
	serio->close = serport_serio_close;
	serio->port_data = serport;
	serport->serio = serio;

	serio_register_port(serio);
	printk(KERN_INFO "serio: Serial port %s\n", tty_name(tty, name));

	DEFINE_WAIT(wait);
	for (;;) {
		prepare_to_wait(&serport->wait, &wait, TASK_INTERRUPTIBLE);
		if (test_bit(SERPORT_DEAD, &serport->flags) || signal_pending(get_current()))
			break;
		schedule();
	}
	finish_wait(&serport->wait, &wait);

	serio_unregister_port(serport->serio);
	bool orphan;
	{
		spin_irqsave_guard guard(&serport->lock);
		serport->serio = nullptr;
		clear_bit(SERPORT_DEAD, &serport->flags);
		clear_bit(SERPORT_BUSY, &serport->flags);
		orphan = test_bit(SERPORT_ORPHAN, &serport->flags);
	}
	if (orphan)
		kfree(serport);
	return 0;
}

int serport_ldisc_ioctl(struct tty *tty, struct file *, unsigned int cmd, unsigned long arg)
{
	auto *serport = (struct serport *)tty->disc_data;
	if (cmd != SERPORT_SET_ID)
		return -EINVAL;
	u32 type;
	if (get_user(type, (u32 __user *)arg))
		return -EFAULT;
	serport->id.proto = type & 0xff;
	serport->id.id = (type >> 8) & 0xff;
	serport->id.extra = (type >> 16) & 0xff;
	return 0;
}

void serport_ldisc_write_wakeup(struct tty *tty)
{
	auto *serport = (struct serport *)tty->disc_data;
	spin_irqsave_guard guard(&serport->lock);
	if (!test_bit(SERPORT_ACTIVE, &serport->flags))
		return;
	struct serio_driver *drv = serport->serio->drv;
	if (drv && drv->write_wakeup)
		drv->write_wakeup(serport->serio);
}

struct tty_ldisc_methods serport_ldisc = {
	.magic = TTY_LDISC_MAGIC,
	.name = "input",
	.open = serport_ldisc_open,
	.close = serport_ldisc_close,
	.read = serport_ldisc_read,
	.ioctl = serport_ldisc_ioctl,
	.receive_buf = serport_ldisc_receive,
	.write_wakeup = serport_ldisc_write_wakeup,
};

} // namespace

extern "C" {

int serport_init(void)
{
	int error = tty_register_ldisc(N_MOUSE, &serport_ldisc);
	if (error)
		printk(KERN_ERR "serport: Error registering line discipline.\n");
	return error;
}

void serport_exit(void) { tty_unregister_ldisc(N_MOUSE); }
}

// After the i8042 controller's start-up.
late_initcall(serport_init);
