// drivers/char/sysrq_proc.cpp: /proc/sysrq-trigger, which runs one key's
// operation whatever kernel.sysrq says, and /proc/sysrq-crash, which stops
// the system with a recorded reason. Both are root's alone (0200).
#include <orvane/sysrq.h>
#include <orvane/errno.h>
#include <orvane/fs.h>
#include <orvane/init.h>
#include <orvane/printk.h>
#include <orvane/proc_fs.h>
#include <orvane/stat.h>
#include <orvane/string.h>
#include <orvane/uaccess.h>
#include "sysrq_ops.h"

extern "C" {

char sysrq_crash_reason[SYSRQ_CRASH_REASON_LEN];

ssize_t sysrq_trigger_write(struct file *, const_io_buf buf, size_t count, loff_t *)
{
	if (!count)
		return 0;
	char c;
	if (get_iobuf(c, buf))
		return -EFAULT;
	sysrq_dispatch(c, nullptr, 0);
	return (ssize_t)count;
}

void sysrq_crash_reason_store(const_io_buf buf, size_t count)
{
	if (!count) {
		strlcpy(sysrq_crash_reason, "Unknown Crash Request", sizeof(sysrq_crash_reason));
		return;
	}
	size_t n = count < sizeof(sysrq_crash_reason) ? count : sizeof(sysrq_crash_reason);
	if (copy_from_iobuf(sysrq_crash_reason, buf, n)) {
		strlcpy(sysrq_crash_reason, "Unable to copy data from user", sizeof(sysrq_crash_reason));
		return;
	}
	// Ends where the copy ended, so nothing of an earlier text shows.
	sysrq_crash_reason[n < sizeof(sysrq_crash_reason) ? n : sizeof(sysrq_crash_reason) - 1] = 0;
}

ssize_t sysrq_crash_write(struct file *, const_io_buf buf, size_t count, loff_t *)
{
	sysrq_crash_reason_store(buf, count);
	sysrq_crash_now();
}

static const struct file_operations sysrq_trigger_fops = {
	.write = sysrq_trigger_write,
};

static const struct file_operations sysrq_crash_fops = {
	.write = sysrq_crash_write,
};

int sysrq_proc_setup(void)
{
	if (!proc_create("sysrq-trigger", S_IFREG | 0200, nullptr, &sysrq_trigger_fops) ||
	    !proc_create("sysrq-crash", S_IFREG | 0200, nullptr, &sysrq_crash_fops))
		printk(KERN_WARNING "sysrq: cannot create the /proc files\n");
	return 0;
}
device_initcall(sysrq_proc_setup);
}
