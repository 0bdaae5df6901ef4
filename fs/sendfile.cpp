// sendfile and sendfile64: from one file to another through the calling
// task's private splice pipe.
#include <orvane/fs.h>
#include <orvane/file.h>
#include <orvane/dcache.h>
#include <orvane/splice.h>
#include <orvane/uaccess.h>
#include <orvane/errno.h>

extern "C" {

// From in at *ppos (or at in's own position) to out at its own position,
// no further than limit (0: the smaller maximum file size of the two).
static long sendfile_common(int out_fd, int in_fd, loff_t *ppos, size_t count, loff_t limit)
{
	fd_ref in(in_fd);
	if (!in.file || !(in.file->f_mode & FM_READ))
		return -EBADF;
	if (!ppos)
		ppos = &in.file->f_pos;
	else if (!(in.file->f_mode & FM_PREAD))
		return -ESPIPE;
	ssize_t r = rw_range_check(0, in.file, ppos, count);
	if (r < 0)
		return r;
	count = (size_t)r;
	fd_ref out(out_fd);
	if (!out.file || !(out.file->f_mode & FM_WRITE))
		return -EBADF;
	r = rw_range_check(1, out.file, &out.file->f_pos, count);
	if (r < 0)
		return r;
	count = (size_t)r;
	if (!limit) {
		loff_t a = in.file->f_path.dentry->d_inode->i_sb->s_maxbytes;
		loff_t b = out.file->f_path.dentry->d_inode->i_sb->s_maxbytes;
		limit = a < b ? a : b;
	}
	loff_t pos = *ppos;
	if (pos + (loff_t)count > limit) {
		if (pos >= limit)
			return -EOVERFLOW;
		count = (size_t)(limit - pos);
	}
	long moved = splice_file_to_file(in.file, ppos, out.file, count, 0);
	if (*ppos > limit)
		return -EOVERFLOW;
	return moved;
}

long sys_sendfile(int out_fd, int in_fd, s32 __user *offset, size_t count)
{
	if (!offset)
		return sendfile_common(out_fd, in_fd, nullptr, count, 0);
	s32 off;
	if (get_user(off, offset))
		return -EFAULT;
	loff_t pos = off;
	long r = sendfile_common(out_fd, in_fd, &pos, count, 0x7fffffff);
	if (put_user((s32)pos, offset))
		return -EFAULT;
	return r;
}

long sys_sendfile64(int out_fd, int in_fd, loff_t __user *offset, size_t count)
{
	if (!offset)
		return sendfile_common(out_fd, in_fd, nullptr, count, 0);
	loff_t pos;
	if (copy_from_user(&pos, offset, sizeof(pos)))
		return -EFAULT;
	long r = sendfile_common(out_fd, in_fd, &pos, count, 0);
	if (copy_to_user(offset, &pos, sizeof(pos)))
		return -EFAULT;
	return r;
}
}
