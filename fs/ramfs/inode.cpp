// ramfs: files only in the page cache, never written back or reclaimed,
// the tree only in the dentry cache; and rootfs, the same filesystem under
// its own name, mounted once as the first root.
#include <orvane/ramfs.h>
#include <orvane/libfs.h>
#include <orvane/fs.h>
#include <orvane/dcache.h>
#include <orvane/mount.h>
#include <orvane/namei.h>
#include <orvane/symlink.h>
#include <orvane/pagemap.h>
#include <orvane/mm.h>
#include <orvane/backing-dev.h>
#include <orvane/cred.h>
#include <orvane/sched.h>
#include <orvane/slab.h>
#include <orvane/string.h>
#include <orvane/kstrtox.h>
#include <orvane/time.h>
#include <orvane/init.h>
#include <orvane/err.h>
#include <orvane/errno.h>
#include <orvane/export.h>

// Keeps a whole filesystem in memory by combining the generic page-cache and dentry-cache helpers
// with a little code of its own. A mount goes through ramfs_fill_super, which parses the options
// and makes the root; new names then go through ramfs_get_inode and ramfs_attach. The two
// filesystem types share everything but the way they obtain a super block. They also share one
// backing device record, which rootfs_boot_init sets up, so that has to run before either type is
// mounted.
#define RAMFS_MAX_BYTES 0x7ffffffffffLL

extern "C" {

static int ramfs_create(struct inode *dir, struct dentry *dentry, int mode, struct lookup_data *ld);
static int ramfs_symlink(struct inode *dir, struct dentry *dentry, const char *symname);
static int ramfs_mkdir(struct inode *dir, struct dentry *dentry, int mode);
static int ramfs_mknod(struct inode *dir, struct dentry *dentry, int mode, u32 dev);

static const struct inode_operations ramfs_dir_inode_operations = {
	.create = ramfs_create,
	.lookup = simple_lookup,
	.link = simple_link,
	.unlink = simple_unlink,
	.symlink = ramfs_symlink,
	.mkdir = ramfs_mkdir,
	.rmdir = simple_rmdir,
	.mknod = ramfs_mknod,
	.rename = simple_rename,
};

// Pages are neither accounted as dirty nor written back.
static struct backing_dev_info ramfs_backing_dev_info = {
	.ra_pages = 0,
	.capabilities = 0xff,
};

static const struct address_space_ops ramfs_aops = {
	.readpage = simple_readpage,
	.set_page_dirty = __set_page_dirty_no_writeback,
	.write_begin = simple_write_begin,
	.write_end = simple_write_end,
};

// The data lives in the page cache: the generic page-cache read, write
// and mapping operations serve it.
static const struct file_operations ramfs_file_operations = {
	.llseek = generic_file_llseek,
	.read = do_sync_read,
	.write = do_sync_write,
	.aio_read = generic_file_aio_read,
	.aio_write = generic_file_aio_write,
	.mmap = generic_file_mmap,
	.fsync = simple_sync_file,
};

static const struct inode_operations ramfs_file_inode_operations = {
	.getattr = simple_getattr,
};

// Without credentials on the current task, new inodes belong to id 0.
static u32 task_fsuid(void) { return current->cred ? current->cred->fsuid : 0; }
static u32 task_fsgid(void) { return current->cred ? current->cred->fsgid : 0; }

// Makes an inode of any type, owned by the current task, with operations chosen by the type bits
// of mode. The caller holds the only reference and must either attach it to a dentry or iput it.
struct inode *ramfs_get_inode(struct superblock *sb, int mode, u32 dev)
{
	struct inode *inode = new_inode(sb);
	if (!inode)
		return nullptr;
	inode->i_mode = (umode_t)mode;
	inode->i_uid = task_fsuid();
	inode->i_gid = task_fsgid();
	inode->i_mapping->a_ops = &ramfs_aops;
	inode->i_mapping->backing_dev_info = &ramfs_backing_dev_info;
	mapping_set_gfp_mask(inode->i_mapping, GFP_HIGHUSER);
	// The page cache has the only copy of the data, so reclaim must leave these pages alone; a
	// dropped page could not be read back.
	mapping_set_unevictable(inode->i_mapping);
	inode->i_atime = inode->i_mtime = inode->i_ctime = current_fs_time(sb);
	switch (mode & S_IFMT) {
	case S_IFREG:
		inode->i_op = &ramfs_file_inode_operations;
		inode->i_fop = &ramfs_file_operations;
		break;
	case S_IFDIR:
		inode->i_op = &ramfs_dir_inode_operations;
		inode->i_fop = &simple_dir_operations;
		// "." and the entry in the parent.
		inode->i_nlink++;
		break;
	case S_IFLNK:
		inode->i_op = &page_symlink_inode_operations;
		break;
	default:
		// Devices, pipes and sockets take their operations from the general code; dev matters only
		// for these types.
		init_special_inode(inode, (umode_t)mode, dev);
		break;
	}
	return inode;
}
EXPORT_SYMBOL(ramfs_get_inode);

// A new name in dir: the group of a set-group-id directory is inherited
// (and a new directory inherits the bit), the dentry is pinned in the cache.
static void ramfs_attach(struct inode *dir, struct dentry *dentry, struct inode *inode)
{
	if (dir->i_mode & S_ISGID) {
		inode->i_gid = dir->i_gid;
		if (S_ISDIR(inode->i_mode))
			inode->i_mode |= S_ISGID;
	}
	d_instantiate(dentry, inode);
	// This extra reference stands in for a directory on disk: without it an unused dentry could be
	// dropped from the cache and the file would be lost with it.
	dget(dentry);
	dir->i_mtime = dir->i_ctime = current_fs_time(dir->i_sb);
}

static int ramfs_mknod(struct inode *dir, struct dentry *dentry, int mode, u32 dev)
{
	struct inode *inode = ramfs_get_inode(dir->i_sb, mode, dev);
	if (!inode)
		return -ENOSPC;
	ramfs_attach(dir, dentry, inode);
	return 0;
}

static int ramfs_mkdir(struct inode *dir, struct dentry *dentry, int mode)
{
	int err = ramfs_mknod(dir, dentry, mode | S_IFDIR, 0);
	// The new directory's \"..\" refers to dir, which therefore gains a link, but only once the
	// directory has really been made.
	if (!err)
		dir->i_nlink++;
	return err;
}

static int ramfs_create(struct inode *dir, struct dentry *dentry, int mode, struct lookup_data *)
{
	return ramfs_mknod(dir, dentry, mode | S_IFREG, 0);
}

static int ramfs_symlink(struct inode *dir, struct dentry *dentry, const char *symname)
{
	struct inode *inode = ramfs_get_inode(dir->i_sb, S_IFLNK | 0777, 0);
	if (!inode)
		return -ENOSPC;
	// The target is written to the page cache with its terminating zero, which relies on the
	// mapping operations set by ramfs_get_inode. The name is attached only afterwards, so a
	// failure needs no more than an iput and never shows a half-made link.
	int err = page_symlink(inode, symname, (int)strlen(symname) + 1);
	if (err) {
		iput(inode);
		return err;
	}
	ramfs_attach(dir, dentry, inode);
	return 0;
}

static int ramfs_show_options(struct seq_file *m, struct vfsmount *mnt)
{
	return generic_show_options(m, mnt);
}

// With generic_delete_inode an inode goes away at its last reference instead of staying cached, as
// there is nothing to read it back from.
static const struct sb_operations ramfs_ops = {
	.drop_inode = generic_delete_inode,
	.statfs = simple_statfs,
	.show_options = ramfs_show_options,
};

// "mode=%o" sets the root's permission bits; other options are ignored.
static int ramfs_parse_options(char *data, struct ramfs_mount_options *opts)
{
	opts->mode = RAMFS_DEFAULT_MODE;
	char *p = data;
	// Cuts the text at each comma in place. For \"mode=755,foo\" the first piece sets 0755 and the
	// second is skipped; a later mode replaces an earlier one, and null or empty text keeps the
	// default.
	while (p && *p) {
		char *piece = p;
		char *comma = strchr(p, ',');
		if (comma) {
			*comma = '\0';
			p = comma + 1;
		} else {
			p = nullptr;
		}
		if (strncmp(piece, "mode=", 5))
			continue;
		unsigned long mode;
		if (strict_strtoul(piece + 5, 8, &mode))
			return -EINVAL;
		// Bits above the permission, set-id and sticky bits are dropped, so the option cannot
		// alter the file type.
		opts->mode = (u16)(mode & 07777);
	}
	return 0;
}

int ramfs_fill_super(struct superblock *sb, void *data, int)
{
	// Saved before parsing, which writes into its text, so that ramfs_show_options can print the
	// options as they were given.
	save_mount_options(sb, (char *)data);
	auto *opts = (struct ramfs_mount_options *)kzalloc(sizeof(struct ramfs_mount_options), GFP_KERNEL);
	sb->s_fs_info = opts;
	if (!opts)
		return -ENOMEM;

	// The option text is split in place: work on a copy.
	char *copy = nullptr;
	if (data) {
		size_t len = strlen((const char *)data) + 1;
		copy = (char *)kmalloc(len, GFP_KERNEL);
		if (!copy)
			goto nomem;
		memcpy(copy, data, len);
	}
	{
		int err = ramfs_parse_options(copy, opts);
		kfree(copy);
		// The options record stays in s_fs_info on this path and is freed by ramfs_kill_sb when
		// the caller gives up the super block.
		if (err)
			return err;
	}

	sb->s_maxbytes = RAMFS_MAX_BYTES;
	sb->s_blocksize = PAGE_SIZE;
	sb->s_blocksize_bits = PAGE_SHIFT;
	sb->s_magic = RAMFS_MAGIC;
	sb->s_op = &ramfs_ops;
	sb->s_time_gran = 1;
	{
		struct inode *inode = ramfs_get_inode(sb, S_IFDIR | opts->mode, 0);
		if (!inode)
			goto nomem;
		struct dentry *root = d_alloc_root(inode);
		if (!root) {
			iput(inode);
			goto nomem;
		}
		sb->s_root = root;
	}
	return 0;
nomem:
	kfree(opts);
	// Must be cleared along with the free, because ramfs_kill_sb still runs after a failed fill
	// and would free the record a second time.
	sb->s_fs_info = nullptr;
	return -ENOMEM;
}
EXPORT_SYMBOL(ramfs_fill_super);

static int ramfs_get_sb(struct fs_type *type, int flags, const char *, void *data, struct vfsmount *mnt)
{
	return get_sb_nodev(type, flags, data, ramfs_fill_super, mnt);
}

// Both types fill their instances the same way, options record included,
// and release them the same way.
static void ramfs_kill_sb(struct superblock *sb) RELEASE(sb->s_umount)
{
	kfree(sb->s_fs_info);
	sb->s_fs_info = nullptr;
	kill_litter_super(sb);
}

static struct fs_type ramfs_fs_type = {
	.name = "ramfs",
	.fs_flags = FST_DCACHE_COMPLETE,
	.get_sb = ramfs_get_sb,
	.kill_sb = ramfs_kill_sb,
};

// rootfs has one super block: any existing one matches.
static int rootfs_test_any(struct superblock *, void *)
{
	return 1;
}

static int rootfs_get_sb(struct fs_type *type, int flags, const char *, void *data, struct vfsmount *mnt)
{
	// The test accepts any super block of this type, so a second mount gets the first one back
	// instead of a new one.
	struct superblock *s = sget(type, rootfs_test_any, set_anon_super, nullptr);
	if (IS_ERR(s))
		return (int)PTR_ERR(s);
	// A root that is already set marks an existing instance; the reference sget took on it is
	// dropped before the mount is refused.
	if (s->s_root) {
		// rootfs is mounted once.
		deactivate_locked_super(s);
		return -EINVAL;
	}
	s->s_flags = (u32)flags;
	int err = ramfs_fill_super(s, data, flags & MS_SILENT ? 1 : 0);
	if (err) {
		// Dropping the only reference leads to ramfs_kill_sb, which cleans up whatever the fill
		// left behind.
		deactivate_locked_super(s);
		return err;
	}
	s->s_flags |= SBF_ACTIVE;
	simple_set_mnt(mnt, s);
	return 0;
}

static struct fs_type rootfs_fs_type = {
	.name = "rootfs",
	.fs_flags = FST_DCACHE_COMPLETE,
	.get_sb = rootfs_get_sb,
	.kill_sb = ramfs_kill_sb,
};

int ramfs_boot_init(void)
{
	return register_filesystem(&ramfs_fs_type);
}
fs_initcall(ramfs_boot_init);

int rootfs_boot_init(void)
{
	int err = bdi_init(&ramfs_backing_dev_info);
	if (err)
		return err;
	err = register_filesystem(&rootfs_fs_type);
	// The backing device record is undone if registration fails, so an error leaves nothing set
	// up.
	if (err)
		bdi_destroy(&ramfs_backing_dev_info);
	return err;
}

}
