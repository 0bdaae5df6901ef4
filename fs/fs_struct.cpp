// Filesystem contexts: shared between tasks cloned with CLONE_FS, copied
// otherwise. Roots and working directories join them with the path code.
#include <orvane/fs_struct.h>
#include <orvane/sched.h>
#include <orvane/slab.h>
#include <orvane/string.h>

extern "C" {

struct kmem_cache *fs_cachep;

constinit struct fs_struct init_fs = {
	.users = 1,
	.lock = __RW_LOCK_UNLOCKED(init_fs.lock),
	.umask = 0022,
	.in_exec = 0,
	.root = nullptr,
	.pwd = nullptr,
};

struct fs_struct *fs_context_copy(struct fs_struct *old)
{
	auto *fs = (struct fs_struct *)kmem_cache_alloc(fs_cachep, GFP_KERNEL);
	if (!fs)
		return nullptr;
	fs->users = 1;
	fs->in_exec = 0;
	rwlock_init(&fs->lock);
	read_lock(&old->lock);
	fs->umask = old->umask;
	fs->root = old->root;
	fs->pwd = old->pwd;
	read_unlock(&old->lock);
	return fs;
}

void fs_context_free(struct fs_struct *fs)
{
	if (fs != &init_fs)
		kmem_cache_free(fs_cachep, fs);
}

void fs_context_exit(struct task_struct *tsk)
{
	struct fs_struct *fs = tsk->fs;
	if (!fs)
		return;
	spin_lock(&tsk->alloc_lock);
	write_lock(&fs->lock);
	tsk->fs = nullptr;
	int kill = !--fs->users;
	write_unlock(&fs->lock);
	spin_unlock(&tsk->alloc_lock);
	if (kill)
		fs_context_free(fs);
}

void fs_context_use_init(void)
{
	struct task_struct *tsk = current;
	struct fs_struct *fs = tsk->fs;
	if (fs == &init_fs)
		return;
	write_lock(&init_fs.lock);
	init_fs.users++;
	write_unlock(&init_fs.lock);
	spin_lock(&tsk->alloc_lock);
	tsk->fs = &init_fs;
	spin_unlock(&tsk->alloc_lock);
	if (fs) {
		write_lock(&fs->lock);
		int kill = !--fs->users;
		write_unlock(&fs->lock);
		if (kill)
			fs_context_free(fs);
	}
}

}
