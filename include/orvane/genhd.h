// include/orvane/genhd.h: disks, their partition tables and the registry of
// block majors and device-number ranges.
#pragma once
#include <orvane/types.h>
#include <orvane/device.h>
#include <orvane/rcupdate.h>
#include <orvane/workqueue.h>
#include <orvane/kernel.h>
#include <orvane/bio.h>

extern "C" {
struct bdev;
struct bdev_disk_ops;
struct blkdev_queue;
struct seq_file;
struct module;
struct timing_entropy_state;

// Disk flags.
#define GENHD_FL_REMOVABLE 0x1
#define GENHD_FL_CD 0x8 // an optical drive (shown in the "capability" attribute)
#define GENHD_FL_UP 0x10
#define GENHD_FL_SUPPRESS_PARTITION_INFO 0x20
#define GENHD_FL_EXT_DEVT 0x40
#define GENHD_FL_NATIVE_CAPACITY 0x80

// The major of partitions numbered past a disk's own minors.
#define BLOCK_EXT_MAJOR 259
#define DISK_MAX_PARTS 256
#define DISK_NAME_LEN 32
// Extended minors must fit the 20-bit minor field.
#define BLK_EXT_MINORS (1u << 20)

// One partition; entry 0 of every disk is the whole disk, embedded in it.
struct disk_part {
	sector_t start_sect;
	sector_t nr_sects;
	s64 alignment_offset;
	u32 discard_alignment;
	struct device __dev;
	struct kobject *holder_dir;
	int policy; // read-only: 0 or 1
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

// Replaced by publication, never grown in place; read under RCU.
struct disk_part_tbl {
	struct rcu_callback rcu_head;
	int len;
	struct disk_part *last_lookup;
	struct disk_part *part[]; // len slots; slot 0 is the whole disk
};

struct gendisk {
	int major;
	int first_minor;
	int minors; // 1: no partitions
	char disk_name[DISK_NAME_LEN];
	char dev_name_store[DISK_NAME_LEN]; // the device's name, held here
	char *(*devnode)(struct gendisk *gd, u32 *mode);
	struct disk_part_tbl *part_tbl;
	struct disk_part part0;
	const struct bdev_disk_ops *fops;
	struct blkdev_queue *queue;
	void *private_data;
	int flags;
	struct device *driverfs_dev;
	struct kobject *slave_dir;
	struct timing_entropy_state *random;
	struct work async_notify;
	int node_id;
};

// Iterator flags.
#define DISK_PITER_REVERSE 1
#define DISK_PITER_INCL_EMPTY 2
#define DISK_PITER_INCL_PART0 4
#define DISK_PITER_INCL_EMPTY_PART0 8

struct disk_part_iter {
	struct gendisk *disk;
	struct disk_part *part; // referenced
	int idx;
	unsigned int flags;
};

extern struct device_class block_class;
extern const struct device_kind disk_type;
extern const struct device_kind part_type;

static inline struct gendisk *part_to_disk(struct disk_part *part)
{
	if (!part)
		return nullptr;
	if (!part->partno)
		return container_of(part, struct gendisk, part0);
	return container_of(part->__dev.parent, struct gendisk, part0.__dev);
}
static inline struct disk_part *dev_to_part(struct device *dev) { return container_of(dev, struct disk_part, __dev); }
static inline struct gendisk *dev_to_disk(struct device *dev) { return part_to_disk(dev_to_part(dev)); }
static inline struct device *disk_to_dev(struct gendisk *disk) { return &disk->part0.__dev; }
static inline struct device *part_to_dev(struct disk_part *part) { return &part->__dev; }
static inline u32 disk_devt(struct gendisk *disk) { return disk->part0.__dev.devt; }
static inline u32 part_devt(struct disk_part *part) { return part->__dev.devt; }
static inline sector_t get_capacity(struct gendisk *disk) { return disk->part0.nr_sects; }
static inline void set_capacity(struct gendisk *disk, sector_t size) { disk->part0.nr_sects = size; }
static inline int disk_max_parts(struct gendisk *disk)
{
	return (disk->flags & GENHD_FL_EXT_DEVT) ? DISK_MAX_PARTS : disk->minors;
}
// Extended numbers allowed, or more than one minor.
static inline bool disk_partitionable(struct gendisk *disk)
{
	return (disk->flags & GENHD_FL_EXT_DEVT) || disk->minors > 1;
}
static inline int get_disk_ro(struct gendisk *disk) { return disk->part0.policy; }

// --- Majors and device-number ranges ---
int register_blkdev(unsigned int major, const char *name);
void unregister_blkdev(unsigned int major, const char *name);
// The block part of /proc/devices: "%3d %s\n" for each major of hash
// bucket index (below BLKDEV_MAJOR_HASH_SIZE).
void blkdev_show_major(struct seq_file *seqf, u32 index);
// Probe: the object of dev (part: the partition inside it) or null/error.
void blk_register_region(u32 devt, unsigned long range, struct module *module,
			 struct kobject *(*probe)(u32 devt, int *part, void *data),
			 int (*lock)(u32 devt, void *data), void *data);
void blk_unregister_region(u32 devt, unsigned long range);

// --- Disks ---
struct gendisk *alloc_disk_node(int minors, int node_id);
struct gendisk *alloc_disk(int minors);
struct kobject *get_disk(struct gendisk *disk);
void put_disk(struct gendisk *disk);
void add_disk(struct gendisk *disk);
void del_gendisk(struct gendisk *disk);
struct disk_part *disk_get_part(struct gendisk *disk, int partno);
static inline void disk_put_part(struct disk_part *part)
{
	if (part)
		put_device(part_to_dev(part));
}
struct bdev *bdget_disk(struct gendisk *disk, int partno);
void disk_part_iter_init(struct disk_part_iter *piter, struct gendisk *disk, unsigned int flags);
struct disk_part *disk_part_iter_next(struct disk_part_iter *piter);
void disk_part_iter_exit(struct disk_part_iter *piter);
// The partition holding sector, the whole-disk record when none does;
// called under the RCU read lock.
struct disk_part *disk_map_sector_rcu(struct gendisk *disk, sector_t sector) REQUIRES_SHARED(rcu_read_side);
int disk_part_table_grow(struct gendisk *disk, int partno);
void set_disk_ro(struct gendisk *disk, int flag);
void set_device_ro(struct bdev *bdev, int flag);
int invalidate_partition(struct gendisk *disk, int partno);
struct gendisk *disk_from_devt(u32 devt, int *partno);
// The device number of a disk by name (0: the whole disk) and partition, or 0.
u32 blk_lookup_devt(const char *name, int partno);
// Every disk and partition: number, size in 1 KB blocks and name.
void print_all_partitions(void);
// Partition device numbers: within the disk's minors, else (259, id).
int blk_devt_alloc(struct disk_part *part, u32 *devt);
void blk_devt_free(u32 devt);
// The "stat" line of a disk or partition into buf (a sysfs page).
ssize_t part_stat_show(struct device *dev, struct device_attribute *attr, char *buf);
ssize_t part_inflight_show(struct device *dev, struct device_attribute *attr, char *buf);
static inline unsigned int part_in_flight(struct disk_part *part) { return part->in_flight[0] + part->in_flight[1]; }

// --- Partitions (block/partitions) ---
int partitions_rescan(struct gendisk *disk, struct bdev *bdev);
// Slot flags of a scanned partition.
#define ADDPART_FLAG_RAID 1
#define ADDPART_FLAG_WHOLEDISK 2
struct disk_part *partition_add(struct gendisk *disk, int partno, u64 start, u64 len, int flags);
void partition_delete(struct gendisk *disk, int partno);
// A referenced page of the device's cache holding one 512-byte sector.
struct page;
struct sector_ref {
	struct page *page;
};
unsigned char *read_dev_sector(struct bdev *bdev, u64 sector, struct sector_ref *ref);
void put_dev_sector(struct sector_ref *ref);
char *disk_part_name(struct gendisk *disk, int partno, char *buf);

// Boot: the block class, the device-number map and major 259; then the
// /proc files.
int genhd_device_init(void);
int proc_genhd_init(void);
}
