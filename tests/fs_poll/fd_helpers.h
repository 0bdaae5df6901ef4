// Descriptors and user memory for the readiness tests: a file with given
// operations in the lowest free descriptor, a descriptor closed as close
// closes it, and zeroed records in the simulated user memory.
#pragma once
#include <orvane/fdtable.h>
#include <orvane/file.h>
#include <orvane/fs.h>
#include <asm/host-user.h>

inline int test_fd_install(const struct file_operations *fops, void *priv)
{
	int fd = alloc_fd(0, 0);
	if (fd < 0)
		return fd;
	struct file *f = get_empty_filp();
	f->f_op = fops;
	f->private_data = priv;
	fd_install((u32)fd, f);
	return fd;
}

inline void test_fd_close(struct files_struct *files, int fd)
{
	spin_lock(&files->file_lock);
	struct file *f = files->table->slots[fd];
	files->table->slots[fd] = nullptr;
	fd_bit_clear(files->table->open_bits, (u32)fd);
	spin_unlock(&files->file_lock);
	fput(f);
}

struct user_records {
	unsigned long used = 0;
	template <typename T> T *take(size_t n)
	{
		T *p = (T *)(HOST_USER_BASE + used);
		used += (n * sizeof(T) + 7) & ~7ul;
		return p;
	}
};
