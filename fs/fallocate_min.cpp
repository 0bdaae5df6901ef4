// Space allocation through the inode's own operation, for open files.
#include <orvane/fs.h>
#include <orvane/dcache.h>
#include <orvane/errno.h>

extern "C" int fallocate_common(struct file *file, int mode, loff_t offset, loff_t len)
{
	if (offset < 0 || len <= 0)
		return -EINVAL;
	if (!(file->f_mode & FM_WRITE))
		return -EBADF;
	struct inode *inode = file->f_path.dentry->d_inode;
	if (!inode->i_op->fallocate)
		return -EOPNOTSUPP;
	return (int)inode->i_op->fallocate(inode, mode, offset, len);
}
