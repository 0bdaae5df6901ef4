// The router's small per-process /proc files: a process's CPU times and
// fault-notify flag (router_bays.cpp has the system-wide one). Reading is left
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

#include "router_text.h"

extern "C" {

ssize_t proc_times_read(struct file *file, io_buf buf, size_t count, loff_t *ppos)
{
	struct task_struct *task = proc_inode_task(file->f_path.dentry->d_inode);
	if (!task)
		return -ESRCH;
	char buffer[50];
	size_t len = (size_t)snprintf(buffer, sizeof(buffer), "%llu %llu", (unsigned long long)task->acct.utime,
				      (unsigned long long)task->acct.stime);
	put_task_struct(task);
	// Read from the file position, so a reader reaches the end.
	return simple_read_from_buffer(buf, count, ppos, buffer, len);
}

ssize_t proc_times_write(struct file *file, const_io_buf buf, size_t count, loff_t *)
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
	task->acct.utime = (u64)user;
	if (n > 1)
		task->acct.stime = (u64)system;
	put_task_struct(task);
	return taken;
}

ssize_t proc_fault_notify_read(struct file *file, io_buf buf, size_t count, loff_t *ppos)
{
	struct task_struct *task = proc_inode_task(file->f_path.dentry->d_inode);
	if (!task)
		return -ESRCH;
	char buffer[21];
	size_t len = (size_t)snprintf(buffer, sizeof(buffer), "%u\n", (unsigned)task->inherited.fault_notify);
	put_task_struct(task);
	return simple_read_from_buffer(buf, count, ppos, buffer, len);
}

ssize_t proc_fault_notify_write(struct file *file, const_io_buf buf, size_t count, loff_t *)
{
	if (!capable(CAP_SYS_ADMIN))
		return -EPERM;
	char buffer[13];
	ssize_t err = text_take(buf, count, buffer, 12);
	if (err < 0)
		return err;
	long value;
	ssize_t used = number_parse(buffer, &value);
	// Text without a number is refused and changes nothing.
	if (!used)
		return -EIO;
	struct task_struct *task = proc_inode_task(file->f_path.dentry->d_inode);
	if (!task)
		return -ESRCH;
	task->inherited.fault_notify = (u8)value;
	put_task_struct(task);
	return used;
}

constinit const struct file_operations proc_times_fops = {
	.read = proc_times_read,
	.write = proc_times_write,
};
constinit const struct file_operations proc_fault_notify_fops = {
	.read = proc_fault_notify_read,
	.write = proc_fault_notify_write,
};

}
