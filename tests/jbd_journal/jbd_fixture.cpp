/*
 * Sets up the in-memory block device, its writeback path and kthreadd for each journal test, and
 * builds or reads log blocks straight in the disk image. The block builders all go through header,
 * which zeroes the whole block before put32 fills in big-endian words. They bypass the buffer
 * cache, so cached blocks must be dropped before the journal can see a rewritten image.
 */
#include "jbd_fixture.h"
#include <cstring>

// The device's own page cache writes its pages back in place, as the block
// device's operations do (the buffer tests' device mapping never writes).
static int dev_get_block(struct inode *, u64 block, struct buffer_head *bh, int)
{
	map_bh(bh, &buffer_test->sb, block);
	bh->b_bdev = &buffer_test->bdev;
	return 0;
}
static int dev_writepage(struct page *page, struct writeback_ctl *wbc)
{
	return block_write_full_page(page, dev_get_block, wbc);
}
static const struct address_space_ops journal_dev_aops = {
	.writepage = dev_writepage,
	.set_page_dirty = __set_page_dirty_buffers,
};

void JournalTest::SetUp()
{
	BufferTest::SetUp();
	dev_inode.i_data.a_ops = &journal_dev_aops;
	dev_bdi = {"jbd-dev", 32, BDI_CAP_NO_ACCT_DIRTY | BDI_CAP_NO_ACCT_WB, 0};
	dev_inode.i_data.backing_dev_info = &dev_bdi;
	sb.s_blocksize = BS;
	sb.s_blocksize_bits = 10;
	sb.s_bdev = &bdev;
	kts::boot_with_kthreadd();
	// A fatal assertion inside the helper returns only from the helper, so SetUp has to test for
	// it.
	if (HasFatalFailure())
		return;
	// TearDown leaves the caches in place, so they are made only when no earlier test has left
	// them behind.
	if (!journal_head_cache) {
		ASSERT_EQ(journal_caches_init(), 0);
	}
	fake_printk_clear();
}

void JournalTest::TearDown()
{
	kts::release();
	kthread_creator_task = nullptr;
	BufferTest::TearDown();
}

void JournalTest::drive(std::function<void()> body, unsigned max_ticks) { kts::drive(std::move(body), max_ticks); }

void JournalTest::put32(u32 block, u32 off, u32 v)
{
	unsigned char *p = &disk[(size_t)block * BS + off];
	p[0] = (unsigned char)(v >> 24);
	p[1] = (unsigned char)(v >> 16);
	p[2] = (unsigned char)(v >> 8);
	p[3] = (unsigned char)v;
}

u32 JournalTest::get32(u32 block, u32 off) const
{
	const unsigned char *p = &disk[(size_t)block * BS + off];
	return (u32)p[0] << 24 | (u32)p[1] << 16 | (u32)p[2] << 8 | p[3];
}

void JournalTest::header(u32 block, u32 type, u32 seq)
{
	memset(&disk[(size_t)block * BS], 0, BS);
	put32(block, 0, JBD_MAGIC);
	put32(block, 4, type);
	put32(block, 8, seq);
}

void JournalTest::write_super(u32 type, u32 length, u32 first, u32 tail_tid, u32 tail, u32 blocksize)
{
	header(0, type, 0);
	put32(0, 12, blocksize);
	put32(0, 16, length);
	put32(0, 20, first);
	put32(0, 24, tail_tid);
	put32(0, 28, tail);
}

void JournalTest::descriptor(u32 block, u32 seq, const std::vector<LogTag> &tags, bool no_last)
{
	header(block, JBD_DESCRIPTOR_BLOCK, seq);
	u32 at = 12;
	for (size_t i = 0; i < tags.size(); i++) {
		u32 flags = tags[i].flags | (i ? JBD_TAG_SAME_UUID : 0);
		if (i + 1 == tags.size() && !no_last)
			flags |= JBD_TAG_LAST;
		put32(block, at, tags[i].blocknr);
		put32(block, at + 4, flags);
		// The first tag lacks JBD_TAG_SAME_UUID, so 16 bytes of UUID (zero here) follow its 8
		// bytes. Three tags therefore start at offsets 12, 36 and 44.
		at += i ? 8 : 24;
	}
}

void JournalTest::revoke(u32 block, u32 seq, const std::vector<u32> &blocks, long used)
{
	header(block, JBD_REVOKE_BLOCK, seq);
	u32 at = 16;
	for (u32 b : blocks) {
		put32(block, at, b);
		at += 4;
	}
	// The count includes the 16-byte header: two blocks give 24. A used of zero or more is stored
	// as given, even when it disagrees with the list.
	put32(block, 12, used < 0 ? at : (u32)used);
}

bool JournalTest::block_is(u32 block, unsigned char v) const
{
	for (u32 i = 0; i < BS; i++)
		if (disk[(size_t)block * BS + i] != v)
			return false;
	return true;
}

bool JournalTest::log_has_commit(tid seq) const
{
	for (u32 b = 1; b < JLEN; b++)
		if (get32(b, 0) == JBD_MAGIC && get32(b, 4) == JBD_COMMIT_BLOCK && get32(b, 8) == seq)
			return true;
	return false;
}
