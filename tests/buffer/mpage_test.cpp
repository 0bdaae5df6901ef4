// Multi-page I/O: contiguous pages share bios, everything else falls back
// to the buffers and still ends right.
#include "buffer_fixture.h"
#include <orvane/mm.h>

struct Mpage : BufferTest {
	struct writeback_ctl wbc {};
	void SetUp() override
	{
		BufferTest::SetUp();
		wbc.sync_mode = WB_SYNC_ALL;
		wbc.pages_to_write = 64;
		wbc.range_end = 0x7fffffffffffffffLL;
	}
	// File blocks first..first+n-1 at disk blocks at.., filled with 0x30 + block.
	void lay_out(u64 first, unsigned n, u64 at)
	{
		for (unsigned i = 0; i < n; i++) {
			blockmap[first + i] = at + i;
			fill_block(at + i, (unsigned char)(0x30 + first + i));
		}
	}
	// Read-ahead of pages first..first+n-1, as the page cache hands them over.
	void readahead(u32 first, u32 n)
	{
		struct list_head pages;
		INIT_LIST_HEAD(&pages);
		for (u32 i = 0; i < n; i++) {
			struct page *page = alloc_page(GFP_KERNEL);
			page->index = first + i;
			list_add(&page->lru, &pages);
		}
		EXPECT_EQ(mpage_readpages(mapping, &pages, n, test_get_block), 0);
	}
	struct page *cached(u32 index) { return find_get_page(mapping, index); }
};

TEST_F(Mpage, contiguous_readahead_is_one_bio_and_one_mapper_call)
{
	lay_out(0, 16, 200);
	inode.i_size = 16 * 1024;
	mapper_extents = true;
	readahead(0, 4);
	ASSERT_EQ(bios.size(), 1u);
	EXPECT_EQ(bios[0].vecs, 4u);
	EXPECT_EQ(bios[0].size, 16384u);
	EXPECT_EQ(bios[0].sector, 400u);
	ASSERT_EQ(mapper_calls.size(), 1u);
	EXPECT_EQ(mapper_calls[0].size, 16384u);
	for (u32 i = 0; i < 4; i++) {
		struct page *page = cached(i);
		ASSERT_NE(page, nullptr);
		EXPECT_TRUE(PageUptodate(page));
		EXPECT_FALSE(PageLocked(page));
		EXPECT_FALSE(page_has_buffers(page));
		EXPECT_TRUE(PageMappedToDisk(page));
		EXPECT_EQ(page_byte(page, 1024 * 3 + 5), 0x30 + i * 4 + 3);
		put_page(page);
	}
}

// A discontiguity starts a new bio; the end of the file inside a page sends
// the bio at once with the rest zeroed.
TEST_F(Mpage, gaps_on_disk_and_the_end_of_file_split_bios)
{
	lay_out(0, 4, 200);
	lay_out(4, 2, 300);
	inode.i_size = 5 * 1024 + 100;
	readahead(0, 2);
	ASSERT_EQ(bios.size(), 2u);
	EXPECT_EQ(bios[0].sector, 400u);
	EXPECT_EQ(bios[1].sector, 600u);
	EXPECT_EQ(bios[1].size, 2048u);
	struct page *page = cached(1);
	EXPECT_TRUE(PageUptodate(page));
	EXPECT_EQ(page_byte(page, 1024 + 100), 0x35); // block 5 is read whole
	EXPECT_EQ(page_byte(page, 2048), 0);
	EXPECT_FALSE(page_has_buffers(page));
	put_page(page);
}

TEST_F(Mpage, holes_and_odd_pages_go_through_buffers)
{
	// Page 0: blocks 0 and 2 mapped, 1 a hole: confused, read by buffers.
	lay_out(0, 1, 200);
	lay_out(2, 2, 202);
	inode.i_size = 12288;
	readahead(0, 3);
	struct page *page = cached(0);
	EXPECT_TRUE(PageUptodate(page));
	EXPECT_TRUE(page_has_buffers(page));
	EXPECT_EQ(page_byte(page, 1500), 0);
	EXPECT_EQ(page_byte(page, 2048), 0x32);
	put_page(page);
	// Page 1: a hole throughout, zeroes without I/O; page 2 the same.
	page = cached(1);
	EXPECT_TRUE(PageUptodate(page));
	EXPECT_FALSE(page_has_buffers(page));
	put_page(page);
	EXPECT_EQ(bios.size(), 3u); // blocks 0, 2 and 3 one by one
	// A mapper error: the page is left to the buffer read, which fails it.
	bios.clear();
	mapper_error_block = 12;
	lay_out(12, 4, 400);
	inode.i_size = 16384;
	readahead(3, 1);
	page = cached(3);
	EXPECT_FALSE(PageUptodate(page));
	EXPECT_TRUE(PageError(page));
	EXPECT_FALSE(PageLocked(page));
	put_page(page);
}

TEST_F(Mpage, read_errors_fail_every_page_of_the_bio)
{
	lay_out(0, 8, 200);
	inode.i_size = 8192;
	bad_sectors = {410};
	readahead(0, 2);
	ASSERT_EQ(bios.size(), 1u);
	for (u32 i = 0; i < 2; i++) {
		struct page *page = cached(i);
		EXPECT_FALSE(PageUptodate(page));
		EXPECT_TRUE(PageError(page));
		EXPECT_FALSE(PageLocked(page));
		put_page(page);
	}
}

// Dirty pages whose blocks follow one another go out as one bio.
TEST_F(Mpage, writeback_gathers_contiguous_pages)
{
	lay_out(0, 12, 200);
	inode.i_size = 3 * 4096;
	for (u32 i = 0; i < 3; i++) {
		struct page *page = file_page(i);
		page_fill(page, 0, PAGE_SIZE, (unsigned char)(0x60 + i));
		SetPageUptodate(page);
		set_page_dirty(page);
		unlock_page(page);
		put_page(page);
	}
	EXPECT_EQ(mpage_writepages(mapping, &wbc, test_get_block), 0);
	ASSERT_EQ(bios.size(), 1u);
	EXPECT_EQ(bios[0].vecs, 3u);
	EXPECT_EQ(bios[0].rw, 1u);
	EXPECT_EQ(disk_byte(208 * 1024), 0x62);
	EXPECT_EQ(writepage_calls, 0);
	for (u32 i = 0; i < 3; i++) {
		struct page *page = cached(i);
		EXPECT_FALSE(PageWriteback(page));
		EXPECT_FALSE(PageDirty(page));
		put_page(page);
	}
}

// A dirty buffer without a block: the page-write operation writes it, and
// a lone page-write asked for it says -EAGAIN.
TEST_F(Mpage, confused_writes_go_to_the_page_write_or_back_to_the_caller)
{
	lay_out(0, 4, 200);
	inode.i_size = 4096;
	struct page *page = file_page(0);
	SetPageUptodate(page);
	create_empty_buffers(page, 1024, BH_UPTODATE);
	for (unsigned i = 0; i < 4; i++)
		test_get_block(&inode, i, nth(page, i), 0);
	clear_buffer_mapped(nth(page, 2));
	mark_buffer_dirty(nth(page, 2));
	EXPECT_EQ(mpage_writepage(page, test_get_block, &wbc), -EAGAIN);
	EXPECT_TRUE(PageLocked(page));
	EXPECT_TRUE(bios.empty());
	unlock_page(page);
	put_page(page);
	EXPECT_EQ(mpage_writepages(mapping, &wbc, test_get_block), 0);
	EXPECT_EQ(writepage_calls, 1);
	ASSERT_EQ(bios.size(), 1u); // only the dirty buffer
	EXPECT_EQ(bios[0].sector, 404u);
	EXPECT_EQ(bios[0].size, 1024u);
}

TEST_F(Mpage, single_page_read_and_write)
{
	lay_out(0, 4, 200);
	inode.i_size = 4096;
	struct page *page = file_page(0);
	EXPECT_EQ(mpage_readpage(page, test_get_block), 0);
	EXPECT_TRUE(PageUptodate(page));
	EXPECT_FALSE(PageLocked(page));
	ASSERT_EQ(bios.size(), 1u);
	EXPECT_EQ(bios[0].size, 4096u);
	lock_page(page);
	page_fill(page, 0, 10, 0x7e);
	bios.clear();
	EXPECT_EQ(mpage_writepage(page, test_get_block, &wbc), 0);
	EXPECT_FALSE(PageLocked(page));
	ASSERT_EQ(bios.size(), 1u);
	EXPECT_EQ(disk_byte(200 * 1024 + 9), 0x7e);
	put_page(page);
}
