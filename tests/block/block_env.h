// The block layer over the real slab allocator and the page-record fake:
// the boot steps the block tests need, a small disk with a partition, and
// bios over real pages.
#pragma once
#include <gtest/gtest.h>
#include <string>
#include <vector>
#include "fake_pages.h"
#include "fake_printk.h"
#include "fake_workqueue.h"
#include "kheaders_prep.h"
#include <orvane/blkdev.h>
#include <orvane/genhd.h>
#include <orvane/bio.h>
#include <orvane/elevator.h>
#include <orvane/fs.h>
#include <orvane/gfp.h>
#include <orvane/mm.h>
#include <orvane/errno.h>
#include <orvane/err.h>
#include <orvane/gcd.h>

// Slab, the vector caches, the shared bio set and the request caches, once.
void block_boot_once();

// Pages whose frames follow each other (physically contiguous).
struct page *block_test_pages(unsigned order);

// What a bio's completion reported.
struct bio_result {
	int calls = 0;
	int error = 1;
};
void bio_result_end(struct bio *bio, int error);

// A bio of n vectors of len bytes each, from page pg at offset off; the
// vectors are taken one per page from pg on (frames pg, pg+1, ...).
struct bio *make_bio(struct bdev *bdev, sector_t sector, unsigned n, unsigned len, struct page *pg, unsigned off,
		     bio_result *res);

// A disk of capacity sectors with one partition (start, size) on a
// request-based queue whose request function only counts its calls.
struct test_disk {
	struct gendisk disk;
	struct disk_part part1;
	struct inode whole_inode, part_inode;
	struct bdev whole, part;
	struct blkdev_queue *q = nullptr;
	spinlock_t lock;
	int request_fn_calls = 0;
	// Set: the request function ends every request on the dispatch list.
	bool complete_all = false;

	void setup(sector_t capacity, sector_t part_start, sector_t part_size);
	void teardown();
	// Requests on the dispatch list, in order.
	std::vector<struct request *> dispatched();
	// Ends every dispatched request: its bios with err, then the request.
	void finish_all(int err);
};
test_disk *test_disk_of(struct blkdev_queue *q);
