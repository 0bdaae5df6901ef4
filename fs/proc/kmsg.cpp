// /proc/kmsg: the kernel log through the syslog actions, for one reader
// that follows the log.
#include <orvane/proc_fs.h>
#include <orvane/fs.h>
#include <orvane/fcntl.h>
#include <orvane/poll.h>
#include <orvane/printk.h>
#include <orvane/errno.h>
#include "info_private.h"

static int kmsg_open(struct inode *, struct file *) { return sys_syslog(SYSLOG_ACTION_OPEN, nullptr, 0); }

static int kmsg_release(struct inode *, struct file *)
{
	(void)sys_syslog(SYSLOG_ACTION_CLOSE, nullptr, 0);
	return 0;
}

static ssize_t kmsg_read(struct file *file, io_buf buf, size_t count, loff_t *)
{
	if ((file->f_flags & O_NONBLOCK) && !sys_syslog(SYSLOG_ACTION_SIZE_UNREAD, nullptr, 0))
		return -EAGAIN;
	return do_syslog(SYSLOG_ACTION_READ, buf, (int)(count > 0x7fffffff ? 0x7fffffff : count));
}

static unsigned int kmsg_poll(struct file *file, struct poll_hook *wait)
{
	poll_wait(file, &klog_poll_wait, wait);
	if (sys_syslog(SYSLOG_ACTION_SIZE_UNREAD, nullptr, 0))
		return POLLIN | POLLRDNORM;
	return 0;
}

constinit const struct file_operations proc_kmsg_operations = {
	.read = kmsg_read,
	.poll = kmsg_poll,
	.open = kmsg_open,
	.release = kmsg_release,
};
