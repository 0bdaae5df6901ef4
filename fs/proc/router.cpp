// The router's small /proc files: the exiting-bays flags of the system
// page, and a process's CPU times and fault-notify flag. Reading is left
// to the file modes; every write needs the administrator capability, checked
// at the write itself so that an opened file passed on grants nothing.
#include "pid_internal.h"
#include <orvane/syspage.h>
#include <orvane/libfs.h>
#include <orvane/capability.h>
#include <orvane/kstrtox.h>
#include <orvane/vsprintf.h>
#include <orvane/string.h>
#include <orvane/uaccess.h>
#include <orvane/errno.h>

// At most limit bytes of the caller's text into a zeroed buffer of limit + 1.
static ssize_t text_take(const char __user *buf, size_t count, char *buffer, size_t limit)
{
	memset(buffer, 0, limit + 1);
	if (count > limit)
		count = limit;
	if (copy_from_user(buffer, buf, count))
		return -EFAULT;
	return (ssize_t)count;
}

// A signed number in any base at the start of text: the characters it
// took, a newline right after it included; 0 when there is none.
static ssize_t number_parse(const char *text, long *value)
{
	char *end;
	*value = simple_strtol(text, &end, 0);
	if (end == text)
		return 0;
	if (*end == '\n')
		end++;
	return end - text;
}

extern "C" {

ssize_t exiting_bays_read(struct file *, char __user *buf, size_t count, loff_t *ppos)
{
	char buffer[21];
	u8 *page = __atomic_load_n(&syspage, __ATOMIC_ACQUIRE);
	unsigned value = page ? page[SYSPAGE_OFF_EXITING_BAYS] : 0;
	size_t len = (size_t)snprintf(buffer, sizeof(buffer), "%u\n", value);
	return simple_read_from_buffer(buf, count, ppos, buffer, len);
}

ssize_t exiting_bays_write(struct file *, const char __user *buf, size_t count, loff_t *)
{
	if (!capable(CAP_SYS_ADMIN))
		return -EPERM;
	char buffer[21];
	ssize_t err = text_take(buf, count, buffer, 20);
	if (err < 0)
		return err;
	long value;
	ssize_t used = number_parse(buffer, &value);
	if (!used)
		value = 0;
	set_syspage_exiting_bays((u32)value);
	return used ? used : -EIO;
}

ssize_t proc_times_read(struct file *file, char __user *buf, size_t count, loff_t *ppos)
{
	struct task_struct *task = proc_inode_task(file->f_path.dentry->d_inode);
	if (!task)
		return -ESRCH;
	char buffer[50];
	size_t len = (size_t)snprintf(buffer, sizeof(buffer), "%llu %llu", (unsigned long long)task->utime,
				      (unsigned long long)task->stime);
	put_task_struct(task);
	// Every read shows the whole text again.
	*ppos = 0;
	return simple_read_from_buffer(buf, count, ppos, buffer, len);
}

ssize_t proc_times_write(struct file *file, const char __user *buf, size_t count, loff_t *)
{
	if (!capable(CAP_SYS_ADMIN))
		return -EPERM;
	char buffer[13];
	ssize_t taken = text_take(buf, count, buffer, 12);
	if (taken < 0)
		return taken;
	long long user = 0, system = 0;
	int n = sscanf(buffer, "%lli %lli", &user, &system);
	if (n < 1)
		return -EIO;
	struct task_struct *task = proc_inode_task(file->f_path.dentry->d_inode);
	if (!task)
		return -ESRCH;
	task->utime = (u64)user;
	if (n > 1)
		task->stime = (u64)system;
	put_task_struct(task);
	return taken;
}

ssize_t proc_fault_notify_read(struct file *file, char __user *buf, size_t count, loff_t *ppos)
{
	struct task_struct *task = proc_inode_task(file->f_path.dentry->d_inode);
	if (!task)
		return -ESRCH;
	char buffer[21];
	size_t len = (size_t)snprintf(buffer, sizeof(buffer), "%u\n", (unsigned)task->fault_notify);
	put_task_struct(task);
	return simple_read_from_buffer(buf, count, ppos, buffer, len);
}

ssize_t proc_fault_notify_write(struct file *file, const char __user *buf, size_t count, loff_t *)
{
	if (!capable(CAP_SYS_ADMIN))
		return -EPERM;
	char buffer[13];
	ssize_t err = text_take(buf, count, buffer, 12);
	if (err < 0)
		return err;
	long value;
	ssize_t used = number_parse(buffer, &value);
	if (!used)
		value = 0;
	struct task_struct *task = proc_inode_task(file->f_path.dentry->d_inode);
	if (!task)
		return -ESRCH;
	task->fault_notify = (u8)value;
	put_task_struct(task);
	return used ? used : -EIO;
}

constinit const struct file_operations exiting_bays_fops = {
	.read = exiting_bays_read,
	.write = exiting_bays_write,
};
constinit const struct file_operations proc_times_fops = {
	.read = proc_times_read,
	.write = proc_times_write,
};
constinit const struct file_operations proc_fault_notify_fops = {
	.read = proc_fault_notify_read,
	.write = proc_fault_notify_write,
};

}
