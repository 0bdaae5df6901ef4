// A restart whose attach fails leaves the handle detached and aborted:
// the transaction it left may commit and go, and nothing the handle does
// afterwards reaches it.
#include "trans_fixture.h"

TEST_F(TransTest, AFailedRestartDetachesTheHandleFromTheTransactionItLeft)
{
	const struct {
		const char *cause;
		int credits;
		bool journal_error;
		int err;
	} cases[] = {
		{"too many credits", MAX_BUFFERS + 1, false, -ENOSPC},
		{"an unacknowledged journal error", 4, true, -EROFS},
	};
	u64 nr = 300;
	for (const auto &c : cases) {
		SCOPED_TRACE(c.cause);
		journal.j_errno = 0;
		struct buffer_head *bh = block(nr++, 0x11);
		struct journal_handle *h = start(4);
		ASSERT_FALSE(IS_ERR(h));
		struct transaction *t = h->h_transaction;

		// Another task's handle in the same transaction.
		struct task_struct *other = nullptr;
		int other_stop = 1;
		other = spawn("other", [&] {
			struct journal_handle *oh = journal_start(&journal, 2);
			ASSERT_FALSE(IS_ERR(oh));
			park();
			other_stop = journal_stop(oh);
		});
		ASSERT_TRUE(host_sched_run_until_idle());
		ASSERT_EQ(t->t_updates, 2);

		if (c.journal_error)
			journal.j_errno = -EIO;
		fake_printk_clear();
		EXPECT_EQ(journal_restart(h, c.credits), c.err);
		if (c.err == -ENOSPC) {
			EXPECT_TRUE(logged("wants too many credits (65 > 64)"));
		}
		EXPECT_EQ(h->h_transaction, nullptr);
		EXPECT_TRUE(is_handle_aborted(h));
		EXPECT_EQ(journal_current_handle(), h);
		// Only the other handle's update and credits are left.
		EXPECT_EQ(t->t_updates, 1);
		EXPECT_EQ(t->t_credits, 2);

		// The other handle stops; the transaction commits and is freed.
		wake_up_process(other);
		ASSERT_TRUE(host_sched_run_until_idle());
		EXPECT_EQ(other_stop, 0);
		EXPECT_EQ(t->t_updates, 0);
		ASSERT_EQ(begin_commit(), t);
		spin_lock(&journal.j_state_lock);
		journal.j_committing = nullptr;
		spin_unlock(&journal.j_state_lock);
		kfree(t);

		// Every operation sees an aborted handle and touches no transaction.
		EXPECT_EQ(journal_get_write_access(h, bh), -EROFS);
		EXPECT_EQ(journal_get_undo_access(h, bh), -EROFS);
		lock_buffer(bh);
		EXPECT_EQ(journal_get_create_access(h, bh), -EROFS);
		unlock_buffer(bh);
		EXPECT_EQ(journal_dirty_metadata(h, bh), 0);
		EXPECT_EQ(journal_dirty_data(h, bh), 0);
		EXPECT_EQ(journal_extend(h, 1), -EIO);
		EXPECT_EQ(journal_restart(h, 1), 0);
		EXPECT_EQ(h->h_transaction, nullptr);
		EXPECT_FALSE(buffer_has_jh(bh));
		// Forget and revoke still take the caller's reference.
		const int refs = atomic_read(&bh->b_count);
		get_bh(bh);
		EXPECT_EQ(journal_forget(h, bh), -EIO);
		EXPECT_EQ(atomic_read(&bh->b_count), refs);
		get_bh(bh);
		EXPECT_EQ(journal_revoke(h, (u32)bh->b_blocknr, bh), -EIO);
		EXPECT_EQ(atomic_read(&bh->b_count), refs);
		EXPECT_FALSE(buffer_revoked(bh));

		// A nested start on it and the stops: the outer one frees it.
		EXPECT_EQ(journal_start(&journal, 1), h);
		EXPECT_EQ(h->h_ref, 2);
		EXPECT_EQ(journal_stop(h), -EIO);
		EXPECT_EQ(journal_current_handle(), h);
		EXPECT_EQ(journal_stop(h), -EIO);
		EXPECT_EQ(journal_current_handle(), nullptr);
		EXPECT_EQ(journal.j_running, nullptr);
	}
	// A new handle works once the error is acknowledged.
	journal.j_flags |= JBD_FLAG_ACK_ERR;
	struct journal_handle *h = start(4);
	ASSERT_FALSE(IS_ERR(h));
	EXPECT_EQ(h->h_transaction->t_updates, 1);
	EXPECT_EQ(journal_stop(h), 0);
}
