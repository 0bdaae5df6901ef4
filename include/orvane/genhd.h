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
// ---- Disk registration (declared ahead of the disk code) ----
struct module;
struct hd_geometry;

// A disk's operations.
struct bdev_disk_ops {
	int (*open)(struct bdev *bdev, u32 mode);
	int (*release)(struct gendisk *disk, u32 mode);
	int (*locked_ioctl)(struct bdev *bdev, u32 mode, unsigned int cmd, unsigned long arg);
	int (*unlocked_ioctl)(struct bdev *bdev, u32 mode, unsigned int cmd, unsigned long arg);
	int (*compat_ioctl)(struct bdev *bdev, u32 mode, unsigned int cmd, unsigned long arg);
	int (*direct_access)(struct bdev *bdev, sector_t sector, void **kaddr, unsigned long *pfn);
	int (*media_changed)(struct gendisk *disk);
	unsigned long long (*set_capacity)(struct gendisk *disk, unsigned long long capacity);
	int (*revalidate_disk)(struct gendisk *disk);
	int (*getgeo)(struct bdev *bdev, struct hd_geometry *geo);
	struct module *owner;
};

struct gendisk *alloc_disk(int minors);
void add_disk(struct gendisk *disk);
void del_gendisk(struct gendisk *disk);
void put_disk(struct gendisk *disk);
// The disk's kernel object with references on disk and driver, or none.
struct kobject *get_disk(struct gendisk *disk);
// 0 or the major picked for major 0 on success, a negative error else.
int register_blkdev(unsigned int major, const char *name);
void unregister_blkdev(unsigned int major, const char *name);
// Device numbers dev..dev+range-1 are found through probe.
void blk_register_region(u32 devt, unsigned long range, struct module *module,
			 struct kobject *(*probe)(u32 devt, int *part, void *data), int (*lock)(u32 devt, void *data),
			 void *data);
void blk_unregister_region(u32 devt, unsigned long range);
}

static inline sector_t get_capacity(const struct gendisk *disk) { return disk->part0.nr_sects; }
static inline void set_capacity(struct gendisk *disk, sector_t size) { disk->part0.nr_sects = size; }
