// Block devices before the block layer: no device can be opened, so every
// instance that needs one fails to mount.
#include <orvane/blkdev.h>
#include <orvane/fs.h>
#include <orvane/err.h>
#include <orvane/errno.h>
#include <orvane/string.h>
#include <orvane/export.h>

extern "C" {
static int blkdev_open(struct inode *inode, struct file *file) { return -ENXIO; }

constinit const struct file_operations def_blk_fops = {
	.owner = nullptr,
	.open = blkdev_open,
};
EXPORT_SYMBOL(def_blk_fops);

void bd_forget(struct inode *inode)
{
	// Leaves the node linked to itself, so a repeated call for the same inode does no harm.
	list_del_init(&inode->i_devices);
	inode->i_bdev = nullptr;
}

struct bdev *open_bdev_exclusive(const char *path, u32 mode, void *holder)
{
	// The error is encoded in the pointer: callers must test it with IS_ERR, since a null check
	// would take it for a device.
	return (struct bdev *)ERR_PTR(-ENOTBLK);
}
EXPORT_SYMBOL(open_bdev_exclusive);

void close_bdev_exclusive(struct bdev *bdev, u32 mode) { bdev->bd_holder = nullptr; }
EXPORT_SYMBOL(close_bdev_exclusive);

int bdev_read_only(struct bdev *bdev) { return bdev ? bdev->bd_read_only : 0; }
EXPORT_SYMBOL(bdev_read_only);

int sb_set_blocksize(struct superblock *sb, int size)
{
	// The mask test passes powers of two only: 1024 & 1023 is 0, but 1536 & 1535 is 1024. Failure
	// returns 0 with no field changed.
	if (size < 512 || size > 4096 || (size & (size - 1)))
		return 0;
	sb->s_bdev->bd_block_size = (u32)size;
	sb->s_blocksize = (u32)size;
	// Exact because one bit is set: 4096 gives 12.
	sb->s_blocksize_bits = (u8)__builtin_ctz((unsigned)size);
	return size;
}
EXPORT_SYMBOL(sb_set_blocksize);

int sync_blockdev(struct bdev *bdev) { return 0; }
EXPORT_SYMBOL(sync_blockdev);

const char *bdevname(struct bdev *bdev, char *buf)
{
	// The caller's buffer must hold 32 bytes, terminator included.
	strlcpy(buf, bdev->bd_name, 32);
	return buf;
}
EXPORT_SYMBOL(bdevname);
// Freezing counts on the device; the first freeze and the last thaw call
// the instance's own operations.
struct superblock *freeze_bdev(struct bdev *bdev)
{
	mutex_lock(&bdev->bd_fsfreeze_mutex);
	struct superblock *sb = bdev->bd_super;
	// The old count is tested, so a nested freeze only raises it.
	if (bdev->bd_fsfreeze_count++ == 0 && sb && sb->s_op->freeze_fs) {
		int err = sb->s_op->freeze_fs(sb);
		if (err) {
			// Undone so that the next freeze calls the operation again instead of counting as
			// nested.
			bdev->bd_fsfreeze_count--;
			mutex_unlock(&bdev->bd_fsfreeze_mutex);
			return (struct superblock *)ERR_PTR(err);
		}
		sb->s_frozen = 1;
	}
	mutex_unlock(&bdev->bd_fsfreeze_mutex);
	return sb;
}
EXPORT_SYMBOL(freeze_bdev);

int thaw_bdev(struct bdev *bdev, struct superblock *sb)
{
	int err = 0;
	mutex_lock(&bdev->bd_fsfreeze_mutex);
	// An unmatched thaw is refused before the count can drop below zero.
	if (!bdev->bd_fsfreeze_count) {
		err = -EINVAL;
	} else if (--bdev->bd_fsfreeze_count == 0 && sb) {
		if (sb->s_op->unfreeze_fs)
			err = sb->s_op->unfreeze_fs(sb);
		// A failed thaw puts the count back to 1 and leaves s_frozen set, so it can be retried.
		if (err)
			bdev->bd_fsfreeze_count++;
		else
			sb->s_frozen = 0;
	}
	mutex_unlock(&bdev->bd_fsfreeze_mutex);
	return err;
}
EXPORT_SYMBOL(thaw_bdev);

}
