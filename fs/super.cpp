// Super blocks: filesystem instances, found or created by sget, counted
// twice (s_active for users of the mounted instance, s_count for passive
// holders under sb_lock, biased by S_BIAS while it is active), shut down
// by their type's kill_sb at the last active reference and freed at the
// last passive one. Walkers of super_blocks pin the current instance with
// s_count, drop sb_lock to take s_umount or call the filesystem, and go on
// or restart through super_drop_ref_restart.
#include <orvane/fs.h>
#include <orvane/dcache.h>
#include <orvane/mount.h>
#include <orvane/file.h>
#include <orvane/statfs.h>
#include <orvane/backing-dev.h>
#include <orvane/blkdev.h>
#include <orvane/bug.h>
#include <orvane/err.h>
#include <orvane/errno.h>
#include <orvane/export.h>
#include <orvane/idr.h>
#include <orvane/kernel.h>
#include <orvane/printk.h>
#include <orvane/sched.h>
#include <orvane/slab.h>
#include <orvane/spinlock.h>
#include <orvane/string.h>
#include <orvane/time.h>
#include <orvane/fs_time.h>
#include <orvane/uaccess.h>
#include <orvane/workqueue.h>
#include <orvane/abi/stat.h>

// Anonymous device numbers are minors of major 0, below 2^20.
#define ANON_DEV_LIMIT (1 << MINORBITS)

extern "C" {

LIST_HEAD(super_blocks);
EXPORT_SYMBOL(super_blocks);
constinit DEFINE_SPINLOCK(sb_lock);

constinit const struct sb_operations empty_sops = {};
EXPORT_SYMBOL(empty_sops);

static struct ida unnamed_dev_ida;
static bool unnamed_dev_ida_ready;
static constinit DEFINE_SPINLOCK(unnamed_dev_lock);
static int unnamed_dev_start; // lowest id that may be free

static void fs_excl_get(void) { atomic_inc(&get_current()->transient.fs_excl_count); }
static void fs_excl_put(void) { atomic_dec(&get_current()->transient.fs_excl_count); }

// Returns the new instance with s_umount held for writing; the analysis
// cannot name a lock inside a record a function returns.
static struct superblock *alloc_super(struct fs_type *type) NO_THREAD_SAFETY_ANALYSIS
{
	auto *s = (struct superblock *)kzalloc(sizeof(struct superblock), GFP_USER);
	if (!s)
		return nullptr;
	INIT_LIST_HEAD(&s->s_files);
	INIT_LIST_HEAD(&s->s_instances);
	INIT_HLIST_HEAD(&s->s_anon);
	INIT_LIST_HEAD(&s->s_inodes);
	INIT_LIST_HEAD(&s->s_dentry_lru);
	INIT_LIST_HEAD(&s->s_list);
	s->s_bdi = &default_backing_dev_info;
	__init_anon_rwsem(&s->s_umount, "&s->s_umount", nullptr);
	// Held by the creator until the instance is filled or given up.
	anon_down_write(&s->s_umount);
	mutex_init(&s->s_lock, "&s->s_lock");
	mutex_init(&s->s_vfs_rename_mutex, "&s->s_vfs_rename_mutex");
	mutex_init(&s->s_dquot.dqio_mutex, "&s->s_dquot.dqio_mutex");
	mutex_init(&s->s_dquot.dqonoff_mutex, "&s->s_dquot.dqonoff_mutex");
	__init_anon_rwsem(&s->s_dquot.dqptr_sem, "&s->s_dquot.dqptr_sem", nullptr);
	s->s_count = S_BIAS;
	atomic_set(&s->s_active, 1);
	init_waitqueue_head(&s->s_wait_unfrozen);
	s->s_maxbytes = 0x7fffffff;
	s->dq_op = nullptr;
	s->s_qcop = nullptr;
	s->s_op = &empty_sops;
	s->s_time_gran = 1000000000;
	atomic_set(&s->s_fsnotify_marks, 0);
	init_waitqueue_head(&s->s_fsnotify_marks_wq);
	return s;
}

static void free_super_record(struct superblock *s)
{
	kfree(s->s_subtype);
	kfree(s->s_options);
	kfree(s);
}

// An instance that was never published.
static void destroy_super(struct superblock *s) RELEASE(s->s_umount)
{
	anon_up_write(&s->s_umount);
	free_super_record(s);
}

static void __put_super(struct superblock *sb) REQUIRES(sb_lock)
{
	if (!--sb->s_count) {
		list_del_init(&sb->s_list);
		free_super_record(sb);
	}
}

void put_super(struct superblock *sb)
{
	spin_lock(&sb_lock);
	__put_super(sb);
	spin_unlock(&sb_lock);
}
EXPORT_SYMBOL(put_super);

int super_drop_ref_restart(struct superblock *sb) REQUIRES(sb_lock)
{
	if (list_empty(&sb->s_list)) {
		__put_super(sb);
		return 1;
	}
	sb->s_count--;
	return 0;
}

struct superblock *iterate_supers(int (*skip)(struct superblock *sb, void *arg),
				  int (*f)(struct superblock *sb, void *arg), void *arg)
{
	struct superblock *sb;
	spin_lock(&sb_lock);
restart:
	list_for_each_entry(sb, &super_blocks, s_list) {
		if (skip && skip(sb, arg))
			continue;
		sb->s_count++;
		spin_unlock(&sb_lock);
		if (f(sb, arg))
			return sb;
		spin_lock(&sb_lock);
		if (super_drop_ref_restart(sb))
			goto restart;
	}
	spin_unlock(&sb_lock);
	return nullptr;
}
EXPORT_SYMBOL(iterate_supers);

// The type's kill_sb releases s_umount; a function pointer carries no lock
// contract, so this one call opts out.
static void kill_super_locked(struct superblock *s) RELEASE(s->s_umount) NO_THREAD_SAFETY_ANALYSIS
{
	s->s_type->kill_sb(s);
}

void deactivate_super(struct superblock *s)
{
	struct fs_type *fs = s->s_type;
	if (_atomic_dec_and_lock(&s->s_active, &sb_lock)) {
		// The bias becomes one temporary passive reference.
		s->s_count -= S_BIAS - 1;
		spin_unlock(&sb_lock);
		anon_down_write(&s->s_umount);
		kill_super_locked(s);
		put_filesystem(fs);
		put_super(s);
	}
}
EXPORT_SYMBOL(deactivate_super);

// Releases the s_umount that sget or get_sb returned held: its callers
// cannot name that lock, so neither can a contract here.
void deactivate_locked_super(struct superblock *s) NO_THREAD_SAFETY_ANALYSIS
{
	struct fs_type *fs = s->s_type;
	if (_atomic_dec_and_lock(&s->s_active, &sb_lock)) {
		s->s_count -= S_BIAS - 1;
		spin_unlock(&sb_lock);
		kill_super_locked(s);
		put_filesystem(fs);
		put_super(s);
	} else {
		anon_up_write(&s->s_umount);
	}
}
EXPORT_SYMBOL(deactivate_locked_super);

// With a passive reference held: takes s_umount for writing and turns the
// reference into an active one; 0, with s_umount released and the passive
// reference still the caller's, when the instance is on its way out or was
// never filled.
static int super_take_active(struct superblock *s) TRY_ACQUIRE(1, s->s_umount)
{
	anon_down_write(&s->s_umount);
	if (s->s_root) {
		spin_lock(&sb_lock);
		if (s->s_count > S_BIAS) {
			atomic_inc(&s->s_active);
			s->s_count--;
			spin_unlock(&sb_lock);
			return 1;
		}
		spin_unlock(&sb_lock);
	}
	anon_up_write(&s->s_umount);
	return 0;
}

// Turns a passive reference (taken under sb_lock, which is released) into
// an active one with s_umount held for writing; 0 when the instance is on
// its way out or was never filled.
static int grab_super(struct superblock *s) RELEASE(sb_lock) TRY_ACQUIRE(1, s->s_umount)
{
	s->s_count++;
	spin_unlock(&sb_lock);
	if (super_take_active(s))
		return 1;
	put_super(s);
	yield();
	return 0;
}

// Returns the instance with s_umount held for writing, a lock inside a
// returned record that the analysis cannot name.
struct superblock *sget(struct fs_type *type, int (*test)(struct superblock *, void *),
			int (*set)(struct superblock *, void *), void *data)
	// grab_super drops sb_lock and returns the superblock it found with s_umount held
	NO_THREAD_SAFETY_ANALYSIS
{
	struct superblock *s = nullptr;
	struct superblock *old;
	int err;

retry:
	spin_lock(&sb_lock);
	if (test) {
		list_for_each_entry(old, &type->fs_supers, s_instances) {
			if (!test(old, data))
				continue;
			if (!grab_super(old))
				goto retry;
			if (s)
				destroy_super(s);
			return old;
		}
	}
	if (!s) {
		spin_unlock(&sb_lock);
		s = alloc_super(type);
		if (!s)
			return (struct superblock *)ERR_PTR(-ENOMEM);
		goto retry;
	}
	err = set(s, data);
	if (err) {
		spin_unlock(&sb_lock);
		destroy_super(s);
		return (struct superblock *)ERR_PTR(err);
	}
	s->s_type = type;
	strlcpy(s->s_id, type->name, sizeof(s->s_id));
	list_add_tail(&s->s_list, &super_blocks);
	list_add(&s->s_instances, &type->fs_supers);
	spin_unlock(&sb_lock);
	get_filesystem(type);
	return s;
}
EXPORT_SYMBOL(sget);

void generic_shutdown_super(struct superblock *sb)
{
	const struct sb_operations *sop = sb->s_op;

	if (sb->s_root) {
		shrink_dentries_for_umount(sb);
		sync_filesystem(sb);
		fs_excl_get();
		sb->s_flags &= ~SBF_ACTIVE;
		invalidate_inodes(sb);
		if (sop->put_super)
			sop->put_super(sb);
		if (invalidate_inodes(sb))
			printk("VFS: Busy inodes after unmount of %s. Self-destruct in 5 seconds.  Have a nice day...\n",
			       sb->s_id);
		fs_excl_put();
	}
	spin_lock(&sb_lock);
	list_del_init(&sb->s_list);
	list_del(&sb->s_instances);
	spin_unlock(&sb_lock);
	anon_up_write(&sb->s_umount);
}
EXPORT_SYMBOL(generic_shutdown_super);

int set_anon_super(struct superblock *s, void *data)
{
	int dev, error;
retry:
	if (!unnamed_dev_ida_ready) {
		spin_lock(&unnamed_dev_lock);
		if (!unnamed_dev_ida_ready) {
			ida_init(&unnamed_dev_ida);
			unnamed_dev_ida_ready = true;
		}
		spin_unlock(&unnamed_dev_lock);
	}
	// Tried first: the refill is needed only when the allocation asks for
	// memory.
	spin_lock(&unnamed_dev_lock);
	error = ida_get_new_above(&unnamed_dev_ida, unnamed_dev_start, &dev);
	if (!error)
		unnamed_dev_start = dev + 1;
	spin_unlock(&unnamed_dev_lock);
	if (error == -EAGAIN) {
		if (!ida_pre_get(&unnamed_dev_ida, GFP_ATOMIC))
			return -ENOMEM;
		goto retry;
	}
	if (error)
		return -EAGAIN;
	if ((dev & ~(1 << 31)) == ANON_DEV_LIMIT) {
		spin_lock(&unnamed_dev_lock);
		ida_remove(&unnamed_dev_ida, dev);
		if (unnamed_dev_start > dev)
			unnamed_dev_start = dev;
		spin_unlock(&unnamed_dev_lock);
		return -EMFILE;
	}
	s->s_dev = MKDEV(0, dev & MINORMASK);
	s->s_bdi = &noop_backing_dev_info;
	return 0;
}
EXPORT_SYMBOL(set_anon_super);

void kill_anon_super(struct superblock *sb)
{
	int slot = (int)MINOR(sb->s_dev);
	generic_shutdown_super(sb);
	spin_lock(&unnamed_dev_lock);
	ida_remove(&unnamed_dev_ida, slot);
	if (slot < unnamed_dev_start)
		unnamed_dev_start = slot;
	spin_unlock(&unnamed_dev_lock);
}
EXPORT_SYMBOL(kill_anon_super);

void kill_litter_super(struct superblock *sb)
{
	// In-memory filesystems pin every dentry they made.
	if (sb->s_root)
		d_genocide(sb->s_root);
	kill_anon_super(sb);
}
EXPORT_SYMBOL(kill_litter_super);

static int test_bdev_super(struct superblock *s, void *data) { return (void *)s->s_bdev == data; }

static int set_bdev_super(struct superblock *s, void *data)
{
	auto *bdev = (struct bdev *)data;
	s->s_bdev = bdev;
	s->s_dev = bdev->bd_dev;
	if (bdev->bd_inode)
		s->s_bdi = bdev->bd_inode->i_mapping->backing_dev_info;
	return 0;
}

// Fills a new instance with the mount's flags and marks it active; a fill
// error gives the write-locked instance up at once.
static int fill_new_super(struct superblock *s, int flags, void *data, int (*fill)(struct superblock *, void *, int))
{
	s->s_flags = (u32)flags;
	int error = fill(s, data, (flags & MS_SILENT) ? 1 : 0);
	if (error) {
		deactivate_locked_super(s);
		return error;
	}
	s->s_flags |= SBF_ACTIVE;
	return 0;
}

// A block file system's block size: the device's first, then the
// super-block's own.
int sb_set_blocksize(struct superblock *sb, int size)
{
	if (set_blocksize(sb->s_bdev, size))
		return 0;
	sb->s_blocksize = (u32)size;
	sb->s_blocksize_bits = (u8)__builtin_ctz((unsigned)size);
	return sb->s_blocksize;
}
EXPORT_SYMBOL(sb_set_blocksize);

int sb_min_blocksize(struct superblock *sb, int size)
{
	int minsize = queue_logical_block_size(bdev_get_queue(sb->s_bdev));
	if (size < minsize)
		size = minsize;
	return sb_set_blocksize(sb, size);
}
EXPORT_SYMBOL(sb_min_blocksize);

int get_sb_bdev(struct fs_type *type, int flags, const char *dev_name, void *data,
		int (*fill)(struct superblock *, void *, int), struct vfsmount *mnt)
{
	u32 mode = FM_READ;
	if (!(flags & MS_RDONLY))
		mode |= FM_WRITE;
	struct bdev *bdev = open_bdev_exclusive(dev_name, mode, type);
	if (IS_ERR(bdev))
		return (int)PTR_ERR(bdev);

	// No freeze may start between the check and the instance lookup.
	mutex_lock(&bdev->bd_fsfreeze_mutex);
	if (bdev->bd_fsfreeze_count > 0) {
		mutex_unlock(&bdev->bd_fsfreeze_mutex);
		close_bdev_exclusive(bdev, mode);
		return -EBUSY;
	}
	struct superblock *s = sget(type, test_bdev_super, set_bdev_super, bdev);
	mutex_unlock(&bdev->bd_fsfreeze_mutex);
	if (IS_ERR(s)) {
		close_bdev_exclusive(bdev, mode);
		return (int)PTR_ERR(s);
	}

	if (s->s_root) {
		if ((flags ^ s->s_flags) & MS_RDONLY) {
			deactivate_locked_super(s);
			close_bdev_exclusive(bdev, mode);
			return -EBUSY;
		}
		// The instance keeps its own open of the device.
		close_bdev_exclusive(bdev, mode);
	} else {
		char b[32];
		s->s_mode = mode;
		strlcpy(s->s_id, bdevname(bdev, b), sizeof(s->s_id));
		sb_set_blocksize(s, (int)bdev->bd_block_size);
		int error = fill_new_super(s, flags, data, fill);
		if (error)
			return error;
		bdev->bd_super = s;
	}
	simple_set_mnt(mnt, s);
	return 0;
}
EXPORT_SYMBOL(get_sb_bdev);

void kill_block_super(struct superblock *sb)
{
	struct bdev *bdev = sb->s_bdev;
	u32 mode = sb->s_mode;
	bdev->bd_super = nullptr;
	generic_shutdown_super(sb);
	sync_blockdev(bdev);
	close_bdev_exclusive(bdev, mode);
}
EXPORT_SYMBOL(kill_block_super);

// An anonymous instance found by test or made by set, filled when new
// (with fill_data), attached to mnt. An instance found again is remounted
// with the new flags and data when asked; a refusal leaves its old ones
// and the mount goes ahead.
static int get_sb_anon(struct fs_type *type, int flags, void *fill_data,
		       int (*fill)(struct superblock *, void *, int), struct vfsmount *mnt,
		       int (*test)(struct superblock *, void *), int (*set)(struct superblock *, void *), void *key,
		       bool remount_found)
{
	struct superblock *s = sget(type, test, set, key);
	if (IS_ERR(s))
		return (int)PTR_ERR(s);
	if (!s->s_root) {
		int error = fill_new_super(s, flags, fill_data, fill);
		if (error)
			return error;
	} else if (remount_found) {
		do_remount_sb(s, flags, fill_data, 0);
	}
	simple_set_mnt(mnt, s);
	return 0;
}

int get_sb_nodev(struct fs_type *type, int flags, void *data, int (*fill)(struct superblock *, void *, int),
		 struct vfsmount *mnt)
{
	return get_sb_anon(type, flags, data, fill, mnt, nullptr, set_anon_super, nullptr, false);
}
EXPORT_SYMBOL(get_sb_nodev);

static int compare_single(struct superblock *, void *) { return 1; }

int get_sb_single(struct fs_type *type, int flags, void *data, int (*fill)(struct superblock *, void *, int),
		  struct vfsmount *mnt)
{
	return get_sb_anon(type, flags, data, fill, mnt, compare_single, set_anon_super, nullptr, true);
}
EXPORT_SYMBOL(get_sb_single);

static int ns_test_super(struct superblock *sb, void *data) { return sb->s_fs_info == data; }

static int ns_set_super(struct superblock *sb, void *data)
{
	sb->s_fs_info = data;
	return set_anon_super(sb, nullptr);
}

int get_sb_ns(struct fs_type *type, int flags, void *key, int (*fill)(struct superblock *, void *, int),
	      struct vfsmount *mnt)
{
	return get_sb_anon(type, flags, key, fill, mnt, ns_test_super, ns_set_super, key, false);
}
EXPORT_SYMBOL(get_sb_ns);

// The type's get_sb returns with the new instance's s_umount held, a lock
// the analysis cannot name through the operation table.
struct vfsmount *vfs_kern_mount(struct fs_type *type, int flags, const char *name, void *data)
	// the fill callback returns the new superblock with s_umount held
	NO_THREAD_SAFETY_ANALYSIS
{
	if (!type)
		return (struct vfsmount *)ERR_PTR(-ENODEV);
	struct vfsmount *mnt = alloc_vfsmnt(name);
	if (!mnt)
		return (struct vfsmount *)ERR_PTR(-ENOMEM);
	int error = type->get_sb(type, flags, name, data, mnt);
	if (error < 0) {
		free_vfsmnt(mnt);
		return (struct vfsmount *)ERR_PTR(error);
	}
	BUG_ON(!mnt->mnt_sb);
	struct superblock *sb = mnt->mnt_sb;
	WARN_ON(!sb->s_bdi);
	WARN_ON(sb->s_bdi == &default_backing_dev_info);
	// Callers compare sizes against it as a signed limit.
	if (sb->s_maxbytes < 0) {
		printk("%s set sb->s_maxbytes to negative value (%lld)\n", type->name, (long long)sb->s_maxbytes);
		WARN_ON(1);
	}
	mnt->mnt_mountpoint = mnt->mnt_root;
	mnt->mnt_parent = mnt;
	anon_up_write(&sb->s_umount);
	return mnt;
}
EXPORT_SYMBOL(vfs_kern_mount);

static struct vfsmount *fs_set_subtype(struct vfsmount *mnt, const char *fstype)
{
	const char *dot = strchr(fstype, '.');
	const char *subtype = dot ? dot + 1 : "";
	if (dot && !*subtype) {
		mntput(mnt);
		return (struct vfsmount *)ERR_PTR(-EINVAL);
	}
	size_t len = strlen(subtype) + 1;
	auto *copy = (char *)kmalloc(len, GFP_KERNEL);
	if (copy)
		memcpy(copy, subtype, len);
	if (!copy) {
		mntput(mnt);
		return (struct vfsmount *)ERR_PTR(-ENOMEM);
	}
	mnt->mnt_sb->s_subtype = copy;
	return mnt;
}

struct vfsmount *do_kern_mount(const char *fstype, int flags, const char *name, void *data)
{
	struct fs_type *type = get_fs_type(fstype);
	if (!type)
		return (struct vfsmount *)ERR_PTR(-ENODEV);
	struct vfsmount *mnt = vfs_kern_mount(type, flags, name, data);
	if (!IS_ERR(mnt) && (type->fs_flags & FST_HAS_SUBTYPE) && !mnt->mnt_sb->s_subtype)
		mnt = fs_set_subtype(mnt, fstype);
	put_filesystem(type);
	return mnt;
}
EXPORT_SYMBOL(do_kern_mount);

struct vfsmount *kern_mount_data(struct fs_type *type, void *data)
{
	return vfs_kern_mount(type, (int)SBF_KERNMOUNT, type->name, data);
}
EXPORT_SYMBOL(kern_mount_data);

int do_remount_sb(struct superblock *sb, int flags, void *data, int force)
{
	if (sb->s_frozen)
		return -EBUSY;
	if (!(flags & MS_RDONLY) && bdev_read_only(sb->s_bdev))
		return -EACCES;
	shrink_dcache_sb(sb);
	sync_filesystem(sb);

	bool remount_ro = (flags & MS_RDONLY) && !(sb->s_flags & MS_RDONLY);
	if (remount_ro) {
		if (force)
			sb_files_mark_readonly(sb);
		else if (!sb_files_allow_readonly(sb))
			return -EBUSY;
	}
	if (sb->s_op->remount_fs) {
		int retval = sb->s_op->remount_fs(sb, &flags, (char *)data);
		if (retval)
			return retval;
	}
	sb->s_flags = (sb->s_flags & ~REMOUNT_FLAG_MASK) | ((u32)flags & REMOUNT_FLAG_MASK);
	return 0;
}
EXPORT_SYMBOL(do_remount_sb);

static int emergency_remount_one(struct superblock *sb, void *)
{
	anon_down_write(&sb->s_umount);
	if (sb->s_root && sb->s_bdev && !(sb->s_flags & MS_RDONLY))
		do_remount_sb(sb, MS_RDONLY, nullptr, 1);
	anon_up_write(&sb->s_umount);
	return 0;
}

static void do_emergency_remount(struct work *work)
{
	iterate_supers(nullptr, emergency_remount_one, nullptr);
	kfree(work);
	printk("Emergency Remount complete\n");
}

void schedule_emergency_remount(void)
{
	auto *work = (struct work *)kmalloc(sizeof(struct work), GFP_ATOMIC);
	if (work) {
		INIT_WORK(work, do_emergency_remount);
		schedule_work(work);
	}
}

// Stops at a mounted instance, keeping s_umount held for reading and the
// walk's passive reference; the analysis cannot name a lock inside the
// record it is handed.
static int mounted_super_take(struct superblock *sb, void *) NO_THREAD_SAFETY_ANALYSIS
{
	anon_down_read(&sb->s_umount);
	if (sb->s_root)
		return 1;
	anon_up_read(&sb->s_umount);
	return 0;
}

static int other_bdev(struct superblock *sb, void *key) { return sb->s_bdev != key; }
static int other_dev(struct superblock *sb, void *key) { return sb->s_dev != *(const u32 *)key; }

// A mounted instance on bdev, with s_umount held for reading and a passive
// reference; null when none.
struct superblock *get_super(struct bdev *bdev)
{
	if (!bdev)
		return nullptr;
	return iterate_supers(other_bdev, mounted_super_take, bdev);
}
EXPORT_SYMBOL(get_super);

static struct superblock *user_get_super(u32 dev) { return iterate_supers(other_dev, mounted_super_take, &dev); }

// Releases the read side get_super returned held, which its callers cannot
// name.
void drop_super(struct superblock *sb) NO_THREAD_SAFETY_ANALYSIS
{
	anon_up_read(&sb->s_umount);
	put_super(sb);
}
EXPORT_SYMBOL(drop_super);

// Stops at a mounted instance that is still active, keeping s_umount held
// for writing and turning the walk's passive reference into an active one
// (a lock inside the record the analysis cannot name).
static int active_super_take(struct superblock *sb, void *) NO_THREAD_SAFETY_ANALYSIS
{
	if (super_take_active(sb))
		return 1;
	// Our reference keeps the instance while we give way.
	yield();
	return 0;
}

// Returns with the instance's s_umount held.
struct superblock *super_get_active_for_bdev(struct bdev *bdev)
{
	if (!bdev)
		return nullptr;
	return iterate_supers(other_bdev, active_super_take, bdev);
}
EXPORT_SYMBOL(super_get_active_for_bdev);

static int super_clean(struct superblock *sb, void *) { return !sb->s_op->write_super || !sb->s_dirt; }

static int super_write_dirty(struct superblock *sb, void *)
{
	anon_down_read(&sb->s_umount);
	if (sb->s_root && sb->s_dirt)
		sb->s_op->write_super(sb);
	anon_up_read(&sb->s_umount);
	return 0;
}

void write_dirty_supers(void) { iterate_supers(super_clean, super_write_dirty, nullptr); }

void lock_super(struct superblock *sb)
{
	fs_excl_get();
	mutex_lock(&sb->s_lock);
}
EXPORT_SYMBOL(lock_super);

void unlock_super(struct superblock *sb)
{
	fs_excl_put();
	mutex_unlock(&sb->s_lock);
}
EXPORT_SYMBOL(unlock_super);

struct timespec current_fs_time(struct superblock *sb) { return current_fs_time_inline(sb); }
EXPORT_SYMBOL(current_fs_time);

// The user record of ustat: 20 bytes, big-endian like everything the
// board's user space sees.
struct ustat_user {
	s32 f_tfree;
	u32 f_tinode;
	char f_fname[6];
	char f_fpack[6];
};
static_assert(sizeof(struct ustat_user) == 20 && offsetof(struct ustat_user, f_fname) == 8 &&
	      offsetof(struct ustat_user, f_fpack) == 14);

long sys_ustat(u32 dev, void __user *ubuf)
{
	// The old 16-bit layout with the high bits of the minor on top.
	struct superblock *s = user_get_super(MKDEV(USER_MAJOR(dev), USER_MINOR(dev)));
	if (!s)
		return -EINVAL;
	struct fs_stats sbuf;
	int err = vfs_statfs(s->s_root, &sbuf);
	drop_super(s);
	if (err)
		return err;
	struct ustat_user tmp;
	memset(&tmp, 0, sizeof(tmp));
	tmp.f_tfree = (s32)sbuf.bfree;
	tmp.f_tinode = (u32)sbuf.ffree;
	return copy_to_user(ubuf, &tmp, sizeof(tmp)) ? -EFAULT : 0;
}
}
