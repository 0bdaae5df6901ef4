// drivers/rtc/dev.cpp: /dev/rtcN, one open at a time: the event word read
// and polled, and the clock's ioctls.
#include "rtc-core.h"
#include <orvane/bitops.h>
#include <orvane/capability.h>
#include <orvane/fcntl.h>
#include <orvane/fs.h>
#include <orvane/poll.h>
#include <orvane/printk.h>
#include <orvane/sched.h>
#include <orvane/sched_signal.h>
#include <orvane/string.h>
#include <orvane/uaccess.h>
#include <orvane/errno.h>

extern "C" {

// Serves a clock's character device on top of the class's in-kernel calls. rtc_dev_init reserves
// the numbers once, and the prepare, add and del calls then follow a clock through registration
// and removal. Open sets RTC_DEV_BUSY and release clears it; rtc_irq_register tests the same bit.
// Interrupt events gather in irq_data, which read takes and clears while poll just looks. An ioctl
// goes to the driver first and falls back to the class when the driver leaves it. A zero rtc_devt
// means that no numbers were reserved, and clocks then go without a device node.
u32 rtc_devt;

static int rtc_dev_open(struct inode *inode, struct file *file)
{
	struct rtc_device *rtc = container_of(inode->i_cdev, struct rtc_device, char_dev);
	if (test_and_set_bit(RTC_DEV_BUSY, &rtc->flags))
		return -EBUSY;
	file->private_data = rtc;
	const struct rtc_methods *ops = rtc->ops;
	// ops is null once the clock is unregistered, and a driver without an open method counts as
	// success.
	int err = ops && ops->open ? ops->open(rtc->dev.parent) : 0;
	if (err) {
		clear_bit(RTC_DEV_BUSY, &rtc->flags);
		return err;
	}
	// The open file keeps the record: the clock may be unregistered under it.
	get_device(&rtc->dev);
	u32 flags;
	spin_lock_irqsave(&rtc->irq_lock, flags);
	// Events from before this open are dropped, so the first read reports new ones.
	rtc->irq_data = 0;
	spin_unlock_irqrestore(&rtc->irq_lock, flags);
	return 0;
}

static ssize_t rtc_dev_read(struct file *file, io_buf buf, size_t count, loff_t *ppos)
{
	struct rtc_device *rtc = (struct rtc_device *)file->private_data;
	// A read hands over exactly one 32-bit word, so a smaller buffer is refused and a larger one
	// is filled only in part.
	if (count < sizeof(u32))
		return -EINVAL;

	unsigned long data = 0;
	ssize_t ret = 0;
	DEFINE_WAIT(wait);
	for (;;) {
		// Queueing comes before the look at irq_data: an event arriving in between makes the task
		// runnable again, so schedule() cannot sleep through it.
		prepare_to_wait(&rtc->irq_queue, &wait, TASK_INTERRUPTIBLE);
		u32 flags;
		spin_lock_irqsave(&rtc->irq_lock, flags);
		data = rtc->irq_data;
		// Taken and cleared under one hold of irq_lock, so an event added by rtc_update_irq lands
		// either in this read or in the next.
		rtc->irq_data = 0;
		spin_unlock_irqrestore(&rtc->irq_lock, flags);
		if (data)
			break;
		// Tested after the data, so a non-blocking read still returns events that are already
		// waiting.
		if (file->f_flags & O_NONBLOCK) {
			ret = -EAGAIN;
			break;
		}
		if (signal_pending(current)) {
			ret = -ERESTARTSYS;
			break;
		}
		schedule();
	}
	finish_wait(&rtc->irq_queue, &wait);
	if (ret)
		return ret;

	const struct rtc_methods *ops = rtc->ops;
	// The driver may replace the word before it goes to the reader.
	if (ops && ops->read_callback)
		data = (unsigned long)ops->read_callback(rtc->dev.parent, (int)data);
	u32 word = (u32)data;
	if (copy_to_iobuf(buf, &word, sizeof(word)))
		return -EFAULT;
	return sizeof(word);
}

static unsigned int rtc_dev_poll(struct file *file, struct poll_hook *wait)
{
	struct rtc_device *rtc = (struct rtc_device *)file->private_data;
	poll_wait(file, &rtc->irq_queue, wait);
	unsigned long data = __atomic_load_n(&rtc->irq_data, __ATOMIC_RELAXED);
	return data ? POLLIN | POLLRDNORM : 0;
}

// The alarm of RTC_ALM_SET carries a time of day only: it goes off next
// time the clock shows it, today or tomorrow.
static int rtc_dev_alarm_of_day(struct rtc_device *rtc, struct rtc_wkalrm *alarm)
{
	// The alarm is stored switched off; RTC_AIE_ON enables it in a separate call.
	alarm->enabled = 0;
	alarm->pending = 0;
	alarm->time.tm_wday = -1;
	alarm->time.tm_yday = -1;
	alarm->time.tm_isdst = -1;

	struct rtc_time tm;
	int err = rtc_read_time(rtc, &tm);
	if (err < 0)
		return err;
	unsigned long now, then;
	rtc_tm_to_time(&tm, &now);
	// The date comes from the clock, whatever the caller put there, and the check that follows
	// then mainly judges the caller's hour, minute and second.
	alarm->time.tm_mday = tm.tm_mday;
	alarm->time.tm_mon = tm.tm_mon;
	alarm->time.tm_year = tm.tm_year;
	err = rtc_valid_tm(&alarm->time);
	if (err < 0)
		return err;
	rtc_tm_to_time(&alarm->time, &then);
	// With the clock at 10:00 on 31 January, an alarm for 09:00 lies 3600 seconds back, so the
	// date is taken from now + 86400 and becomes 1 February. An alarm equal to the current second
	// stays on today.
	if (then < now) {
		rtc_time_to_tm(now + 24 * 60 * 60, &tm);
		alarm->time.tm_mday = tm.tm_mday;
		alarm->time.tm_mon = tm.tm_mon;
		alarm->time.tm_year = tm.tm_year;
	}
	return rtc_set_alarm(rtc, alarm);
}

// Permission and the driver's own commands, under ops_lock; -ENOIOCTLCMD
// leaves the command to the class.
static long rtc_dev_ioctl_driver(struct rtc_device *rtc, unsigned int cmd, unsigned long arg)
{
	int err = mutex_lock_interruptible(&rtc->ops_lock);
	if (err)
		return err;
	// The value doubles as "nobody has handled this yet": a refusal below replaces it, and the
	// driver is then not called.
	err = -ENOIOCTLCMD;
	switch (cmd) {
	case RTC_IRQP_SET:
		// Registration sets max_user_freq to 64, so with that value a rate of 64 passes and 65
		// needs the capability.
		if (arg > (unsigned long)rtc->max_user_freq && !capable(CAP_SYS_RESOURCE))
			err = -EACCES;
		break;
	case RTC_PIE_ON:
		// This command brings no rate along, so the one set earlier is judged.
		if (rtc->irq_freq > rtc->max_user_freq && !capable(CAP_SYS_RESOURCE))
			err = -EACCES;
		break;
	case RTC_SET_TIME:
		if (!capable(CAP_SYS_TIME))
			err = -EACCES;
		break;
	}
	const struct rtc_methods *ops = rtc->ops;
	if (err == -ENOIOCTLCMD && ops && ops->ioctl)
		err = ops->ioctl(rtc->dev.parent, cmd, arg);
	mutex_unlock(&rtc->ops_lock);
	return err;
}

static long rtc_dev_ioctl(struct file *file, unsigned int cmd, unsigned long arg)
{
	struct rtc_device *rtc = (struct rtc_device *)file->private_data;
	void __user *uarg = (void __user *)arg;
	long err = rtc_dev_ioctl_driver(rtc, cmd, arg);
	if (err != -ENOIOCTLCMD)
		return err;

	// The class's calls take ops_lock themselves.
	struct rtc_time tm;
	struct rtc_wkalrm alarm;
	switch (cmd) {
	case RTC_AIE_ON:
	case RTC_AIE_OFF:
		return rtc_alarm_irq_enable(rtc, cmd == RTC_AIE_ON);
	case RTC_UIE_ON:
	case RTC_UIE_OFF:
		return rtc_update_irq_enable(rtc, cmd == RTC_UIE_ON);
	case RTC_PIE_ON:
	case RTC_PIE_OFF:
		// The null task is accepted only while no in-kernel task is installed, see
		// rtc_task_matches.
		return rtc_irq_set_state(rtc, nullptr, cmd == RTC_PIE_ON);
	case RTC_ALM_SET:
		// The user supplies just the time part, so the other fields must start from zero.
		memset(&alarm, 0, sizeof(alarm));
		if (copy_from_user(&alarm.time, uarg, sizeof(tm)))
			return -EFAULT;
		return rtc_dev_alarm_of_day(rtc, &alarm);
	case RTC_ALM_READ:
		err = rtc_read_alarm(rtc, &alarm);
		if (!err && copy_to_user(uarg, &alarm.time, sizeof(tm)))
			err = -EFAULT;
		return err;
	case RTC_RD_TIME:
		err = rtc_read_time(rtc, &tm);
		if (!err && copy_to_user(uarg, &tm, sizeof(tm)))
			err = -EFAULT;
		return err;
	case RTC_SET_TIME:
		if (copy_from_user(&tm, uarg, sizeof(tm)))
			return -EFAULT;
		return rtc_set_time(rtc, &tm);
	case RTC_IRQP_READ:
		return put_user(rtc->irq_freq, (int __user *)uarg) ? -EFAULT : 0;
	case RTC_IRQP_SET:
		return rtc_irq_set_freq(rtc, nullptr, (int)arg);
	case RTC_WKALM_SET:
		// Unlike RTC_ALM_SET, this takes the full structure, with the date and the enabled flag as
		// the caller gave them.
		if (copy_from_user(&alarm, uarg, sizeof(alarm)))
			return -EFAULT;
		return rtc_set_alarm(rtc, &alarm);
	case RTC_WKALM_RD:
		err = rtc_read_alarm(rtc, &alarm);
		if (!err && copy_to_user(uarg, &alarm, sizeof(alarm)))
			err = -EFAULT;
		return err;
	default:
		return -ENOTTY;
	}
}

static int rtc_dev_fasync(int fd, struct file *file, int on)
{
	struct rtc_device *rtc = (struct rtc_device *)file->private_data;
	return fasync_helper(fd, file, on, &rtc->async_queue);
}

static int rtc_dev_release(struct inode *inode, struct file *file)
{
	struct rtc_device *rtc = (struct rtc_device *)file->private_data;
	// Update interrupts off: the driver's own command first, as an ioctl would.
	const struct rtc_methods *ops = rtc->ops;
	if (ops && ops->ioctl && mutex_lock_interruptible(&rtc->ops_lock) == 0) {
		ops->ioctl(rtc->dev.parent, RTC_UIE_OFF, 0);
		mutex_unlock(&rtc->ops_lock);
	}
	// Results are ignored here: a driver may lack these methods, and closing goes on regardless.
	rtc_update_irq_enable(rtc, 0);
	rtc_irq_set_state(rtc, nullptr, 0);
	// Fetched again, as the clock may have been unregistered since the first look.
	ops = rtc->ops;
	if (ops && ops->release)
		ops->release(rtc->dev.parent);
	// The bit is cleared before the reference is dropped, because put_device may free the record
	// that holds it.
	clear_bit(RTC_DEV_BUSY, &rtc->flags);
	put_device(&rtc->dev);
	return 0;
}

static const struct file_operations rtc_dev_fops = {
	.read = rtc_dev_read,
	.poll = rtc_dev_poll,
	.unlocked_ioctl = rtc_dev_ioctl,
	.open = rtc_dev_open,
	.release = rtc_dev_release,
	.fasync = rtc_dev_fasync,
};

void rtc_dev_prepare(struct rtc_device *rtc)
{
	// devt then keeps the zero of the fresh record, which tells the add and del calls to do
	// nothing for this clock.
	if (!rtc_devt || rtc->id >= RTC_DEV_MAX)
		return;
	rtc->dev.devt = MKDEV(MAJOR(rtc_devt), (u32)rtc->id);
	cdev_init(&rtc->char_dev, &rtc_dev_fops);
	rtc->char_dev.owner = rtc->owner;
}

void rtc_dev_add_device(struct rtc_device *rtc)
{
	if (!rtc->dev.devt)
		return;
	// A failure is logged and no more; the clock stays registered for in-kernel users.
	if (cdev_add(&rtc->char_dev, rtc->dev.devt, 1))
		printk(KERN_WARNING "%s: failed to add char device %d:%d\n", rtc->name, (int)MAJOR(rtc_devt), rtc->id);
}

void rtc_dev_del_device(struct rtc_device *rtc)
{
	if (rtc->dev.devt)
		cdev_del(&rtc->char_dev);
}

void rtc_dev_init(void)
{
	if (alloc_chrdev_region(&rtc_devt, 0, RTC_DEV_MAX, "rtc") < 0) {
		printk(KERN_ERR "%s: failed to allocate char dev region\n", "drivers/rtc/rtc-dev");
		rtc_devt = 0;
	}
}
}
