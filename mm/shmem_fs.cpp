// tmpfs as a file system: mounts with their block and inode limits and
// options, inodes of every type, the names (kept only in the dentry cache),
// symbolic links (short ones inside the inode record), file handles, and
// the internal instance behind unlinked files.
#include <orvane/shmem_fs.h>
#include <orvane/fs.h>
#include <orvane/libfs.h>
#include <orvane/dcache.h>
#include <orvane/mount.h>
#include <orvane/namei.h>
#include <orvane/attr.h>
#include <orvane/statfs.h>
#include <orvane/seq_file.h>
#include <orvane/pagemap.h>
#include <orvane/highmem.h>
#include <orvane/backing-dev.h>
#include <orvane/writeback.h>
#include <orvane/symlink.h>
#include <orvane/mm.h>
#include <orvane/cred.h>
#include <orvane/sched.h>
#include <orvane/slab.h>
#include <orvane/spinlock.h>
#include <orvane/string.h>
#include <orvane/kstrtox.h>
#include <orvane/printk.h>
#include <orvane/time.h>
#include <orvane/err.h>
#include <orvane/errno.h>
#include <orvane/bug.h>
#include <orvane/export.h>
#include <orvane/xattr.h>
#include <orvane/migrate.h>
#include "shmem_internal.h"

// Every name adds this much to its directory's size; an empty one has two.
#define TMPFS_DIRENT_SIZE 20
#define TMPFS_FH_TYPE 1
// A handle holds the generation, the inode number and a zero word, in that order; tmpfs_encode_fh
// and tmpfs_fh_to_dentry must agree on this layout.
#define TMPFS_FH_WORDS 3

extern "C" {

// Each object is a whole tmpfs_inode_info with the VFS inode embedded in it, so one allocation
// serves both.
struct kmem_cache *tmpfs_inode_cachep;

// Pages here are backed by memory and swap rather than a disk, so readahead is off and dirty pages
// stay out of the writeback accounting.
constinit struct backing_dev_info tmpfs_backing_dev_info = {
	.name = "tmpfs",
	.ra_pages = 0,
	.capabilities = BDI_CAP_NO_ACCT_DIRTY | BDI_CAP_NO_WRITEBACK | BDI_CAP_NO_ACCT_WB | BDI_CAP_SWAP_BACKED,
	.state = 0,
};

// Supplies the owner of new inodes; a task without credentials counts as id 0.
u32 task_fsuid(void) { return current->cred ? current->cred->fsuid : 0; }
u32 task_fsgid(void) { return current->cred ? current->cred->fsgid : 0; }

constinit const struct address_space_ops tmpfs_aops = {
	.writepage = tmpfs_writepage,
	.readpage = tmpfs_readpage,
	.set_page_dirty = __set_page_dirty_no_writeback,
	.write_begin = tmpfs_write_begin,
	.write_end = tmpfs_write_end,
	.migratepage = migrate_page,
};

// Writes take the generic path, which reaches tmpfs through write_begin and write_end in
// tmpfs_aops, while reads have their own routine.
constinit const struct file_operations tmpfs_file_operations = {
	.llseek = generic_file_llseek,
	.read = do_sync_read,
	.write = do_sync_write,
	.aio_read = tmpfs_file_aio_read,
	.aio_write = generic_file_aio_write,
	.mmap = tmpfs_mmap,
	.fsync = simple_sync_file,
};

// The truncate pointer doubles as a marker: tmpfs_delete_inode compares it with tmpfs_truncate to
// decide whether an inode has pages to tear down.
constinit const struct inode_operations tmpfs_inode_operations = {
	.truncate = tmpfs_truncate,
	.setattr = tmpfs_setattr,
	.setxattr = generic_setxattr,
	.getxattr = generic_getxattr,
	.listxattr = generic_listxattr,
	.removexattr = generic_removexattr,
	.truncate_range = tmpfs_truncate_range,
};

static int tmpfs_create(struct inode *dir, struct dentry *dentry, int mode, struct lookup_data *ld);
static int tmpfs_link(struct dentry *old_dentry, struct inode *dir, struct dentry *dentry);
static int tmpfs_unlink(struct inode *dir, struct dentry *dentry);
static int tmpfs_symlink(struct inode *dir, struct dentry *dentry, const char *symname);
static int tmpfs_mkdir(struct inode *dir, struct dentry *dentry, int mode);
static int tmpfs_rmdir(struct inode *dir, struct dentry *dentry);
static int tmpfs_mknod(struct inode *dir, struct dentry *dentry, int mode, u32 dev);
static int tmpfs_rename(struct inode *old_dir, struct dentry *old_dentry, struct inode *new_dir,
			struct dentry *new_dentry);

// simple_lookup suffices because names exist only as pinned dentries: a name missing from the
// dentry cache does not exist.
static constinit const struct inode_operations tmpfs_dir_inode_operations = {
	.create = tmpfs_create,
	.lookup = simple_lookup,
	.link = tmpfs_link,
	.unlink = tmpfs_unlink,
	.symlink = tmpfs_symlink,
	.mkdir = tmpfs_mkdir,
	.rmdir = tmpfs_rmdir,
	.mknod = tmpfs_mknod,
	.rename = tmpfs_rename,
	.setxattr = generic_setxattr,
	.getxattr = generic_getxattr,
	.listxattr = generic_listxattr,
	.removexattr = generic_removexattr,
};

static constinit const struct inode_operations tmpfs_special_inode_operations = {
	.setxattr = generic_setxattr,
	.getxattr = generic_getxattr,
	.listxattr = generic_listxattr,
	.removexattr = generic_removexattr,
};

static void *tmpfs_follow_link_inline(struct dentry *dentry, struct lookup_data *ld);
static void *tmpfs_follow_link(struct dentry *dentry, struct lookup_data *ld);
static void tmpfs_put_link(struct dentry *dentry, struct lookup_data *ld, void *cookie);

// The target text lives in the inode record, so there is no page to release and no put_link.
// Without a truncate entry, tmpfs_delete_inode skips the page teardown for these links.
static constinit const struct inode_operations tmpfs_symlink_inline_operations = {
	.readlink = generic_readlink,
	.follow_link = tmpfs_follow_link_inline,
	.setxattr = generic_setxattr,
	.getxattr = generic_getxattr,
	.listxattr = generic_listxattr,
	.removexattr = generic_removexattr,
};

// Long links keep their target in page 0 of the mapping. The truncate entry is what makes
// tmpfs_delete_inode free that page.
static constinit const struct inode_operations tmpfs_symlink_inode_operations = {
	.readlink = generic_readlink,
	.follow_link = tmpfs_follow_link,
	.put_link = tmpfs_put_link,
	.truncate = tmpfs_truncate,
	.setxattr = generic_setxattr,
	.getxattr = generic_getxattr,
	.listxattr = generic_listxattr,
	.removexattr = generic_removexattr,
};

constinit const struct export_ops tmpfs_export_ops = {
	.encode_fh = tmpfs_encode_fh,
	.fh_to_dentry = tmpfs_fh_to_dentry,
	.get_parent = tmpfs_get_parent,
};

// --- Inode accounting ---

int tmpfs_reserve_inode(struct superblock *sb)
{
	// An inode_limit of zero means no limit, and then inodes_free is not maintained at all.
	// Otherwise each successful call must be paired with one tmpfs_free_inode.
	struct tmpfs_sb_info *sbinfo = TMPFS_SB(sb);
	if (!sbinfo->inode_limit)
		return 0;
	spin_lock(&sbinfo->stat_lock);
	if (!sbinfo->inodes_free) {
		spin_unlock(&sbinfo->stat_lock);
		return -ENOSPC;
	}
	sbinfo->inodes_free--;
	spin_unlock(&sbinfo->stat_lock);
	return 0;
}

void tmpfs_free_inode(struct superblock *sb)
{
	struct tmpfs_sb_info *sbinfo = TMPFS_SB(sb);
	if (!sbinfo->inode_limit)
		return;
	spin_lock(&sbinfo->stat_lock);
	sbinfo->inodes_free++;
	spin_unlock(&sbinfo->stat_lock);
}

// --- Inodes ---

struct inode *tmpfs_get_inode(struct superblock *sb, int mode, u32 dev, u32 flags)
{
	// Charges the inode first, so a full mount fails before anything is allocated. Both failures
	// come back as null, which the callers in this file report as -ENOSPC.
	if (tmpfs_reserve_inode(sb))
		return nullptr;
	struct inode *inode = new_inode(sb);
	if (!inode) {
		tmpfs_free_inode(sb);
		return nullptr;
	}
	inode->i_mode = (u16)mode;
	inode->i_uid = task_fsuid();
	inode->i_gid = task_fsgid();
	inode->i_blocks = 0;
	inode->i_mapping->backing_dev_info = &tmpfs_backing_dev_info;
	inode->i_atime = inode->i_mtime = inode->i_ctime = current_fs_time(sb);
	// The creation second tells apart two inodes that reuse the same number; file handles carry it
	// and compare it.
	inode->i_generation = (u32)inode->i_ctime.tv_sec;

	struct tmpfs_inode_info *info = TMPFS_I(inode);
	// Clears only the fields placed before vfs_inode, since new_inode has already set up the
	// embedded inode. The lock and list heads lie in the cleared range, so they must be
	// initialised after this.
	memset(info, 0, __builtin_offsetof(struct tmpfs_inode_info, vfs_inode));
	spin_lock_init(&info->lock);
	INIT_LIST_HEAD(&info->swaplist);
	INIT_LIST_HEAD(&info->xattrs);
	info->flags = flags & TMPFS_NORESERVE;

	switch (mode & S_IFMT) {
	case S_IFREG:
		inode->i_mapping->a_ops = &tmpfs_aops;
		inode->i_op = &tmpfs_inode_operations;
		inode->i_fop = &tmpfs_file_operations;
		break;
	case S_IFDIR:
		// new_inode starts the count at 1, so an empty directory has 2. tmpfs_rmdir relies on this
		// to get back to zero.
		inode->i_nlink++; // "." and the name in the parent
		inode->i_size = 2 * TMPFS_DIRENT_SIZE;
		inode->i_op = &tmpfs_dir_inode_operations;
		inode->i_fop = &simple_dir_operations;
		break;
	case S_IFLNK:
		break; // the creator picks the link operations
	default:
		inode->i_op = &tmpfs_special_inode_operations;
		init_special_inode(inode, mode, dev);
		break;
	}
	return inode;
}

struct inode *tmpfs_alloc_inode(struct superblock *)
{
	auto *info = (struct tmpfs_inode_info *)kmem_cache_alloc(tmpfs_inode_cachep, GFP_KERNEL);
	return info ? &info->vfs_inode : nullptr;
}

// Takes the embedded inode but frees the record around it, mirroring tmpfs_alloc_inode.
void tmpfs_destroy_inode(struct inode *inode)
{
	kmem_cache_free(tmpfs_inode_cachep, TMPFS_I(inode));
}

// The slab cache runs a constructor when it sets up an object, not at every allocation, so per-use
// fields are reset in tmpfs_get_inode instead.
void tmpfs_inode_ctor(void *obj)
{
	inode_init_once(&((struct tmpfs_inode_info *)obj)->vfs_inode);
}

void tmpfs_delete_inode(struct inode *inode)
{
	struct tmpfs_inode_info *info = TMPFS_I(inode);
	// True for regular files and long symbolic links, the two kinds whose operations carry
	// tmpfs_truncate.
	if (inode->i_op->truncate == tmpfs_truncate) {
		truncate_inode_pages(inode->i_mapping, 0);
		// Returns the memory commitment, rounded up to whole pages: with 4096-byte pages, a size
		// of 5000 gives back 2. It must come before i_size is zeroed, or nothing would be
		// returned.
		if (!(info->flags & TMPFS_NORESERVE))
			vm_committed_as -= (s64)((inode->i_size + PAGE_SIZE - 1) >> PAGE_SHIFT);
		inode->i_size = 0;
		tmpfs_truncate(inode);
		if (!list_empty(&info->swaplist)) {
			mutex_lock(&tmpfs_swaplist_mutex);
			list_del_init(&info->swaplist);
			mutex_unlock(&tmpfs_swaplist_mutex);
		}
	}
	tmpfs_xattrs_free(inode);
	// By now the truncation must have given back every block; a remainder means the block
	// accounting is broken.
	BUG_ON(inode->i_blocks);
	// Returns the charge taken in tmpfs_get_inode. Charges for extra hard links are returned by
	// tmpfs_unlink.
	tmpfs_free_inode(inode->i_sb);
	clear_inode(inode);
}

int tmpfs_setattr(struct dentry *dentry, struct attr_change *change)
{
	struct inode *inode = dentry->d_inode;
	struct page *page = nullptr;
	if (S_ISREG(inode->i_mode) && (change->valid & CHANGE_SIZE) && change->size < inode->i_size) {
		// Hold the page of the new end, so its tail is zeroed in the cache
		// rather than escaping to swap meanwhile.
		if (change->size & (PAGE_SIZE - 1)) {
			// The result is ignored on purpose of the null check below: without a page there is
			// simply nothing to hold. The page is unlocked at once, but its reference is kept
			// until the size change is over.
			tmpfs_getpage(inode, (u32)(change->size >> PAGE_SHIFT), &page, TMPFS_GET_READ, nullptr);
			if (page)
				unlock_page(page);
		}
		if (change->size) {
			struct tmpfs_inode_info *info = TMPFS_I(inode);
			spin_lock(&info->lock);
			info->flags &= ~TMPFS_PAGEIN;
			spin_unlock(&info->lock);
		}
	}
	// The permission check comes after the preparation above, so the page reference has to be
	// dropped on the failure path as well.
	int error = inode_change_ok(inode, change);
	if (!error)
		error = inode_setattr(inode, change);
	if (page)
		put_page(page);
	return error;
}

// --- Names ---

static void dir_entry_added(struct inode *dir)
{
	dir->i_size += TMPFS_DIRENT_SIZE;
	dir->i_ctime = dir->i_mtime = current_fs_time(dir->i_sb);
}

static void dir_entry_removed(struct inode *dir)
{
	dir->i_size -= TMPFS_DIRENT_SIZE;
	dir->i_ctime = dir->i_mtime = current_fs_time(dir->i_sb);
}

// In a setgid directory new inodes take the directory's group, and subdirectories also take the
// bit, so the rule carries on down the tree.
static void inherit_group(struct inode *dir, struct inode *inode)
{
	if (dir->i_mode & S_ISGID) {
		inode->i_gid = dir->i_gid;
		if (S_ISDIR(inode->i_mode))
			inode->i_mode |= S_ISGID;
	}
}

static int tmpfs_mknod(struct inode *dir, struct dentry *dentry, int mode, u32 dev)
{
	struct inode *inode = tmpfs_get_inode(dir->i_sb, mode, dev, TMPFS_NORESERVE);
	if (!inode)
		return -ENOSPC;
	inherit_group(dir, inode);
	dir_entry_added(dir);
	d_instantiate(dentry, inode);
	dget(dentry); // tmpfs names live until unlinked
	return 0;
}

static int tmpfs_mkdir(struct inode *dir, struct dentry *dentry, int mode)
{
	int error = tmpfs_mknod(dir, dentry, mode | S_IFDIR, 0);
	// The child's ".." counts as a link to the parent, so the parent gains one only once the child
	// exists.
	if (!error)
		dir->i_nlink++;
	return error;
}

static int tmpfs_create(struct inode *dir, struct dentry *dentry, int mode, struct lookup_data *)
{
	return tmpfs_mknod(dir, dentry, mode | S_IFREG, 0);
}

// A hard link pins a dentry like an inode does: it counts as one.
static int tmpfs_link(struct dentry *old_dentry, struct inode *dir, struct dentry *dentry)
{
	struct inode *inode = old_dentry->d_inode;
	int error = tmpfs_reserve_inode(inode->i_sb);
	if (error)
		return error;
	dir_entry_added(dir);
	inode->i_ctime = dir->i_ctime;
	inode->i_nlink++;
	// The new dentry needs its own inode reference, because d_instantiate takes over the caller's.
	// The dget below pins the name, as in tmpfs_mknod.
	atomic_inc(&inode->i_count);
	dget(dentry);
	d_instantiate(dentry, inode);
	return 0;
}

static int tmpfs_unlink(struct inode *dir, struct dentry *dentry)
{
	struct inode *inode = dentry->d_inode;
	// Returns the charge tmpfs_link took for an extra name. The last name's charge stays until
	// tmpfs_delete_inode, since an open file may outlive it. Directories are excluded because
	// their count exceeds 1 without hard links.
	if (inode->i_nlink > 1 && !S_ISDIR(inode->i_mode))
		tmpfs_free_inode(inode->i_sb);
	dir_entry_removed(dir);
	inode->i_ctime = dir->i_ctime;
	inode->i_nlink--;
	// Drops the pin taken when the name was created, which lets the dentry go.
	dput(dentry);
	return 0;
}

static int tmpfs_rmdir(struct inode *dir, struct dentry *dentry)
{
	if (!simple_empty(dentry))
		return -ENOTEMPTY;
	// Removes the link for "." so that tmpfs_unlink takes the count from 1 to 0; the next line
	// removes the parent's link from "..".
	dentry->d_inode->i_nlink--;
	dir->i_nlink--;
	return tmpfs_unlink(dir, dentry);
}

static int tmpfs_rename(struct inode *old_dir, struct dentry *old_dentry, struct inode *new_dir,
			struct dentry *new_dentry)
{
	struct inode *inode = old_dentry->d_inode;
	bool moving_dir = S_ISDIR(inode->i_mode);
	// Also passes when the target is a file or does not exist, as neither has children.
	if (!simple_empty(new_dentry))
		return -ENOTEMPTY;
	if (new_dentry->d_inode) {
		tmpfs_unlink(new_dir, new_dentry);
		// The moved directory takes the victim's place under new_dir, so only old_dir loses a ".."
		// link.
		if (moving_dir)
			old_dir->i_nlink--;
	} else if (moving_dir) {
		old_dir->i_nlink--;
		new_dir->i_nlink++;
	}
	// With a replaced target, tmpfs_unlink already took 20 from new_dir, so adding 20 leaves its
	// size unchanged. Within one directory the two lines cancel out.
	old_dir->i_size -= TMPFS_DIRENT_SIZE;
	new_dir->i_size += TMPFS_DIRENT_SIZE;
	old_dir->i_ctime = old_dir->i_mtime = new_dir->i_ctime = new_dir->i_mtime = inode->i_ctime =
		current_fs_time(old_dir->i_sb);
	return 0;
}

static int tmpfs_symlink(struct inode *dir, struct dentry *dentry, const char *symname)
{
	// Counts the terminating zero, which is stored too: a 5-character target gives len 6 and
	// i_size 5. The longest accepted target is PAGE_SIZE - 1 characters.
	size_t len = strlen(symname) + 1;
	if (len > PAGE_SIZE)
		return -ENAMETOOLONG;
	struct inode *inode = tmpfs_get_inode(dir->i_sb, S_IFLNK | 0777, 0, TMPFS_NORESERVE);
	if (!inode)
		return -ENOSPC;
	inode->i_size = (loff_t)(len - 1);
	if (len <= TMPFS_INLINE_LINK_MAX) {
		memcpy(TMPFS_I(inode)->inline_link, symname, len);
		inode->i_op = &tmpfs_symlink_inline_operations;
	} else {
		struct page *page = nullptr;
		int error = tmpfs_getpage(inode, 0, &page, TMPFS_GET_WRITE, nullptr);
		if (error) {
			// The inode has no name yet, so dropping the only reference destroys it and returns
			// its charge.
			iput(inode);
			return error;
		}
		inode->i_mapping->a_ops = &tmpfs_aops;
		inode->i_op = &tmpfs_symlink_inode_operations;
		char *kaddr = (char *)kmap_atomic(page, KM_USER0);
		memcpy(kaddr, symname, len);
		kunmap_atomic(kaddr, KM_USER0);
		// The page holds the sole copy of the target, so it must be dirty before it is released or
		// reclaim could discard it.
		set_page_dirty(page);
		unlock_page(page);
		put_page(page);
	}
	inherit_group(dir, inode);
	dir_entry_added(dir);
	d_instantiate(dentry, inode);
	dget(dentry);
	return 0;
}

static void *tmpfs_follow_link_inline(struct dentry *dentry, struct lookup_data *ld)
{
	ld->link_texts[ld->link_depth] = TMPFS_I(dentry->d_inode)->inline_link;
	return nullptr;
}

static void *tmpfs_follow_link(struct dentry *dentry, struct lookup_data *ld)
{
	struct page *page = nullptr;
	int error = tmpfs_getpage(dentry->d_inode, 0, &page, TMPFS_GET_READ, nullptr);
	if (!error && !page)
		error = -EIO; // a long link always has its page
	if (error) {
		// The error travels in the link text slot; the null return is the cookie, which tells
		// tmpfs_put_link there is nothing to release.
		ld->link_texts[ld->link_depth] = (char *)ERR_PTR(error);
		return nullptr;
	}
	ld->link_texts[ld->link_depth] = (char *)kmap(page);
	// Only the lock is dropped. The mapping and the reference stay while the path walk reads the
	// text, and the returned page lets tmpfs_put_link undo both.
	unlock_page(page);
	return page;
}

static void tmpfs_put_link(struct dentry *, struct lookup_data *, void *cookie)
{
	if (!cookie)
		return;
	auto *page = (struct page *)cookie;
	kunmap(page);
	mark_page_accessed(page);
	put_page(page);
}

// --- File handles ---

static DEFINE_SPINLOCK(tmpfs_fh_lock);

// Sums of number and generation can collide in one hash chain, for instance 7 + 5 and 8 + 4, so
// both parts are compared.
static int fh_match(struct inode *inode, void *data)
{
	auto *fh = (u32 *)data;
	return inode->i_ino == fh[1] && inode->i_generation == fh[0];
}

int tmpfs_encode_fh(struct dentry *dentry, u32 *fh, int *len, int)
{
	if (*len < (int)TMPFS_FH_WORDS) {
		*len = TMPFS_FH_WORDS;
		return 255;
	}
	struct inode *inode = dentry->d_inode;
	if (hlist_unhashed(&inode->i_hash)) {
		// Hashed once, on first use, so a handle can find it again.
		spin_lock(&tmpfs_fh_lock);
		// Checked again under the lock, as another task may have hashed the inode since the first
		// test; inserting it twice would corrupt the chain.
		if (hlist_unhashed(&inode->i_hash))
			__insert_inode_hash(inode, inode->i_ino + inode->i_generation);
		spin_unlock(&tmpfs_fh_lock);
	}
	fh[0] = inode->i_generation;
	fh[1] = inode->i_ino;
	fh[2] = 0; // high word of the inode number
	*len = TMPFS_FH_WORDS;
	return TMPFS_FH_TYPE;
}

struct dentry *tmpfs_fh_to_dentry(struct superblock *sb, void *fid, int len, int)
{
	if (len < (int)TMPFS_FH_WORDS)
		return nullptr;
	auto *fh = (u32 *)fid;
	// The key must be the same sum that tmpfs_encode_fh hashed with. An inode for which no handle
	// was ever made is not found this way.
	struct inode *inode = ilookup5(sb, fh[1] + fh[0], fh_match, fh);
	if (!inode)
		return nullptr;
	struct dentry *dentry = d_find_alias(inode);
	// The dentry holds its own inode reference, so the one from the lookup can go. The result is
	// null if the inode has no dentry left.
	iput(inode);
	return dentry;
}

struct dentry *tmpfs_get_parent(struct dentry *)
{
	// Names live only in the dentry cache, so there is no stored ".." from which a parent could be
	// rebuilt.
	return (struct dentry *)ERR_PTR(-ESTALE);
}

}
