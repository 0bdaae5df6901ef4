// include/orvane/fdtable.h: a task's open-file table. The least process
// creation needs (copy, share, drop) until the filesystem core lands.
#pragma once
#include <orvane/types.h>
#include <orvane/atomic.h>
#include <orvane/spinlock.h>
#include <orvane/fs.h>

#define NR_OPEN_DEFAULT 32

extern "C" {
struct task_struct;
struct kmem_cache;

struct fdtable {
	unsigned int max_fds;
	struct file **fd;
	unsigned long *open_fds;
	unsigned long *close_on_exec;
};

struct files_struct {
	atomic_t count;
	struct fdtable *fdt;
	struct fdtable fdtab; // the embedded table, used while it is big enough
	spinlock_t file_lock;
	unsigned long open_fds_init[(NR_OPEN_DEFAULT + 8 * sizeof(unsigned long) - 1) / (8 * sizeof(unsigned long))];
	unsigned long close_on_exec_init[(NR_OPEN_DEFAULT + 8 * sizeof(unsigned long) - 1) / (8 * sizeof(unsigned long))];
	struct file *fd_array[NR_OPEN_DEFAULT];
};

extern struct kmem_cache *files_cachep;
extern struct files_struct init_files;

struct files_struct *files_table_copy(struct files_struct *old, int *errorp);
struct files_struct *get_files_struct(struct task_struct *task);
void put_files_struct(struct files_struct *files);
struct file *fget(unsigned int fd);
void fput(struct file *file);
// Publishes a file at a descriptor of the caller's table (the table takes
// the caller's reference).
void fd_install(unsigned int fd, struct file *file);
}

static inline struct file *get_file(struct file *f)
{
	atomic_inc(&f->f_count);
	return f;
}
