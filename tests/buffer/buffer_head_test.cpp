// Buffer heads: the page's ring, freeing, dirtying, single-buffer bios and
// their completions, ll_rw_block's kinds and the synchronous helpers.
#include "buffer_fixture.h"
#include "fake_printk.h"
#include <orvane/radix-tree.h>
#include <orvane/capability.h>
#include <orvane/cred.h>
#include <asm/current.h>

TEST_F(BufferTest, page_buffers_form_a_ring_in_block_order)
{
	// These sizes give four, one and eight buffers per 4096-byte page; the single buffer must be
	// its own successor.
	for (unsigned size : {1024u, 4096u, 512u}) {
		struct page *page = file_page(0);
		// The baseline for the reference that attached buffers hold on their page: one more after
		// creation, back to this value once they are freed.
		int refs = page_count(page);
		create_empty_buffers(page, size, 0);
		ASSERT_TRUE(page_has_buffers(page));
		EXPECT_EQ(page_count(page), refs + 1) << size;
		struct buffer_head *head = page_buffers(page), *bh = head;
		unsigned n = 0;
		// The ring has no null end, so the walk stops on returning to the head. The bound of 16,
		// twice the largest valid count, keeps a badly linked ring from looping forever.
		do {
			EXPECT_EQ(bh_offset(bh), n * size) << size;
			EXPECT_EQ(bh->b_size, size);
			EXPECT_EQ(bh->b_page, page);
			EXPECT_EQ(bh->b_state, 0ul);
			EXPECT_EQ(atomic_read(&bh->b_count), 0);
			n++;
			bh = bh->b_page_next;
		} while (bh != head && n < 16);
		EXPECT_EQ(n, 4096 / size);
		EXPECT_EQ(try_to_free_buffers(page), 1);
		EXPECT_FALSE(page_has_buffers(page));
		EXPECT_EQ(page_count(page), refs);
		// The page is unlocked before truncation, which takes the page lock itself. Truncation
		// empties index 0, so that the next size can add a new page there.
		unlock_page(page);
		put_page(page);
		truncate_inode_pages(mapping, 0);
	}
}

// The page's dirty and up-to-date state passes to new buffers.
TEST_F(BufferTest, empty_buffers_take_the_page_state)
{
	struct page *page = file_page(0);
	// Set before the buffers exist, because the state is handed over at creation. The third
	// argument is a mask of state bits, not a bit number.
	SetPageUptodate(page);
	create_empty_buffers(page, 1024, 1ul << BH_NEW_BIT);
	for (unsigned i = 0; i < 4; i++) {
		EXPECT_TRUE(buffer_uptodate(nth(page, i)));
		EXPECT_TRUE(buffer_new(nth(page, i)));
		EXPECT_FALSE(buffer_dirty(nth(page, i)));
	}
	unlock_page(page);
	put_page(page);
}

TEST_F(BufferTest, busy_buffers_keep_the_page)
{
	struct page *page = file_page(0);
	create_empty_buffers(page, 1024, 0);
	// The third of four buffers, so a check of the ring's head alone would not notice that it is
	// busy.
	struct buffer_head *bh = nth(page, 2);
	// Referenced, dirty, locked: each alone keeps every buffer.
	get_bh(bh);
	EXPECT_EQ(try_to_free_buffers(page), 0);
	put_bh(bh);
	set_buffer_dirty(bh);
	EXPECT_EQ(try_to_free_buffers(page), 0);
	clear_buffer_dirty(bh);
	set_buffer_locked(bh);
	EXPECT_EQ(try_to_free_buffers(page), 0);
	clear_buffer_locked(bh);
	EXPECT_EQ(page_buffers(page), nth(page, 0));
	// Under writeback nothing is looked at.
	SetPageWriteback(page);
	EXPECT_EQ(try_to_free_buffers(page), 0);
	ClearPageWriteback(page);
	// A failed write surfaces on the mapping when the buffers go.
	set_buffer_write_io_error(bh);
	EXPECT_EQ(try_to_free_buffers(page), 1);
	EXPECT_TRUE(mapping->flags & AS_EIO);
	unlock_page(page);
	put_page(page);
}

TEST_F(BufferTest, brelse_of_a_free_buffer_warns_and_changes_nothing)
{
	// A fresh buffer has a count of zero, so the release below must warn and leave it at zero
	// rather than go negative.
	struct buffer_head *bh = alloc_buffer_head(GFP_KERNEL);
	ASSERT_NE(bh, nullptr);
	__brelse(bh);
	EXPECT_EQ(atomic_read(&bh->b_count), 0);
	EXPECT_NE(log().find("<3>VFS: brelse: Trying to free free buffer\n"), std::string::npos);
	free_buffer_head(bh);
}

TEST_F(BufferTest, dirtying_a_buffer_dirties_page_tag_and_inode)
{
	// Block 9 is the second buffer of page 2, since four blocks fill a page. That makes buffer 0 a
	// neighbour that must stay clean.
	struct buffer_head *bh = __getblk(&bdev, 9, 1024);
	ASSERT_NE(bh, nullptr);
	set_buffer_uptodate(bh);
	struct page *page = bh->b_page;
	EXPECT_FALSE(PageDirty(page));
	mark_buffer_dirty(bh);
	EXPECT_TRUE(buffer_dirty(bh));
	EXPECT_TRUE(PageDirty(page));
	EXPECT_TRUE(radix_tree_tag_get(&dev_mapping->page_tree, page->index, PAGECACHE_TAG_DIRTY));
	EXPECT_TRUE(dev_inode.i_state & IST_DIRTY_PAGES);
	// Only this buffer: its neighbours stay clean.
	EXPECT_FALSE(buffer_dirty(nth(page, 0)));
	// Dirtying the page marks every buffer.
	ClearPageDirty(page);
	// Returns 1 because the page flag was just cleared, although one buffer was still dirty. The
	// repeat below returns 0, as the page is dirty already.
	EXPECT_EQ(set_page_dirty(page), 1);
	for (unsigned i = 0; i < 4; i++)
		EXPECT_TRUE(buffer_dirty(nth(page, i)));
	EXPECT_EQ(set_page_dirty(page), 0);
	for (unsigned i = 0; i < 4; i++)
		clear_buffer_dirty(nth(page, i));
	cancel_dirty_page(page, PAGE_SIZE);
	brelse(bh);
}

// A 1024-byte buffer for block 10 is sector 20; the vector points into the
// page at the buffer's offset.
TEST_F(BufferTest, submit_bh_builds_one_vector_bio)
{
	struct buffer_head *bh = __getblk(&bdev, 10, 1024);
	ASSERT_NE(bh, nullptr);
	// An ordered write gains 0x20 beside the write bit, giving 0x21; an ordered read is sent as a
	// plain one.
	struct {
		bool ordered;
		int rw;
		u32 want_rw;
	} cases[] = {{false, READ, 0}, {false, WRITE, 1}, {true, WRITE, 0x21}, {true, READ, 0}};
	for (const auto &c : cases) {
		bios.clear();
		// The completion handler unlocks the buffer and drops one reference, so both are taken
		// anew for each submission. The bio finishes inside submit_bh here, which lets the results
		// be checked at once.
		lock_buffer(bh);
		if (c.ordered)
			set_buffer_ordered(bh);
		else
			clear_buffer_ordered(bh);
		get_bh(bh);
		bh->b_end_io = c.rw ? end_buffer_write_sync : end_buffer_read_sync;
		EXPECT_EQ(submit_bh(c.rw, bh), 0);
		ASSERT_EQ(bios.size(), 1u);
		EXPECT_EQ(bios[0].sector, 20u);
		EXPECT_EQ(bios[0].size, 1024u);
		EXPECT_EQ(bios[0].vecs, 1u);
		EXPECT_EQ(bios[0].pages[0], bh->b_page);
		EXPECT_EQ(bios[0].rw, c.want_rw) << c.ordered << c.rw;
		EXPECT_TRUE(buffer_req(bh));
		EXPECT_FALSE(buffer_locked(bh));
		EXPECT_TRUE(buffer_uptodate(bh));
	}
	EXPECT_EQ(atomic_read(&bh->b_count), 2); // the caller's and the look-up array's
	brelse(bh);
}

TEST_F(BufferTest, write_completion_records_failure_and_a_new_write_clears_it)
{
	struct buffer_head *bh = __getblk(&bdev, 3, 1024);
	set_buffer_uptodate(bh);
	// Block 3 covers sectors 6 and 7; one bad sector fails the whole bio.
	bad_sectors = {6};
	mark_buffer_dirty(bh);
	EXPECT_EQ(sync_dirty_buffer(bh), -EIO);
	EXPECT_TRUE(buffer_write_io_error(bh));
	EXPECT_FALSE(buffer_uptodate(bh));
	EXPECT_FALSE(buffer_dirty(bh));
	EXPECT_EQ(log().find("error"), std::string::npos); // failed buffer I/O is silent
	bad_sectors.clear();
	// The failed write took the up-to-date state away, so it is set again before the buffer is
	// dirtied for the retry.
	set_buffer_uptodate(bh);
	mark_buffer_dirty(bh);
	EXPECT_EQ(sync_dirty_buffer(bh), 0);
	EXPECT_FALSE(buffer_write_io_error(bh));
	EXPECT_TRUE(buffer_uptodate(bh));
	// Clean: no I/O at all.
	bios.clear();
	EXPECT_EQ(sync_dirty_buffer(bh), 0);
	EXPECT_TRUE(bios.empty());
	EXPECT_FALSE(buffer_locked(bh));
	// A device that refuses the operation.
	fail_error = -EOPNOTSUPP;
	bad_sectors = {6};
	mark_buffer_dirty(bh);
	EXPECT_EQ(sync_dirty_buffer(bh), -EOPNOTSUPP);
	// The refusal reaches the caller as the return value, and the flag is not left behind on the
	// buffer.
	EXPECT_FALSE(buffer_eopnotsupp(bh));
	brelse(bh);
}

TEST_F(BufferTest, ll_rw_block_kinds)
{
	struct buffer_head *a = __getblk(&bdev, 0, 1024), *b = __getblk(&bdev, 1, 1024);
	struct buffer_head *pair[2] = {a, b};
	fill_block(0, 0x11);
	fill_block(1, 0x22);
	// A read skips what is up to date and what someone else holds locked.
	set_buffer_locked(b);
	ll_rw_block(READ, 2, pair);
	ASSERT_EQ(bios.size(), 1u);
	EXPECT_EQ(bios[0].sector, 0u);
	EXPECT_TRUE(buffer_uptodate(a));
	EXPECT_FALSE(buffer_uptodate(b));
	// The caller's and the look-up array's references; the one for the I/O is gone.
	EXPECT_EQ(atomic_read(&a->b_count), 2);
	bios.clear();
	ll_rw_block(READA, 1, &a);
	EXPECT_TRUE(bios.empty());
	EXPECT_FALSE(buffer_locked(a));
	// A write writes only dirty buffers and skips locked ones.
	set_buffer_uptodate(b);
	mark_buffer_dirty(a);
	mark_buffer_dirty(b);
	// b is still locked from the read case above, so it is passed over and keeps its dirty state
	// for the waiting write below.
	ll_rw_block(WRITE, 2, pair);
	ASSERT_EQ(bios.size(), 1u);
	EXPECT_EQ(bios[0].rw, 1u);
	EXPECT_FALSE(buffer_dirty(a));
	EXPECT_TRUE(buffer_dirty(b));
	EXPECT_TRUE(buffer_locked(b));
	// The waiting kinds wait for the holder: run it in a task of its own.
	bios.clear();
	bool done = false;
	host_task_create("writer", [&] {
		ll_rw_block(BH_KIND_SWRITE_SYNC_PLUG, 1, &b);
		done = true;
	});
	ASSERT_TRUE(host_sched_run_until_idle());
	EXPECT_FALSE(done);
	EXPECT_TRUE(bios.empty());
	// unlock_buffer also wakes the sleeper; clearing the bit alone, as elsewhere in these tests,
	// would leave the writer waiting.
	unlock_buffer(b);
	ASSERT_TRUE(host_sched_run_until_idle());
	EXPECT_TRUE(done);
	ASSERT_EQ(bios.size(), 1u);
	EXPECT_EQ(bios[0].rw, 0x4c1u);
	EXPECT_EQ(bios[0].sector, 2u);
	EXPECT_FALSE(buffer_dirty(b));
	EXPECT_FALSE(buffer_locked(b));
	brelse(a);
	brelse(b);
}

TEST_F(BufferTest, bh_submit_read_and_uptodate_or_lock)
{
	struct buffer_head *bh = __getblk(&bdev, 4, 1024);
	fill_block(4, 0x5a);
	// A return of 0 means the caller now holds the lock, which bh_submit_read needs and which is
	// released when the read ends.
	EXPECT_EQ(bh_uptodate_or_lock(bh), 0);
	EXPECT_TRUE(buffer_locked(bh));
	bad_sectors = {8};
	EXPECT_EQ(bh_submit_read(bh), -EIO);
	bad_sectors.clear();
	// Taking the lock again works only because the failed read released it and left the buffer not
	// up to date.
	EXPECT_EQ(bh_uptodate_or_lock(bh), 0);
	EXPECT_EQ(bh_submit_read(bh), 0);
	EXPECT_EQ(page_byte(bh->b_page, bh_offset(bh)), 0x5a);
	// A return of 1 means the data is valid and no lock was taken.
	EXPECT_EQ(bh_uptodate_or_lock(bh), 1);
	EXPECT_FALSE(buffer_locked(bh));
	EXPECT_EQ(atomic_read(&bh->b_count), 2);
	brelse(bh);
}

TEST_F(BufferTest, bdflush_warns_five_times_and_does_nothing)
{
	struct cred admin {}, plain {};
	admin.cap_effective = CAP_FULL_SET;
	plain.cap_effective = CAP_EMPTY_SET;
	const struct cred *saved = current->cred;
	current->cred = &plain;
	// The privilege check comes before the warning, so a refused call logs nothing and uses up
	// none of the five.
	EXPECT_EQ(sys_bdflush(2, 0), -EPERM);
	EXPECT_EQ(log(), "");
	current->cred = &admin;
	for (int i = 0; i < 6; i++) {
		fake_printk_clear();
		EXPECT_EQ(sys_bdflush(i == 0 ? 0 : 2, 7), 0);
		if (i < 5)
			EXPECT_EQ(log(), std::string("<6>warning: process `") + current->comm +
						  "' used the obsolete bdflush system call\n<6>Fix your initscripts?\n");
		else
			EXPECT_EQ(log(), "");
	}
	// Both credentials are locals of this test, so the task must not keep pointing at them. The
	// checks above are EXPECTs, which do not return early, so this line is reached after a failure
	// too.
	current->cred = saved;
}
