// The space an inode takes, in bytes, for the callers that read it.
#include <orvane/stat.h>
#include <orvane/fs.h>
#include <orvane/spinlock.h>
#include <orvane/export.h>

extern "C" u64 inode_get_bytes(struct inode *inode)
{
	spin_lock(&inode->i_lock);
	u64 r = inode->i_blocks * 512 + inode->i_bytes;
	spin_unlock(&inode->i_lock);
	return r;
}
EXPORT_SYMBOL(inode_get_bytes);
