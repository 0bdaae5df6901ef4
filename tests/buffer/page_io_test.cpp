// Page reads and writes through buffers: holes, the end of the file, mapper
// errors, completions in any order, and invalidation.
#include "buffer_fixture.h"
#include "fake_printk.h"

// Pages hold four 1024-byte blocks, so page n starts at block 4n. blockmap says which blocks
// exist, and bios shows what was sent.
struct PageIo : BufferTest {
	struct writeback_ctl wbc {};
	void SetUp() override
	{
		BufferTest::SetUp();
		wbc.sync_mode = WB_SYNC_ALL;
		wbc.pages_to_write = 16;
	}
	// File blocks 0..n-1 at disk blocks 100.., each filled with 0x10 + block.
	void lay_out(unsigned n)
	{
		// Each value names its block: block 2 lands on disk block 102, sector 204 in 512-byte
		// units, and reads back as 0x12.
		for (unsigned b = 0; b < n; b++) {
			blockmap[b] = 100 + b;
			fill_block(100 + b, (unsigned char)(0x10 + b));
		}
	}
};

TEST_F(PageIo, read_zeroes_past_the_end_and_waits_for_every_buffer)
{
	// Block 3 is mapped too, yet 2500 bytes round up to three blocks, so three bios show that the
	// file size, not the map, limits the read.
	lay_out(4);
	inode.i_size = 2500; // blocks 0-2 in the file, block 3 beyond it
	defer = true;
	struct page *page = file_page(0);
	// Without this pattern the zero checks below could pass on a page that nobody had cleared.
	page_fill(page, 0, PAGE_SIZE, 0xee);
	EXPECT_EQ(block_read_full_page(page, test_get_block), 0);
	ASSERT_EQ(bios.size(), 3u);
	EXPECT_TRUE(buffer_uptodate(nth(page, 3)));
	EXPECT_EQ(page_byte(page, 3072), 0);
	EXPECT_EQ(page_byte(page, 4095), 0);
	for (unsigned b = 0; b < 3; b++)
		EXPECT_EQ(bios[b].sector, (100u + b) * 2);
	// Completions in any order; the page is done only with the last.
	complete_deferred(1);
	complete_deferred(1);
	EXPECT_TRUE(PageLocked(page));
	EXPECT_FALSE(PageUptodate(page));
	// Deferred entries close up as they finish, so indices 1, 1 and 0 complete blocks 1, 2 and 0.
	complete_deferred(0);
	EXPECT_FALSE(PageLocked(page));
	EXPECT_TRUE(PageUptodate(page));
	EXPECT_FALSE(PageMappedToDisk(page)); // block 3 is not on disk
	EXPECT_EQ(page_byte(page, 2048 + 7), 0x12);
	put_page(page);
}

TEST_F(PageIo, read_of_a_hole_needs_no_io)
{
	// Page 1 covers blocks 4 to 7, well inside the file, so the empty blockmap makes this a hole,
	// not the end of the file.
	inode.i_size = 16384;
	struct page *page = file_page(1);
	page_fill(page, 0, PAGE_SIZE, 0xee);
	block_read_full_page(page, test_get_block);
	EXPECT_TRUE(bios.empty());
	EXPECT_TRUE(PageUptodate(page));
	EXPECT_FALSE(PageLocked(page));
	EXPECT_EQ(page_byte(page, 1234), 0);
	put_page(page);
}

TEST_F(PageIo, read_errors_leave_the_page_not_up_to_date)
{
	lay_out(4);
	inode.i_size = 4096;
	// A mapper error on block 1: the others are still read.
	mapper_error_block = 1;
	struct page *page = file_page(0);
	block_read_full_page(page, test_get_block);
	EXPECT_EQ(bios.size(), 3u);
	EXPECT_FALSE(PageLocked(page));
	EXPECT_TRUE(PageError(page));
	EXPECT_FALSE(PageUptodate(page));
	EXPECT_FALSE(buffer_uptodate(nth(page, 1)));
	put_page(page);
	// An I/O error on one buffer.
	mapper_error_block = -1;
	bios.clear();
	// Sector 212 is disk block 106, file block 6, the third buffer of page 1. It fails alone: the
	// fourth buffer still ends up to date.
	bad_sectors = {(100 + 4 + 2) * 2};
	lay_out(8);
	inode.i_size = 8192;
	page = file_page(1);
	block_read_full_page(page, test_get_block);
	EXPECT_EQ(bios.size(), 4u);
	EXPECT_FALSE(PageUptodate(page));
	EXPECT_TRUE(PageError(page));
	EXPECT_FALSE(buffer_uptodate(nth(page, 2)));
	EXPECT_TRUE(buffer_uptodate(nth(page, 3)));
	put_page(page);
}

TEST_F(PageIo, write_of_the_last_page_zeroes_and_skips_past_the_end)
{
	lay_out(4);
	inode.i_size = 5000; // page 1 holds bytes 4096-4999: its block 4 only
	// The file ends 904 bytes into this page (5000 - 4096), so byte 903 is the last one kept.
	// Block 4 has no mapping until this write.
	struct page *page = file_page(1);
	page_fill(page, 0, PAGE_SIZE, 0x99);
	SetPageUptodate(page);
	EXPECT_EQ(block_write_full_page(page, test_get_block, &wbc), 0);
	EXPECT_FALSE(PageLocked(page));
	ASSERT_EQ(bios.size(), 1u);
	EXPECT_EQ(bios[0].rw, 0x441u);
	EXPECT_EQ(page_byte(page, 903), 0x99);
	EXPECT_EQ(page_byte(page, 904), 0);
	EXPECT_EQ(page_byte(page, 4095), 0);
	// Block 4 was allocated, new, and written; the rest stays unmapped.
	EXPECT_EQ(blockmap.count(4), 1u);
	EXPECT_EQ(blockmap.count(5), 0u);
	// Buffer 1 lies wholly past the end: its zeroed bytes count as up to date although no block
	// stands behind it.
	EXPECT_FALSE(buffer_dirty(nth(page, 1)));
	EXPECT_TRUE(buffer_uptodate(nth(page, 1)));
	EXPECT_FALSE(buffer_new(nth(page, 0)));
	EXPECT_FALSE(PageWriteback(page));
	EXPECT_EQ(disk_byte(blockmap[4] * 1024 + 903), 0x99);
	EXPECT_EQ(disk_byte(blockmap[4] * 1024 + 904), 0);
	put_page(page);
	// A page wholly past the end is dropped, not written.
	bios.clear();
	page = file_page(3);
	SetPageUptodate(page);
	EXPECT_EQ(block_write_full_page(page, test_get_block, &wbc), 0);
	EXPECT_TRUE(bios.empty());
	EXPECT_FALSE(PageLocked(page));
	put_page(page);
}

TEST_F(PageIo, write_of_a_clean_page_ends_writeback_at_once)
{
	lay_out(4);
	inode.i_size = 4096;
	struct page *page = file_page(0);
	SetPageUptodate(page);
	// A page without buffers is given dirty ones by the write, as the next test's four completions
	// show, so clean ones are attached first. With nothing submitted, no completion will come to
	// end writeback.
	create_empty_buffers(page, 1024, 0);
	for (unsigned i = 0; i < 4; i++)
		set_buffer_mapped(nth(page, i));
	EXPECT_EQ(block_write_full_page(page, test_get_block, &wbc), 0);
	EXPECT_TRUE(bios.empty());
	EXPECT_FALSE(PageWriteback(page));
	EXPECT_FALSE(PageLocked(page));
	put_page(page);
}

// Writeback ends only with the last buffer, and a failed write is kept on
// the buffer, the page and the mapping.
TEST_F(PageIo, write_completions_finish_the_page_once)
{
	lay_out(4);
	inode.i_size = 4096;
	defer = true;
	struct page *page = file_page(0);
	SetPageUptodate(page);
	EXPECT_EQ(block_write_full_page(page, test_get_block, &wbc), 0);
	ASSERT_EQ(deferred.size(), 4u);
	EXPECT_TRUE(PageWriteback(page));
	// Finishes buffer 3, fails buffer 0, then finishes buffer 1; buffer 2 is still pending when
	// writeback is checked again.
	complete_deferred(3);
	complete_deferred(0, -EIO);
	complete_deferred(0);
	EXPECT_TRUE(PageWriteback(page));
	complete_deferred(0);
	EXPECT_FALSE(PageWriteback(page));
	EXPECT_TRUE(PageError(page));
	EXPECT_TRUE(mapping->flags & AS_EIO);
	EXPECT_TRUE(buffer_write_io_error(nth(page, 0)));
	EXPECT_FALSE(buffer_uptodate(nth(page, 0)));
	EXPECT_TRUE(buffer_uptodate(nth(page, 1)));
	put_page(page);
}

TEST_F(PageIo, write_mapper_error_writes_what_is_mapped)
{
	// Only block 0 has a place on disk. The mapper gives block 1 one during the write, then fails
	// on block 2, so two bios go out.
	blockmap[0] = 100;
	inode.i_size = 4096;
	mapper_error_block = 2;
	mapper_error = -ENOSPC;
	struct page *page = file_page(0);
	SetPageUptodate(page);
	EXPECT_EQ(block_write_full_page(page, test_get_block, &wbc), -ENOSPC);
	// Blocks 0 and 1 were mapped before the error; 2 and 3 are dropped.
	EXPECT_EQ(bios.size(), 2u);
	EXPECT_TRUE(PageError(page));
	EXPECT_TRUE(mapping->flags & AS_ENOSPC);
	EXPECT_FALSE(mapping->flags & AS_EIO);
	EXPECT_FALSE(buffer_dirty(nth(page, 3)));
	EXPECT_FALSE(PageWriteback(page));
	EXPECT_FALSE(PageLocked(page));
	put_page(page);
}

TEST_F(PageIo, lost_ring_is_reported)
{
	struct page *page = file_page(0);
	inode.i_size = 4096;
	create_empty_buffers(page, 1024, BH_DIRTY | BH_UPTODATE);
	// rest must be taken before the link is cut: the page gives up its buffers when the ring
	// proves broken, and the test then frees them through this pointer.
	struct buffer_head *broken = nth(page, 1), *rest = broken->b_page_next;
	broken->b_page_next = nullptr;
	EXPECT_EQ(block_write_full_page(page, test_get_block, &wbc), -EIO);
	EXPECT_EQ(log(), "<3>__block_write_full_page: buffer head is NULL. Lost page.\n");
	EXPECT_TRUE(PageError(page));
	EXPECT_FALSE(PagePrivate(page));
	EXPECT_FALSE(PageWriteback(page));
	EXPECT_FALSE(PageLocked(page));
	put_page(page);
	// Left where they were: 2 -> 3 -> 0 -> 1 -> none.
	for (struct buffer_head *bh = rest; bh;) {
		struct buffer_head *next = bh->b_page_next;
		free_buffer_head(bh);
		bh = next;
	}
}

TEST_F(PageIo, invalidate_from_the_middle_keeps_the_ring)
{
	lay_out(4);
	inode.i_size = 4096;
	struct page *page = file_page(0);
	SetPageUptodate(page);
	create_empty_buffers(page, 1024, BH_DIRTY | BH_UPTODATE);
	for (unsigned i = 0; i < 4; i++)
		test_get_block(&inode, i, nth(page, i), 0);
	// Buffers 0 and 1 end by byte 2048 and keep their state; 2 and 3 lose theirs. The ring stays
	// because part of the page is still valid.
	block_invalidatepage(page, 2048);
	EXPECT_TRUE(page_has_buffers(page));
	for (unsigned i = 0; i < 4; i++) {
		EXPECT_EQ(buffer_mapped(nth(page, i)), i < 2) << i;
		EXPECT_EQ(buffer_dirty(nth(page, i)), i < 2) << i;
	}
	for (unsigned i = 0; i < 4; i++)
		clear_buffer_dirty(nth(page, i));
	// From offset 0 the whole page is invalid, and the buffers are detached as well.
	block_invalidatepage(page, 0);
	EXPECT_FALSE(page_has_buffers(page));
	unlock_page(page);
	put_page(page);
}

TEST_F(PageIo, partially_uptodate_and_bmap)
{
	lay_out(4);
	struct page *page = file_page(0);
	create_empty_buffers(page, 1024, 0);
	set_buffer_uptodate(nth(page, 1));
	set_buffer_uptodate(nth(page, 2));
	// Buffers 1 and 2 make bytes 1024 to 3071 valid. 1024+2048 stops exactly there, while
	// 1024+2049 reaches byte 3072 in buffer 3 and fails; 1100+100 shows that the range need not be
	// aligned.
	struct {
		unsigned long from, count;
		int want;
	} cases[] = {
		{1024, 2048, 1}, {1100, 100, 1}, {1024, 2049, 0}, {0, 100, 0}, {1024, 4096, 0}, {0, 4096, 0},
	};
	for (const auto &c : cases) {
		struct read_progress desc {0, c.count, nullptr, 0};
		EXPECT_EQ(block_is_partially_uptodate(page, &desc, c.from), c.want) << c.from << "+" << c.count;
	}
	EXPECT_EQ(generic_block_bmap(mapping, 2, test_get_block), 102u);
	// A block without a mapping answers 0.
	EXPECT_EQ(generic_block_bmap(mapping, 9, test_get_block), 0u);
	unlock_page(page);
	put_page(page);
}
