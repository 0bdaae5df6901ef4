/*
 * Runs the buffer code against a disk held in a byte vector. A bio enters through the queue's
 * make-request function, is recorded, and is then refused, held back or finished; finishing copies
 * data between page and disk and calls bio_endio. The callbacks reach the running test through
 * buffer_test, which SetUp sets before any I/O and TearDown clears last. Device and file are two
 * inodes with separate page caches, and test_get_block links file blocks to disk blocks.
 */
#include "buffer_fixture.h"
#include "fake_mm.h"
#include "fake_printk.h"
#include <orvane/radix-tree.h>
#include <orvane/highmem.h>
#include <orvane/rcupdate.h>
#include <orvane/vmstat.h>
#include <orvane/swap.h>
#include <orvane/mmzone.h>
#include <orvane/stat.h>
#include <orvane/sched_signal.h>
#include <orvane/resource.h>
#include <cstring>
#include <cstdlib>

BufferTest *buffer_test;

// What the allocators' own library would answer: plenty of low memory, and
// no zone worth reclaiming from (the retry path then only wakes and yields).
extern "C" unsigned long nr_free_buffer_pages(void) { return 100000; }
extern "C" unsigned gfp_zone(gfp_t) { return 0; }
extern "C" struct zoneref *zonelist_skip_zones(struct zoneref *z, unsigned, void *, struct zone **zone)
{
	*zone = nullptr;
	return z;
}

// Walks the bio's segments while the disk offset advances by each length, so scattered pages land
// back to back. Sector 20 starts at byte 10240.
static void transfer(struct bio *bio)
{
	u64 off = bio->bi_sector * 512;
	for (unsigned i = 0; i < bio->bi_vcnt; i++) {
		struct biovec *bv = &bio->bi_io_vec[i];
		char *k = (char *)kmap(bv->bv_page) + bv->bv_offset;
		if (bio->bi_rw & WRITE)
			memcpy(&buffer_test->disk[off], k, bv->bv_len);
		else
			memcpy(k, &buffer_test->disk[off], bv->bv_len);
		kunmap(bv->bv_page);
		off += bv->bv_len;
	}
}

// An error passed in stands; otherwise each sector covered is looked up, so 1024 bytes at sector 6
// test 6 and 7. A failed bio moves no data at all.
static void finish(struct bio *bio, int error)
{
	auto *t = buffer_test;
	if (!error)
		for (u64 s = bio->bi_sector; s < bio->bi_sector + (bio->bi_size >> 9); s++)
			if (t->bad_sectors.count(s))
				error = t->fail_error;
	if (!error)
		transfer(bio);
	bio_endio(bio, error);
}

static int fake_make_request(struct blkdev_queue *, struct bio *bio)
{
	// Recorded before the outcome is chosen, because the bio may be gone once it has ended.
	// Refused and failed requests therefore appear in bios too.
	auto *t = buffer_test;
	BioRecord r{bio->bi_sector, bio->bi_size, bio->bi_rw, bio->bi_vcnt, {}};
	for (unsigned i = 0; i < bio->bi_vcnt; i++)
		r.pages.push_back(bio->bi_io_vec[i].bv_page);
	t->bios.push_back(r);
	if (t->refuse_barriers && bio_barrier(bio))
		bio_endio(bio, -EOPNOTSUPP);
	else if (t->defer)
		t->deferred.push_back(bio);
	else
		finish(bio, 0);
	return 0;
}

void BufferTest::complete_deferred(size_t i, int error)
{
	// Taken off the list before it is finished, since a completion may submit another bio and so
	// change deferred.
	struct bio *bio = deferred[i];
	deferred.erase(deferred.begin() + (long)i);
	finish(bio, error);
}

void BufferTest::complete_all_deferred()
{
	while (!deferred.empty())
		complete_deferred(0);
}

int test_get_block(struct inode *inode, u64 block, struct buffer_head *bh, int create)
{
	auto *t = buffer_test;
	// Recorded first because b_size, the size asked for, is overwritten with the answer below.
	t->mapper_calls.push_back({block, bh->b_size, create});
	if ((long)block == t->mapper_error_block)
		return t->mapper_error;
	auto it = t->blockmap.find(block);
	if (it == t->blockmap.end()) {
		// A hole without create is success with the buffer left unmapped.
		if (!create)
			return 0;
		it = t->blockmap.emplace(block, t->next_free++).first;
		set_buffer_new(bh);
	}
	set_buffer_mapped(bh);
	bh->b_bdev = &t->bdev;
	bh->b_blocknr = it->second;
	const u32 unit = 1u << inode->i_blkbits;
	u32 size = unit;
	if (t->mapper_extents) {
		// As far as the file blocks stay contiguous on disk.
		u64 n = 1;
		// With 1024-byte blocks, a request of 4096 and file blocks 0 to 3 at 100, 101, 102 and
		// 200, n stops at 3 and the answer is 3072.
		while ((n + 1) * unit <= bh->b_size) {
			auto next = t->blockmap.find(block + n);
			if (next == t->blockmap.end() || next->second != it->second + n)
				break;
			n++;
		}
		size = (u32)(n * unit);
	}
	bh->b_size = size;
	return 0;
}

static int test_readpage(struct file *, struct page *page) { return block_read_full_page(page, test_get_block); }
static int test_writepage(struct page *page, struct writeback_ctl *wbc)
{
	buffer_test->writepage_calls++;
	return block_write_full_page(page, test_get_block, wbc);
}

static const struct address_space_ops file_aops = {
	.writepage = test_writepage,
	.readpage = test_readpage,
	.set_page_dirty = __set_page_dirty_buffers,
};
static const struct address_space_ops dev_aops = {
	.set_page_dirty = __set_page_dirty_buffers,
};

static void inode_setup(struct inode *i, struct superblock *sb, struct backing_dev_info *bdi,
			const struct address_space_ops *aops, u16 mode)
{
	// Must come before the assignments, as it resets the inode.
	inode_init_once(i);
	i->i_sb = sb;
	i->i_blkbits = 10;
	i->i_mode = mode;
	i->i_mapping = &i->i_data;
	i->i_data.host = i;
	i->i_data.a_ops = aops;
	i->i_data.backing_dev_info = bdi;
	mapping_set_gfp_mask(&i->i_data, GFP_KERNEL);
}

void BufferTest::SetUp()
{
	static bool booted;
	// These set up state for the whole process, while the rest is rebuilt for each test.
	if (!booted) {
		booted = true;
		radix_tree_boot_init();
		buffer_heads_init();
		ASSERT_EQ(bio_boot_init(), 0);
	}
	buffer_test = this;
	host_sched_boot();
	atomic_set(&vm_stat[NR_FREE_PAGES], 1 << 20);
	disk.assign(4 << 20, 0);
	memset(&sb, 0, sizeof(sb));
	sb.s_maxbytes = 0x7fffffffffffLL;
	sb.s_op = &empty_sops;
	init_waitqueue_head(&sb.s_wait_unfrozen);
	bdi = {"test", 32, BDI_CAP_NO_WRITEBACK, 0};
	sb.s_bdi = &bdi;
	inode_setup(&dev_inode, &sb, &bdi, &dev_aops, S_IFBLK | 0600);
	dev_inode.i_size = (loff_t)disk.size();
	dev_mapping = &dev_inode.i_data;
	inode_setup(&inode, &sb, &bdi, &file_aops, S_IFREG | 0644);
	mapping = &inode.i_data;

	queue = (struct blkdev_queue *)calloc(1, sizeof(struct blkdev_queue));
	blk_queue_make_request(queue, fake_make_request);
	memset(&gd, 0, sizeof(gd));
	gd.queue = queue;
	strcpy(gd.disk_name, "fake0");
	memset(&bdev, 0, sizeof(bdev));
	bdev.bd_inode = &dev_inode;
	bdev.bd_disk = &gd;
	bdev.bd_block_size = 1024;
	sig = (struct signal_cache *)calloc(1, sizeof(struct signal_cache));
	sig->rlimits[RLIMIT_FSIZE] = {RLIM_INFINITY, RLIM_INFINITY};
	saved_sig = get_current()->group_signals;
	get_current()->group_signals = sig;
	fake_printk_clear();
}

void BufferTest::TearDown()
{
	// Held bios end first, because their pages and buffers stay busy until then. The look-up
	// array's references go next, so that truncation can free the buffers.
	complete_all_deferred();
	invalidate_bh_lrus();
	host_sched_release();
	truncate_inode_pages(mapping, 0);
	truncate_inode_pages(dev_mapping, 0);
	lru_pagevecs_drain_local();
	EXPECT_EQ(mapping->nrpages, 0u);
	EXPECT_EQ(dev_mapping->nrpages, 0u);
	free(queue);
	// The task gets its own signal state back before the test's copy is freed.
	get_current()->group_signals = saved_sig;
	free(sig);
	rcu_barrier();
	buffer_test = nullptr;
}

void BufferTest::fill_block(u64 b, unsigned char v) { memset(&disk[b * 1024], v, 1024); }

struct page *BufferTest::file_page(u32 index)
{
	// The page cache takes its own reference, so the caller must both unlock the page and put the
	// one from alloc_page.
	struct page *page = alloc_page(GFP_KERNEL);
	EXPECT_NE(page, nullptr);
	EXPECT_EQ(add_to_page_cache_lru(page, mapping, index, GFP_KERNEL), 0);
	return page;
}

unsigned char BufferTest::page_byte(struct page *page, unsigned offset)
{
	unsigned char v = ((unsigned char *)kmap(page))[offset];
	kunmap(page);
	return v;
}

void BufferTest::page_fill(struct page *page, unsigned from, unsigned to, unsigned char v)
{
	// The range includes from and excludes to.
	memset((char *)kmap(page) + from, v, to - from);
	kunmap(page);
}

std::string BufferTest::log() { return std::string(fake_printk_log, fake_printk_len); }

struct buffer_head *BufferTest::nth(struct page *page, unsigned n)
{
	struct buffer_head *bh = page_buffers(page);
	while (n--)
		bh = bh->b_page_next;
	return bh;
}
