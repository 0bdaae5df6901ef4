// Creating a regular file before the directory-entry calls exist: the
// create checks, then the directory's own create operation.
#include <orvane/namei.h>
#include <orvane/fs.h>
#include <orvane/errno.h>

extern "C" int vfs_create(struct inode *dir, struct dentry *dentry, int mode, struct lookup_data *ld)
{
	int err = dir_entry_create_check(dir, dentry);
	if (err)
		return err;
	if (!dir->i_op->create)
		return -EACCES;
	return dir->i_op->create(dir, dentry, (mode & 07777) | S_IFREG, ld);
}
