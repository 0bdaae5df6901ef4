// block/ioctl.cpp: the control commands of block-device files.
#include "blk_view.h"
#include <orvane/blkdev.h>
#include <orvane/genhd.h>
#include <orvane/backing-dev.h>
#include <orvane/buffer_head.h>
#include <orvane/fs.h>
#include <orvane/mm.h>
#include <orvane/capability.h>
#include <orvane/uaccess.h>
#include <orvane/string.h>
#include <orvane/slab.h>
#include <orvane/gfp.h>
#include <orvane/err.h>
#include <orvane/errno.h>
#include <orvane/export.h>

extern "C" {

// Answers the control commands of block devices. blkdev_ioctl picks by command: some are offered
// to the driver first, some are answered from the queue's limits or the device itself, and unknown
// ones go to the driver alone. Partition changes go through blk_partition_command and
// blkdev_reread_part, which accept only the whole disk and alter its partitions under its
// bd_mutex.
#define BLKPG_ADD_PARTITION 1
#define BLKPG_DEL_PARTITION 2

// The partition command argument and the record it points to.
struct blkpg_ioctl_arg {
	s32 op;
	s32 flags;
	s32 datalen;
	u32 data; // user pointer
};
// The record is copied raw from user space, so its layout must not shift.
static_assert(sizeof(blkpg_ioctl_arg) == 16);

// start and length are in bytes. pad spells out the tail: 16 + 4 + 64 + 64 is 148, and 4 more make
// 152 however s64 is aligned.
struct blkpg_partition {
	s64 start;
	s64 length;
	s32 pno;
	char devname[64];
	char volname[64];
	u8 pad[4];
};
static_assert(sizeof(blkpg_partition) == 152);
static_assert(__builtin_offsetof(blkpg_partition, pno) == 16);
static_assert(__builtin_offsetof(blkpg_partition, devname) == 20);
static_assert(__builtin_offsetof(blkpg_partition, volname) == 84);

static int put_int(unsigned long arg, int val) { return put_user(val, (int __user *)arg); }
static int put_uint(unsigned long arg, unsigned int val) { return put_user(val, (unsigned int __user *)arg); }
static int put_ushort(unsigned long arg, unsigned short val) { return put_user(val, (unsigned short __user *)arg); }
static int put_u64(unsigned long arg, u64 val)
{
	// copy_to_user returns the number of bytes it could not copy, so anything but 0 is a fault.
	return copy_to_user((void __user *)arg, &val, sizeof(val)) ? -EFAULT : 0;
}

// Ranges are half-open: a partition at sector 100 with 50 sectors clashes with a request starting
// at 149, not with one at 150. The caller must have ruled out a wrapping start + length.
static bool part_overlaps(struct disk_part *part, u64 start, u64 length)
{
	return !(start + length <= part->start_sect || start >= part->start_sect + part->nr_sects);
}

int blk_partition_command(struct bdev *bdev, unsigned long arg)
{
	if (!capable(CAP_SYS_ADMIN))
		return -EACCES;
	struct blkpg_ioctl_arg a;
	if (copy_from_user(&a, (const void __user *)arg, sizeof(a)))
		return -EFAULT;
	struct blkpg_partition p;
	if (copy_from_user(&p, (const void __user *)(unsigned long)a.data, sizeof(p)))
		return -EFAULT;
	struct gendisk *disk = bdev->bd_disk;
	// Partitions are changed only through the whole disk, whose bdev is its own bd_contains.
	if (bdev != bdev->bd_contains)
		return -EINVAL;
	int partno = p.pno;
	if (partno <= 0)
		return -EINVAL;

	switch (a.op) {
	case BLKPG_ADD_PARTITION: {
		// Negative values must go before the casts below, which would turn them into huge sector
		// numbers.
		if (p.start < 0 || p.length <= 0)
			return -EINVAL;
		// Bytes become 512-byte sectors, rounded down: 1 MiB gives 2048, while a length of 511
		// gives 0 and is refused.
		u64 start = (u64)p.start >> 9;
		u64 length = (u64)p.length >> 9;
		// Never a partition reaching past the end of the disk.
		if (!length || start + length < start || start + length > get_capacity(disk))
			return -EINVAL;
		// The overlap check and the add share one hold of the mutex, so no second add through here
		// can slip in between them.
		mutex_lock(&bdev->bd_mutex);
		struct disk_part_iter piter;
		struct disk_part *part;
		// Empty partitions count too: one placed at sector 50 blocks a new range from 0 to 100.
		disk_part_iter_init(&piter, disk, DISK_PITER_INCL_EMPTY);
		while ((part = disk_part_iter_next(&piter))) {
			if (part_overlaps(part, start, length)) {
				disk_part_iter_exit(&piter);
				mutex_unlock(&bdev->bd_mutex);
				return -EBUSY;
			}
		}
		disk_part_iter_exit(&piter);
		part = partition_add(disk, partno, start, length, 0);
		mutex_unlock(&bdev->bd_mutex);
		return IS_ERR(part) ? (int)PTR_ERR(part) : 0;
	}
	case BLKPG_DEL_PARTITION: {
		struct disk_part *part = disk_get_part(disk, partno);
		if (!part)
			return -ENXIO;
		struct bdev *bdevp = bdget(part_devt(part));
		disk_put_part(part);
		if (!bdevp)
			return -ENOMEM;
		mutex_lock(&bdevp->bd_mutex);
		// Checked under the partition's own mutex, which stays held until the partition is gone.
		// One that is open is not deleted.
		if (bdevp->bd_openers) {
			mutex_unlock(&bdevp->bd_mutex);
			bdput(bdevp);
			return -EBUSY;
		}
		fsync_bdev(bdevp);
		invalidate_bdev(bdevp);
		// The partition's mutex is taken before the disk's; code that needs both must keep that
		// order.
		mutex_lock(&bdev->bd_mutex);
		partition_delete(disk, partno);
		mutex_unlock(&bdev->bd_mutex);
		mutex_unlock(&bdevp->bd_mutex);
		bdput(bdevp);
		return 0;
	}
	default:
		return -EINVAL;
	}
}
EXPORT_SYMBOL(blk_partition_command);

static int blkdev_reread_part(struct bdev *bdev)
{
	struct gendisk *disk = bdev->bd_disk;
	if (!disk_partitionable(disk) || bdev != bdev->bd_contains)
		return -EINVAL;
	if (!capable(CAP_SYS_ADMIN))
		return -EACCES;
	// Answers -EBUSY at once instead of waiting for whoever holds the disk's mutex.
	if (!mutex_trylock(&bdev->bd_mutex))
		return -EBUSY;
	int res = partitions_rescan(disk, bdev);
	mutex_unlock(&bdev->bd_mutex);
	return res;
}

static int blk_ioctl_discard(struct bdev *bdev, u64 start, u64 len)
{
	// Discards must cover whole sectors. A start of 4096 and a length of 8192 pass and become
	// sector 8 and 16 sectors.
	if ((start & 511) || (len & 511))
		return -EINVAL;
	start >>= 9;
	len >>= 9;
	u64 end = (u64)(bdev->bd_inode->i_size >> 9);
	if (start + len < start || start + len > end)
		return -EINVAL;
	return blkdev_issue_discard(bdev, start, len, GFP_KERNEL, 1 | 2);
}

// ioctl wins over locked_ioctl when a driver has both. With neither, -ENOTTY reads as "not
// answered" in driver_answered.
int __blkdev_driver_ioctl(struct bdev *bdev, u32 mode, unsigned int cmd, unsigned long arg)
{
	struct gendisk *disk = bdev->bd_disk;
	if (disk->fops->ioctl)
		return disk->fops->ioctl(bdev, mode, cmd, arg);
	if (disk->fops->locked_ioctl)
		return disk->fops->locked_ioctl(bdev, mode, cmd, arg);
	return -ENOTTY;
}
EXPORT_SYMBOL(__blkdev_driver_ioctl);

// The driver is asked first; -EINVAL and -ENOTTY mean it left the command
// to us.
static bool driver_answered(int ret) { return ret != -EINVAL && ret != -ENOTTY; }

int blkdev_ioctl(struct bdev *bdev, u32 mode, unsigned int cmd, unsigned long arg)
{
	struct gendisk *disk = bdev->bd_disk;
	struct blkdev_queue *q = disk->queue;
	int ret;

	switch (cmd) {
	case BLKFLSBUF:
		if (!capable(CAP_SYS_ADMIN))
			return -EACCES;
		ret = __blkdev_driver_ioctl(bdev, mode, cmd, arg);
		// A driver's 0 counts as an answer too, and then nothing is flushed here.
		if (driver_answered(ret))
			return ret;
		fsync_bdev(bdev);
		invalidate_bdev(bdev);
		return 0;

	case BLKROSET: {
		ret = __blkdev_driver_ioctl(bdev, mode, cmd, arg);
		if (driver_answered(ret))
			return ret;
		if (!capable(CAP_SYS_ADMIN))
			return -EACCES;
		int n;
		if (get_user(n, (int __user *)arg))
			return -EFAULT;
		set_device_ro(bdev, n ? 1 : 0);
		return 0;
	}

	case BLKDISCARD: {
		if (!(mode & FMODE_WRITE))
			return -EBADF;
		u64 range[2];
		if (copy_from_user(range, (const void __user *)arg, sizeof(range)))
			return -EFAULT;
		return blk_ioctl_discard(bdev, range[0], range[1]);
	}

	case HDIO_GETGEO: {
		if (!arg)
			return -EINVAL;
		if (!disk->fops->getgeo)
			return -ENOTTY;
		struct hd_geometry geo;
		// The whole structure is copied out, so fields the driver leaves alone must not carry old
		// stack contents.
		memset(&geo, 0, sizeof(geo));
		geo.start = (u32)bdev->bd_part->start_sect;
		ret = disk->fops->getgeo(bdev, &geo);
		if (ret)
			return ret;
		if (copy_to_user((void __user *)arg, &geo, sizeof(geo)))
			return -EFAULT;
		return 0;
	}

	case BLKRAGET:
	case BLKFRAGET:
		if (!arg)
			return -EINVAL;
		if (!q)
			return -ENOTTY;
		// Pages are reported as sectors: 32 pages of 4096 bytes give 256.
		return put_uint(arg, queue_bdi(q)->ra_pages * (PAGE_SIZE / 512));
	case BLKROGET:
		return put_int(arg, bdev_read_only(bdev) != 0);
	case BLKBSZGET:
		return put_int(arg, (int)bdev->bd_block_size);
	case BLKSSZGET:
		return put_int(arg, queue_logical_block_size(q));
	case BLKPBSZGET:
		return put_uint(arg, q ? q->limits.physical_block_size : 512);
	case BLKIOMIN:
		return put_uint(arg, q ? q->limits.io_min : 512);
	case BLKIOOPT:
		return put_uint(arg, q ? q->limits.io_opt : 0);
	case BLKALIGNOFF:
		// Misalignment is reported as -1 ahead of any offset; otherwise a partition answers with
		// its own offset and a whole disk with the queue's.
		if (q && q->limits.misaligned)
			return put_int(arg, -1);
		if (bdev != bdev->bd_contains)
			return put_int(arg, (int)bdev->bd_part->alignment_offset);
		return put_int(arg, q ? (int)q->limits.alignment_offset : 0);
	case BLKDISCARDZEROES:
		return put_uint(arg, q && q->limits.discard_zeroes_data == 1);
	case BLKSECTGET:
		return put_ushort(arg, q ? (unsigned short)queue_max_sectors(q) : 0);

	case BLKRASET:
	case BLKFRASET:
		if (!capable(CAP_SYS_ADMIN))
			return -EACCES;
		if (!q)
			return -ENOTTY;
		// arg is the value itself, not a pointer. It rounds down to whole pages: with 4096-byte
		// pages, 255 sectors become 31 pages.
		queue_bdi(q)->ra_pages = (u32)(((u32)arg * 512) / PAGE_SIZE);
		return 0;

	case BLKBSZSET: {
		if (!capable(CAP_SYS_ADMIN))
			return -EACCES;
		if (!arg)
			return -EINVAL;
		int n;
		if (get_user(n, (int __user *)arg))
			return -EFAULT;
		// A claim for the duration keeps file systems from having the
		// size changed under them.
		static int bsz_claim;
		// With FMODE_EXCL no claim is made here, so the release below is skipped under the same
		// test. The static's address merely identifies the holder.
		if (!(mode & FMODE_EXCL) && bd_claim(bdev, &bsz_claim) < 0)
			return -EBUSY;
		ret = set_blocksize(bdev, n);
		if (!(mode & FMODE_EXCL))
			bd_release(bdev);
		return ret;
	}

	case BLKPG:
		return blk_partition_command(bdev, arg);
	case BLKRRPART:
		return blkdev_reread_part(bdev);

	case BLKGETSIZE: {
		u64 size = (u64)(bdev->bd_inode->i_size >> 9);
		// The answer is 32 bits wide: a 2 TiB device has 2^32 sectors, one too many, and needs
		// BLKGETSIZE64.
		if (size > 0xffffffffull)
			return -EFBIG;
		return put_uint(arg, (unsigned int)size);
	}
	case BLKGETSIZE64:
		return put_u64(arg, (u64)bdev->bd_inode->i_size);

	case BLKTRACESETUP:
	case BLKTRACESTART:
	case BLKTRACESTOP:
	case BLKTRACETEARDOWN:
		// Trace commands end here and are not passed to the driver.
		return -ENOTTY;

	default:
		return __blkdev_driver_ioctl(bdev, mode, cmd, arg);
	}
}
EXPORT_SYMBOL(blkdev_ioctl);

}
