// The namespace files of /proc/<pid>/ns as open files, for joining a
// namespace. The proc directories themselves come with the proc layer.
#include <orvane/proc_ns.h>
#include <orvane/fs.h>
#include <orvane/file.h>
#include <orvane/slab.h>
#include <orvane/err.h>
#include <orvane/errno.h>

// Wraps a reference to a task's namespace in an open file, so that it can be passed around as a
// descriptor and recognised again later. proc_ns_file_open takes the reference and stores it with
// its operations in the file's private data; the release here gives it back through those same
// operations when the file is closed. The address of ns_file_operations doubles as the type mark
// that proc_ns_file_get checks.
static int ns_file_release(struct inode *, struct file *file)
{
	auto *nsf = (struct proc_ns_file *)file->private_data;
	nsf->ns_ops->put(nsf->ns);
	kfree(nsf);
	return 0;
}

extern "C" {

constinit const struct file_operations ns_file_operations = {
	.release = ns_file_release,
};

struct file *proc_ns_file_open(struct task_struct *task, const struct ns_file_ops *ops)
{
	void *ns = ops->get(task);
	if (!ns)
		return (struct file *)ERR_PTR(-ENOENT);
	struct file *file = get_empty_filp();
	if (!file) {
		// Until the record is stored in the file, release cannot drop the namespace reference, so
		// each failure path does it by hand.
		ops->put(ns);
		return (struct file *)ERR_PTR(-ENFILE);
	}
	auto *nsf = (struct proc_ns_file *)kmalloc(sizeof(struct proc_ns_file), GFP_KERNEL);
	if (!nsf) {
		file_put_unopened(file);
		ops->put(ns);
		return (struct file *)ERR_PTR(-ENOMEM);
	}
	nsf->ns_ops = ops;
	nsf->ns = ns;
	file->f_op = &ns_file_operations;
	file->private_data = nsf;
	return file;
}

struct file *proc_ns_file_get(unsigned int fd)
{
	struct file *file = fget(fd);
	if (!file)
		return (struct file *)ERR_PTR(-EBADF);
	if (file->f_op != &ns_file_operations) {
		fput(file);
		return (struct file *)ERR_PTR(-EINVAL);
	}
	// The caller now owns the reference from fget and must drop it with fput.
	return file;
}

}
