// Filesystem statistics of an instance, as its statfs operation fills them.
#include <orvane/statfs.h>
#include <orvane/fs.h>
#include <orvane/dcache.h>
#include <orvane/errno.h>
#include <orvane/string.h>
#include <orvane/export.h>

extern "C" {
int vfs_statfs(struct dentry *dentry, struct fs_stats *buf)
{
	if (!dentry)
		return -ENODEV;
	const struct sb_operations *op = dentry->d_sb->s_op;
	if (!op->statfs)
		return -ENOSYS;
	memset(buf, 0, sizeof(*buf));
	int retval = op->statfs(dentry, buf);
	if (retval == 0 && buf->frsize == 0)
		buf->frsize = buf->bsize;
	return retval;
}
EXPORT_SYMBOL(vfs_statfs);
}
