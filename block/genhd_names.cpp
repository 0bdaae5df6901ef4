// block/genhd_names.cpp: disks by name for the root device, and the boot
// listing of every disk and partition when it cannot be opened.
#include <orvane/genhd.h>
#include <orvane/blkdev.h>
#include <orvane/device.h>
#include <orvane/string.h>
#include <orvane/vsprintf.h>
#include <orvane/printk.h>
#include <orvane/fs.h>
#include <orvane/export.h>

extern "C" {

// Walks the disks of the block class, either to turn a name and partition number into a device
// number or to print what is there. blk_lookup_devt gives 0 when no disk or partition matches.
// Both walks end in class_dev_iter_exit, also after an early break.
u32 blk_lookup_devt(const char *name, int partno)
{
	u32 devt = 0;
	struct class_dev_iter iter;
	struct device *dev;
	class_dev_iter_init(&iter, &block_class, nullptr, &disk_type);
	while ((dev = class_dev_iter_next(&iter))) {
		struct gendisk *disk = dev_to_disk(dev);
		if (strcmp(dev_name(dev), name))
			continue;
		// Within the disk's own minors the number is computed, whether or not the partition
		// exists: partition 3 of a disk at 8:0 with 16 minors gives 8:3. Higher ones must be
		// looked up.
		if (partno < disk->minors) {
			devt = MKDEV(MAJOR(dev->devt), MINOR(dev->devt) + (u32)partno);
			break;
		}
		struct disk_part *part = disk_get_part(disk, partno);
		if (part) {
			devt = part_devt(part);
			disk_put_part(part);
			break;
		}
	}
	class_dev_iter_exit(&iter);
	return devt;
}
EXPORT_SYMBOL(blk_lookup_devt);

// Both forms fill nine columns, so the listing lines up: 8:1 becomes "0801" and five blanks, 259:1
// becomes "103:00001".
static void format_devt(u32 devt, char *buf, size_t size)
{
	if (MAJOR(devt) <= 0xff && MINOR(devt) <= 0xff) {
		char tmp[BDEVNAME_SIZE];
		snprintf(tmp, sizeof(tmp), "%02x%02x", MAJOR(devt), MINOR(devt));
		snprintf(buf, size, "%-9s", tmp);
	} else {
		snprintf(buf, size, "%03x:%05x", MAJOR(devt), MINOR(devt));
	}
}

void print_all_partitions(void)
{
	struct class_dev_iter iter;
	struct device *dev;
	class_dev_iter_init(&iter, &block_class, nullptr, &disk_type);
	while ((dev = class_dev_iter_next(&iter))) {
		struct gendisk *disk = dev_to_disk(dev);
		if (!get_capacity(disk) || (disk->flags & GENHD_FL_SUPPRESS_PARTITION_INFO))
			continue;
		struct disk_part_iter piter;
		struct disk_part *part;
		disk_part_iter_init(&piter, disk, DISK_PITER_INCL_PART0);
		while ((part = disk_part_iter_next(&piter))) {
			char devt_buf[BDEVNAME_SIZE], name_buf[BDEVNAME_SIZE];
			bool is_part0 = part == &disk->part0;
			format_devt(part_devt(part), devt_buf, sizeof(devt_buf));
			// Sectors are halved to print KiB, 2048 as 1024. The line stays open for the
			// continuation below.
			printk("%s%s %10llu %s", is_part0 ? "" : "  ", devt_buf,
			       (unsigned long long)part->nr_sects >> 1, disk_part_name(disk, part->partno, name_buf));
			if (is_part0) {
				if (disk->driverfs_dev && disk->driverfs_dev->driver)
					printk(KERN_CONT " driver: %s\n", disk->driverfs_dev->driver->name);
				else
					printk(KERN_CONT " (driver?)\n");
			} else {
				printk(KERN_CONT "\n");
			}
		}
		disk_part_iter_exit(&piter);
	}
	class_dev_iter_exit(&iter);
}

}
