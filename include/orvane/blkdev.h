// include/orvane/blkdev.h: block devices as the filesystem core sees them.
#pragma once
#include <orvane/types.h>
#include <orvane/list.h>
#include <orvane/mutex.h>

extern "C" {
struct superblock;
struct inode;
struct backing_dev_info;
struct file_operations;

struct bdev {
	u32 bd_dev;
	u32 bd_block_size;
	struct superblock *bd_super;     // the mounted instance on the device
	struct mutex bd_fsfreeze_mutex;
	s32 bd_fsfreeze_count;
	s32 bd_read_only;
	struct backing_dev_info *bd_bdi; // the device queue's
	struct list_head bd_inodes;      // device nodes bound to it (i_devices)
	void *bd_holder;                 // exclusive opener
	char bd_name[32];
};

struct seq_file;
// The block part of /proc/devices: "%3d %s\n" for each major of hash
// bucket index (below BLKDEV_MAJOR_HASH_SIZE).
#define BLKDEV_MAJOR_HASH_SIZE 255
void blkdev_show_major(struct seq_file *seqf, u32 index);
// Pages of the block-device buffer caches.
unsigned long nr_blockdev_pages(void);

// The file operations of block-device nodes.
extern const struct file_operations def_blk_fops;
// Detaches a device node from its block-device record.
void bd_forget(struct inode *inode);
// The device named by path, opened exclusively for holder, or an error
// pointer.
struct bdev *open_bdev_exclusive(const char *path, u32 mode, void *holder);
void close_bdev_exclusive(struct bdev *bdev, u32 mode);
// Non-zero for a read-only device; 0 for null.
int bdev_read_only(struct bdev *bdev);
// Sets the device's block size and s_blocksize/s_blocksize_bits; the size,
// or 0 when the device cannot take it.
int sb_set_blocksize(struct superblock *sb, int size);
int sync_blockdev(struct bdev *bdev);
// Freezes the device's file system (counted); the instance or an error
// pointer. thaw_bdev undoes one freeze.
struct superblock *freeze_bdev(struct bdev *bdev);
int thaw_bdev(struct bdev *bdev, struct superblock *sb);
const char *bdevname(struct bdev *bdev, char *buf);
// Boot: the block-device inode cache and its internal mount, after the
// mount tables.
void bdev_cache_boot_init(void);
// "unknown-block(major,minor)" in buf (at least BDEVNAME_SIZE bytes).
#define BDEVNAME_SIZE 32
const char *__bdevname(u32 dev, char *buf);
// The device number of a disk by name (0: the whole disk) and partition, or 0.
u32 blk_lookup_devt(const char *name, int partno);
// Every disk and partition: number, size in 1 KB blocks and name.
void print_all_partitions(void);
}
