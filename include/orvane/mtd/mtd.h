// include/orvane/mtd/mtd.h: the memory-technology device record, its
// operation records and the device registry.
#pragma once
#include <orvane/types.h>
#include <orvane/device.h>
#include <orvane/notifier.h>
#include <orvane/mutex.h>
#include <orvane/list.h>
#include <orvane/kernel.h>
#include <orvane/fs.h>

struct module;
struct backing_dev_info;
struct kvec;
struct superblock;
struct fs_type;
struct vfsmount;

extern "C" {

enum {
	MTD_ABSENT = 0,
	MTD_RAM = 1,
	MTD_ROM = 2,
	MTD_NORFLASH = 3,
	MTD_NANDFLASH = 4,
	MTD_DATAFLASH = 6,
	MTD_UBIVOLUME = 7,
};

#define MTD_FLAG_WRITEABLE     0x400u  // writes and erases allowed
#define MTD_FLAG_BIT_WRITEABLE 0x800u  // single bits go 1 -> 0 without an erase
#define MTD_FLAG_NO_ERASE      0x1000u // no erase needed
#define MTD_FLAG_POWERUP_LOCK  0x2000u // blocks come up locked
#define MTD_CAP_NORFLASH       (MTD_FLAG_WRITEABLE | MTD_FLAG_BIT_WRITEABLE)

#define MAX_MTD_DEVICES 32
#define MTD_CHAR_MAJOR  90
#define MTD_BLOCK_MAJOR 31

struct mtd_erase_region {
	u64 offset;    // start of the region
	u32 erasesize;
	u32 numblocks;
	unsigned long *lockmap; // one bit per block, or null
};

struct mtd_device;

#define ERASE_STATE_PENDING   0x01
#define ERASE_STATE_ERASING   0x02
#define ERASE_STATE_SUSPENDED 0x04
#define ERASE_STATE_DONE      0x08
#define ERASE_STATE_FAILED    0x10

#define MTD_FAIL_ADDR_UNKNOWN (~0ULL)

struct mtd_erase_request {
	struct mtd_device *mtd;
	u64 addr;
	u64 len;
	u64 fail_addr; // MTD_FAIL_ADDR_UNKNOWN when not known
	u32 time;
	u32 retries;
	u32 dev;
	u32 cell;
	void (*callback)(struct mtd_erase_request *req); // may be null
	unsigned long priv; // the caller's; often a wait-queue head's address
	u8 state;
	struct mtd_erase_request *next;
};

enum {
	MTD_OOB_PLACE = 0, // at the given out-of-band offset
	MTD_OOB_AUTO = 1,  // in the free out-of-band bytes
	MTD_OOB_RAW = 2,   // data and out-of-band bytes as stored
};

struct mtd_oob_request {
	u32 mode;
	size_t len;
	size_t retlen;
	size_t ooblen;
	size_t oobretlen;
	u32 ooboffs;
	u8 *datbuf;
	u8 *oobbuf;
};

struct mtd_ecc_stats {
	u32 corrected;
	u32 failed;
	u32 badblocks;
	u32 bbtblocks;
};

// One region of one-time-programmable memory, as the OTP info operations
// report it (the same three words the character device hands out).
struct mtd_otp_info {
	u32 start;
	u32 length;
	u32 locked;
};

struct nand_ecclayout;

struct mtd_device {
	u8 type;
	u32 flags;
	u64 size;
	u32 erasesize; // the largest block size when there are several regions
	u32 writesize; // never 0 (1 on NOR flash)
	u32 oobsize;
	u32 oobavail;
	u32 erasesize_shift; // set by add_mtd_device; 0 when not a power of two
	u32 writesize_shift;
	u32 erasesize_mask;
	u32 writesize_mask;
	const char *name;
	int index; // slot in mtd_table
	struct nand_ecclayout *ecclayout;
	int numeraseregions;
	struct mtd_erase_region *eraseregions;

	int (*erase)(struct mtd_device *mtd, struct mtd_erase_request *req);
	int (*point)(struct mtd_device *mtd, u64 from, size_t len, size_t *retlen,
		     void **virt, resource_size_t *phys);
	void (*unpoint)(struct mtd_device *mtd, u64 from, size_t len);
	unsigned long (*get_unmapped_area)(struct mtd_device *mtd, unsigned long len,
					   unsigned long offset, unsigned long flags);
	struct backing_dev_info *backing_dev_info;
	int (*read)(struct mtd_device *mtd, u64 from, size_t len, size_t *retlen, u8 *buf);
	int (*write)(struct mtd_device *mtd, u64 to, size_t len, size_t *retlen, const u8 *buf);
	int (*panic_write)(struct mtd_device *mtd, u64 to, size_t len, size_t *retlen,
			   const u8 *buf);
	int (*read_oob)(struct mtd_device *mtd, u64 from, struct mtd_oob_request *ops);
	int (*write_oob)(struct mtd_device *mtd, u64 to, struct mtd_oob_request *ops);
	int (*get_factory_otp_info)(struct mtd_device *mtd, struct mtd_otp_info *buf, size_t len);
	int (*read_factory_otp)(struct mtd_device *mtd, u64 from, size_t len, size_t *retlen,
				u8 *buf);
	int (*get_user_otp_info)(struct mtd_device *mtd, struct mtd_otp_info *buf, size_t len);
	int (*read_user_otp)(struct mtd_device *mtd, u64 from, size_t len, size_t *retlen,
			     u8 *buf);
	int (*write_user_otp)(struct mtd_device *mtd, u64 to, size_t len, size_t *retlen,
			      const u8 *buf);
	int (*lock_user_otp)(struct mtd_device *mtd, u64 from, size_t len);
	int (*writev)(struct mtd_device *mtd, const struct kvec *vecs, unsigned long count,
		      u64 to, size_t *retlen);
	void (*sync)(struct mtd_device *mtd);
	int (*lock)(struct mtd_device *mtd, u64 ofs, u64 len);
	int (*unlock)(struct mtd_device *mtd, u64 ofs, u64 len);
	int (*suspend)(struct mtd_device *mtd);
	void (*resume)(struct mtd_device *mtd);
	int (*block_is_bad)(struct mtd_device *mtd, u64 ofs);
	int (*block_mark_bad)(struct mtd_device *mtd, u64 ofs);

	struct notifier reboot_notifier;
	struct mtd_ecc_stats ecc_stats;
	int subpage_sft;
	void *priv; // the flash map for chip-driver devices
	struct module *owner;
	struct device dev; // the "mtd%d" class device
	int usecount;
	int (*get_device)(struct mtd_device *mtd);
	void (*put_device)(struct mtd_device *mtd);
};

static inline struct mtd_device *dev_to_mtd(struct device *dev)
{
	return container_of(dev, struct mtd_device, dev);
}

extern struct mtd_device *mtd_table[MAX_MTD_DEVICES];
extern struct mutex mtd_table_mutex;

// 0 on success, 1 when the table is full, the class device failed or the
// device has no write size.
int add_mtd_device(struct mtd_device *mtd);
int del_mtd_device(struct mtd_device *mtd);
// num -1 finds this very record; error pointers, never null.
struct mtd_device *get_mtd_device(struct mtd_device *mtd, int num);
struct mtd_device *get_mtd_device_nm(const char *name);
void put_mtd_device(struct mtd_device *mtd);
int default_mtd_writev(struct mtd_device *mtd, const struct kvec *vecs, unsigned long count,
		       u64 to, size_t *retlen);

// Told of every device's arrival and departure, under mtd_table_mutex.
struct mtd_user {
	void (*add)(struct mtd_device *mtd);
	void (*remove)(struct mtd_device *mtd);
	struct list_head list;
};

void register_mtd_user(struct mtd_user *user);
int unregister_mtd_user(struct mtd_user *user);

// Mounting a filesystem on an MTD device named "mtd:NAME", "mtdN" or by
// the path of its block device.
int get_sb_mtd(struct fs_type *fs_type, int flags, const char *dev_name, void *data,
	       int (*fill_super)(struct superblock *sb, void *data, int silent),
	       struct vfsmount *mnt);
// The kill-super operation of those filesystems: gives the device back.
void kill_mtd_super(struct superblock *sb) RELEASE(sb->s_umount);

// Start-up and tear-down of the core: the class "mtd", the backing
// devices and /proc/mtd.
int init_mtd(void);
void cleanup_mtd(void);

// Chip drivers call it when an erase they accepted has finished or failed
// (state set): it gives a partition's request back its own addresses and
// calls the callback. An erase that returns an error does not come here.
void mtd_erase_callback(struct mtd_erase_request *req);

}
