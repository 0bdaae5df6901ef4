// Open-file tables: the least process creation needs (copy at fork and
// unshare, sharing, release, descriptor lookup) until the filesystem core
// brings descriptor allocation and table growth.
#include <orvane/fdtable.h>
#include <orvane/sched.h>
#include <orvane/slab.h>
#include <orvane/string.h>
#include <orvane/bitops.h>
#include <orvane/errno.h>
#include <orvane/export.h>

extern "C" {

// Keeps counted descriptor tables whose default arrays sit inside files_struct itself. A copy
// takes its own reference on each file it carries over, tasks share a table through count, and the
// last put drops the files. Lookup and install work on the current task's table under file_lock,
// so a slot cannot change between reading it and taking a reference.
struct kmem_cache *files_cachep;

constinit struct files_struct init_files = {
	.count = ATOMIC_INIT(1),
	.fdt = &init_files.fdtab,
	.fdtab = {NR_OPEN_DEFAULT, &init_files.fd_array[0], &init_files.open_fds_init[0],
		  &init_files.close_on_exec_init[0]},
	.file_lock = __SPIN_LOCK_UNLOCKED(init_files.file_lock),
	.open_fds_init = {},
	.close_on_exec_init = {},
	.fd_array = {},
};

// Aims fdt and its arrays at storage inside f; copying the pointers from another table would leave
// them aimed at that one.
static void files_init_table(struct files_struct *f)
{
	f->fdt = &f->fdtab;
	f->fdtab.max_fds = NR_OPEN_DEFAULT;
	f->fdtab.fd = f->fd_array;
	f->fdtab.open_fds = f->open_fds_init;
	f->fdtab.close_on_exec = f->close_on_exec_init;
	spin_lock_init(&f->file_lock);
}

struct files_struct *files_table_copy(struct files_struct *old, int *errorp)
{
	auto *newf = (struct files_struct *)kmem_cache_alloc(files_cachep, GFP_KERNEL);
	if (!newf) {
		*errorp = -ENOMEM;
		return nullptr;
	}
	memset(newf, 0, sizeof(*newf));
	atomic_set(&newf->count, 1);
	files_init_table(newf);

	spin_lock(&old->file_lock);
	struct fdtable *ofdt = old->fdt;
	memcpy(newf->open_fds_init, ofdt->open_fds, sizeof(newf->open_fds_init));
	memcpy(newf->close_on_exec_init, ofdt->close_on_exec, sizeof(newf->close_on_exec_init));
	for (unsigned int i = 0; i < NR_OPEN_DEFAULT; i++) {
		struct file *f = ofdt->fd[i];
		if (f)
			get_file(f);
		else
			// A descriptor reserved but not yet installed stays closed here.
			__clear_bit(i, newf->open_fds_init);
		newf->fd_array[i] = f;
	}
	spin_unlock(&old->file_lock);
	*errorp = 0;
	return newf;
}

// Returns null once the task has no table. alloc_lock keeps the pointer in place until count is
// raised; the caller gives the table back with put_files_struct.
struct files_struct *get_files_struct(struct task_struct *task)
{
	spin_lock(&task->alloc_lock);
	struct files_struct *files = task->files;
	if (files)
		atomic_inc(&files->count);
	spin_unlock(&task->alloc_lock);
	return files;
}

void put_files_struct(struct files_struct *files)
{
	if (!atomic_dec_and_test(&files->count))
		return;
	struct fdtable *fdt = files->fdt;
	for (unsigned int i = 0; i < fdt->max_fds; i++) {
		if (fdt->fd[i]) {
			fput(fdt->fd[i]);
			fdt->fd[i] = nullptr;
		}
	}
	// init_files is static and did not come from files_cachep, so it is emptied but not freed.
	if (files != &init_files)
		kmem_cache_free(files_cachep, files);
}

// Returns a file the caller must fput, or null for a number out of range, an empty slot or a task
// without a table.
struct file *fget(unsigned int fd)
{
	struct files_struct *files = current->files;
	struct file *file = nullptr;
	if (!files)
		return nullptr;
	spin_lock(&files->file_lock);
	if (fd < files->fdt->max_fds) {
		file = files->fdt->fd[fd];
		if (file)
			get_file(file);
	}
	spin_unlock(&files->file_lock);
	return file;
}

void fput(struct file *file)
{
	if (atomic_dec_and_test(&file->f_count) && file->f_op && file->f_op->release)
		file->f_op->release(nullptr, file);
}

// The table takes over the caller's reference: there is no get_file here, and put_files_struct
// drops it later.
void fd_install(unsigned int fd, struct file *file)
{
	struct files_struct *files = current->files;
	spin_lock(&files->file_lock);
	if (fd < files->fdt->max_fds) {
		files->fdt->fd[fd] = file;
		__set_bit(fd, files->fdt->open_fds);
	}
	spin_unlock(&files->file_lock);
}

}
