// fs/ext2/namei.cpp: the directory inode operations (lookup, create,
// mknod, symlink, link, unlink, mkdir, rmdir, rename) and the parent of a
// directory for file handles.
#include "ext2.h"
#include <orvane/dcache.h>
#include <orvane/pagemap.h>
#include <orvane/symlink.h>
#include <orvane/string.h>
#include <orvane/time.h>
#include <orvane/err.h>
#include <orvane/errno.h>

extern "C" {

// Takes over the caller's new, still locked inode together with its one link and its reference. On
// success the dentry keeps the reference. If the name can't be added, the link is taken back and
// iput drops the inode, so a caller must not touch the inode after an error.
static int ext2_add_nondir(struct dentry *dentry, struct inode *inode)
{
	int err = ext2_add_link(dentry, inode);
	if (!err) {
		d_instantiate(dentry, inode);
		unlock_new_inode(inode);
		return 0;
	}
	inode->i_nlink--;
	mark_inode_dirty(inode);
	unlock_new_inode(inode);
	iput(inode);
	return err;
}

static struct dentry *ext2_lookup(struct inode *dir, struct dentry *dentry, struct lookup_data *ld)
{
	struct inode *inode = nullptr;
	if (dentry->d_name.len > EXT3_NAME_LEN)
		return (struct dentry *)ERR_PTR(-ENAMETOOLONG);
	u32 ino = ext2_dir_inode_by_name(dir, &dentry->d_name);
	// Number 0 means the directory has no such name. That is not an error: inode stays null and
	// d_splice_alias then makes a negative dentry.
	if (ino) {
		inode = ext2_read_inode(dir->i_sb, ino);
		if (IS_ERR(inode)) {
			// A directory entry that names a deleted inode is damage on disk, not a stale handle,
			// so it is recorded as a filesystem error and reported as -EIO. Other errors go back
			// unchanged.
			if (PTR_ERR(inode) == -ESTALE) {
				ext2_fs_error(dir->i_sb, "ext2_lookup", "deleted inode referenced: %lu", (unsigned long)ino);
				return (struct dentry *)ERR_PTR(-EIO);
			}
			return (struct dentry *)inode;
		}
	}
	return d_splice_alias(inode, dentry);
}

// Finds the parent through the ".." entry stored on disk, since a directory reached from a file
// handle may have no connected parent dentry.
struct dentry *ext2_get_parent_dir(struct dentry *child)
{
	static const unsigned char dotdot_name[] = "..";
	struct hashed_name dotdot = {0, 2, dotdot_name};
	u32 ino = ext2_dir_inode_by_name(child->d_inode, &dotdot);
	if (!ino)
		return (struct dentry *)ERR_PTR(-ENOENT);
	struct inode *inode = ext2_read_inode(child->d_inode->i_sb, ino);
	if (IS_ERR(inode))
		return (struct dentry *)inode;
	return d_obtain_alias(inode);
}

static int ext2_create_name(struct inode *dir, struct dentry *dentry, int mode, struct lookup_data *ld)
{
	struct inode *inode = ext2_new_inode(dir, mode);
	if (IS_ERR(inode))
		return (int)PTR_ERR(inode);
	inode->i_op = &ext2_file_iops;
	inode->i_fop = &ext2_file_fops;
	inode->i_mapping->a_ops = ext2_aops_for(inode->i_sb);
	mark_inode_dirty(inode);
	return ext2_add_nondir(dentry, inode);
}

static int ext2_mknod_name(struct inode *dir, struct dentry *dentry, int mode, u32 rdev)
{
	struct inode *inode = ext2_new_inode(dir, mode);
	if (IS_ERR(inode))
		return (int)PTR_ERR(inode);
	init_special_inode(inode, inode->i_mode, rdev);
	inode->i_op = &ext2_special_iops;
	mark_inode_dirty(inode);
	return ext2_add_nondir(dentry, inode);
}

static int ext2_symlink_name(struct inode *dir, struct dentry *dentry, const char *symname)
{
	struct superblock *sb = dir->i_sb;
	u32 l = (u32)strlen(symname) + 1;
	struct inode *inode;
	int err;

	if (l > sb->s_blocksize)
		return -ENAMETOOLONG;
	inode = ext2_new_inode(dir, S_IFLNK | 0777);
	if (IS_ERR(inode))
		return (int)PTR_ERR(inode);
	// l counts the closing NUL. With the 60 bytes of ext2's fifteen block pointers, a target of 59
	// characters gives l = 60 and is kept in the inode, while 60 characters give 61 and go to a
	// data page.
	if (l > sizeof(EXT2_I(inode)->i_data)) {
		inode->i_op = &ext2_symlink_iops;
		inode->i_mapping->a_ops = ext2_aops_for(sb);
		err = page_symlink(inode, symname, (int)l);
		if (err) {
			inode->i_nlink--;
			mark_inode_dirty(inode);
			unlock_new_inode(inode);
			iput(inode);
			return err;
		}
	} else {
		inode->i_op = &ext2_fast_symlink_iops;
		memcpy((char *)EXT2_I(inode)->i_data, symname, l);
		// The size leaves out the NUL that was copied with the target.
		inode->i_size = l - 1;
	}
	mark_inode_dirty(inode);
	return ext2_add_nondir(dentry, inode);
}

static int ext2_link_name(struct dentry *old_dentry, struct inode *dir, struct dentry *dentry)
{
	struct inode *inode = old_dentry->d_inode;
	if (inode->i_nlink >= EXT3_LINK_MAX)
		return -EMLINK;
	inode->i_ctime = current_fs_time(inode->i_sb);
	// The link and the reference for the new dentry are taken before the name is added, so the
	// entry never points to an inode with too low a count. Both are undone if the add fails.
	inode->i_nlink++;
	mark_inode_dirty(inode);
	atomic_inc(&inode->i_count);
	int err = ext2_add_link(dentry, inode);
	if (!err) {
		d_instantiate(dentry, inode);
		return 0;
	}
	inode->i_nlink--;
	mark_inode_dirty(inode);
	iput(inode);
	return err;
}

static int ext2_unlink_name(struct inode *dir, struct dentry *dentry)
{
	struct inode *inode = dentry->d_inode;
	struct page *page;
	struct ext3_disk_dirent *de = ext2_find_entry(dir, &dentry->d_name, &page);
	if (!de)
		return -ENOENT;
	int err = ext2_delete_entry(de, page);
	if (err)
		return err;
	// Read after the delete, so the inode gets the directory's change time as it stands once the
	// entry is gone.
	inode->i_ctime = dir->i_ctime;
	if (inode->i_nlink)
		inode->i_nlink--;
	mark_inode_dirty(inode);
	return 0;
}

static int ext2_mkdir_name(struct inode *dir, struct dentry *dentry, int mode)
{
	struct inode *inode;
	int err;

	if (dir->i_nlink >= EXT3_LINK_MAX)
		return -EMLINK;
	// Counts the ".." of the new directory, which refers back to dir. It is taken first and given
	// back at out_dir on each failure below.
	dir->i_nlink++;
	mark_inode_dirty(dir);
	inode = ext2_new_inode(dir, S_IFDIR | mode);
	err = (int)PTR_ERR(inode);
	if (IS_ERR(inode))
		goto out_dir;
	inode->i_op = &ext2_dir_iops;
	inode->i_fop = &ext2_dir_fops;
	inode->i_mapping->a_ops = ext2_aops_for(inode->i_sb);
	// Counts the directory's own ".", giving 2 links with the one from its name. This is why
	// out_fail takes off 2 and reaches 0.
	inode->i_nlink++;
	err = ext2_dir_make_empty(inode, dir);
	if (err)
		goto out_fail;
	err = ext2_add_link(dentry, inode);
	if (err)
		goto out_fail;
	d_instantiate(dentry, inode);
	unlock_new_inode(inode);
	return 0;
out_fail:
	inode->i_nlink -= 2;
	mark_inode_dirty(inode);
	unlock_new_inode(inode);
	iput(inode);
out_dir:
	dir->i_nlink--;
	mark_inode_dirty(dir);
	return err;
}

static int ext2_rmdir_name(struct inode *dir, struct dentry *dentry)
{
	struct inode *inode = dentry->d_inode;
	int err = -ENOTEMPTY;
	if (ext2_empty_dir(inode)) {
		// The unlink removes the link of the name; the code after it removes the link of "." and
		// the parent's link from the lost "..".
		err = ext2_unlink_name(dir, dentry);
		if (!err) {
			inode->i_size = 0;
			if (inode->i_nlink)
				inode->i_nlink--;
			mark_inode_dirty(inode);
			if (dir->i_nlink)
				dir->i_nlink--;
			mark_inode_dirty(dir);
		}
	}
	return err;
}

static int ext2_rename_name(struct inode *old_dir, struct dentry *old_dentry, struct inode *new_dir,
			    struct dentry *new_dentry)
{
	struct inode *old_inode = old_dentry->d_inode;
	struct inode *new_inode = new_dentry->d_inode;
	struct page *dir_page = nullptr;
	struct ext3_disk_dirent *dir_de = nullptr;
	struct page *old_page;
	struct ext3_disk_dirent *old_de;
	int err = -ENOENT;

	old_de = ext2_find_entry(old_dir, &old_dentry->d_name, &old_page);
	if (!old_de)
		goto out;
	// From here a non-null dir_de also serves as the mark that a directory is being moved, and it
	// means dir_page must be released or handed on.
	if (S_ISDIR(old_inode->i_mode)) {
		err = -EIO;
		dir_de = ext2_dir_dotdot(old_inode, &dir_page);
		if (!dir_de)
			goto out_old;
	}
	if (new_inode) {
		struct page *new_page;
		struct ext3_disk_dirent *new_de;
		err = -ENOTEMPTY;
		if (dir_de && !ext2_empty_dir(new_inode))
			goto out_dir;
		err = -ENOENT;
		new_de = ext2_find_entry(new_dir, &new_dentry->d_name, &new_page);
		if (!new_de)
			goto out_dir;
		// The existing entry is pointed at the moved inode in place, so the target name is not
		// missing at any moment.
		ext2_dir_set_link(new_dir, new_de, new_page, old_inode, 1);
		new_inode->i_ctime = current_fs_time(new_dir->i_sb);
		// A replaced directory loses two links, its name and its "."; a replaced file loses one.
		if (dir_de && new_inode->i_nlink)
			new_inode->i_nlink--;
		if (new_inode->i_nlink)
			new_inode->i_nlink--;
		mark_inode_dirty(new_inode);
	} else {
		if (dir_de) {
			err = -EMLINK;
			if (new_dir->i_nlink >= EXT3_LINK_MAX)
				goto out_dir;
		}
		err = ext2_add_link(new_dentry, old_inode);
		if (err)
			goto out_dir;
		if (dir_de) {
			new_dir->i_nlink++;
			mark_inode_dirty(new_dir);
		}
	}
	old_inode->i_ctime = current_fs_time(old_inode->i_sb);
	mark_inode_dirty(old_inode);
	// The old name goes last, so the inode has a name throughout the move.
	ext2_delete_entry(old_de, old_page);
	if (dir_de) {
		// The ".." entry needs rewriting just when the parent changes; otherwise its page is
		// simply released.
		if (old_dir != new_dir)
			ext2_dir_set_link(old_inode, dir_de, dir_page, new_dir, 0);
		else
			ext2_dir_put_page(dir_page);
		// Moving a directory within one parent to a free name raises the count above and lowers it
		// here, for no net change. If it replaced another directory, nothing was raised and the
		// parent ends one lower, for the directory that vanished.
		if (old_dir->i_nlink)
			old_dir->i_nlink--;
		mark_inode_dirty(old_dir);
	}
	return 0;

out_dir:
	if (dir_de)
		ext2_dir_put_page(dir_page);
out_old:
	ext2_dir_put_page(old_page);
out:
	return err;
}

const struct inode_operations ext2_dir_iops = {
	.create = ext2_create_name,
	.lookup = ext2_lookup,
	.link = ext2_link_name,
	.unlink = ext2_unlink_name,
	.symlink = ext2_symlink_name,
	.mkdir = ext2_mkdir_name,
	.rmdir = ext2_rmdir_name,
	.mknod = ext2_mknod_name,
	.rename = ext2_rename_name,
	.setattr = ext2_set_attr,
};
}
