// The commit's escaped frozen copies, a checkpoint pass whose transaction
// goes while it sleeps, and the references journal_revoke takes.
#include "jbd_fixture.h"
#include "fake_printk.h"
#include <cstring>

using JbdReview = JbdTest;

// A logged block that starts with the magic is escaped in its frozen copy;
// once logged, that copy becomes the committed copy undo access compares
// against, and must hold the block's real bytes again.
TEST_F(JbdReview, escaped_frozen_copy_becomes_an_intact_committed_copy)
{
	const struct {
		u32 first_word;
		bool escaped;
	} cases[] = {{JBD_MAGIC, true}, {0, false}, {0x11223344, false}};
	u64 nr = FS_BLOCK;
	for (const auto &c : cases) {
		SCOPED_TRACE(c.first_word);
		struct transaction *t = begin();
		struct buffer_head *bh = add_metadata(t, nr, 0x44);
		struct journal_head *jh = bh2jh(bh);
		struct transaction *next = next_running();
		// A bitmap the next transaction took undo access to while this
		// one was committing.
		std::vector<unsigned char> logged(JBLOCK, 0x44);
		const be32 word = cpu_to_be32(c.first_word);
		memcpy(logged.data(), &word, 4);
		jh->b_frozen_data = jbd_copy_alloc(JBLOCK);
		memcpy(jh->b_frozen_data, logged.data(), JBLOCK);
		jh->b_committed_data = jbd_copy_alloc(JBLOCK);
		memset(jh->b_committed_data, 0x55, JBLOCK);
		memset(bh->b_data, 0x99, JBLOCK);
		jh->b_next_transaction = next;
		const unsigned head = j->j_head;

		journal_commit_running(j);
		j->j_running = next;

		auto log = read_log(head, t->t_tid);
		ASSERT_EQ(log.size(), 2u);
		ASSERT_EQ(log[0].tags.size(), 1u);
		EXPECT_EQ((log[0].tags[0].flags & JBD_TAG_ESCAPE) != 0, c.escaped);
		EXPECT_EQ(be32_at(log[0].tags[0].data.data()), c.escaped ? 0u : c.first_word);
		ASSERT_NE(jh->b_committed_data, nullptr);
		EXPECT_EQ(jh->b_frozen_data, nullptr);
		EXPECT_EQ(memcmp(jh->b_committed_data, logged.data(), JBLOCK), 0);
		EXPECT_EQ((unsigned char)bh->b_data[0], 0x99);

		jbd_lock_bh_state(bh);
		jbd_copy_free(jh->b_committed_data, JBLOCK);
		jh->b_committed_data = nullptr;
		jbd_unlock_bh_state(bh);
		journal_commit_running(j);
		drain_checkpoints();
		EXPECT_EQ(block(nr)[0], 0x99);
		nr++;
	}
}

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

// A given buffer is consumed whatever journal_revoke answers.
TEST_F(JbdReview, revoke_consumes_the_given_buffer_on_every_result)
{
	struct transaction *t = begin();
	struct journal_handle h = handle_on(t);
	struct buffer_head *bh = __getblk(&bdev, FS_BLOCK, JBLOCK);
	struct buffer_head *other = __getblk(&bdev, FS_BLOCK + 1, JBLOCK);
	const int refs = atomic_read(&bh->b_count);

	get_bh(bh);
	ASSERT_EQ(journal_revoke(&h, FS_BLOCK, bh), 0);
	EXPECT_EQ(atomic_read(&bh->b_count), refs);
	EXPECT_TRUE(buffer_revoked(bh));

	// Refused: revoked twice.
	get_bh(bh);
	fake_printk_clear();
	EXPECT_EQ(journal_revoke(&h, FS_BLOCK, bh), -EIO);
	EXPECT_EQ(std::string(fake_printk_log, fake_printk_len),
		  "<3>EXT3-fs unexpected failure: !buffer_revoked(bh);\n<3>inconsistent data on disk\n");
	EXPECT_EQ(atomic_read(&bh->b_count), refs);

	// Refused: a format-1 log.
	j->j_format = 1;
	get_bh(other);
	EXPECT_EQ(journal_revoke(&h, FS_BLOCK + 1, other), -EINVAL);
	EXPECT_EQ(atomic_read(&other->b_count), refs);
	EXPECT_FALSE(buffer_revoked(other));
	j->j_format = 2;

	brelse(bh);
	brelse(other);
	revoke_clear_all(j);
	j->j_running = nullptr;
	kfree(t);
}
