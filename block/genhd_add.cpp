// block/genhd_add.cpp: adding a disk (numbered, mapped, registered,
// partitions scanned, its queue in sysfs) and removing it again. Apart
// from genhd.cpp because only disk drivers need it, and it brings the
// queue's directory and with it the request-queue core.
#include "blk_view.h"
#include <orvane/genhd.h>
#include <orvane/blkdev.h>
#include <orvane/device.h>
#include <orvane/kobject.h>
#include <orvane/sysfs.h>
#include <orvane/fs.h>
#include <orvane/backing-dev.h>
#include <orvane/bug.h>
#include <orvane/export.h>

extern "C" {

// Puts a disk into service and takes it out again. add_disk settles the device number first,
// because the backing device, the region and the sysfs device are all registered under it. The two
// callbacks here let a lookup of that number find the disk and take a reference on it. The region
// goes in before the device, so the number already resolves when disk_register_device opens the
// disk to scan its partitions. del_gendisk deletes the partitions first, then retires the disk
// itself.
static struct kobject *exact_match(u32, int *, void *data)
{
	return &disk_to_dev((struct gendisk *)data)->kobj;
}

static int exact_lock(u32, void *data)
{
	return get_disk((struct gendisk *)data) ? 0 : -1;
}

static void disk_register_device(struct gendisk *disk)
{
	struct device *ddev = disk_to_dev(disk);
	ddev->parent = disk->driverfs_dev;
	if (dev_set_name(ddev, "%s", disk->disk_name))
		return;
	// Add events are held back until the scan below is over, so a listener told of the disk finds
	// its partitions already there.
	ddev->kobj.state |= KOBJ_STATE_UEVENT_SUPPRESS;
	if (device_add(ddev))
		return;
	disk->part0.holder_dir = kobject_create_and_add("holders", &ddev->kobj);
	disk->slave_dir = kobject_create_and_add("slaves", &ddev->kobj);

	if (disk_partitionable(disk) && get_capacity(disk)) {
		struct bdev *bdev = bdget_disk(disk, 0);
		if (bdev) {
			bdev->bd_invalidated = 1;
			// The open is made only for its side effect: bd_invalidated makes it read the
			// partition table. If it fails, the disk is still announced, without partitions.
			if (!blkdev_get(bdev, FMODE_READ))
				blkdev_put(bdev, FMODE_READ);
		}
	}

	ddev->kobj.state &= ~KOBJ_STATE_UEVENT_SUPPRESS;
	kobject_uevent(&ddev->kobj, KOBJ_ADD);
	struct disk_part_iter piter;
	struct disk_part *part;
	disk_part_iter_init(&piter, disk, 0);
	while ((part = disk_part_iter_next(&piter)))
		kobject_uevent(&part_to_dev(part)->kobj, KOBJ_ADD);
	disk_part_iter_exit(&piter);
}

void add_disk(struct gendisk *disk)
{
	WARN_ON(disk->minors && !(disk->major || disk->first_minor));
	WARN_ON(!disk->minors && !(disk->flags & GENHD_FL_EXT_DEVT));

	disk->flags |= GENHD_FL_UP;
	u32 devt;
	int err = blk_devt_alloc(&disk->part0, &devt);
	if (err) {
		WARN_ON(1);
		return;
	}
	disk_to_dev(disk)->devt = devt;
	// The allocated number is authoritative, so major and first_minor are rewritten to agree with
	// it.
	disk->major = (int)MAJOR(devt);
	disk->first_minor = (int)MINOR(devt);

	struct backing_dev_info *bdi = disk->queue ? queue_bdi(disk->queue) : nullptr;
	if (bdi && bdi_register_dev(bdi, devt))
		WARN_ON(1);

	blk_register_region(devt, (unsigned long)disk->minors, nullptr, exact_match, exact_lock, disk);
	disk_register_device(disk);
	if (blk_queue_dir_add(disk))
		WARN_ON(1);
	if (bdi && bdi->dev && sysfs_create_link(&disk_to_dev(disk)->kobj, &bdi->dev->kobj, "bdi"))
		WARN_ON(1);
}
EXPORT_SYMBOL(add_disk);

void del_gendisk(struct gendisk *disk)
{
	struct disk_part_iter piter;
	struct disk_part *part;
	// Empty partitions are included so that none is left behind, and the highest number goes
	// first.
	disk_part_iter_init(&piter, disk, DISK_PITER_INCL_EMPTY | DISK_PITER_REVERSE);
	while ((part = disk_part_iter_next(&piter))) {
		invalidate_partition(disk, part->partno);
		partition_delete(disk, part->partno);
	}
	disk_part_iter_exit(&piter);

	invalidate_partition(disk, 0);
	blk_devt_free(disk_devt(disk));
	set_capacity(disk, 0);
	disk->flags &= ~GENHD_FL_UP;

	struct backing_dev_info *bdi = disk->queue ? queue_bdi(disk->queue) : nullptr;
	sysfs_remove_link(&disk_to_dev(disk)->kobj, "bdi");
	if (bdi)
		bdi_unregister(bdi);
	blk_queue_dir_remove(disk);
	blk_unregister_region(disk_devt(disk), (unsigned long)disk->minors);

	part_stats_clear(&disk->part0);
	kobject_put(disk->part0.holder_dir);
	disk->part0.holder_dir = nullptr;
	kobject_put(disk->slave_dir);
	disk->slave_dir = nullptr;
	disk->driverfs_dev = nullptr;
	// Last, because the link and directories removed above hang off this device's kobject.
	device_del(disk_to_dev(disk));
}
EXPORT_SYMBOL(del_gendisk);

}
