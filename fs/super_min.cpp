// Filesystem instances before the super-block code: every mount of a
// device-less type gets an instance of its own, which lives while mounts
// hold it and is shut down with its last mount.
#include <orvane/fs.h>
#include <orvane/dcache.h>
#include <orvane/mount.h>
#include <orvane/backing-dev.h>
#include <orvane/slab.h>
#include <orvane/string.h>
#include <orvane/err.h>
#include <orvane/errno.h>
#include <orvane/export.h>

extern "C" {

// An instance is built locked, linked into the global and per-type lists, filled by the type's
// callback and tied to a mount record. The write lock on s_umount taken in alloc_super stays held
// until vfs_kern_mount has finished the mount. Teardown begins when s_active reaches zero, while
// s_count decides when the memory goes. sb_lock covers both lists and s_count.
LIST_HEAD(super_blocks);
constinit const struct sb_operations empty_sops = {};
constinit DEFINE_SPINLOCK(sb_lock);

static struct superblock *alloc_super(struct fs_type *type)
{
	auto *s = (struct superblock *)kzalloc(sizeof(struct superblock), GFP_KERNEL);
	if (!s)
		return nullptr;
	INIT_LIST_HEAD(&s->s_files);
	INIT_LIST_HEAD(&s->s_instances);
	INIT_HLIST_HEAD(&s->s_anon);
	INIT_LIST_HEAD(&s->s_inodes);
	INIT_LIST_HEAD(&s->s_dentry_lru);
	init_anon_rwsem(&s->s_umount);
	mutex_init(&s->s_lock, "&s->s_lock");
	mutex_init(&s->s_vfs_rename_mutex, "&s->s_vfs_rename_mutex");
	anon_down_write(&s->s_umount);
	// All active references together weigh S_BIAS. When the last one goes, deactivate_locked_super
	// subtracts S_BIAS - 1, which leaves 1 if no other count is held, and put_super takes that to
	// 0 and frees.
	s->s_count = S_BIAS;
	atomic_set(&s->s_active, 1);
	s->s_maxbytes = 0x7fffffff;
	s->s_time_gran = 1000000000;
	s->s_op = &empty_sops;
	s->s_bdi = &noop_backing_dev_info;
	s->s_type = type;
	// The struct is zeroed, so stopping one byte short keeps s_id terminated however long the name
	// is.
	strncpy(s->s_id, type->name, sizeof(s->s_id) - 1);
	return s;
}

void put_super(struct superblock *sb)
{
	spin_lock(&sb_lock);
	bool last = !--sb->s_count;
	if (last)
		list_del_init(&sb->s_list);
	spin_unlock(&sb_lock);
	if (last)
		kfree(sb);
}

void generic_shutdown_super(struct superblock *sb)
{
	if (sb->s_root) {
		// The root dentry holds an inode reference, so it goes before the inodes are invalidated;
		// the filesystem's own put_super comes after both.
		shrink_dcache_sb(sb);
		shrink_dentries_for_umount(sb);
		sb->s_flags &= ~SBF_ACTIVE;
		invalidate_inodes(sb);
		if (sb->s_op->put_super)
			sb->s_op->put_super(sb);
	}
	spin_lock(&sb_lock);
	list_del_init(&sb->s_list);
	list_del(&sb->s_instances);
	spin_unlock(&sb_lock);
	anon_up_write(&sb->s_umount);
}

void kill_anon_super(struct superblock *sb) { generic_shutdown_super(sb); }

void kill_litter_super(struct superblock *sb)
{
	if (sb->s_root)
		d_genocide(sb->s_root);
	kill_anon_super(sb);
}

void deactivate_locked_super(struct superblock *sb)
{
	if (atomic_dec_and_test(&sb->s_active)) {
		struct fs_type *fs = sb->s_type;
		fs->kill_sb(sb);
		put_filesystem(fs);
		spin_lock(&sb_lock);
		sb->s_count -= S_BIAS - 1;
		spin_unlock(&sb_lock);
		put_super(sb);
	} else {
		anon_up_write(&sb->s_umount);
	}
}

void deactivate_super(struct superblock *sb)
{
	if (atomic_read(&sb->s_active) == 1)
		anon_down_write(&sb->s_umount);
	else {
		atomic_dec(&sb->s_active);
		return;
	}
	deactivate_locked_super(sb);
}

int get_sb_nodev(struct fs_type *type, int flags, void *data, int (*fill)(struct superblock *, void *, int),
		 struct vfsmount *mnt)
{
	struct superblock *s = alloc_super(type);
	if (!s)
		return -ENOMEM;
	s->s_flags = flags;
	spin_lock(&sb_lock);
	list_add_tail(&s->s_list, &super_blocks);
	list_add(&s->s_instances, &type->fs_supers);
	spin_unlock(&sb_lock);
	get_filesystem(type);
	int err = fill(s, data, flags & MS_SILENT ? 1 : 0);
	if (err) {
		// This drops the only active reference, so kill_sb runs at once and has to release
		// s_umount, as generic_shutdown_super does. s_root may still be null then.
		deactivate_locked_super(s);
		return err;
	}
	s->s_flags |= SBF_ACTIVE;
	return simple_set_mnt(mnt, s);
}

struct vfsmount *vfs_kern_mount(struct fs_type *type, int flags, const char *name, void *data)
{
	if (!type)
		return (struct vfsmount *)ERR_PTR(-ENODEV);
	struct vfsmount *mnt = alloc_vfsmnt(name);
	if (!mnt)
		return (struct vfsmount *)ERR_PTR(-ENOMEM);
	int err = type->get_sb(type, flags, name, data, mnt);
	if (err) {
		free_vfsmnt(mnt);
		return (struct vfsmount *)ERR_PTR(err);
	}
	// The mount is not attached anywhere yet, so it is its own parent and sits on its own root.
	mnt->mnt_mountpoint = mnt->mnt_root;
	mnt->mnt_parent = mnt;
	anon_up_write(&mnt->mnt_sb->s_umount);
	return mnt;
}

struct vfsmount *do_kern_mount(const char *fstype, int flags, const char *name, void *data)
{
	struct fs_type *type = get_fs_type(fstype);
	if (!type)
		return (struct vfsmount *)ERR_PTR(-ENODEV);
	struct vfsmount *mnt = vfs_kern_mount(type, flags, name, data);
	// An instance from get_sb_nodev holds its own reference on the type, so the one from
	// get_fs_type goes on success and failure alike.
	put_filesystem(type);
	return mnt;
}

struct vfsmount *kern_mount_data(struct fs_type *type, void *data)
{
	return vfs_kern_mount(type, SBF_KERNMOUNT, type->name, data);
}

int do_remount_sb(struct superblock *sb, int flags, void *data, int)
{
	if (sb->s_op->remount_fs) {
		int err = sb->s_op->remount_fs(sb, &flags, (char *)data);
		if (err)
			return err;
	}
	// remount_fs got the address of flags, so its changes count here. Bits outside the mask keep
	// their old value.
	sb->s_flags = (sb->s_flags & ~REMOUNT_FLAG_MASK) | (flags & REMOUNT_FLAG_MASK);
	return 0;
}

}
