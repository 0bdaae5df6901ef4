// Buffer access under a handle: write, create and undo access with their
// frozen and committed copies, dirtying, forgetting, and the filing of
// heads on the transaction lists.
#include "trans_fixture.h"

static const u64 B = 3000; // a block well inside the device

TEST_F(TransTest, WriteAccessReservesTheBufferInTheRunningTransaction)
{
	struct buffer_head *bh = block(B, 0x11);
	mark_buffer_dirty(bh);
	// Revoked in an earlier transaction: access cancels the revoke.
	set_buffer_revoke_valid(bh);
	set_buffer_revoked(bh);
	struct journal_handle *h = start(4);
	ASSERT_EQ(journal_get_write_access(h, bh), 0);
	ASSERT_TRUE(buffer_has_jh(bh));
	struct journal_head *jh = bh2jh(bh);
	EXPECT_EQ(jh->b_transaction, h->h_transaction);
	EXPECT_EQ(jh->b_list, (unsigned)JLIST_RESERVED);
	EXPECT_EQ(h->h_transaction->t_reserved, jh);
	EXPECT_EQ(jh->b_users, 0);
	EXPECT_EQ(jh->b_frozen_data, nullptr);
	// The journal owns the dirty state now; a buffer new to the journal
	// is no cause for a warning.
	EXPECT_FALSE(buffer_dirty(bh));
	EXPECT_TRUE(buffer_jdirty(bh));
	EXPECT_FALSE(logged("Spotted dirty"));
	EXPECT_FALSE(buffer_revoked(bh));
	EXPECT_TRUE(buffer_revoke_valid(bh));

	// Again in the same transaction: nothing changes; release does nothing.
	ASSERT_EQ(journal_get_write_access(h, bh), 0);
	journal_release_buffer(h, bh);
	EXPECT_EQ(jh->b_list, (unsigned)JLIST_RESERVED);
	EXPECT_EQ(list_blocks(h->h_transaction->t_reserved), std::vector<u64>{B});

	// A dirty buffer already in a transaction is a fault worth a warning.
	clear_buffer_jdirty(bh);
	set_buffer_dirty(bh);
	ASSERT_EQ(journal_get_write_access(h, bh), 0);
	EXPECT_TRUE(logged("<4>JBD: Spotted dirty metadata buffer (dev = fake0, blocknr = 3000). There's a risk of "
			   "filesystem corruption in case of system crash.\n"));
	EXPECT_FALSE(buffer_dirty(bh));
	EXPECT_TRUE(buffer_jdirty(bh));

	h->h_aborted = 1;
	EXPECT_EQ(journal_get_write_access(h, bh), -EROFS);
	EXPECT_EQ(journal_get_undo_access(h, bh), -EROFS);
	EXPECT_EQ(journal_stop(h), -EIO);
}

TEST_F(TransTest, WriteAccessToABufferTheCommitLogsFreezesItsContents)
{
	struct buffer_head *bh = block(B, 0x22);
	struct buffer_head *gone = block(B + 1, 0x33);
	struct transaction *committing = committed({bh, gone});
	// The commit has finished with the second one: it sits on the forget list.
	struct journal_head *gone_jh = file(gone, committing, JLIST_FORGET);

	struct journal_handle *h = start(4);
	struct transaction *running = h->h_transaction;
	ASSERT_NE(running, committing);
	// A buffer whose read failed is frozen all the same, with a report.
	clear_buffer_uptodate(bh);
	ASSERT_EQ(journal_get_write_access(h, bh), 0);
	// The log shows the empty second line with its level too.
	EXPECT_TRUE(logged("<3>EXT3-fs unexpected failure: buffer_uptodate(jh2bh(jh));\n<3>Possible IO failure.\n<3>\n"));
	set_buffer_uptodate(bh);
	struct journal_head *jh = bh2jh(bh);
	EXPECT_EQ(jh->b_transaction, committing);
	EXPECT_EQ(jh->b_next_transaction, running);
	EXPECT_EQ(jh->b_list, (unsigned)JLIST_METADATA);
	ASSERT_NE(jh->b_frozen_data, nullptr);
	bh->b_data[0] = 0x7f;
	EXPECT_EQ(byte0(jh->b_frozen_data), 0x22);

	// Dirtying it leaves it with the commit, which refiles it afterwards.
	ASSERT_EQ(journal_dirty_metadata(h, bh), 0);
	EXPECT_EQ(jh->b_transaction, committing);
	EXPECT_EQ(running->t_metadata, nullptr);

	// Nothing on the forget list is logged again: no copy needed.
	ASSERT_EQ(journal_get_write_access(h, gone), 0);
	EXPECT_EQ(gone_jh->b_frozen_data, nullptr);
	EXPECT_EQ(gone_jh->b_next_transaction, running);
	EXPECT_EQ(journal_stop(h), 0);
}

TEST_F(TransTest, UndoAccessKeepsTheCommittedData)
{
	struct buffer_head *bitmap = block(B, 0x44);
	struct journal_head *jh = file(bitmap, committed({bitmap}, false), JLIST_FORGET);

	struct journal_handle *h = start(4);
	ASSERT_EQ(journal_get_undo_access(h, bitmap), 0);
	// Undo access freezes even a buffer on the forget list.
	ASSERT_NE(jh->b_frozen_data, nullptr);
	ASSERT_NE(jh->b_committed_data, nullptr);
	EXPECT_EQ(byte0(jh->b_committed_data), 0x44);
	EXPECT_EQ(jh->b_users, 0);

	// A second undo access keeps the first copy.
	bitmap->b_data[0] = 0x45;
	ASSERT_EQ(journal_get_undo_access(h, bitmap), 0);
	EXPECT_EQ(byte0(jh->b_committed_data), 0x44);

	// Freeing a block with a committed copy is refused.
	int count = atomic_read(&bitmap->b_count);
	get_bh(bitmap);
	EXPECT_EQ(journal_forget(h, bitmap), -EIO);
	EXPECT_TRUE(logged("<3>EXT3-fs unexpected failure: !jh->b_committed_data;\n<3>inconsistent data on disk\n"));
	EXPECT_TRUE(buffer_has_jh(bitmap));
	EXPECT_EQ(atomic_read(&bitmap->b_count), count);
	EXPECT_EQ(journal_stop(h), 0);
}

TEST_F(TransTest, CopiesThatCannotBeAllocatedFailWithENOMEM)
{
	struct buffer_head *bh = block(B, 0x55);
	struct buffer_head *bitmap = block(B + 1, 0x56);
	committed({bh});

	struct journal_handle *h = start(4);
	fake_page_fail_after = 0;
	EXPECT_EQ(journal_get_write_access(h, bh), -ENOMEM);
	EXPECT_TRUE(logged("<0>do_get_write_access: OOM for frozen_buffer\n"));
	EXPECT_EQ(bh2jh(bh)->b_frozen_data, nullptr);
	EXPECT_EQ(bh2jh(bh)->b_next_transaction, nullptr);

	EXPECT_EQ(journal_get_undo_access(h, bitmap), -ENOMEM);
	EXPECT_TRUE(logged("<0>journal_get_undo_access: No memory for committed data\n"));
	fake_page_fail_after = -1;
	EXPECT_EQ(bh2jh(bitmap)->b_committed_data, nullptr);
	EXPECT_EQ(bh2jh(bitmap)->b_users, 0);
	EXPECT_EQ(journal_stop(h), 0);
}

TEST_F(TransTest, WriteAccessToAShadowedBufferWaitsForTheLogWrite)
{
	struct buffer_head *bh = block(B, 0x66), *frozen = block(B + 1, 0x67);
	struct transaction *committing = committed({bh, frozen}, false);
	struct journal_head *jh = file(bh, committing, JLIST_SHADOW);
	// The commit logs this one from a frozen copy: no need to wait.
	struct journal_head *frozen_jh = file(frozen, committing, JLIST_SHADOW);
	frozen_jh->b_frozen_data = jbd_copy_alloc(frozen->b_size);

	int rc = 1, frozen_rc = 1;
	spawn("writer", [&] {
		struct journal_handle *h2 = journal_start(&journal, 2);
		ASSERT_FALSE(IS_ERR(h2));
		frozen_rc = journal_get_write_access(h2, frozen);
		rc = journal_get_write_access(h2, bh);
		EXPECT_EQ(journal_stop(h2), 0);
	});
	ASSERT_TRUE(host_sched_run_until_idle());
	EXPECT_EQ(frozen_rc, 0);
	EXPECT_EQ(frozen_jh->b_next_transaction, journal.j_running);
	EXPECT_EQ(rc, 1);
	EXPECT_EQ(jh->b_next_transaction, nullptr);

	// A wake-up while still shadowed changes nothing.
	wake_up_bit(&bh->b_state, BH_UNSHADOW_BIT);
	ASSERT_TRUE(host_sched_run_until_idle());
	EXPECT_EQ(rc, 1);

	// The log copy is written: the commit refiles it and wakes the waiter.
	file(bh, committing, JLIST_FORGET);
	wake_up_bit(&bh->b_state, BH_UNSHADOW_BIT);
	ASSERT_TRUE(host_sched_run_until_idle());
	EXPECT_EQ(rc, 0);
	EXPECT_EQ(jh->b_next_transaction, journal.j_running);
	EXPECT_EQ(jh->b_frozen_data, nullptr);
}

TEST_F(TransTest, CreateAccessFilesAFreshBlock)
{
	struct buffer_head *bh = block(B, 0x77);
	set_buffer_revoke_valid(bh);
	set_buffer_revoked(bh);
	struct journal_handle *h = start(4);
	lock_buffer(bh);
	set_buffer_dirty(bh);
	ASSERT_EQ(journal_get_create_access(h, bh), 0);
	unlock_buffer(bh);
	struct journal_head *jh = bh2jh(bh);
	EXPECT_EQ(jh->b_transaction, h->h_transaction);
	EXPECT_EQ(jh->b_list, (unsigned)JLIST_RESERVED);
	EXPECT_FALSE(buffer_dirty(bh));
	EXPECT_FALSE(buffer_jdirty(bh));
	EXPECT_EQ(jh->b_users, 0);
	EXPECT_FALSE(buffer_revoked(bh)); // the revoke is cancelled
	EXPECT_EQ(journal_stop(h), 0);

	// Freed by the committing transaction and allocated again.
	struct transaction *committing = begin_commit();
	file(bh, committing, JLIST_FORGET);
	h = start(4);
	lock_buffer(bh);
	ASSERT_EQ(journal_get_create_access(h, bh), 0);
	unlock_buffer(bh);
	EXPECT_EQ(jh->b_transaction, committing);
	EXPECT_EQ(jh->b_next_transaction, h->h_transaction);
	EXPECT_EQ(journal_stop(h), 0);
}

TEST_F(TransTest, CreateAccessOnAnAbortedHandleLeavesNoHeadUse)
{
	struct buffer_head *bh = block(B, 0x78);
	int count = atomic_read(&bh->b_count);
	struct journal_handle *h = start(4);
	h->h_aborted = 1;
	lock_buffer(bh);
	EXPECT_EQ(journal_get_create_access(h, bh), -EROFS);
	unlock_buffer(bh);
	// The head made for the call went again with its buffer reference.
	EXPECT_FALSE(buffer_has_jh(bh));
	EXPECT_EQ(atomic_read(&bh->b_count), count);
	EXPECT_EQ(journal_stop(h), -EIO);
}

TEST_F(TransTest, DirtyMetadataFilesInOrderAndChargesOneCreditPerBuffer)
{
	struct buffer_head *a = block(B, 1), *b = block(B + 1, 2), *c = block(B + 2, 3);
	struct journal_handle *h = start(5);
	struct transaction *t = h->h_transaction;
	for (struct buffer_head *bh : {c, a, b})
		ASSERT_EQ(journal_get_write_access(h, bh), 0);
	for (struct buffer_head *bh : {a, b, c, a, a})
		ASSERT_EQ(journal_dirty_metadata(h, bh), 0);
	EXPECT_EQ(h->h_credits, 2);
	EXPECT_EQ(t->t_nr_buffers, 3);
	EXPECT_EQ(list_blocks(t->t_metadata), (std::vector<u64>{B, B + 1, B + 2}));
	EXPECT_EQ(t->t_reserved, nullptr);
	for (struct buffer_head *bh : {a, b, c}) {
		EXPECT_TRUE(buffer_jdirty(bh));
		EXPECT_FALSE(buffer_dirty(bh));
		EXPECT_EQ(bh2jh(bh)->b_list, (unsigned)JLIST_METADATA);
	}

	// An aborted handle changes nothing.
	struct buffer_head *d = block(B + 3, 4);
	ASSERT_EQ(journal_get_write_access(h, d), 0);
	h->h_aborted = 1;
	EXPECT_EQ(journal_dirty_metadata(h, d), 0);
	EXPECT_EQ(bh2jh(d)->b_list, (unsigned)JLIST_RESERVED);
	EXPECT_EQ(h->h_credits, 2);
	EXPECT_EQ(journal_stop(h), -EIO);
}

TEST_F(TransTest, ForgetDropsAThisTransactionBufferAndGivesItsCreditBack)
{
	struct buffer_head *bh = block(B, 0x21);
	int count = atomic_read(&bh->b_count);
	struct journal_handle *h = start(3);
	struct transaction *t = h->h_transaction;
	ASSERT_EQ(journal_get_write_access(h, bh), 0);
	ASSERT_EQ(journal_dirty_metadata(h, bh), 0);
	EXPECT_EQ(h->h_credits, 2);
	get_bh(bh); // the reference forget consumes
	ASSERT_EQ(journal_forget(h, bh), 0);
	EXPECT_EQ(h->h_credits, 3);
	EXPECT_FALSE(buffer_has_jh(bh));
	EXPECT_FALSE(buffer_dirty(bh));
	EXPECT_FALSE(buffer_jdirty(bh));
	EXPECT_EQ(t->t_metadata, nullptr);
	EXPECT_EQ(t->t_nr_buffers, 0);
	EXPECT_EQ(atomic_read(&bh->b_count), count);

	// Still needed by a checkpoint: it waits on the forget list.
	ASSERT_EQ(journal_get_write_access(h, bh), 0);
	struct journal_head *jh = bh2jh(bh);
	jh->b_cp_transaction = t;
	get_bh(bh);
	ASSERT_EQ(journal_forget(h, bh), 0);
	EXPECT_EQ(h->h_credits, 3); // never dirtied: no credit to give back
	EXPECT_EQ(jh->b_list, (unsigned)JLIST_FORGET);
	EXPECT_EQ(jh->b_transaction, t);
	EXPECT_EQ(t->t_reserved, nullptr);
	EXPECT_EQ(journal_stop(h), 0);

	// A buffer without a head only loses the caller's reference.
	struct buffer_head *plain = block(B + 1, 0x22);
	h = start(1);
	count = atomic_read(&plain->b_count);
	get_bh(plain);
	EXPECT_EQ(journal_forget(h, plain), 0);
	EXPECT_EQ(atomic_read(&plain->b_count), count);
	EXPECT_EQ(journal_stop(h), 0);
}

TEST_F(TransTest, ForgetOfACommittingBufferDropsOnlyThisTransactionsClaim)
{
	struct buffer_head *bh = block(B, 0x31);
	struct transaction *committing = committed({bh});

	struct journal_handle *h = start(3);
	ASSERT_EQ(journal_get_write_access(h, bh), 0);
	ASSERT_EQ(journal_dirty_metadata(h, bh), 0);
	struct journal_head *jh = bh2jh(bh);
	EXPECT_EQ(h->h_credits, 2);
	get_bh(bh);
	ASSERT_EQ(journal_forget(h, bh), 0);
	EXPECT_EQ(h->h_credits, 3);
	EXPECT_EQ(jh->b_transaction, committing);
	EXPECT_EQ(jh->b_list, (unsigned)JLIST_METADATA);
	EXPECT_EQ(jh->b_next_transaction, nullptr);
	EXPECT_FALSE(jh->b_modified);
	EXPECT_EQ(journal_stop(h), 0);
}

TEST_F(TransTest, DirtyDataOrdersTheBufferInTheRunningTransaction)
{
	struct buffer_head *bh = block(B, 0x41);
	struct journal_handle *h = start(1);
	struct transaction *first = h->h_transaction;
	ASSERT_EQ(journal_dirty_data(h, bh), 0);
	struct journal_head *jh = bh2jh(bh);
	EXPECT_EQ(jh->b_transaction, first);
	EXPECT_EQ(jh->b_list, (unsigned)JLIST_SYNC_DATA);
	EXPECT_EQ(jh->b_users, 0);
	ASSERT_EQ(journal_stop(h), 0);
	begin_commit();

	// Still dirty on the committing transaction: written for it, then taken.
	mark_buffer_dirty(bh);
	bh->b_data[0] = 0x42;
	bios.clear();
	h = start(1);
	ASSERT_EQ(journal_dirty_data(h, bh), 0);
	ASSERT_EQ(bios.size(), 1u);
	EXPECT_EQ(bios[0].sector, B * 2);
	EXPECT_EQ(disk[B * 1024], 0x42);
	EXPECT_EQ(jh->b_transaction, h->h_transaction);
	EXPECT_EQ(jh->b_list, (unsigned)JLIST_SYNC_DATA);
	EXPECT_EQ(first->t_sync_data, nullptr);
	EXPECT_EQ(list_blocks(h->h_transaction->t_sync_data), std::vector<u64>{B});
	EXPECT_EQ(journal_stop(h), 0);
}

TEST_F(TransTest, DirtyDataLeavesAloneWhatItMustNotTake)
{
	struct buffer_head *meta = block(B, 0x51), *failed = block(B + 1, 0x52), *gone = block(B + 2, 0x53);
	struct journal_handle *h = start(3);
	ASSERT_EQ(journal_get_write_access(h, meta), 0);
	ASSERT_EQ(journal_dirty_metadata(h, meta), 0);
	ASSERT_EQ(journal_dirty_data(h, failed), 0);
	ASSERT_EQ(journal_stop(h), 0);
	struct transaction *committing = begin_commit();

	h = start(1);
	// The committing transaction's metadata is not ordered data.
	ASSERT_EQ(journal_dirty_data(h, meta), 0);
	EXPECT_EQ(bh2jh(meta)->b_transaction, committing);
	EXPECT_EQ(bh2jh(meta)->b_list, (unsigned)JLIST_METADATA);
	// Its write failed: the commit must see that.
	clear_buffer_uptodate(failed);
	EXPECT_EQ(journal_dirty_data(h, failed), -EIO);
	EXPECT_EQ(bh2jh(failed)->b_transaction, committing);
	set_buffer_uptodate(failed);
	// Truncated: not filed at all.
	clear_buffer_mapped(gone);
	ASSERT_EQ(journal_dirty_data(h, gone), 0);
	EXPECT_FALSE(buffer_has_jh(gone));
	set_buffer_mapped(gone);

	h->h_aborted = 1;
	EXPECT_EQ(journal_dirty_data(h, gone), 0);
	EXPECT_FALSE(buffer_has_jh(gone));
	EXPECT_EQ(journal_stop(h), -EIO);
}

TEST_F(TransTest, RefileMovesABufferToTheTransactionThatChangedItLast)
{
	struct buffer_head *changed = block(B, 1), *touched = block(B + 1, 2), *done = block(B + 2, 3);
	struct transaction *committing = committed({changed, touched, done});
	struct journal_handle *h = start(2);
	struct transaction *running = h->h_transaction;
	ASSERT_EQ(journal_get_write_access(h, changed), 0);
	ASSERT_EQ(journal_dirty_metadata(h, changed), 0);
	ASSERT_EQ(journal_get_write_access(h, touched), 0);
	ASSERT_EQ(journal_stop(h), 0);

	// The end of the commit.
	for (struct buffer_head *bh : {changed, touched, done}) {
		struct journal_head *jh = bh2jh(bh);
		jbd_lock_bh_state(bh);
		spin_lock(&journal.j_list_lock);
		if (jh->b_frozen_data) {
			jbd_copy_free(jh->b_frozen_data, bh->b_size);
			jh->b_frozen_data = nullptr;
		}
		jbd_refile_buffer(jh);
		spin_unlock(&journal.j_list_lock);
		jbd_unlock_bh_state(bh);
	}
	EXPECT_EQ(committing->t_metadata, nullptr);
	EXPECT_EQ(committing->t_nr_buffers, 0);
	EXPECT_EQ(list_blocks(running->t_metadata), std::vector<u64>{B});
	EXPECT_EQ(list_blocks(running->t_reserved), std::vector<u64>{B + 1});
	EXPECT_TRUE(buffer_jdirty(changed));
	EXPECT_FALSE(buffer_dirty(changed));
	// Done with the journal: its dirty state goes back to writeback.
	EXPECT_EQ(bh2jh(done)->b_transaction, nullptr);
	EXPECT_FALSE(buffer_jdirty(done));
	EXPECT_TRUE(buffer_dirty(done));
	int count = atomic_read(&done->b_count);
	jbd_refile_buffer_locked(&journal, bh2jh(done));
	EXPECT_FALSE(buffer_has_jh(done));
	EXPECT_EQ(atomic_read(&done->b_count), count - 1);
}
