// Size changes of the page cache as far as in-memory filesystems need
// them: no user mappings exist to unmap, so cutting the cache back from
// the new size is all there is besides the filesystem's own truncate.
#include <orvane/pagemap.h>
#include <orvane/attr.h>
#include <orvane/fs.h>
#include <orvane/export.h>

extern "C" int vmtruncate(struct inode *inode, loff_t offset)
{
	int err = inode_newsize_ok(inode, offset);
	if (err)
		return err;
	loff_t old = inode->i_size;
	inode->i_size = offset;
	if (offset < old)
		truncate_inode_pages(inode->i_mapping, offset);
	if (inode->i_op->truncate)
		inode->i_op->truncate(inode);
	return 0;
}
EXPORT_SYMBOL(vmtruncate);
