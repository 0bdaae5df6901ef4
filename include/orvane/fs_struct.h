// include/orvane/fs_struct.h: a task's filesystem context (root, working
// directory, creation mask), shared between tasks cloned with CLONE_FS.
#pragma once
#include <orvane/types.h>
#include <orvane/compiler.h>
#include <orvane/spinlock.h>
#include <orvane/path.h>
#include <orvane/sched.h>
#include <orvane/fdtable.h>
#include <orvane/dcache.h>
#include <orvane/spinlock_debug.h>
#include <orvane/syscalls.h>

extern "C" {
struct task_struct;
struct kmem_cache;
struct inode;

struct fs_struct {
	s32 users;        // under lock
	rwlock_t lock;    // guards every field
	u32 umask;
	u32 exec_pending; // a sharing task is executing a new program
	struct path root; // holds a reference on each half
	struct path cwd;
};

extern struct kmem_cache *fs_cachep;
extern struct fs_struct initial_fs_context;

u32 current_umask(void);
struct fs_struct *fs_context_copy(struct fs_struct *old);
void fs_context_free(struct fs_struct *fs);
// Store a new root or working directory, taking references; the old ones
// are dropped after the lock is released.
void fs_context_set_root(struct fs_struct *fs, const struct path *path);
void fs_context_set_cwd(struct fs_struct *fs, const struct path *path);
// After the root filesystem was swapped: every task's root and working
// directory equal to old_root become new_root.
void fs_context_swap_root_refs(const struct path *old_root, const struct path *new_root);
int unshare_fs_struct(void);
// chdir, fchdir and chroot for kernel callers: a kernel name or an open file.
long kernel_chdir(const char *name);
long kernel_fchdir(struct file *file);
long kernel_chroot(const char *name);
void fs_context_exit(struct task_struct *task);
// The exit's release of the task's open files and then its context: the
// same as task_files_release and fs_context_exit one after the other.
void fs_files_exit(struct task_struct *tsk);
// A share of another's files (a kernel thread's of its creator's, a
// thread's of its group's) with a context: the last user of the files
// closes them with the context still in place, and so do they when one of
// the two is gone already.
static __always_inline bool fs_files_shared(const struct files_struct *files, const struct fs_struct *fs)
{
	return files && fs && atomic_read(&files->users) != 1;
}
// The share's count to drop and the context's: both go in one hold.
static __always_inline void fs_files_share_drop_inline(struct task_struct *tsk, struct files_struct *files,
						       struct fs_struct *fs)
{
	spin_lock_inline(&tsk->alloc_lock);
	tsk->files = nullptr;
	write_lock_inline(&fs->lock);
	tsk->fs = nullptr;
	bool last = !--fs->users;
	write_unlock_inline(&fs->lock);
	spin_unlock_inline(&tsk->alloc_lock);
	put_files_struct(files);
	name_change_seq_bump();
	if (last)
		fs_context_free(fs);
}
// fs_files_exit with a share's drop in line, for the exit's own frame,
// whose saved registers are there for its other calls anyway.
static __always_inline void fs_files_exit_inline(struct task_struct *tsk)
{
	struct files_struct *files = tsk->files;
	struct fs_struct *fs = tsk->fs;
	if (fs_files_shared(files, fs))
		fs_files_share_drop_inline(tsk, files, fs);
	else
		fs_files_exit(tsk);
}
// The calling kernel thread moves onto initial_fs_context.
void fs_context_use_init(void);
// task's root (root true) or working directory, with a reference; -ENOENT
// when the task has no filesystem context (it is exiting).
int task_fs_path_get(struct task_struct *task, struct path *path, bool root);

// Attribute copies for stacking filesystems.
void fsstack_copy_inode_size(struct inode *dst, const struct inode *src);
void fsstack_copy_attr_all(struct inode *dst, const struct inode *src,
			   int (*get_nlinks)(struct inode *));
}
