// A file of the page cache over the real scheduler: an inode and an open
// file whose page reads fill each page with a pattern of its index and are
// logged, so tests see what the cache and read-ahead asked for.
#pragma once
#include <gtest/gtest.h>
#include "kernel_time_names.h"
#include "host_tasks.h"
#include <vector>
#include <algorithm>
#include "kheaders_prep.h"
#include <orvane/pagemap.h>
#include <orvane/pagevec.h>
#include <orvane/readahead.h>
#include <orvane/swap.h>
#include <orvane/mmzone.h>
#include <orvane/fs.h>
#include <orvane/fcntl.h>
#include <orvane/backing-dev.h>
#include <orvane/writeback.h>
#include <orvane/sched_signal.h>
#include <orvane/errno.h>
#include <orvane/err.h>
#include <asm/host-user.h>

struct CacheTest : ::testing::Test {
	struct inode inode;
	struct file file;
	struct superblock sb;
	struct backing_dev_info bdi;
	struct address_space *mapping = nullptr;
	std::vector<u32> reads;   // indexes readpage was asked for, in order
	long fail_index = -1;     // readpage leaves this page not up to date
	int writepages_calls = 0;
	int writepages_result = 0;
	size_t live_pages = 0;
	struct signal_cache *sig = nullptr, *saved_sig = nullptr;

	void SetUp() override;
	void TearDown() override;
	void set_size_pages(u64 pages) { inode.i_size = (loff_t)(pages * 4096); }
	// A new page inserted at index, locked, as a filesystem's read would see it.
	struct page *insert(u32 index);
	// Cached, up to date and unlocked pages at each index.
	void populate(std::initializer_list<u32> indexes);
	bool cached(u32 index);
	bool marked(u32 index);
	std::vector<u32> take_reads()
	{
		auto r = reads;
		reads.clear();
		std::sort(r.begin(), r.end());
		return r;
	}
};

std::vector<u32> range(u32 first, u32 n);
