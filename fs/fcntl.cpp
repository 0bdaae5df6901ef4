// Duplicating descriptors: dup, dup2 and dup3.
#include <orvane/fs.h>
#include <orvane/file.h>
#include <orvane/fdtable.h>
#include <orvane/fcntl.h>
#include <orvane/sched.h>
#include <orvane/spinlock.h>
#include <orvane/errno.h>

extern "C" {

long dup_syscall(unsigned int fd)
{
	struct file *file = fget(fd);
	if (!file)
		return -EBADF;
	int nfd = get_unused_fd();
	if (nfd < 0) {
		fput(file);
		return nfd;
	}
	fd_install(nfd, file);
	return nfd;
}

long dup3_syscall(unsigned int oldfd, unsigned int newfd, int flags)
{
	if ((flags & ~O_CLOEXEC) || oldfd == newfd)
		return -EINVAL;
	struct files_struct *files = current->files;
	spin_lock(&files->file_lock);
	int err;
	do
		err = fd_table_expand(files, (int)newfd);
	while (err == 1);
	struct fd_table *t = files->table;
	struct file *file = oldfd < t->size ? t->slots[oldfd] : nullptr;
	if (!file) {
		spin_unlock(&files->file_lock);
		return -EBADF;
	}
	if (err < 0) {
		spin_unlock(&files->file_lock);
		return err == -EMFILE ? -EBADF : err;
	}
	struct file *old = t->slots[newfd];
	// A number an open in another thread has reserved but not filled yet.
	if (!old && fd_bit_test(t->open_bits, newfd)) {
		spin_unlock(&files->file_lock);
		return -EBUSY;
	}
	atomic_inc(&file->f_count);
	rcu_assign_pointer(t->slots[newfd], file);
	fd_bit_set(t->open_bits, newfd);
	if (flags & O_CLOEXEC)
		fd_bit_set(t->cloexec_bits, newfd);
	else
		fd_bit_clear(t->cloexec_bits, newfd);
	spin_unlock(&files->file_lock);
	if (old)
		(void)filp_close(old, files);
	return newfd;
}

long dup2_syscall(unsigned int oldfd, unsigned int newfd)
{
	if (oldfd == newfd) {
		struct file *file = fget(oldfd);
		if (!file)
			return -EBADF;
		fput(file);
		return newfd;
	}
	return dup3_syscall(oldfd, newfd, 0);
}

}
