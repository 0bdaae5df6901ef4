// The block-device buffer cache: look-up and growth of device pages, the
// recently-used array, reads, and the metadata lists of inodes.
#include "buffer_fixture.h"
#include "fake_printk.h"

TEST_F(BufferTest, getblk_refuses_bad_sizes_and_blocks)
{
	struct {
		unsigned size;
		u16 logical;
	} bad[] = {{768, 512}, {8192, 512}, {256, 512}, {1536, 512}, {1024, 2048}};
	for (const auto &c : bad) {
		fake_printk_clear();
		queue->limits.logical_block_size = c.logical;
		unsigned dumps = fake_dump_stack_count;
		EXPECT_EQ(__getblk(&bdev, 1, c.size), nullptr) << c.size;
		EXPECT_EQ(log(), "<3>getblk(): invalid block size " + std::to_string(c.size) +
					 " requested\n<3>logical block size: " + std::to_string(c.logical) + "\n");
		EXPECT_EQ(fake_dump_stack_count, dumps + 1);
	}
	queue->limits.logical_block_size = 512;
	// The page index of block 2^34 + 1 of 1024 bytes needs 33 bits.
	fake_printk_clear();
	EXPECT_EQ(__getblk(&bdev, (1ull << 34) + 1, 1024), nullptr);
	char name[BDEVNAME_SIZE];
	EXPECT_EQ(log(), std::string("<3>grow_buffers: requested out-of-range block 17179869185 for device ") +
				 bdevname(&bdev, name) + "\n");
	EXPECT_EQ(dev_mapping->nrpages, 0u);
}

// Growing a device page maps all its blocks at once.
TEST_F(BufferTest, getblk_grows_the_whole_page)
{
	struct buffer_head *bh = __getblk(&bdev, 5, 1024);
	ASSERT_NE(bh, nullptr);
	EXPECT_EQ(bh->b_blocknr, 5u);
	EXPECT_EQ(bh->b_bdev, &bdev);
	EXPECT_EQ(bh_offset(bh), 1024u);
	EXPECT_EQ(bh->b_page->index, 1u);
	EXPECT_EQ(atomic_read(&bh->b_count), 2); // the caller's and the array's
	EXPECT_TRUE(bios.empty());
	for (u64 b : {4, 6, 7}) {
		struct buffer_head *n = __find_get_block(&bdev, b, 1024);
		ASSERT_NE(n, nullptr) << b;
		EXPECT_EQ(n->b_page, bh->b_page);
		EXPECT_TRUE(buffer_mapped(n));
		EXPECT_FALSE(buffer_uptodate(n));
		brelse(n);
	}
	EXPECT_EQ(__find_get_block(&bdev, 8, 1024), nullptr);
	// Asked again: the same buffer.
	struct buffer_head *again = __getblk(&bdev, 5, 1024);
	EXPECT_EQ(again, bh);
	brelse(again);
	brelse(bh);
}

// A page grown for one size is regrown for another once its buffers are
// idle; while one is held the look-up gives up rather than spin.
TEST_F(BufferTest, getblk_regrows_a_page_for_another_size)
{
	struct buffer_head *small = __getblk(&bdev, 2, 1024);
	ASSERT_NE(small, nullptr);
	invalidate_bh_lrus();
	EXPECT_EQ(__getblk(&bdev, 0, 4096), nullptr);
	brelse(small);
	struct buffer_head *big = __getblk(&bdev, 0, 4096);
	ASSERT_NE(big, nullptr);
	EXPECT_EQ(big->b_size, 4096u);
	EXPECT_EQ(big->b_page_next, big);
	// A 1024-byte look-up into that page finds no such block, and says so
	// at the default level.
	fake_printk_clear();
	EXPECT_EQ(__find_get_block(&bdev, 1, 1024), nullptr);
	EXPECT_EQ(log(), "<4>__find_get_block_slow() failed. block=1, b_blocknr=0\n<4>b_state=0x00000020, b_size=4096\n"
			 "<4>device blocksize: 1024\n");
	brelse(big);
}

TEST_F(BufferTest, bread_reads_once_and_fails_quietly)
{
	fill_block(12, 0xc3);
	struct buffer_head *bh = __bread(&bdev, 12, 1024);
	ASSERT_NE(bh, nullptr);
	EXPECT_TRUE(buffer_uptodate(bh));
	EXPECT_EQ(page_byte(bh->b_page, bh_offset(bh) + 100), 0xc3);
	ASSERT_EQ(bios.size(), 1u);
	EXPECT_EQ(bios[0].sector, 24u);
	struct buffer_head *again = __bread(&bdev, 12, 1024);
	EXPECT_EQ(again, bh);
	EXPECT_EQ(bios.size(), 1u);
	brelse(again);
	brelse(bh);
	bad_sectors = {26};
	fake_printk_clear();
	EXPECT_EQ(__bread(&bdev, 13, 1024), nullptr);
	EXPECT_EQ(log(), "");
	struct buffer_head *failed = __find_get_block(&bdev, 13, 1024);
	ASSERT_NE(failed, nullptr);
	EXPECT_EQ(atomic_read(&failed->b_count), 2); // none left over from the read
	brelse(failed);
}

TEST_F(BufferTest, recently_used_array_moves_to_front_and_evicts_the_oldest)
{
	// Nine blocks on nine pages.
	std::vector<struct buffer_head *> bhs;
	for (u64 i = 0; i < 9; i++) {
		bhs.push_back(__getblk(&bdev, i * 4, 1024));
		ASSERT_NE(bhs.back(), nullptr);
	}
	// The first is out of the array: only the caller's reference is left.
	EXPECT_EQ(atomic_read(&bhs[0]->b_count), 1);
	for (u64 i = 1; i < 9; i++)
		EXPECT_EQ(atomic_read(&bhs[i]->b_count), 2) << i;
	// A hit moves block 4 to the front; the next newcomer pushes out block 8.
	brelse(__find_get_block(&bdev, 4, 1024));
	brelse(__find_get_block(&bdev, 0, 1024));
	EXPECT_EQ(atomic_read(&bhs[2]->b_count), 1);
	EXPECT_EQ(atomic_read(&bhs[1]->b_count), 2);
	EXPECT_EQ(atomic_read(&bhs[0]->b_count), 2);
	invalidate_bh_lrus();
	for (auto *bh : bhs) {
		EXPECT_EQ(atomic_read(&bh->b_count), 1);
		brelse(bh);
	}
}

TEST_F(BufferTest, invalidate_bdev_drops_clean_idle_pages)
{
	brelse(__getblk(&bdev, 0, 1024));
	struct buffer_head *held = __getblk(&bdev, 4, 1024);
	struct buffer_head *dirty = __getblk(&bdev, 8, 1024);
	set_buffer_uptodate(dirty);
	mark_buffer_dirty(dirty);
	brelse(dirty);
	invalidate_bdev(&bdev);
	EXPECT_EQ(dev_mapping->nrpages, 2u);
	EXPECT_EQ(__find_get_block(&bdev, 0, 1024), nullptr);
	brelse(held);
	dirty = __find_get_block(&bdev, 8, 1024);
	clear_buffer_dirty(dirty);
	brelse(dirty);
}

TEST_F(BufferTest, unmap_underlying_metadata_forgets_a_stale_dirty_block)
{
	struct buffer_head *bh = __getblk(&bdev, 6, 1024);
	set_buffer_uptodate(bh);
	mark_buffer_dirty(bh);
	set_buffer_req(bh);
	unmap_underlying_metadata(&bdev, 6);
	EXPECT_FALSE(buffer_dirty(bh));
	EXPECT_FALSE(buffer_req(bh));
	EXPECT_EQ(atomic_read(&bh->b_count), 2);
	brelse(bh);
}

struct AssocTest : BufferTest {
	struct buffer_head *meta(u64 block)
	{
		struct buffer_head *bh = __getblk(&bdev, block, 1024);
		set_buffer_uptodate(bh);
		mark_buffer_dirty_inode(bh, &inode);
		return bh;
	}
	unsigned listed()
	{
		unsigned n = 0;
		struct list_head *p;
		list_for_each(p, &mapping->private_list)
			n++;
		return n;
	}
};

TEST_F(AssocTest, dirty_metadata_joins_the_inode_and_fsync_writes_it)
{
	EXPECT_EQ(sync_mapping_buffers(mapping), 0); // nothing associated yet
	struct buffer_head *a = meta(20), *b = meta(21), *c = meta(40);
	EXPECT_EQ(mapping->assoc_mapping, dev_mapping);
	EXPECT_EQ(a->b_assoc_map, mapping);
	EXPECT_EQ(listed(), 3u);
	mark_buffer_dirty_inode(a, &inode);
	EXPECT_EQ(listed(), 3u);
	EXPECT_TRUE(inode_buffer_list_nonempty(&inode));
	fill_block(20, 0);
	page_fill(a->b_page, bh_offset(a), bh_offset(a) + 1024, 0x77);
	EXPECT_EQ(sync_mapping_buffers(mapping), 0);
	EXPECT_EQ(bios.size(), 3u);
	for (const auto &r : bios)
		EXPECT_EQ(r.rw, 1u);
	EXPECT_EQ(disk_byte(20 * 1024 + 5), 0x77);
	EXPECT_FALSE(inode_buffer_list_nonempty(&inode));
	EXPECT_EQ(a->b_assoc_map, nullptr);
	// A failed write is reported, and again on the mapping.
	mark_buffer_dirty_inode(b, &inode);
	bad_sectors = {42};
	EXPECT_EQ(sync_mapping_buffers(mapping), -EIO);
	EXPECT_TRUE(mapping->flags & AS_EIO);
	for (auto *bh : {a, b, c})
		brelse(bh);
}

TEST_F(AssocTest, detaching_stops_at_a_dirty_buffer)
{
	struct buffer_head *a = meta(30), *b = meta(31), *c = meta(32);
	clear_buffer_dirty(a);
	EXPECT_EQ(inode_detach_clean_buffers(&inode), 0);
	EXPECT_EQ(listed(), 2u);
	EXPECT_EQ(b->b_assoc_map, mapping);
	// Forgetting cleans and detaches.
	get_bh(b);
	__bforget(b);
	EXPECT_FALSE(buffer_dirty(b));
	EXPECT_EQ(b->b_assoc_map, nullptr);
	EXPECT_EQ(listed(), 1u);
	invalidate_inode_buffers(&inode);
	EXPECT_EQ(listed(), 0u);
	EXPECT_TRUE(buffer_dirty(c)); // detached, not cleaned
	clear_buffer_dirty(c);
	EXPECT_EQ(inode_detach_clean_buffers(&inode), 1);
	for (auto *bh : {a, b, c})
		brelse(bh);
}
