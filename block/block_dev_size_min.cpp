// Block-device sizes and settings before the block-device code: the record
// takes the values; there is no cache to drop and no control request to run.
#include <orvane/blkdev.h>
#include <orvane/errno.h>
#include <orvane/fs.h>

extern "C" {

void bd_set_size(struct bdev *bdev, loff_t size)
{
	if (bdev->bd_inode)
		bdev->bd_inode->i_size = size;
}

int set_blocksize(struct bdev *bdev, int size)
{
	if (size < 512 || size > 4096 || (size & (size - 1)))
		return -EINVAL;
	bdev->bd_block_size = (u32)size;
	return 0;
}

void set_device_ro(struct bdev *bdev, int flag) { bdev->bd_read_only = flag; }
void invalidate_bdev(struct bdev *bdev) {}
int ioctl_by_bdev(struct bdev *bdev, unsigned int cmd, unsigned long arg) { return -ENOTTY; }

}
