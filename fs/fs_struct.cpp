// Filesystem contexts: root, working directory and creation mask, shared
// between tasks cloned with CLONE_FS and copied otherwise. References on
// replaced paths are dropped only once the locks are released, since
// dropping a dentry or a mount may sleep.
#include <orvane/spinlock_debug.h>
#include <orvane/fs_struct.h>
#include <orvane/fdtable.h>
#include <orvane/dcache.h>
#include <orvane/fs.h>
#include <orvane/namei.h>
#include <orvane/sched.h>
#include <orvane/slab.h>
#include <orvane/string.h>
#include <orvane/errno.h>
#include <orvane/export.h>

extern "C" {

// Manages contexts counted by users, each holding two paths and a umask. A path set in a context
// owns one reference, which is dropped when the path is replaced or the context freed. Unsharing,
// fs_context_exit and the switch to the initial context go through fs_context_detach, which lowers
// users and frees the context at zero. Where both locks are needed, the task's alloc_lock is taken
// before the context's lock.
struct kmem_cache *fs_cachep;

constinit struct fs_struct initial_fs_context = {
	.users = 1,
	.lock = __RW_LOCK_UNLOCKED(initial_fs_context.lock),
	.umask = 0022,
	.exec_pending = 0,
	.root = {nullptr, nullptr},
	.cwd = {nullptr, nullptr},
};

static void path_get_if_set(struct path *p)
{
	// The initial context starts with null paths, and a copy made of it then has no references to
	// take.
	if (p->dentry || p->mnt)
		path_get(p);
}

static void path_put_if_set(struct path *p)
{
	if (p->dentry || p->mnt)
		path_put(p);
}

u32 current_umask(void) { return current->fs->umask; }
EXPORT_SYMBOL(current_umask);

struct fs_struct *fs_context_copy(struct fs_struct *old)
{
	auto *fs = (struct fs_struct *)kmem_cache_alloc(fs_cachep, GFP_KERNEL);
	if (!fs)
		return nullptr;
	fs->users = 1;
	fs->exec_pending = 0;
	__rwlock_init(&fs->lock, "&fs->lock", nullptr);
	// Keeps a replacer from swapping a path out and dropping its reference before the copy has
	// taken its own, and makes root and cwd a matching pair.
	read_lock(&old->lock);
	fs->umask = old->umask;
	fs->root = old->root;
	path_get_if_set(&fs->root);
	fs->cwd = old->cwd;
	path_get_if_set(&fs->cwd);
	read_unlock(&old->lock);
	return fs;
}

void fs_context_free(struct fs_struct *fs)
{
	path_put_if_set(&fs->root);
	path_put_if_set(&fs->cwd);
	// The initial context is static, so only its paths are released.
	if (fs != &initial_fs_context)
		kmem_cache_free(fs_cachep, fs);
}

static void fs_context_replace(struct fs_struct *fs, struct path *slot, const struct path *path)
{
	struct path p = *path;
	// Taken before the old reference is dropped: setting the path already in the slot raises its
	// count by one and lowers it again, so it cannot pass through zero.
	path_get_if_set(&p);
	write_lock(&fs->lock);
	struct path old = *slot;
	*slot = p;
	write_unlock(&fs->lock);
	path_put_if_set(&old);
}

void fs_context_set_root(struct fs_struct *fs, const struct path *path)
{
	fs_context_replace(fs, &fs->root, path);
	path_change_seq_bump();
}

void fs_context_set_cwd(struct fs_struct *fs, const struct path *path) { fs_context_replace(fs, &fs->cwd, path); }

static bool path_same(const struct path *a, const struct path *b)
{
	return a->mnt == b->mnt && a->dentry == b->dentry;
}

// Moves one slot from old to new, taking the new reference; counts the
// old references to drop later.
static void swap_if_old(struct path *slot, const struct path *old_root, const struct path *new_root, int *moved)
{
	if (!path_same(slot, old_root))
		return;
	struct path p = *new_root;
	path_get(&p);
	*slot = p;
	++*moved;
}

// Walks the threads of each process, starting at init_task, and moves root and cwd slots that
// equal old_root. A context shared by two threads is counted once, because its slots no longer
// match when the second thread is reached: with both slots on old_root, moved ends at 2, not 4,
// and two references are put at the end.
void fs_context_swap_root_refs(const struct path *old_root, const struct path *new_root)
{
	int moved = 0;
	read_lock(&tasklist_lock);
	struct task_struct *g = &init_task;
	do {
		struct task_struct *t = g;
		do {
			spin_lock(&t->alloc_lock);
			if (struct fs_struct *fs = t->fs) {
				write_lock(&fs->lock);
				swap_if_old(&fs->root, old_root, new_root, &moved);
				swap_if_old(&fs->cwd, old_root, new_root, &moved);
				write_unlock(&fs->lock);
			}
			spin_unlock(&t->alloc_lock);
			t = list_entry(t->thread_link.next, struct task_struct, thread_link);
		} while (t != g && t->thread_link.next);
		g = list_entry(g->all_tasks_link.next, struct task_struct, all_tasks_link);
	} while (g != &init_task && g->all_tasks_link.next);
	read_unlock(&tasklist_lock);
	path_change_seq_bump();
	struct path old = *old_root;
	while (moved--)
		path_put(&old);
}

// Replaces the task's context by repl and drops a user of the old one,
// which is freed with its last user.
static __always_inline void fs_context_detach(struct task_struct *tsk, struct fs_struct *repl)
{
	struct fs_struct *fs = tsk->fs;
	if (!fs)
		return;
	spin_lock_inline(&tsk->alloc_lock);
	write_lock(&fs->lock);
	tsk->fs = repl;
	// With two users, the first to leave takes the count from 2 to 1 and frees nothing; the second
	// reaches 0 and frees the context after the locks are released.
	bool last = !--fs->users;
	write_unlock(&fs->lock);
	spin_unlock_inline(&tsk->alloc_lock);
	name_change_seq_bump();
	if (last)
		fs_context_free(fs);
}

// The copy is made before detaching, so a failed allocation leaves the task on its old context.
int unshare_fs_struct(void)
{
	struct fs_struct *copy = fs_context_copy(current->fs);
	if (!copy)
		return -ENOMEM;
	fs_context_detach(current, copy);
	return 0;
}
EXPORT_SYMBOL(unshare_fs_struct);

void fs_context_exit(struct task_struct *task) { fs_context_detach(task, nullptr); }

void fs_files_exit(struct task_struct *tsk)
{
	struct files_struct *files = tsk->files;
	struct fs_struct *fs = tsk->fs;
	if (fs_files_shared(files, fs)) {
		fs_files_share_drop_inline(tsk, files, fs);
		return;
	}
	task_files_release(tsk);
	fs_context_detach(tsk, nullptr);
}

void fs_context_use_init(void)
{
	struct task_struct *tsk = current;
	if (tsk->fs == &initial_fs_context)
		return;
	// The new user is counted before the task points at the context, so another user leaving in
	// between cannot bring the count to zero.
	write_lock(&initial_fs_context.lock);
	initial_fs_context.users++;
	write_unlock(&initial_fs_context.lock);
	if (tsk->fs) {
		fs_context_detach(tsk, &initial_fs_context);
	} else {
		spin_lock(&tsk->alloc_lock);
		tsk->fs = &initial_fs_context;
		spin_unlock(&tsk->alloc_lock);
	}
}

// On success the caller owns a reference on path, taken before the locks are released so that a
// replacer cannot drop the last one first. For a task without a context it returns -ENOENT and
// leaves path unwritten.
int task_fs_path_get(struct task_struct *task, struct path *path, bool root)
{
	int result = -ENOENT;
	spin_lock(&task->alloc_lock);
	if (struct fs_struct *fs = task->fs) {
		read_lock(&fs->lock);
		*path = root ? fs->root : fs->cwd;
		path_get(path);
		read_unlock(&fs->lock);
		result = 0;
	}
	spin_unlock(&task->alloc_lock);
	return result;
}

void fsstack_copy_inode_size(struct inode *dst, const struct inode *src)
{
	dst->i_size = src->i_size;
	dst->i_blocks = src->i_blocks;
}
EXPORT_SYMBOL(fsstack_copy_inode_size);

// Does not copy size or blocks; fsstack_copy_inode_size does that. With a null get_nlinks the link
// count comes from src, otherwise from the callback, which is handed dst.
void fsstack_copy_attr_all(struct inode *dst, const struct inode *src, int (*get_nlinks)(struct inode *))
{
	dst->i_mode = src->i_mode;
	dst->i_uid = src->i_uid;
	dst->i_gid = src->i_gid;
	dst->i_rdev = src->i_rdev;
	dst->i_atime = src->i_atime;
	dst->i_mtime = src->i_mtime;
	dst->i_ctime = src->i_ctime;
	dst->i_blkbits = src->i_blkbits;
	dst->i_flags = src->i_flags;
	// The callback may read the fields just copied.
	dst->i_nlink = get_nlinks ? (u32)get_nlinks(dst) : src->i_nlink;
}
EXPORT_SYMBOL(fsstack_copy_attr_all);

}
