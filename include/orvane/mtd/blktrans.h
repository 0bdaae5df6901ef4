// include/orvane/mtd/blktrans.h: block devices over memory-technology
// devices. A translator supplies per-block read and write; the core owns
// the block major, the request queue and the thread that feeds them.
#pragma once
#include <orvane/types.h>
#include <orvane/list.h>
#include <orvane/mutex.h>
#include <orvane/spinlock.h>

extern "C" {
struct mtd_device;
struct module;
struct hd_geometry;
struct task_struct;
struct blkdev_queue;
struct gendisk;
struct mtd_blktrans;

struct mtd_blktrans_dev {
	struct mtd_blktrans *tr;
	struct list_head list; // on tr->devs
	struct mtd_device *mtd;
	struct mutex lock; // serialises the translator's calls for this device
	int devnum; // -1: the first free number
	u32 size; // in translator blocks
	int readonly;
	struct gendisk *blkcore_priv; // the disk
};

// The core's part of a translator.
struct mtd_blkcore_priv {
	struct task_struct *thread;
	struct blkdev_queue *rq;
	spinlock_t queue_lock;
};

struct mtd_blktrans {
	const char *name;
	int major;
	int part_bits; // minor bits per device for partitions of its disk
	int blksize;
	int blkshift; // set at registration

	int (*readsect)(struct mtd_blktrans_dev *dev, unsigned long block, char *buffer);
	int (*writesect)(struct mtd_blktrans_dev *dev, unsigned long block, char *buffer);
	int (*discard)(struct mtd_blktrans_dev *dev, unsigned long block, unsigned nr_blocks);
	int (*getgeo)(struct mtd_blktrans_dev *dev, struct hd_geometry *geo);
	int (*flush)(struct mtd_blktrans_dev *dev);
	int (*open)(struct mtd_blktrans_dev *dev);
	int (*release)(struct mtd_blktrans_dev *dev);

	void (*add_mtd)(struct mtd_blktrans *tr, struct mtd_device *mtd);
	void (*remove_dev)(struct mtd_blktrans_dev *dev);

	struct list_head devs; // ascending devnum
	struct list_head list; // on the translator list, newest first
	struct module *owner;
	struct mtd_blkcore_priv *blkcore_priv;
};

int register_mtd_blktrans(struct mtd_blktrans *tr);
int deregister_mtd_blktrans(struct mtd_blktrans *tr);
// Both with mtd_table_mutex held: 0, -EBUSY or -ENOMEM.
int add_mtd_blktrans_dev(struct mtd_blktrans_dev *newdev);
int del_mtd_blktrans_dev(struct mtd_blktrans_dev *old);
}
