// A block device in memory under the real page cache: its queue's
// make-request function records every bio and copies it to or from a disk
// image (at once, or when the test says), and a file on it whose block
// mapper is a table the test fills, with allocation on demand.
#pragma once
#include <gtest/gtest.h>
#include "kernel_time_names.h"
#include "host_tasks.h"
#include <vector>
#include <map>
#include <set>
#include <string>
#include "kheaders_prep.h"
#include <orvane/buffer_head.h>
#include <orvane/mpage.h>
#include <orvane/blkdev.h>
#include <orvane/bio.h>
#include <orvane/mm.h>
#include <orvane/pagemap.h>
#include <orvane/fs.h>
#include <orvane/backing-dev.h>
#include <orvane/writeback.h>
#include <orvane/errno.h>

struct BioRecord {
	u64 sector;
	u32 size;
	u32 rw;
	unsigned vecs;
	std::vector<struct page *> pages;
};

struct MapperCall {
	u64 block;
	u32 size;
	int create;
};

struct BufferTest : ::testing::Test {
	// The device: 1024-byte soft blocks, 512-byte sectors, 4 MB.
	std::vector<unsigned char> disk;
	struct gendisk gd;
	struct blkdev_queue *queue = nullptr;
	struct bdev bdev;
	struct inode dev_inode;
	// The file.
	struct inode inode;
	struct superblock sb;
	struct backing_dev_info bdi;
	struct address_space *mapping = nullptr;
	struct address_space *dev_mapping = nullptr;

	std::vector<BioRecord> bios;
	std::vector<struct bio *> deferred; // held back while defer is set
	bool defer = false;
	bool refuse_barriers = false; // barrier bios end with -EOPNOTSUPP
	std::set<u64> bad_sectors;  // a bio touching one of them fails
	int fail_error = -EIO;

	// File block -> disk block; absent: a hole. create allocates from
	// next_free and marks the answer new.
	std::map<u64, u64> blockmap;
	u64 next_free = 1000;
	long mapper_error_block = -1;
	int mapper_error = -EIO;
	bool mapper_extents = false; // answer whole contiguous runs
	std::vector<MapperCall> mapper_calls;
	int writepage_calls = 0;
	struct signal_cache *sig = nullptr, *saved_sig = nullptr;

	void SetUp() override;
	void TearDown() override;

	void complete_deferred(size_t i, int error = 0);
	void complete_all_deferred();
	// Fills disk block b (of 1024 bytes) with the byte v.
	void fill_block(u64 b, unsigned char v);
	unsigned char disk_byte(u64 offset) const { return disk[offset]; }
	// A locked page of the file at index, new to the cache.
	struct page *file_page(u32 index);
	// The byte at offset of a page.
	unsigned char page_byte(struct page *page, unsigned offset);
	void page_fill(struct page *page, unsigned from, unsigned to, unsigned char v);
	std::string log();
	// A buffer of the page by position.
	static struct buffer_head *nth(struct page *page, unsigned n);
};

int test_get_block(struct inode *inode, u64 block, struct buffer_head *bh, int create);
extern BufferTest *buffer_test;
