// The namespace files of /proc/<pid>/ns as open files: an open descriptor
// of one is what joining a namespace takes, and their file operations are
// what mark such a file.
#include <orvane/proc_ns.h>
#include <orvane/fs.h>
#include <orvane/file.h>
#include <orvane/err.h>
#include <orvane/errno.h>

extern "C" {

constinit const struct file_operations ns_file_fops = {
	.llseek = no_llseek,
};

struct file *proc_ns_file_get(unsigned int fd)
{
	struct file *file = fget(fd);
	if (!file)
		return (struct file *)ERR_PTR(-EBADF);
	if (file->f_op != &ns_file_fops) {
		fput(file);
		return (struct file *)ERR_PTR(-EINVAL);
	}
	return file;
}

}
