// Stand-in for the file-to-file transfer until pipe-page splicing lands:
// the bytes go through one kernel page.
#include <orvane/splice.h>
#include <orvane/fs.h>
#include <orvane/dcache.h>
#include <orvane/stat.h>
#include <orvane/slab.h>
#include <orvane/mm.h>
#include <orvane/uaccess.h>
#include <orvane/errno.h>

extern "C" long splice_file_to_file(struct file *in, loff_t *ppos, struct file *out, size_t len, unsigned int)
{
	umode_t mode = in->f_path.dentry->d_inode->i_mode;
	if (!S_ISREG(mode) && !S_ISBLK(mode))
		return -EINVAL;
	char *buf = (char *)kmalloc(PAGE_SIZE, GFP_KERNEL);
	if (!buf)
		return -ENOMEM;
	long total = 0, r = 0;
	loff_t pos = *ppos;
	kernel_caller_scope kernel_buffers;
	while ((size_t)total < len) {
		size_t chunk = len - total < PAGE_SIZE ? len - total : PAGE_SIZE;
		loff_t rpos = pos;
		r = vfs_read(in, (char __user *)buf, chunk, &rpos);
		if (r <= 0)
			break;
		long got = r;
		r = vfs_write(out, (const char __user *)buf, got, &out->f_pos);
		if (r <= 0)
			break;
		// The input gives up only what the output took.
		pos += r;
		total += r;
		if (r < got)
			break;
	}
	kfree(buf);
	if (total > 0)
		*ppos = pos;
	return total ? total : r;
}
