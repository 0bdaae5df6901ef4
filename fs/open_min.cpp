// Closing a descriptor's file before the open and close calls exist: the
// flush every close makes, then the descriptor's reference goes.
#include <orvane/file.h>
#include <orvane/fs.h>
#include <orvane/printk.h>

extern "C" int filp_close(struct file *file, void *owner_id)
{
	if (!atomic_read(&file->f_count)) {
		printk(KERN_ERR "VFS: Close: file count is 0\n");
		return 0;
	}
	int error = 0;
	if (file->f_op && file->f_op->flush)
		error = file->f_op->flush(file, owner_id);
	fput(file);
	return error;
}
