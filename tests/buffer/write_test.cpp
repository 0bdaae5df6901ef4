// Buffered writes through buffers: what write-begin maps, reads and zeroes,
// what write-end commits, truncation of a block's tail, shared-mapping
// faults and zero-extension.
#include "buffer_fixture.h"
#include <orvane/mm_types.h>
#include <orvane/fcntl.h>

struct WriteTest : BufferTest {
	struct page *page = nullptr;
	void *fsdata = nullptr;
	int begin(loff_t pos, unsigned len)
	{
		page = nullptr;
		return block_write_begin(nullptr, mapping, pos, len, 0, &page, &fsdata, test_get_block);
	}
	int end(loff_t pos, unsigned len, unsigned copied)
	{
		return generic_write_end(nullptr, mapping, pos, len, copied, page, fsdata);
	}
};

// Bytes 100-199 of a new region: block 0 is allocated and its other bytes
// zeroed, nothing is read, and only block 0 ends dirty.
TEST_F(WriteTest, partial_write_into_new_blocks_zeroes_around_the_range)
{
	ASSERT_EQ(begin(100, 100), 0);
	ASSERT_NE(page, nullptr);
	EXPECT_TRUE(PageLocked(page));
	EXPECT_TRUE(bios.empty());
	ASSERT_EQ(mapper_calls.size(), 1u);
	EXPECT_EQ(mapper_calls[0].block, 0u);
	EXPECT_EQ(mapper_calls[0].create, 1);
	EXPECT_TRUE(buffer_new(nth(page, 0)));
	for (unsigned off : {0u, 99u, 200u, 1023u})
		EXPECT_EQ(page_byte(page, off), 0) << off;
	page_fill(page, 100, 200, 0x41);
	EXPECT_EQ(end(100, 100, 100), 100);
	EXPECT_EQ(inode.i_size, 200);
	EXPECT_TRUE(buffer_dirty(nth(page, 0)));
	EXPECT_TRUE(buffer_uptodate(nth(page, 0)));
	EXPECT_FALSE(buffer_new(nth(page, 0)));
	for (unsigned i = 1; i < 4; i++) {
		EXPECT_FALSE(buffer_dirty(nth(page, i)));
		EXPECT_FALSE(buffer_mapped(nth(page, i)));
	}
	EXPECT_FALSE(PageUptodate(page));
	EXPECT_TRUE(inode.i_state & IST_DIRTY);
}

TEST_F(WriteTest, partial_write_into_an_existing_block_reads_it_first)
{
	blockmap[0] = 300;
	blockmap[1] = 301;
	fill_block(300, 0x33);
	inode.i_size = 2048;
	ASSERT_EQ(begin(100, 100), 0);
	ASSERT_EQ(bios.size(), 1u);
	EXPECT_EQ(bios[0].sector, 600u);
	EXPECT_EQ(bios[0].rw, 0u);
	EXPECT_EQ(page_byte(page, 99), 0x33);
	EXPECT_EQ(page_byte(page, 200), 0x33);
	// A range covering whole blocks reads nothing more.
	EXPECT_EQ(end(100, 100, 100), 100);
	bios.clear();
	ASSERT_EQ(begin(1024, 1024), 0);
	EXPECT_TRUE(bios.empty());
	EXPECT_EQ(end(1024, 1024, 1024), 1024);
	EXPECT_EQ(inode.i_size, 2048);
}

TEST_F(WriteTest, short_copy_into_a_page_not_up_to_date_commits_nothing)
{
	ASSERT_EQ(begin(1000, 2000), 0); // blocks 0-2, all new
	page_fill(page, 1000, 1010, 0x55);
	EXPECT_EQ(end(1000, 2000, 0), 0);
	EXPECT_EQ(inode.i_size, 1000); // the position is reached, as a zero-length write would
	page = find_lock_page(mapping, 0);
	ASSERT_NE(page, nullptr);
	// The new blocks of the range were zeroed and dirtied, none left new.
	for (unsigned i = 0; i < 3; i++) {
		EXPECT_FALSE(buffer_new(nth(page, i)));
		EXPECT_TRUE(buffer_dirty(nth(page, i)));
	}
	EXPECT_EQ(page_byte(page, 1005), 0);
	EXPECT_FALSE(PageUptodate(page));
	unlock_page(page);
	put_page(page);
}

TEST_F(WriteTest, failed_preparation_zeroes_new_blocks_and_trims_the_file)
{
	blockmap[1] = 301;
	bad_sectors = {602};
	// Block 0 new, block 1 read and failing.
	EXPECT_EQ(begin(1000, 100), -EIO);
	EXPECT_EQ(page, nullptr);
	struct page *p = find_get_page(mapping, 0);
	EXPECT_EQ(p, nullptr); // truncated away again with the new block
	// A mapper error on the second block of the range.
	bad_sectors.clear();
	mapper_error_block = 1;
	mapper_error = -ENOSPC;
	EXPECT_EQ(begin(500, 1000), -ENOSPC);
}

TEST_F(WriteTest, truncate_zeroes_the_tail_of_the_block)
{
	blockmap[4] = 310;
	fill_block(310, 0x66);
	inode.i_size = 8192;
	// A block boundary: nothing to do, no page made.
	EXPECT_EQ(block_truncate_page(mapping, 5120, test_get_block), 0);
	EXPECT_EQ(mapping->nrpages, 0u);
	EXPECT_EQ(block_truncate_page(mapping, 5000, test_get_block), 0);
	struct page *p = find_get_page(mapping, 1);
	ASSERT_NE(p, nullptr);
	EXPECT_EQ(page_byte(p, 903), 0x66);
	EXPECT_EQ(page_byte(p, 904), 0);
	EXPECT_EQ(page_byte(p, 1023), 0);
	EXPECT_TRUE(buffer_dirty(nth(p, 0)));
	EXPECT_FALSE(PageLocked(p));
	put_page(p);
	// In a hole: nothing to zero.
	bios.clear();
	EXPECT_EQ(block_truncate_page(mapping, 7000, test_get_block), 0);
	EXPECT_TRUE(bios.empty());
	// A failing read.
	blockmap[8] = 320;
	bad_sectors = {640};
	EXPECT_EQ(block_truncate_page(mapping, 8200, test_get_block), -EIO);
}

TEST_F(WriteTest, mkwrite_prepares_the_page_or_asks_for_a_retry)
{
	struct file f {};
	f.f_mapping = mapping;
	struct vm_area_struct vma {};
	vma.vm_file = &f;
	inode.i_size = 6000;
	struct page *p = file_page(1);
	SetPageUptodate(p);
	unlock_page(p);
	struct fault_request req {FREQ_WRITE | FREQ_MKWRITE, 1, 0, p};
	EXPECT_EQ(block_page_mkwrite(&vma, &req, test_get_block), FAULT_LOCKED);
	EXPECT_TRUE(PageLocked(p));
	// Bytes 4096-5999: blocks 4 and 5 allocated and dirty, 6 and 7 not.
	EXPECT_EQ(blockmap.count(5), 1u);
	EXPECT_EQ(blockmap.count(6), 0u);
	EXPECT_TRUE(buffer_dirty(nth(p, 1)));
	EXPECT_FALSE(buffer_dirty(nth(p, 2)));
	unlock_page(p);
	// Truncated below the page meanwhile.
	inode.i_size = 3000;
	EXPECT_EQ(block_page_mkwrite(&vma, &req, test_get_block), FAULT_NOPAGE);
	EXPECT_FALSE(PageLocked(p));
	inode.i_size = 6000;
	mapper_error_block = 7;
	inode.i_size = 8192;
	EXPECT_EQ(block_page_mkwrite(&vma, &req, test_get_block), FAULT_SIGBUS);
	EXPECT_FALSE(PageLocked(p));
	put_page(p);
}

// The mapping's own write-begin: FAT-like, the file system's size-so-far
// advances as blocks are written.
static loff_t cont_size;
static int cont_write_begin_op(struct file *file, struct address_space *m, loff_t pos, unsigned len, unsigned flags,
			       struct page **pagep, void **fsdata)
{
	return cont_write_begin(file, m, pos, len, flags, pagep, fsdata, test_get_block, &cont_size);
}
static int cont_write_end_op(struct file *file, struct address_space *m, loff_t pos, unsigned len, unsigned copied,
			     struct page *page, void *fsdata)
{
	int r = generic_write_end(file, m, pos, len, copied, page, fsdata);
	if (pos + r > cont_size)
		cont_size = pos + r;
	return r;
}
static std::vector<std::pair<loff_t, unsigned>> cont_begins;
static int cont_begin_logged(struct file *file, struct address_space *m, loff_t pos, unsigned len, unsigned flags,
			     struct page **pagep, void **fsdata)
{
	cont_begins.push_back({pos, len});
	return cont_write_begin_op(file, m, pos, len, flags, pagep, fsdata);
}

TEST_F(WriteTest, cont_write_begin_zero_fills_up_to_the_position)
{
	static const struct address_space_ops cont_aops = {
		.readpage = nullptr,
		.write_begin = cont_begin_logged,
		.write_end = cont_write_end_op,
	};
	mapping->a_ops = &cont_aops;
	inode.i_blkbits = 9;
	// Size-so-far 1000 of 512-byte blocks: bytes 1000-1023 hold garbage.
	cont_size = 1000;
	inode.i_size = 1000;
	cont_begins.clear();
	blockmap[0] = 400;
	blockmap[1] = 401;
	fill_block(200, 0xab); // the disk block of 512-byte blocks 400 and 401
	page = nullptr;
	ASSERT_EQ(cont_write_begin(nullptr, mapping, 10000, 10, 0, &page, &fsdata, test_get_block, &cont_size), 0);
	// Page 0 from 1000, then page 1 whole, then page 2 up to 10000.
	ASSERT_GE(cont_begins.size(), 3u);
	EXPECT_EQ(cont_begins[0], (std::pair<loff_t, unsigned>{1000, 3096}));
	EXPECT_EQ(cont_begins[1], (std::pair<loff_t, unsigned>{4096, 4096}));
	EXPECT_EQ(cont_begins[2], (std::pair<loff_t, unsigned>{8192, 1808}));
	EXPECT_EQ(end(10000, 10, 10), 10);
	struct page *p0 = find_get_page(mapping, 0);
	ASSERT_NE(p0, nullptr);
	EXPECT_EQ(page_byte(p0, 999), 0xab);
	EXPECT_EQ(page_byte(p0, 1000), 0);
	EXPECT_EQ(page_byte(p0, 4095), 0);
	put_page(p0);
	EXPECT_EQ(inode.i_size, 10010);
}

TEST_F(WriteTest, expand_simple_validates_and_extends)
{
	static const struct address_space_ops aops = {
		.write_begin = [](struct file *file, struct address_space *m, loff_t pos, unsigned len, unsigned flags,
				  struct page **pagep, void **fsdata) {
			EXPECT_EQ(flags, AOP_FLAG_UNINTERRUPTIBLE | AOP_FLAG_CONT_EXPAND);
			return block_write_begin(file, m, pos, len, flags, pagep, fsdata, test_get_block);
		},
		.write_end = generic_write_end,
	};
	mapping->a_ops = &aops;
	EXPECT_EQ(generic_cont_expand_simple(&inode, 5000), 0);
	EXPECT_EQ(inode.i_size, 5000);
	EXPECT_TRUE(bios.empty());
	EXPECT_EQ(generic_cont_expand_simple(&inode, sb.s_maxbytes + 1), -EFBIG);
}

// Without buffers attached: the page keeps none after a full write.
TEST_F(WriteTest, nobh_write_keeps_no_buffers)
{
	blockmap[0] = 500;
	next_free = 501; // block 1 follows block 0 on disk
	fill_block(500, 0x21);
	inode.i_size = 1024;
	page = nullptr;
	ASSERT_EQ(nobh_write_begin(nullptr, mapping, 1500, 100, 0, &page, &fsdata, test_get_block), 0);
	EXPECT_FALSE(page_has_buffers(page));
	ASSERT_NE(fsdata, nullptr);
	// Block 0 outside the range was read; block 1 is new and zeroed around it.
	ASSERT_EQ(bios.size(), 1u);
	EXPECT_EQ(page_byte(page, 10), 0x21);
	EXPECT_EQ(page_byte(page, 1400), 0);
	page_fill(page, 1500, 1600, 0x42);
	EXPECT_EQ(nobh_write_end(nullptr, mapping, 1500, 100, 100, page, fsdata), 100);
	EXPECT_EQ(inode.i_size, 1600);
	struct page *p = find_get_page(mapping, 0);
	EXPECT_FALSE(page_has_buffers(p));
	EXPECT_TRUE(PageUptodate(p));
	EXPECT_TRUE(PageDirty(p));
	put_page(p);
	// The page-write: through the multi-page path, a straddling page.
	struct writeback_ctl wbc {};
	wbc.sync_mode = WB_SYNC_ALL;
	p = find_lock_page(mapping, 0);
	ASSERT_TRUE(clear_page_dirty_for_io(p));
	bios.clear();
	EXPECT_EQ(nobh_writepage(p, test_get_block, &wbc), 0);
	ASSERT_EQ(bios.size(), 1u);
	EXPECT_EQ(bios[0].size, 2048u);
	EXPECT_EQ(disk_byte(blockmap[1] * 1024 + 500), 0x42);
	EXPECT_EQ(disk_byte(blockmap[1] * 1024 + 600), 0);
	put_page(p);
	// Truncation zeroes through the page read.
	EXPECT_EQ(nobh_truncate_page(mapping, 1550, test_get_block), 0);
	p = find_get_page(mapping, 0);
	EXPECT_EQ(page_byte(p, 1549), 0x42);
	EXPECT_EQ(page_byte(p, 1550), 0);
	put_page(p);
}

// A page mapped to disk whose read failed is not valid: the write still
// reads the blocks around its range.
TEST_F(WriteTest, nobh_write_reads_a_mapped_page_that_is_not_up_to_date)
{
	for (u64 b = 0; b < 4; b++) {
		blockmap[b] = 600 + b;
		fill_block(600 + b, 0x70);
	}
	inode.i_size = 4096;
	struct page *p = file_page(0);
	SetPageMappedToDisk(p);
	unlock_page(p);
	put_page(p);
	page = nullptr;
	ASSERT_EQ(nobh_write_begin(nullptr, mapping, 100, 10, 0, &page, &fsdata, test_get_block), 0);
	EXPECT_EQ(bios.size(), 4u);
	EXPECT_EQ(page_byte(page, 3000), 0x70);
	EXPECT_EQ(nobh_write_end(nullptr, mapping, 100, 10, 10, page, fsdata), 10);
}
