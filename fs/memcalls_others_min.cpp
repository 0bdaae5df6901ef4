// Syncing one file as msync needs it until the sync calls land: its dirty
// pages written, its own sync operation, then the wait for the writes.
#include <orvane/fs.h>
#include <orvane/dcache.h>
#include <orvane/pagemap.h>
#include <orvane/mutex.h>
#include <orvane/errno.h>

extern "C" int vfs_fsync(struct file *file, struct dentry *dentry, int datasync)
{
	struct address_space *mapping = file ? file->f_mapping : dentry->d_inode->i_mapping;
	const struct file_operations *fop = file ? file->f_op : dentry->d_inode->i_fop;
	int ret = filemap_fdatawrite(mapping);
	if (fop && fop->fsync) {
		mutex_lock(&mapping->host->i_mutex);
		int err = fop->fsync(file, dentry, datasync);
		mutex_unlock(&mapping->host->i_mutex);
		if (!ret)
			ret = err;
	}
	int err = filemap_fdatawait(mapping);
	return ret ? ret : err;
}
