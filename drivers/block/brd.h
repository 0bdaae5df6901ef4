// drivers/block/brd.h: the RAM disk's own records, for its unit tests.
#pragma once
#include <orvane/types.h>
#include <orvane/list.h>
#include <orvane/spinlock.h>
#include <orvane/radix-tree.h>
#include <orvane/bio.h>

extern "C" {
struct blkdev_queue;
struct gendisk;
struct page;
struct bdev;
struct kobject;

struct brd_dev {
	int unit_number;
	struct blkdev_queue *unit_queue;
	struct gendisk *unit_disk;
	struct list_head list_link;
	spinlock_t brd_lock; // page insertion
	struct radix_tree page_tree;
};

extern int rd_size;
int brd_init(void);
void brd_exit(void);
struct kobject *brd_probe(u32 dev, int *part, void *data);
int brd_submit(struct blkdev_queue *q, struct bio *bio);
int brd_ioctl(struct bdev *bdev, u32 mode, unsigned int cmd, unsigned long arg);
struct brd_dev *brd_alloc_device(int i);
void brd_free_device(struct brd_dev *brd);
struct page *brd_page_find(struct brd_dev *brd, sector_t sector);
struct page *brd_page_add(struct brd_dev *brd, sector_t sector);
void brd_pages_free(struct brd_dev *brd);
}
