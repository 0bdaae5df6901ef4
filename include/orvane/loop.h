// include/orvane/loop.h: block devices backed by a file (major 7, "loop%d").
#pragma once
#include <orvane/types.h>
#include <orvane/list.h>
#include <orvane/mutex.h>
#include <orvane/spinlock.h>
#include <orvane/wait.h>
#include <orvane/bio.h>

#include <orvane/abi/loop.h>
#define LOOP_MAX_TRANSFERS 20

// unit_state.
#define LOOP_UNBOUND 0
#define LOOP_BOUND 1
#define LOOP_RUNDOWN 2

// Transfer directions.
#define LOOP_XFER_READ 0
#define LOOP_XFER_WRITE 1

// Transfer types with a fixed meaning.
#define LOOP_XFER_PLAIN 0
#define LOOP_XFER_XOR 1
// The old status record carries its one name as the cipher name for this type.
#define LOOP_XFER_CRYPTOAPI 18

// The block-device request that re-reads a partition table.
#define BLK_REREAD_PARTITIONS 0x2000125F

extern "C" {
struct file;
struct page;
struct module;
struct task_struct;
struct bdev;
struct gendisk;
struct blkdev_queue;
struct loop_unit;

// (device, command, raw page, raw offset, loop page, loop offset, size,
// block in 512-byte units of the file) -> 0 or an error. Read moves raw to
// loop, write loop to raw.
typedef int (*loop_transfer_fn)(struct loop_unit *lo, int cmd, struct page *raw_page, unsigned raw_off,
				struct page *loop_page, unsigned loop_off, int size, sector_t block);
typedef int (*loop_ioctl_fn)(struct loop_unit *lo, int cmd, unsigned long arg);

struct loop_transfer_ops {
	int number;
	loop_transfer_fn transfer;
	int (*init)(struct loop_unit *lo, const struct loop_status64 *info);
	int (*release)(struct loop_unit *lo);
	loop_ioctl_fn ioctl;
	struct module *owner;
};

struct loop_unit {
	int unit_number;
	int open_count;
	s64 data_offset;
	s64 size_limit;
	int status_flags;
	loop_transfer_fn transfer;
	char file_name[LOOP_NAME_SIZE];
	char cipher_name[LOOP_NAME_SIZE];
	u8 key_bytes[LOOP_KEY_SIZE];
	int key_length;
	struct loop_transfer_ops *transfer_ops;
	u32 init_words[2];
	u32 key_owner;
	loop_ioctl_fn ioctl;
	struct file *backing_file;
	struct bdev *backing_device;
	unsigned block_size;
	gfp_t saved_gfp_mask;
	spinlock_t lo_lock;
	struct bio *bio_head;
	struct bio *bio_tail;
	int unit_state;
	struct mutex lo_ctl_mutex;
	struct task_struct *worker;
	struct waitqueue_head worker_wait;
	struct blkdev_queue *unit_queue;
	struct gendisk *unit_disk;
	struct list_head list_link;
};

// Built-in transfers.
int loop_copy_plain(struct loop_unit *lo, int cmd, struct page *raw_page, unsigned raw_off, struct page *loop_page,
		    unsigned loop_off, int size, sector_t block);
int loop_copy_xor(struct loop_unit *lo, int cmd, struct page *raw_page, unsigned raw_off, struct page *loop_page,
		  unsigned loop_off, int size, sector_t block);
int loop_xor_setup(struct loop_unit *lo, const struct loop_status64 *info);

// The transfer table, by number; 0 and 1 are the built-in sets.
extern struct loop_transfer_ops *loop_transfer_table[LOOP_MAX_TRANSFERS];
int loop_register_transfer(struct loop_transfer_ops *ops);
int loop_unregister_transfer(int number);
// Drops the device's transfer set (its release hook's result); the caller
// holds lo_ctl_mutex.
int loop_release_xfer(struct loop_unit *lo);
// Every device, under loop_units_mutex.
extern struct list_head loop_units;
extern struct mutex loop_units_mutex;

// Status record helpers.
// The status form of a device number: (minor & 0xff) | major << 8 | (minor & ~0xff) << 12.
u32 loop_encode_dev(u32 dev);
// The device's size in 512-byte sectors over a file of file_size bytes.
sector_t loop_size_sectors(loff_t file_size, s64 data_offset, s64 size_limit);
// The old record widened; the names go where the transfer type says.
void loop_status_from_old(const struct loop_status_old *old, struct loop_status64 *info);
// The 64-bit record narrowed; -EOVERFLOW when a field does not fit.
int loop_status_to_old(const struct loop_status64 *info, struct loop_status_old *old);

// The device side.
struct bdev_disk_ops;
extern const struct bdev_disk_ops loop_disk_ops;
int loop_open(struct bdev *bdev, u32 mode);
int loop_release(struct gendisk *disk, u32 mode);
int loop_ioctl(struct bdev *bdev, u32 mode, unsigned int cmd, unsigned long arg);
int loop_submit(struct blkdev_queue *q, struct bio *bio);
void loop_unplug(struct blkdev_queue *q);
struct kobject *loop_probe(u32 dev, int *part, void *data);
int loop_init(void);
void loop_exit(void);
}

