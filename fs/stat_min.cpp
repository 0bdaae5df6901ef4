// Gathering an inode's attributes for stat.
#include <orvane/stat.h>
#include <orvane/fs.h>
#include <orvane/export.h>

// Copies an inode's attributes field by field into a file_stat without taking a lock, deriving
// just the block size, as a power of two: an i_blkbits of 12 gives 4096.
extern "C" void generic_fillattr(struct inode *inode, struct file_stat *stat)
{
	stat->dev = inode->i_sb->s_dev;
	stat->ino = inode->i_ino;
	stat->mode = inode->i_mode;
	stat->nlink = inode->i_nlink;
	stat->uid = inode->i_uid;
	stat->gid = inode->i_gid;
	stat->rdev = inode->i_rdev;
	stat->size = inode->i_size;
	stat->atime = inode->i_atime;
	stat->mtime = inode->i_mtime;
	stat->ctime = inode->i_ctime;
	stat->blksize = 1u << inode->i_blkbits;
	stat->blocks = inode->i_blocks;
}
EXPORT_SYMBOL(generic_fillattr);
