// Journal heads and their counts, and pages leaving the cache: release
// of written-back buffers and truncation.
#include "trans_fixture.h"
#include <orvane/pagemap.h>

static const u64 B = 3004; // first block of a page: blocks B .. B+3 share it

TEST_F(TransTest, AHeadLivesWhileUsedOrFiled)
{
	struct buffer_head *bh = block(B, 1);
	int count = atomic_read(&bh->b_count);
	EXPECT_EQ(jbd_get_head(bh), nullptr);
	struct journal_head *jh = jbd_attach_head(bh);
	EXPECT_EQ(jbd_attach_head(bh), jh);
	EXPECT_EQ(jbd_get_head(bh), jh);
	EXPECT_EQ(jh->b_users, 3);
	EXPECT_EQ(jh2bh(jh), bh);
	EXPECT_EQ(bh2jh(bh), jh);
	// One buffer reference for the head, however many users.
	EXPECT_EQ(atomic_read(&bh->b_count), count + 1);
	jbd_put_head(jh);
	jbd_put_head(jh);
	EXPECT_TRUE(buffer_has_jh(bh));

	// Detaching a used head does nothing but take a reference.
	jbd_detach_head(bh);
	EXPECT_TRUE(buffer_has_jh(bh));
	__brelse(bh);
	jbd_put_head(jh);
	EXPECT_FALSE(buffer_has_jh(bh));
	EXPECT_EQ(bh->b_private, nullptr);
	EXPECT_EQ(atomic_read(&bh->b_count), count);

	// A copy left behind when the head goes is freed with a warning.
	jh = jbd_attach_head(bh);
	jh->b_frozen_data = jbd_copy_alloc(bh->b_size);
	ASSERT_NE(jh->b_frozen_data, nullptr);
	jbd_put_head(jh);
	EXPECT_TRUE(logged("<4>__journal_remove_journal_head: freeing b_frozen_data\n"));
	EXPECT_FALSE(buffer_has_jh(bh));
}

// The commit's refile after a log write: the head goes to the next
// transaction, or away with the buffer reference it held; the caller's
// own reference is untouched either way.
TEST_F(TransTest, RefileKeepsTheHeadForTheNextTransactionOrDropsItsReference)
{
	struct buffer_head *bh = block(B, 1);
	const int count = atomic_read(&bh->b_count);
	struct transaction *committing = committed({bh});
	struct journal_head *jh = bh2jh(bh);
	EXPECT_EQ(atomic_read(&bh->b_count), count + 1); // the head's

	// Changed again by the running transaction meanwhile.
	struct journal_handle *h = start(1);
	ASSERT_EQ(journal_get_write_access(h, bh), 0);
	EXPECT_EQ(jh->b_next_transaction, journal.j_running);
	jbd_refile_buffer_locked(&journal, jh);
	EXPECT_TRUE(buffer_has_jh(bh));
	EXPECT_EQ(jh->b_transaction, journal.j_running);
	EXPECT_EQ(jh->b_list, (unsigned)JLIST_RESERVED);
	EXPECT_EQ(committing->t_metadata, nullptr);
	EXPECT_EQ(atomic_read(&bh->b_count), count + 1);
	EXPECT_EQ(journal_stop(h), 0);
	finish_commit(committing);

	// Nothing newer wants it: the head goes with its reference.
	committing = begin_commit();
	finish_commit(committing);
	jbd_refile_buffer_locked(&journal, jh);
	EXPECT_FALSE(buffer_has_jh(bh));
	EXPECT_EQ(atomic_read(&bh->b_count), count);
}

TEST_F(TransTest, ReleaseFreesOnlyBuffersTheJournalIsDoneWith)
{
	struct buffer_head *data = block(B, 1), *meta = block(B + 1, 2);
	ASSERT_EQ(meta->b_page, data->b_page);
	struct journal_handle *h = start(2);
	ASSERT_EQ(journal_dirty_data(h, data), 0);
	ASSERT_EQ(journal_get_write_access(h, meta), 0);
	ASSERT_EQ(journal_dirty_metadata(h, meta), 0);
	ASSERT_EQ(journal_stop(h), 0);
	struct page *page = release_page(data);
	// Journalled metadata stays, so the page stays; the written-back
	// ordered data went.
	EXPECT_EQ(journal_try_to_free_buffers(&journal, page, GFP_NOFS), 0);
	EXPECT_TRUE(page_has_buffers(page));
	EXPECT_FALSE(buffer_has_jh(data));
	EXPECT_EQ(journal.j_running->t_sync_data, nullptr);
	EXPECT_TRUE(buffer_has_jh(meta));

	// Written home after its commit, on no transaction but its checkpoint.
	struct journal_head *jh = bh2jh(meta);
	jbd_lock_bh_state(meta);
	spin_lock(&journal.j_list_lock);
	cp_insert(jh, journal.j_running);
	clear_buffer_jdirty(meta);
	jbd_unfile_buffer(jh);
	spin_unlock(&journal.j_list_lock);
	jbd_unlock_bh_state(meta);
	// Locked or dirty, it stays.
	set_buffer_dirty(meta);
	EXPECT_EQ(journal_try_to_free_buffers(&journal, page, GFP_NOFS), 0);
	EXPECT_EQ(journal.j_running->t_checkpoint, jh);
	clear_buffer_dirty(meta);
	EXPECT_EQ(journal_try_to_free_buffers(&journal, page, GFP_NOFS), 1);
	EXPECT_EQ(journal.j_running->t_checkpoint, nullptr);
	EXPECT_FALSE(page_has_buffers(page));
	unlock_page(page);
}

TEST_F(TransTest, TruncatingABufferTheCommitLogsMarksItFreed)
{
	struct buffer_head *logged_bh = block(B, 1), *mine = block(B + 1, 2);
	committed({logged_bh});
	struct journal_handle *h = start(2);
	ASSERT_EQ(journal_get_write_access(h, logged_bh), 0);
	ASSERT_EQ(journal_get_write_access(h, mine), 0);
	ASSERT_EQ(journal_dirty_metadata(h, mine), 0);
	ASSERT_EQ(journal_stop(h), 0);
	struct page *page = release_page(logged_bh);
	journal_invalidatepage(&journal, page, 0);
	// The committing transaction still logs the first: it is marked and
	// the page keeps its buffers; this transaction's own buffer is gone.
	EXPECT_TRUE(page_has_buffers(page));
	EXPECT_TRUE(buffer_freed(logged_bh));
	EXPECT_TRUE(buffer_has_jh(logged_bh));
	EXPECT_EQ(bh2jh(logged_bh)->b_next_transaction, nullptr);
	EXPECT_FALSE(buffer_has_jh(mine));
	EXPECT_FALSE(buffer_mapped(mine));
	EXPECT_FALSE(buffer_dirty(mine));
	EXPECT_EQ(mine->b_bdev, nullptr);
	EXPECT_EQ(journal.j_running->t_metadata, nullptr);
	unlock_page(page);
	get_bh(logged_bh);
	held = {logged_bh};
}

TEST_F(TransTest, TruncatingBuffersTheJournalHoldsNoLongerFreesThePage)
{
	struct buffer_head *data = block(B, 1), *mine = block(B + 1, 2), *tail = block(B + 3, 3);
	struct journal_handle *h = start(2);
	ASSERT_EQ(journal_dirty_data(h, data), 0);
	ASSERT_EQ(journal_get_write_access(h, mine), 0);
	ASSERT_EQ(journal_dirty_metadata(h, mine), 0);
	ASSERT_EQ(journal_dirty_data(h, tail), 0);
	ASSERT_EQ(journal_stop(h), 0);
	struct page *page = release_page(data);
	// Only the last block is cut: the page keeps its buffers.
	journal_invalidatepage(&journal, page, 3 * 1024);
	EXPECT_FALSE(buffer_has_jh(tail));
	EXPECT_FALSE(buffer_mapped(tail));
	EXPECT_TRUE(buffer_mapped(data));
	EXPECT_TRUE(page_has_buffers(page));

	journal_invalidatepage(&journal, page, 0);
	EXPECT_FALSE(page_has_buffers(page));
	EXPECT_EQ(journal.j_running->t_sync_data, nullptr);
	EXPECT_EQ(journal.j_running->t_metadata, nullptr);
	unlock_page(page);
}
