// A checkpoint pass whose transaction goes while it sleeps.
#include "jbd_fixture.h"
#include "fake_printk.h"
#include <cstring>

using JbdReview = JbdTest;

// The pass batches a dirty buffer, then sleeps on the commit of a newer
// transaction that logged its other buffer. Meanwhile the batched buffer
// is written home by someone else and that commit drops the old
// transaction. The batch must not be left behind: no reference kept, no
// log-write mark left.
TEST_F(JbdReview, pass_whose_transaction_goes_while_it_sleeps_flushes_its_batch)
{
	struct transaction *old = begin();
	add_metadata(old, FS_BLOCK, 0x01);
	add_metadata(old, FS_BLOCK + 1, 0x02);
	journal_commit_running(j);
	ASSERT_EQ(j->j_checkpoint_ring, old);
	// The pass takes the first head of the list first: that one is batched.
	struct buffer_head *batched = jh2bh(old->t_checkpoint);
	struct buffer_head *relogged = jh2bh(old->t_checkpoint->b_cp_next);
	ASSERT_NE(batched, relogged);
	get_bh(batched);
	const int refs = atomic_read(&batched->b_count);

	struct transaction *newer = begin();
	struct journal_head *jh = jbd_attach_head(relogged);
	memset(relogged->b_data, 0x03, JBLOCK);
	clear_buffer_dirty(relogged);
	set_buffer_jdirty(relogged);
	jbd_file_buffer_locked(jh, newer, JLIST_METADATA);
	newer->t_credits = 1;
	jbd_put_head(jh);

	bool done = false;
	host_task_create("checkpoint", [&] {
		mutex_lock(&j->j_checkpoint_mutex);
		EXPECT_EQ(log_checkpoint_oldest(j), 0);
		mutex_unlock(&j->j_checkpoint_mutex);
		done = true;
	});
	ASSERT_TRUE(host_sched_run_until_idle());
	ASSERT_FALSE(done);
	ASSERT_EQ(j->j_commit_request, newer->t_tid);
	// Write-back cleans the batched buffer; the commit then frees its head
	// and, moving the other buffer on, the old transaction.
	if (buffer_dirty(batched)) {
		EXPECT_EQ(sync_dirty_buffer(batched), 0);
	}
	journal_commit_running(j);
	ASSERT_TRUE(host_sched_run_until_idle());
	ASSERT_TRUE(done);

	EXPECT_EQ(j->j_checkpoint_ring, newer);
	EXPECT_EQ(block(batched->b_blocknr)[0], batched->b_blocknr == FS_BLOCK ? 0x01 : 0x02);
	EXPECT_FALSE(buffer_has_jh(batched));
	EXPECT_FALSE(buffer_log_write(batched));
	EXPECT_EQ(atomic_read(&batched->b_count), refs - 1);
	brelse(batched);
	drain_checkpoints();
}
