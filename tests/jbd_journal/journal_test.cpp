// The journal's life cycle over a device in memory: loading and its
// superblock checks, creation on an inode, format conversion, flush, wipe,
// abort and destruction as the on-disk superblock shows them; commit
// requests and the commit thread; log block allocation.
#include "jbd_fixture.h"
#include <cstring>
#include <cstdlib>

// Running count of kernel warnings; tests save it and compare afterwards, since its absolute value
// depends on what ran before.
extern "C" unsigned host_warn_count;

namespace {

// A running transaction, made by a handle that stops at once.
struct transaction *install_running(struct journal *j)
{
	struct journal_handle *h = journal_start(j, 1);
	EXPECT_FALSE(IS_ERR(h));
	// Fetched before the stop, because the handle must not be used after it.
	struct transaction *t = h->h_transaction;
	// Stopping the only handle does not commit: the transaction stays the running one until a
	// commit is requested, its timer fires or the journal is flushed or destroyed.
	EXPECT_EQ(journal_stop(h), 0);
	return t;
}

TEST_F(JournalTest, clean_journal_loads_and_starts_the_commit_thread)
{
	// A tail of 0 means an empty log, so there is nothing to replay and only the recorded tid 7
	// matters.
	write_super(JBD_SUPERBLOCK_V2, JLEN, 1, 7, 0);
	drive([&] {
		struct journal *j = dev_journal();
		ASSERT_NE(j, nullptr);
		EXPECT_TRUE(j->j_flags & JBD_FLAG_ABORT); // failed until loaded
		EXPECT_EQ(j->j_batch_size, 128);
		ASSERT_EQ(journal_load(j), 0);
		EXPECT_EQ(j->j_flags & (JBD_FLAG_ABORT | JBD_FLAG_LOADED | JBD_FLAG_FLUSHED),
			  JBD_FLAG_LOADED | JBD_FLAG_FLUSHED);
		EXPECT_NE(j->j_thread, nullptr);
		// Loading skips past the recorded tid: 7 counts as committed and the next transaction gets
		// 8.
		EXPECT_EQ(j->j_next_tid, 8u);
		EXPECT_EQ(j->j_tail_tid, 8u);
		EXPECT_EQ(j->j_commit_tid, 7u);
		EXPECT_EQ(j->j_first, 1u);
		EXPECT_EQ(j->j_last, JLEN);
		EXPECT_EQ(j->j_head, 1u);
		// Block 0 holds the superblock, which leaves 1199 of the 1200 blocks for the log.
		EXPECT_EQ(j->j_free, JLEN - 1);
		EXPECT_EQ(j->j_max_buffers, (int)JLEN / 4);
		EXPECT_TRUE(logged("<6>kjournald starting.  Commit interval 5 seconds\n"));
		EXPECT_EQ(journal_destroy(j), 0);
	});
	EXPECT_EQ(get32(0, 28), 0u);
	EXPECT_EQ(get32(0, 24), 7u); // an empty log is not rewritten
}

// Each bad superblock: the load's result and message.
TEST_F(JournalTest, superblock_checks_refuse_bad_journals)
{
	struct Case {
		const char *what;
		u32 type, length, first, blocksize, attached;
		u32 incompat, ro_compat;
		bool bad_magic;
		int result;
		const char *message;
	} cases[] = {
		{"magic", 4, JLEN, 1, BS, JLEN, 0, 0, true, -EINVAL, "<4>JBD: no valid journal superblock found\n"},
		{"block size", 4, JLEN, 1, 2048, JLEN, 0, 0, false, -EINVAL,
		 "<4>JBD: no valid journal superblock found\n"},
		{"format", 5, JLEN, 1, BS, JLEN, 0, 0, false, -EINVAL, "<4>JBD: unrecognised superblock format ID\n"},
		{"longer than attached", 4, JLEN + 1, 1, BS, JLEN, 0, 0, false, -EINVAL,
		 "<4>JBD: journal file too short\n"},
		{"first 0", 4, JLEN, 0, BS, JLEN, 0, 0, false, -EINVAL, "<4>JBD: Invalid start block of journal: 0\n"},
		{"first at the end", 4, JLEN, JLEN, BS, JLEN, 0, 0, false, -EINVAL,
		 "<4>JBD: Invalid start block of journal: 1200\n"},
		{"1023 blocks", 4, 1023, 1, BS, 1023, 0, 0, false, -EIO, "<3>JBD: Journal too short (blocks 1-1023).\n"},
		{"unknown incompat", 4, JLEN, 1, BS, JLEN, 0x2, 0, false, -EINVAL,
		 "<4>JBD: Unrecognised features on journal\n"},
		{"ro-compat", 4, JLEN, 1, BS, JLEN, 0, 0x1, false, -EINVAL, "<4>JBD: Unrecognised features on journal\n"},
		{"exactly 1024", 4, 1024, 1, BS, 1024, 0, 0, false, 0, nullptr},
		{"shorter than attached", 4, 1100, 1, BS, JLEN, 0, 0, false, 0, nullptr},
		{"format 1 ignores the feature words", 3, JLEN, 1, BS, JLEN, 0xff, 0xff, false, 0, nullptr},
	};
	// Each case starts from the same small log, differing only in its superblock and attached
	// length. The cases share one image, so everything an earlier one may have altered is written
	// again.
	for (const Case &c : cases) {
		SCOPED_TRACE(c.what);
		fake_printk_clear();
		// A committed transaction in the log: a refused load must not
		// replay it.
		write_super(c.type, c.length, c.first, 3, 1, c.blocksize);
		// Offsets 40 and 44 are the incompat and ro-compat feature words, which write_super leaves
		// at zero.
		put32(0, 40, c.incompat);
		put32(0, 44, c.ro_compat);
		if (c.bad_magic)
			put32(0, 0, 0x12345678);
		// Transaction 3 takes three blocks: the descriptor in 1 naming FS as home, the data in 2
		// and the commit in 3. Replaying it would turn FS into 0x5a.
		descriptor(1, 3, {{FS}});
		memset(&disk[(size_t)2 * BS], 0x5a, BS);
		commit(3, 3);
		// An accepted case replays 0x5a into this block, so it must be zeroed again before the
		// next case can show that nothing was written.
		memset(&disk[(size_t)FS * BS], 0, BS);
		drive([&] {
			struct journal *j = dev_journal(c.attached);
			ASSERT_NE(j, nullptr);
			EXPECT_EQ(journal_load(j), c.result);
			if (c.message) {
				EXPECT_TRUE(logged(c.message)) << fake_printk_log;
			}
			// The 1023-block journal passes the superblock checks and fails later in the load,
			// hence the different error and the second message.
			if (c.result == -EIO) {
				EXPECT_TRUE(logged("<4>JBD: recovery failed\n"));
			}
			// Covers the cases refused on their superblock; the home block is not checked for the
			// -EIO case.
			if (c.result == -EINVAL) {
				EXPECT_TRUE(block_is(FS, 0));
			}
			if (!c.result) {
				// The superblock's length replaces the attached one: a journal attached with 1200
				// blocks but recorded as 1100 ends up with 1100, and a buffer limit of 275.
				EXPECT_EQ(j->j_length, c.length);
				EXPECT_EQ(j->j_max_buffers, (int)c.length / 4);
				EXPECT_EQ(j->j_format, c.type == 3 ? 1 : 2);
			}
			(void)journal_destroy(j);
		});
		// Without this the next case would read the previous superblock from the cache instead of
		// the new image.
		drop_cache();
	}
}

TEST_F(JournalTest, superblock_read_error_is_eio)
{
	write_super();
	// Sectors are 512 bytes, so 0 and 1 together are the 1024-byte superblock block.
	bad_sectors = {0, 1};
	drive([&] {
		struct journal *j = dev_journal();
		EXPECT_EQ(journal_load(j), -EIO);
		EXPECT_TRUE(logged("<3>JBD: IO error reading journal superblock\n"));
		// The failed read must not leave a superblock buffer behind, and destroy has to cope with
		// its absence.
		EXPECT_EQ(j->j_sb_bh, nullptr);
		EXPECT_EQ(journal_destroy(j), 0);
	});
}

TEST_F(JournalTest, record_fails_without_revoke_tables)
{
	// The record, then each table and its buckets.
	for (int fail_after : {1, 2, 3, 4})
		drive([&] {
			fake_slab_fail_after = fail_after;
			struct journal *j = dev_journal();
			// Reset before the check, so the injected failure is confined to creating the journal.
			fake_slab_fail_after = -1;
			EXPECT_EQ(j, nullptr) << fail_after;
		});
}

TEST_F(JournalTest, format_1_superblock_is_converted)
{
	write_super(JBD_SUPERBLOCK_V1);
	// Fills everything from the format 2 fields onward with junk, to show that the conversion
	// clears it rather than taking it for features or users.
	memset(&disk[36], 0xab, BS - 36);
	drive([&] {
		struct journal *j = dev_journal();
		EXPECT_EQ(journal_update_format(j), 0);
		EXPECT_EQ(j->j_format, 2);
		EXPECT_TRUE(logged("<4>JBD: Converting superblock from version 1 to 2.\n"));
		fake_printk_clear();
		EXPECT_EQ(journal_update_format(j), 0); // already format 2
		EXPECT_EQ(fake_printk_len, 0u);
		ASSERT_EQ(journal_load(j), 0);
		EXPECT_EQ(journal_destroy(j), 0);
	});
	EXPECT_EQ(get32(0, 4), (u32)JBD_SUPERBLOCK_V2);
	EXPECT_EQ(get32(0, 16), JLEN);
	// The conversion records one user of the journal at offset 64.
	EXPECT_EQ(get32(0, 64), 1u);
	for (u32 i = 36; i < BS; i++) {
		// Bytes 64 to 67 hold the user count checked above; the rest of the former junk must be
		// zero.
		if (i < 64 || i >= 68) {
			ASSERT_EQ(disk[i], 0) << "offset " << i;
		}
	}
}

TEST_F(JournalTest, features_follow_the_superblock)
{
	write_super(JBD_SUPERBLOCK_V1);
	drive([&] {
		struct journal *j = dev_journal();
		ASSERT_EQ(journal_load(j), 0);
		// Asking for no features succeeds in any format, even format 1, which has no feature
		// words.
		EXPECT_EQ(journal_check_used_features(j, 0, 0, 0), 1);
		EXPECT_EQ(journal_check_used_features(j, 0, 0, JBD_FEATURE_INCOMPAT_REVOKE), 0);
		// Refused with 0 because a format 1 superblock has nowhere to record the feature; the same
		// call succeeds after the conversion below.
		EXPECT_EQ(journal_set_features(j, 0, 0, JBD_FEATURE_INCOMPAT_REVOKE), 0); // format 1
		EXPECT_EQ(journal_update_format(j), 0);
		EXPECT_EQ(journal_check_available_features(j, 0, 0, JBD_FEATURE_INCOMPAT_REVOKE), 1);
		EXPECT_EQ(journal_check_available_features(j, 0, 0, 0x2), 0);
		EXPECT_EQ(journal_check_available_features(j, 1, 0, 0), 0);
		EXPECT_EQ(journal_set_features(j, 0, 0, JBD_FEATURE_INCOMPAT_REVOKE), 1);
		EXPECT_EQ(journal_check_used_features(j, 0, 0, JBD_FEATURE_INCOMPAT_REVOKE), 1);
		EXPECT_EQ(get32(0, 40), 0u); // set in memory only
		EXPECT_EQ(j->j_sb->s_incompat, cpu_to_be32(JBD_FEATURE_INCOMPAT_REVOKE));
		EXPECT_EQ(journal_destroy(j), 0);
	});
}

// The journal inode maps log block n to device block INODE_BASE + n.
constexpr u32 INODE_BASE = 1500;
// The log block that journal_inode_bmap reports as unmapped; ~0u lies beyond any journal used here
// and so means no hole.
u32 inode_hole = ~0u;
u64 journal_inode_bmap(struct address_space *, u32 block)
{
	// A result of 0 is how bmap says that a block has no place on the device.
	return block == inode_hole ? 0 : INODE_BASE + block;
}
const struct address_space_ops journal_inode_aops = {.bmap = journal_inode_bmap};

// Adds an inode whose data blocks lie in one run on the test device, so that a journal can live in
// a file instead of at the start of the device.
struct InodeJournal : JournalTest {
	struct inode ji;
	void SetUp() override
	{
		JournalTest::SetUp();
		// The hole is a global that a test may leave set, so it is cleared for each one.
		inode_hole = ~0u;
		sb.s_bdev = &bdev;
		sb.s_blocksize = BS;
		sb.s_blocksize_bits = 10;
		inode_init_once(&ji);
		ji.i_sb = &sb;
		ji.i_blkbits = 10;
		ji.i_mapping = &ji.i_data;
		ji.i_data.host = &ji;
		ji.i_data.a_ops = &journal_inode_aops;
		atomic_set(&ji.i_count, 2); // the destroy drops the journal's
	}
};

TEST_F(InodeJournal, create_writes_an_empty_journal_that_loads_again)
{
	const u32 blocks = 1100;
	ji.i_size = (loff_t)blocks * BS;
	// The bound is inclusive: the block just past the journal is filled too, to catch a create
	// that clears one block too many.
	for (u32 b = INODE_BASE; b <= INODE_BASE + blocks; b++)
		memset(&disk[(size_t)b * BS], 0xee, BS);
	drive([&] {
		struct journal *j = journal_init_inode(&ji);
		ASSERT_NE(j, nullptr);
		EXPECT_EQ(j->j_length, blocks);
		// A 4096-byte page holds four 1024-byte blocks.
		EXPECT_EQ(journal_blocks_per_page(&ji), 4);
		// Create also brings the journal into use: it ends up not aborted, with its commit thread
		// running, and needs no separate load.
		ASSERT_EQ(journal_create(j), 0);
		EXPECT_FALSE(is_journal_aborted(j));
		EXPECT_EQ(j->j_next_tid, 1u);
		EXPECT_NE(j->j_thread, nullptr);
		EXPECT_EQ(journal_destroy(j), 0);
		EXPECT_EQ(atomic_read(&ji.i_count), 1);
	});
	EXPECT_EQ(get32(INODE_BASE, 0), JBD_MAGIC);
	EXPECT_EQ(get32(INODE_BASE, 4), (u32)JBD_SUPERBLOCK_V2);
	EXPECT_EQ(get32(INODE_BASE, 12), BS);
	EXPECT_EQ(get32(INODE_BASE, 16), blocks);
	EXPECT_EQ(get32(INODE_BASE, 20), 1u);
	EXPECT_EQ(get32(INODE_BASE, 28), 0u);
	for (u32 b = INODE_BASE + 1; b < INODE_BASE + blocks; b++)
		ASSERT_TRUE(block_is(b, 0)) << "block " << b;
	EXPECT_TRUE(block_is(INODE_BASE + blocks, 0xee)); // past the journal

	// What a later mount finds.
	atomic_set(&ji.i_count, 2);
	// Makes the second load read what create really put on the device, not buffers still in
	// memory.
	drop_cache();
	drive([&] {
		struct journal *j = journal_init_inode(&ji);
		ASSERT_EQ(journal_load(j), 0);
		EXPECT_EQ(j->j_first, 1u);
		EXPECT_EQ(j->j_last, blocks);
		EXPECT_EQ(journal_destroy(j), 0);
	});
}

TEST_F(InodeJournal, create_refuses_short_and_device_journals_and_holes)
{
	// 1000 blocks is below the minimum of 1024; the later case uses exactly 1024, so that it gets
	// past the length check and reaches the hole.
	ji.i_size = (loff_t)1000 * BS;
	atomic_set(&ji.i_count, 10);
	drive([&] {
		struct journal *j = journal_init_inode(&ji);
		EXPECT_EQ(journal_create(j), -EINVAL);
		EXPECT_TRUE(logged("<3>Journal length (1000 blocks) too short.\n"));
		(void)journal_destroy(j);

		j = dev_journal();
		EXPECT_EQ(journal_create(j), -EINVAL);
		EXPECT_TRUE(logged("<0>journal_create: creation of journal on external device!\n"));
		(void)journal_destroy(j);

		ji.i_size = (loff_t)1024 * BS;
		// Create stops on reaching log block 5, before a commit thread exists.
		inode_hole = 5;
		j = journal_init_inode(&ji);
		EXPECT_EQ(journal_create(j), -EIO);
		EXPECT_TRUE(logged("<1>journal_bmap: journal block not found at offset 5 on fake0\n"));
		EXPECT_EQ(j->j_thread, nullptr);
		(void)journal_destroy(j);

		// Log block 0 is the superblock, so with no mapping for it the init itself fails. There is
		// then no journal to destroy, and the inode count is not lowered for it.
		inode_hole = 0;
		EXPECT_EQ(journal_init_inode(&ji), nullptr);
		EXPECT_TRUE(logged("<3>journal_init_inode: Cannnot locate journal superblock\n"));
	});
	EXPECT_EQ(atomic_read(&ji.i_count), 8); // two journals were destroyed
}

// A loaded journal whose on-disk superblock has a non-zero tail, as after
// a recovery: an empty log (block 1 holds no header) at tid 5.
struct journal *load_recovered(JournalTest *t)
{
	// Tail tid 5 at block 1, with no valid header there: the load finds nothing to replay, takes 5
	// as the last committed tid and gives the next transaction 6.
	t->write_super(JBD_SUPERBLOCK_V2, JournalTest::JLEN, 1, 5, 1);
	struct journal *j = t->dev_journal();
	EXPECT_EQ(journal_load(j), 0);
	return j;
}

TEST_F(JournalTest, flush_commits_and_marks_the_log_empty)
{
	drive([&] {
		struct journal *j = load_recovered(this);
		// The load alone does not rewrite the superblock, so the old tail is still on disk until a
		// flush or destroy.
		EXPECT_EQ(get32(0, 28), 1u);
		EXPECT_FALSE(j->j_flags & JBD_FLAG_FLUSHED);
		struct transaction *t = install_running(j);
		// Copied now, because the transaction may be gone once its commit has finished.
		tid committed = t->t_tid;
		EXPECT_EQ(journal_flush(j), 0);
		EXPECT_TRUE(log_has_commit(committed));
		EXPECT_EQ(j->j_commit_tid, committed);
		EXPECT_TRUE(j->j_flags & JBD_FLAG_FLUSHED);
		EXPECT_EQ(get32(0, 28), 0u);
		// The superblock gets the tid the next transaction will use, so a later load does not
		// expect the one already committed.
		EXPECT_EQ(get32(0, 24), j->j_next_tid);
		EXPECT_EQ(j->j_tail, j->j_head); // restored after the write
		EXPECT_EQ(journal_destroy(j), 0);
	});
}

TEST_F(JournalTest, destroy_marks_the_log_empty_unless_aborted)
{
	drive([&] {
		struct journal *j = load_recovered(this);
		tid next = j->j_next_tid;
		EXPECT_EQ(journal_destroy(j), 0);
		EXPECT_EQ(get32(0, 28), 0u);
		// Destroy moves one tid further before writing: next is 6 after this load, so 7 is stored.
		EXPECT_EQ(get32(0, 24), next + 1);
	});
	// load_recovered rewrites block 0 in the image, which a cached superblock would hide.
	drop_cache();
	drive([&] {
		struct journal *j = load_recovered(this);
		journal_abort(j, -EIO);
		EXPECT_TRUE(logged("<3>Aborting journal on device fake0.\n"));
		EXPECT_EQ(get32(0, 32), (u32)-EIO); // s_errno
		// Once aborted, the journal reports -EROFS here, while the original error stays in j_errno
		// and in the superblock.
		EXPECT_EQ(journal_errno(j), -EROFS);
		EXPECT_EQ(journal_clear_err(j), -EROFS);
		fake_printk_clear();
		journal_abort(j, -ENOMEM); // sticky: the first error stays
		EXPECT_EQ(fake_printk_len, 0u);
		EXPECT_EQ(j->j_errno, -EIO);
		EXPECT_EQ(journal_destroy(j), -EIO);
		// The tail is left alone after an abort, so the next load still runs recovery on the log.
		EXPECT_EQ(get32(0, 28), 1u);
	});
}

TEST_F(JournalTest, recorded_error_is_acknowledged_and_cleared)
{
	write_super();
	// Offset 32 is the superblock's error word, as an earlier abort would have left it; the load
	// keeps it for the caller to see.
	put32(0, 32, (u32)-EIO);
	drive([&] {
		struct journal *j = dev_journal();
		ASSERT_EQ(journal_load(j), 0);
		EXPECT_EQ(journal_errno(j), -EIO);
		journal_ack_err(j);
		EXPECT_TRUE(j->j_flags & JBD_FLAG_ACK_ERR);
		EXPECT_EQ(journal_clear_err(j), 0);
		EXPECT_EQ(journal_errno(j), 0);
		EXPECT_EQ(journal_destroy(j), 0);
	});
}

TEST_F(JournalTest, wipe_discards_or_ignores_the_log)
{
	// Writes one complete transaction, tid 5, in blocks 1 to 3 with home block FS, so that a
	// replay would be visible as 0x55.
	auto dirty_log = [&] {
		write_super(JBD_SUPERBLOCK_V2, JLEN, 1, 5, 1);
		descriptor(1, 5, {{FS}});
		memset(&disk[(size_t)2 * BS], 0x55, BS);
		commit(3, 5);
	};
	dirty_log();
	drive([&] {
		struct journal *j = dev_journal();
		// With 0 the log is skipped in memory only: the tail on disk stays 1, which the check
		// below confirms and the next wipe relies on.
		EXPECT_EQ(journal_wipe(j, 0), 0);
		EXPECT_TRUE(logged("<4>JBD: Ignoring recovery information on journal\n"));
		EXPECT_EQ(j->j_next_tid, 7u); // past the committed tid 5 and the end at 6
		(void)journal_destroy(j);
	});
	EXPECT_EQ(get32(0, 28), 1u);
	drop_cache();
	drive([&] {
		struct journal *j = dev_journal();
		// A non-zero second argument also writes the emptied superblock, so the tail becomes 0 and
		// the third journal finds a clean log.
		EXPECT_EQ(journal_wipe(j, 1), 0);
		EXPECT_TRUE(logged("<4>JBD: Clearing recovery information on journal\n"));
		(void)journal_destroy(j);
	});
	EXPECT_EQ(get32(0, 28), 0u);
	EXPECT_TRUE(block_is(FS, 0)); // nothing replayed
	drop_cache();
	fake_printk_clear();
	drive([&] {
		struct journal *j = dev_journal();
		EXPECT_EQ(journal_wipe(j, 1), 0); // clean: nothing to say
		EXPECT_FALSE(logged("recovery information"));
		ASSERT_EQ(journal_load(j), 0);
		EXPECT_EQ(journal_wipe(j, 1), -EBUSY); // loaded
		EXPECT_EQ(journal_destroy(j), 0);
	});
}

TEST_F(JournalTest, commit_requests_and_waits)
{
	drive([&] {
		struct journal *j = load_recovered(this);
		EXPECT_EQ(journal_start_commit(j, nullptr), 0); // nothing running
		struct transaction *t = install_running(j);
		tid running = t->t_tid;
		unsigned warns = host_warn_count;
		// running is 6 and tid 5 counts as committed, so this is an old request: refused quietly,
		// with no warning.
		EXPECT_EQ(log_start_commit(j, running - 1), 0);
		EXPECT_FALSE(logged("bad log_start_commit"));
		EXPECT_EQ(log_start_commit(j, running + 5), 0);
		// The last two numbers are the requested tid, 6 + 5 = 11, and the running one, 6. A target
		// that is neither old nor running is reported.
		EXPECT_TRUE(logged("jbd: bad log_start_commit: 5 5 11 6\n")) << fake_printk_log;
		EXPECT_EQ(host_warn_count, warns + 1);
		fake_printk_clear();
		EXPECT_EQ(log_start_commit(j, running + 5), 0); // once only
		EXPECT_FALSE(logged("bad log_start_commit"));

		tid target = 0;
		EXPECT_EQ(journal_start_commit(j, &target), 1);
		EXPECT_EQ(target, running);
		EXPECT_EQ(log_wait_commit(j, running), 0);
		EXPECT_TRUE(log_has_commit(running));
		EXPECT_EQ(j->j_commit_tid, running);
		// Already committed, and far ahead (the wrapping comparison
		// makes it old): both return at once.
		EXPECT_EQ(log_wait_commit(j, running - 3), 0);
		// With 6 committed, the signed 32-bit difference is -2147483647, so this tid counts as
		// past and the call does not sleep.
		EXPECT_EQ(log_wait_commit(j, running + 0x80000001u), 0);

		tid nested = install_running(j)->t_tid;
		// Returns 1 when there was a transaction to commit, and only after that commit is
		// complete, as the next two checks show; with nothing left it returns 0.
		EXPECT_EQ(journal_force_commit_nested(j), 1);
		EXPECT_EQ(j->j_commit_tid, nested);
		EXPECT_TRUE(log_has_commit(nested));
		EXPECT_EQ(journal_force_commit_nested(j), 0);

		journal_abort(j, 0);
		// An aborted journal fails the wait even for a tid that was committed before the abort.
		EXPECT_EQ(log_wait_commit(j, running), -EIO);
		EXPECT_TRUE(logged("<0>journal commit I/O error\n"));
		EXPECT_EQ(journal_destroy(j), -EIO);
	});
}

TEST_F(JournalTest, commit_timer_commits_an_expired_transaction)
{
	drive([&] {
		struct journal *j = load_recovered(this);
		struct transaction *t = install_running(j);
		tid running = t->t_tid;
		// As a handle start arms it.
		t->t_expiry = jiffies + 3;
		// The timer goes off 3 ticks from now. The first sleep ends before that and the second
		// well after it, so the commit can only come from the timer.
		mod_timer(&j->j_commit_timer, t->t_expiry);
		schedule_timeout_uninterruptible(1);
		EXPECT_NE(j->j_commit_tid, running);
		EXPECT_FALSE(log_has_commit(running));
		schedule_timeout_uninterruptible(5);
		EXPECT_EQ(j->j_commit_tid, running);
		EXPECT_TRUE(log_has_commit(running));
		EXPECT_EQ(journal_destroy(j), 0);
		EXPECT_FALSE(log_has_commit(running + 1)); // nothing more to commit
	});
}

TEST_F(JournalTest, destroy_commits_the_running_transaction_itself)
{
	drive([&] {
		struct journal *j = load_recovered(this);
		// No commit is requested here; destroy has to write the transaction out before it stops
		// using the log.
		tid running = install_running(j)->t_tid;
		EXPECT_EQ(journal_destroy(j), 0);
		EXPECT_TRUE(log_has_commit(running));
	});
}

TEST_F(JournalTest, log_blocks_are_taken_round_the_ring)
{
	// Marks the last log block, so that the zero bytes seen later must come from
	// journal_new_log_buffer and not from the disk.
	memset(&disk[(size_t)(JLEN - 1) * BS], 0x77, BS);
	drive([&] {
		struct journal *j = load_recovered(this);
		// Two blocks before the end: the first take gets 1198, the second 1199, and the head then
		// wraps to j_first, which is 1, because block 0 is the superblock.
		j->j_head = JLEN - 2;
		unsigned free_before = j->j_free;
		u64 b;
		ASSERT_EQ(journal_take_log_block(j, &b), 0);
		EXPECT_EQ(b, (u64)JLEN - 2);
		struct journal_head *jh = journal_new_log_buffer(j);
		ASSERT_NE(jh, nullptr);
		struct buffer_head *bh = jh2bh(jh);
		EXPECT_EQ(bh->b_blocknr, (u64)JLEN - 1);
		EXPECT_TRUE(buffer_uptodate(bh));
		EXPECT_EQ(bh->b_data[0], 0);
		EXPECT_EQ(bh->b_data[BS - 1], 0);
		EXPECT_EQ(j->j_head, 1u); // wrapped
		EXPECT_EQ(j->j_free, free_before - 2);
		// The journal head and the buffer are held separately: dropping the head detaches it, and
		// the buffer still needs its own brelse.
		jbd_put_head(jh);
		EXPECT_FALSE(buffer_has_jh(bh));
		brelse(bh);

		unsigned warns = host_warn_count;
		// One free block is not enough: the allocator refuses to take the last one, warns and
		// returns -ENOSPC, and journal_new_log_buffer turns that into a null pointer.
		j->j_free = 1;
		EXPECT_EQ(journal_take_log_block(j, &b), -ENOSPC);
		EXPECT_EQ(host_warn_count, warns + 1);
		EXPECT_EQ(journal_new_log_buffer(j), nullptr);
		EXPECT_EQ(journal_destroy(j), 0);
	});
}

TEST_F(JournalTest, caches_are_made_and_dropped_together)
{
	journal_caches_exit();
	EXPECT_EQ(revoke_record_cache, nullptr);
	EXPECT_EQ(journal_handle_cache, nullptr);
	// Made again here because the journal code needs them, and so that the next SetUp finds
	// journal_head_cache set.
	ASSERT_EQ(journal_caches_init(), 0);
	EXPECT_NE(revoke_record_cache, nullptr);
	EXPECT_NE(revoke_table_cache, nullptr);
	EXPECT_NE(journal_head_cache, nullptr);
	EXPECT_NE(journal_handle_cache, nullptr);
}

} // namespace
