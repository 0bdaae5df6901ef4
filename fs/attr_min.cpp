// Attribute changes, as far as truncation on open needs them: the times,
// the filesystem's own setattr or the plain apply. Permission checks of
// owner and mode changes and the change events come with the attribute
// system calls.
#include <orvane/attr.h>
#include <orvane/fs.h>
#include <orvane/dcache.h>
#include <orvane/pagemap.h>
#include <orvane/time.h>
#include <orvane/errno.h>
#include <orvane/export.h>

extern "C" {

static int attr_apply(struct inode *inode, const struct attr_change *c)
{
	if (c->valid & CHANGE_SIZE) {
		if (c->size < 0 || c->size > inode->i_sb->s_maxbytes)
			return -EFBIG;
		loff_t old = inode->i_size;
		inode->i_size = c->size;
		if (c->size < old) {
			truncate_inode_pages(inode->i_mapping, c->size);
			if (inode->i_op->truncate)
				inode->i_op->truncate(inode);
		}
	}
	if (c->valid & CHANGE_UID)
		inode->i_uid = c->uid;
	if (c->valid & CHANGE_GID)
		inode->i_gid = c->gid;
	if (c->valid & CHANGE_MODE)
		inode->i_mode = c->mode;
	if (c->valid & CHANGE_ATIME)
		inode->i_atime = c->atime;
	if (c->valid & CHANGE_MTIME)
		inode->i_mtime = c->mtime;
	if (c->valid & CHANGE_CTIME)
		inode->i_ctime = c->ctime;
	return 0;
}

int notify_change(struct dentry *dentry, struct attr_change *change)
{
	struct inode *inode = dentry->d_inode;
	if ((change->valid & (CHANGE_MODE | CHANGE_UID | CHANGE_GID | CHANGE_TIMES_SET)) &&
	    (inode->i_flags & (INODE_IMMUTABLE | INODE_APPEND_ONLY)))
		return -EPERM;
	struct timespec now = current_fs_time(inode->i_sb);
	change->ctime = now;
	if (!(change->valid & CHANGE_ATIME_SET))
		change->atime = now;
	if (!(change->valid & CHANGE_MTIME_SET))
		change->mtime = now;
	change->valid &= ~CHANGE_KILL_PRIV;
	if (inode->i_op->setattr)
		return inode->i_op->setattr(dentry, change);
	return attr_apply(inode, change);
}
EXPORT_SYMBOL(notify_change);

}
