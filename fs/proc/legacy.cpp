// Registry files served by the two legacy callbacks: a read callback that
// fills one page at a time, and a write callback that takes the caller's
// bytes. Positions stay within 0..0x7fffffff.
#include <orvane/proc_fs.h>
#include <orvane/fs.h>
#include <orvane/dcache.h>
#include <orvane/mm.h>
#include <orvane/uaccess.h>
#include <orvane/printk.h>
#include <orvane/errno.h>
#include "registry.h"

#define PROC_POS_MAX 0x7fffffffLL

extern "C" {

static ssize_t legacy_read_pages(struct proc_dir_entry *de, io_buf buf, size_t nbytes, loff_t *ppos)
{
	loff_t pos = *ppos;
	if (pos < 0 || pos > PROC_POS_MAX)
		return 0;
	if (nbytes > (size_t)(PROC_POS_MAX - pos))
		nbytes = (size_t)(PROC_POS_MAX - pos);
	char *page = (char *)__get_free_page(GFP_KERNEL);
	if (!page)
		return -ENOMEM;

	ssize_t retval = 0;
	int eof = 0;
	while (nbytes > 0 && !eof) {
		int count = (int)min<size_t>(nbytes, PROC_BLOCK_SIZE);
		char *start = nullptr;
		if (!de->legacy_read)
			break;
		int n = de->legacy_read(page, &start, (off_t)pos, count, &eof, de->data);
		if (n == 0)
			break;
		if (n < 0) {
			if (retval == 0)
				retval = n;
			break;
		}
		// Three ways a callback hands its bytes over.
		bool token = false;
		if (!start) {
			// The file from offset 0 in the page: the part from pos.
			if (n > (int)PAGE_SIZE) {
				printk(KERN_ERR "proc_file_read: Apparent buffer overflow!\n");
				n = (int)PAGE_SIZE;
			}
			n -= (int)pos;
			if (n <= 0)
				break;
			if (n > count)
				n = count;
			start = page + pos;
		} else if ((unsigned long)start < (unsigned long)page) {
			// The bytes at the page's start; start is how far pos moves.
			token = true;
			if (n > (int)PAGE_SIZE) {
				printk(KERN_ERR "proc_file_read: Apparent buffer overflow!\n");
				n = (int)PAGE_SIZE;
			}
			if (n > count) {
				printk(KERN_WARNING "proc_file_read: Read count exceeded\n");
				n = count;
			}
		} else {
			// The bytes at start, inside the page.
			int room = (int)((unsigned long)page + PAGE_SIZE - (unsigned long)start);
			if (n > room) {
				printk(KERN_ERR "proc_file_read: Apparent buffer overflow!\n");
				n = room;
			}
			if (n > count)
				n = count;
			if (n <= 0)
				break;
		}
		n -= (int)copy_to_iobuf(buf, token ? page : start, (unsigned long)n);
		if (n == 0) {
			if (retval == 0)
				retval = -EFAULT;
			break;
		}
		pos += token ? (loff_t)(unsigned long)start : n;
		nbytes -= (size_t)n;
		buf += (size_t)n;
		retval += n;
	}
	free_page((unsigned long)page);
	*ppos = pos;
	return retval;
}

ssize_t proc_file_read(struct file *file, io_buf buf, size_t nbytes, loff_t *ppos)
{
	struct proc_dir_entry *de = PDE(file->f_path.dentry->d_inode);
	if (!proc_entry_use(de))
		return -EIO;
	ssize_t rv = legacy_read_pages(de, buf, nbytes, ppos);
	proc_entry_unuse(de);
	return rv;
}

ssize_t proc_legacy_write(struct file *file, const_io_buf buffer, size_t count, loff_t *)
{
	struct proc_dir_entry *de = PDE(file->f_path.dentry->d_inode);
	if (!de->legacy_write)
		return -EIO;
	if (!proc_entry_use(de))
		return -EIO;
	ssize_t rv = de->legacy_write(file, buffer, count, de->data);
	proc_entry_unuse(de);
	return rv;
}

loff_t proc_legacy_lseek(struct file *file, loff_t offset, int origin)
{
	switch (origin) {
	case 1:
		offset += file->f_pos;
		break;
	case 0:
		break;
	default:
		return -EINVAL;
	}
	if (offset < 0 || offset > PROC_POS_MAX)
		return -EINVAL;
	file->f_pos = offset;
	return offset;
}

constinit const struct file_operations proc_legacy_file_operations = {
	.llseek = proc_legacy_lseek,
	.read = proc_file_read,
	.write = proc_legacy_write,
};

}
