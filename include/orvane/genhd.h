// include/orvane/genhd.h: disks and their partitions.
#pragma once
#include <orvane/types.h>
#include <orvane/device.h>
#include <orvane/rcupdate.h>
#include <orvane/workqueue.h>
#include <orvane/bio.h>

extern "C" {
struct blkdev_queue;
struct bdev_disk_ops;
struct disk_part_tbl;
struct kobject;
struct entropy_state;

// One partition; entry 0 of a disk is the whole disk.
struct disk_part {
	sector_t start_sect;
	sector_t nr_sects;
	s64 alignment_offset;
	u32 discard_alignment;
	struct device __dev;
	struct kobject *holder_dir;
	int policy;
	int partno;
	// I/O statistics, index 0 read, 1 write.
	unsigned long stamp;
	u32 in_flight[2];
	unsigned long sectors[2];
	unsigned long ios[2];
	unsigned long merges[2];
	unsigned long ticks[2];
	unsigned long io_ticks;
	unsigned long time_in_queue;
	struct rcu_callback rcu_head;
};

#define GENHD_FL_REMOVABLE 0x1
#define GENHD_FL_UP 0x10
#define GENHD_FL_SUPPRESS_PARTITION_INFO 0x20
#define GENHD_FL_EXT_DEVT 0x40
#define GENHD_FL_NATIVE_CAPACITY 0x80

struct gendisk {
	int major;
	int first_minor;
	int minors; // 1: no partitions
	char disk_name[32];
	char *(*devnode)(struct gendisk *gd, umode_t *mode);
	struct disk_part_tbl *part_tbl;
	struct disk_part part0;
	const struct bdev_disk_ops *fops;
	struct blkdev_queue *queue;
	void *private_data;
	int flags;
	struct device *driverfs_dev;
	struct kobject *slave_dir;
	struct entropy_state *random;
	struct work async_notify;
	int node_id;
};

// The partition holding sector, the whole-disk record when none does;
// called under the RCU read lock.
struct disk_part *disk_map_sector_rcu(struct gendisk *disk, sector_t sector);
}
