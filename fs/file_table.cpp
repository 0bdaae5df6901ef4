// Open files: allocation within the system-wide limit (and the count that
// "file-nr" shows), descriptor lookups, the final release in its fixed
// order, the per-super-block lists and the freeing of file objects after a
// grace period.
#include <orvane/file.h>
#include <orvane/fdtable.h>
#include <orvane/fs.h>
#include <orvane/fcntl.h>
#include <orvane/dcache.h>
#include <orvane/mount.h>
#include <orvane/fsnotify.h>
#include <orvane/eventpoll.h>
#include <orvane/filelock.h>
#include <orvane/cdev.h>
#include <orvane/cred.h>
#include <orvane/pid.h>
#include <orvane/module.h>
#include <orvane/sched.h>
#include <orvane/slab.h>
#include <orvane/printk.h>
#include <orvane/sysctl.h>
#include <orvane/bug.h>
#include <orvane/export.h>

extern "C" {

// Hands out file objects, finds them by descriptor and tears them down when the last reference
// goes. A file starts in get_empty_filp with a count of one, fget raises that count under RCU, and
// the fput that brings it to zero runs file_final_release. The object then outlives a grace
// period, so a lookup that raced with the close still reads valid memory. One spinlock guards the
// links of the per-super-block lists, which the read-only checks walk to find open writers.
s64 open_files_count;
struct files_stat_struct open_files_stat = {0, 0, OPEN_FILES_DEFAULT_LIMIT};
// The highest count already logged. With a limit of 100, the first refusal at 100 prints and later
// ones at 100 stay silent; a refusal at 105, reached through privileged opens, prints again.
s32 open_files_reported;
constinit DEFINE_SPINLOCK(open_files_lock);
struct kmem_cache *filp_cachep;

// Writes to these never count as writes to their mount.
static bool inode_is_special(const struct inode *inode)
{
	return S_ISFIFO(inode->i_mode) || S_ISCHR(inode->i_mode) || S_ISBLK(inode->i_mode) ||
	       S_ISSOCK(inode->i_mode);
}

// Null for a file without a dentry, so callers test the result before using it.
static struct inode *file_inode_of(const struct file *file)
{
	return file->f_path.dentry ? file->f_path.dentry->d_inode : nullptr;
}

int get_max_files(void) { return open_files_stat.limit; }
EXPORT_SYMBOL(get_max_files);

int open_files_nr_sysctl(struct sysctl_table *entry, int write, io_buf buffer, size_t *lenp, loff_t *ppos)
{
	// The text handler prints from the stat structure, so the live count is copied there just
	// before each access.
	open_files_stat.counted = (s32)open_files_count;
	return proc_dointvec(entry, write, buffer, lenp, ppos);
}

struct file *get_empty_filp(void)
{
	s32 count = (s32)open_files_count;
	// The capability is checked only once the limit is reached, and a holder of CAP_SYS_ADMIN may
	// go past it. For others the count is read again, and the open is refused only if it is still
	// at the limit.
	if (count >= open_files_stat.limit && !capable(CAP_SYS_ADMIN)) {
		if (open_files_count >= open_files_stat.limit) {
			// One message per new high, not one per failure.
			if (count > open_files_reported) {
				printk(KERN_INFO "VFS: file-max limit %d reached\n", open_files_stat.limit);
				open_files_reported = count;
			}
			return nullptr;
		}
	}
	auto *f = (struct file *)kmem_cache_zalloc(filp_cachep, GFP_KERNEL);
	if (!f)
		return nullptr;
	// Counted only once the allocation has succeeded; file_free takes it back.
	open_files_count++;
	f->f_cred = current->cred ? get_cred(current->cred) : nullptr;
	// The list heads must point to themselves from the start, because the release paths use
	// list_empty to decide whether there is anything to undo.
	INIT_LIST_HEAD(&f->f_u.fu_list);
	atomic_set(&f->f_count, 1);
	__rwlock_init(&f->f_owner.lock, "&f->f_owner.lock", nullptr);
	__raw_spin_lock_init(&f->f_lock.rlock, "&(&f->f_lock)->rlock", nullptr);
	INIT_LIST_HEAD(&f->f_ep_links);
	INIT_LIST_HEAD(&f->f_tfile_llink);
	return f;
}
EXPORT_SYMBOL(get_empty_filp);

// Takes its own reference on the mount but none on the dentry: the caller's dentry reference
// passes to the file, and file_final_release drops both.
int init_file(struct file *file, struct vfsmount *mnt, struct dentry *dentry, u32 mode,
	      const struct file_operations *fop)
{
	file->f_path.mnt = mnt ? mntget(mnt) : nullptr;
	file->f_path.dentry = dentry;
	file->f_mapping = dentry->d_inode->i_mapping;
	file->f_op = fop;
	file->f_mode = mode;
	if ((mode & FM_WRITE) && mnt && !inode_is_special(dentry->d_inode)) {
		int error = mnt_clone_write(mnt);
		WARN_ON(error);
		return error;
	}
	return 0;
}
EXPORT_SYMBOL(init_file);

struct file *alloc_file(struct vfsmount *mnt, struct dentry *dentry, u32 mode, const struct file_operations *fop)
{
	struct file *file = get_empty_filp();
	if (!file)
		return nullptr;
	init_file(file, mnt, dentry, mode, fop);
	return file;
}
EXPORT_SYMBOL(alloc_file);

struct file *fget(u32 fd)
{
	struct files_struct *files = current->files;
	if (!files)
		return nullptr;
	// The read section keeps both a replaced table and a closed file from being freed between
	// loading the slot and raising the count.
	rcu_read_lock();
	struct fd_table *t = rcu_dereference(files->table);
	struct file *file = nullptr;
	if (fd < t->size) {
		file = rcu_dereference(t->slots[fd]);
		// A file in its final release is never revived.
		if (file && !atomic_inc_not_zero(&file->f_count))
			file = nullptr;
	}
	rcu_read_unlock();
	return file;
}
EXPORT_SYMBOL(fget);

// With an unshared table, no other task can close the descriptor during the call, so the file
// comes back uncounted and needs_put stays 0. Otherwise a reference is taken, and the caller must
// fput it when needs_put is 1.
struct file *fget_noref(u32 fd, int *needs_put)
{
	struct files_struct *files = current->files;
	*needs_put = 0;
	if (!files)
		return nullptr;
	if (atomic_read(&files->users) == 1)
		return fd_table_unshared_slot(files, fd);
	struct file *file = fget(fd);
	if (file)
		*needs_put = 1;
	return file;
}

void fput(struct file *file)
{
	if (atomic_dec_and_test(&file->f_count))
		file_final_release(file);
}
EXPORT_SYMBOL(fput);

// The hooks of a file event somebody may hear; out of line so that the
// test in front of it stays short.
static noinline void file_event_deliver(struct dentry *dentry, u32 event, struct file *file)
{
	struct inode *inode = dentry->d_inode;
	u32 mask = event;
	if (S_ISDIR(inode->i_mode))
		mask |= FSN_ISDIR;
	inotify_inode_queue_event(inode, mask, 0, nullptr, nullptr);
	__fsnotify_parent(dentry, mask);
	inotify_dentry_parent_queue_event(dentry, mask, 0, (const char *)dentry->d_name.name);
	// Close events hand the listener the file itself, other events only the inode.
	if (event & (FSN_CLOSE_WRITE | FSN_CLOSE_NOWRITE))
		fsnotify(inode, mask, file, FSN_DATA_FILE, nullptr, 0);
	else
		fsnotify(inode, mask, inode, FSN_DATA_INODE, nullptr, 0);
}

// The test takes the event as a directory's too: at worst it lets through
// one the hooks then drop.
void file_event_notify(struct dentry *dentry, u32 event, struct file *file)
{
	if (fsnotify_file_event_wanted(dentry, dentry->d_inode, event | FSN_ISDIR))
		file_event_deliver(dentry, event, file);
}

// The credentials go together with the object, so they too last until the grace period is over.
static void file_free_rcu(struct rcu_callback *head)
{
	struct file *f = container_of(head, struct file, f_u.fu_rcuhead);
	if (f->f_cred)
		put_cred(f->f_cred);
	kmem_cache_free(filp_cachep, f);
}

static void file_free(struct file *f)
{
	open_files_count--;
	call_rcu(&f->f_u.fu_rcuhead, file_free_rcu);
}

void drop_file_write_access(struct file *file)
{
	struct inode *inode = file_inode_of(file);
	if (!inode)
		return;
	// Every inode opened for writing gives back its write count, but special ones never took one
	// on the mount.
	atomic_dec(&inode->i_writecount);
	if (!inode_is_special(inode) && file->f_path.mnt)
		mnt_drop_write(file->f_path.mnt);
}
EXPORT_SYMBOL(drop_file_write_access);

// Runs once, when the count has reached zero. The dentry and mount are kept in locals because the
// file's own pointers are cleared and the file is handed to RCU before those references are
// dropped.
void file_final_release(struct file *file)
{
	struct dentry *dentry = file->f_path.dentry;
	struct vfsmount *mnt = file->f_path.mnt;
	struct inode *inode = file_inode_of(file);

	if (dentry)
		file_event_notify(dentry, (file->f_mode & FM_WRITE) ? FSN_CLOSE_WRITE : FSN_CLOSE_NOWRITE, file);
	if (!list_empty(&file->f_ep_links))
		epoll_file_release_watches(file);
	if (inode && inode->i_flock)
		flock_release_on_final_close(file);
	if (file->f_op) {
		if ((file->f_flags & O_ASYNC) && file->f_op->fasync)
			file->f_op->fasync(-1, file, 0);
		if (file->f_op->release)
			file->f_op->release(inode, file);
	}
	if (inode && S_ISCHR(inode->i_mode) && inode->i_cdev)
		cdev_drop(inode->i_cdev);
	// Only after the fasync and release calls, since their code may live in the module this
	// reference pins.
	if (file->f_op)
		module_put(file->f_op->owner);
	put_pid(file->f_owner.owner_pid);
	file_sb_list_remove(file);
	// Must come before the path is cleared, as it finds the inode and mount through it.
	if (file->f_mode & FM_WRITE)
		drop_file_write_access(file);
	file->f_path.dentry = nullptr;
	file->f_path.mnt = nullptr;
	file_free(file);
	if (dentry)
		dput(dentry);
	if (mnt)
		mntput(mnt);
}

// For a file whose open never completed: no close event, release hook or path reference is handled
// here.
void file_put_unopened(struct file *file)
{
	if (atomic_dec_and_test(&file->f_count)) {
		file_sb_list_remove(file);
		file_free(file);
	}
}

void file_sb_list_remove(struct file *file)
{
	if (list_empty(&file->f_u.fu_list))
		return;
	spin_lock(&open_files_lock);
	// Leaves the entry pointing to itself, so a second removal returns early.
	list_del_init(&file->f_u.fu_list);
	spin_unlock(&open_files_lock);
}

void file_list_move(struct file *file, struct list_head *head)
{
	if (!head)
		return;
	spin_lock(&open_files_lock);
	list_move(&file->f_u.fu_list, head);
	spin_unlock(&open_files_lock);
}

// Each pass strips write mode from one file and restarts the walk, as the list may change while
// the lock is free. The loop ends because a stripped file no longer matches.
void sb_files_mark_readonly(struct superblock *sb)
{
	for (;;) {
		spin_lock(&open_files_lock);
		struct file *found = nullptr;
		struct file *f;
		list_for_each_entry(f, &sb->s_files, f_u.fu_list) {
			struct inode *inode = file_inode_of(f);
			// A zero count means the file is in its final release, which gives up its write access
			// itself.
			if (inode && S_ISREG(inode->i_mode) && atomic_read(&f->f_count) && (f->f_mode & FM_WRITE)) {
				found = f;
				break;
			}
		}
		if (!found) {
			spin_unlock(&open_files_lock);
			return;
		}
		spin_lock(&found->f_lock);
		found->f_mode &= ~FM_WRITE;
		spin_unlock(&found->f_lock);
		// The mount write count may sleep to release: not under the list lock.
		struct vfsmount *mnt = mntget(found->f_path.mnt);
		spin_unlock(&open_files_lock);
		mnt_drop_write(mnt);
		mntput(mnt);
	}
}

int sb_files_allow_readonly(struct superblock *sb)
{
	spin_guard guard(&open_files_lock);
	struct file *f;
	list_for_each_entry(f, &sb->s_files, f_u.fu_list) {
		struct inode *inode = file_inode_of(f);
		if (!inode)
			continue;
		// An inode without links that is still open will be deleted on its last close, which needs
		// a writable file system.
		if (!inode->i_nlink)
			return 0; // a deletion is pending
		if (S_ISREG(inode->i_mode) && (f->f_mode & FM_WRITE))
			return 0;
	}
	return 1;
}

void open_files_init(unsigned long pages)
{
	filp_cachep = kmem_cache_create("filp", sizeof(struct file), 0, SLAB_HWCACHE_ALIGN | SLAB_PANIC, nullptr);
	// One file per KB of a tenth of memory, and never fewer than the default.
	s32 limit = (s32)(((u32)pages * 4) / 10);
	// For example, 262144 pages give 1048576 / 10 = 104857 files.
	if (limit < OPEN_FILES_DEFAULT_LIMIT)
		limit = OPEN_FILES_DEFAULT_LIMIT;
	open_files_stat.limit = limit;
	fd_table_defer_init();
	open_files_count = 0;
}

}
