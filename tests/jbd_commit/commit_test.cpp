// The commit: what reaches the log, in which order, and where the buffers
// go afterwards.
#include "jbd_fixture.h"
#include "fake_printk.h"
#include <cstring>

using JbdCommit = JbdTest;

static int count_on_checkpoint(struct transaction *t)
{
	int n = 0;
	if (struct journal_head *jh = t->t_checkpoint) {
		do {
			n++;
			jh = jh->b_cp_next;
		} while (jh != t->t_checkpoint);
	}
	return n;
}

// Revoke block, one descriptor with escaped and plain copies, commit block;
// buffers then wait for checkpoint and nothing is home yet.
TEST_F(JbdCommit, writes_revokes_descriptor_copies_and_commit_in_log_order)
{
	struct transaction *t = begin();
	const tid seq = t->t_tid;
	struct buffer_head *a = add_metadata(t, FS_BLOCK, 0xa1);
	struct buffer_head *m = add_metadata(t, FS_BLOCK + 1, 0x33);
	struct buffer_head *c = add_metadata(t, FS_BLOCK + 7, 0xc3);
	// A block that begins with the magic must be escaped in its copy only.
	const unsigned char magic[4] = {0xc0, 0x3b, 0x39, 0x98};
	memcpy(m->b_data, magic, 4);
	struct journal_handle h = handle_on(t);
	ASSERT_EQ(journal_revoke(&h, 5000, nullptr), 0);
	ASSERT_EQ(journal_revoke(&h, 5001, nullptr), 0);
	const unsigned head = j->j_head, free_before = j->j_free;

	journal_commit_running(j);

	auto log = read_log(head, seq);
	ASSERT_EQ(log.size(), 3u);
	EXPECT_EQ(log[0].type, (u32)JBD_REVOKE_BLOCK);
	EXPECT_EQ(log[0].rh_used, 16u + 8);
	EXPECT_EQ(std::set<u32>(log[0].revoked.begin(), log[0].revoked.end()), (std::set<u32>{5000, 5001}));
	ASSERT_EQ(log[1].type, (u32)JBD_DESCRIPTOR_BLOCK);
	ASSERT_EQ(log[1].tags.size(), 3u);
	const u32 blocks[] = {(u32)FS_BLOCK, (u32)FS_BLOCK + 1, (u32)FS_BLOCK + 7};
	const u32 flags[] = {0, JBD_TAG_SAME_UUID | JBD_TAG_ESCAPE, JBD_TAG_SAME_UUID | JBD_TAG_LAST};
	const unsigned char fills[] = {0xa1, 0x33, 0xc3};
	for (unsigned i = 0; i < 3; i++) {
		const LogTag &tag = log[1].tags[i];
		EXPECT_EQ(tag.block, blocks[i]) << i;
		EXPECT_EQ(tag.flags, flags[i]) << i;
		EXPECT_EQ(tag.log_block, log[1].log_block + 1 + i) << i;
		EXPECT_EQ(tag.data[100], fills[i]) << i;
	}
	// The uuid after the first tag is the journal's (zero).
	const unsigned char *d = block(log[1].log_block);
	for (unsigned i = 20; i < 36; i++)
		EXPECT_EQ(d[i], 0) << i;
	EXPECT_EQ(be32_at(log[1].tags[1].data.data()), 0u);
	EXPECT_EQ(memcmp(m->b_data, magic, 4), 0);
	EXPECT_EQ(log[2].type, (u32)JBD_COMMIT_BLOCK);
	EXPECT_TRUE(log[2].zero_rest);
	EXPECT_EQ(log[2].log_block, head + 5);
	EXPECT_EQ(j->j_head, head + 6);
	EXPECT_EQ(j->j_free, free_before - 6);

	// Finished, waiting for checkpoint; nothing written home yet.
	EXPECT_EQ(j->j_commit_tid, seq);
	EXPECT_EQ(j->j_committing, nullptr);
	EXPECT_EQ(j->j_running, nullptr);
	ASSERT_EQ(j->j_checkpoint_ring, t);
	EXPECT_EQ(t->t_state, TRANS_FINISHED);
	EXPECT_EQ(t->t_log_start, head);
	EXPECT_EQ(count_on_checkpoint(t), 3);
	for (struct buffer_head *bh : {a, m, c}) {
		EXPECT_TRUE(buffer_dirty(bh));
		EXPECT_FALSE(buffer_jdirty(bh));
		EXPECT_FALSE(buffer_log_write(bh));
		EXPECT_EQ(bh2jh(bh)->b_cp_transaction, t);
		EXPECT_EQ(bh2jh(bh)->b_transaction, nullptr);
		EXPECT_EQ(writes_to(bh->b_blocknr), 0);
	}
}

TEST_F(JbdCommit, wraps_at_the_end_of_the_log)
{
	j->j_head = j->j_tail = JLEN - 2;
	j->j_free = JLEN - 1;
	struct transaction *t = begin();
	for (unsigned i = 0; i < 3; i++)
		add_metadata(t, FS_BLOCK + i, (unsigned char)(0x10 + i));

	journal_commit_running(j);

	auto log = read_log(JLEN - 2, t->t_tid);
	ASSERT_EQ(log.size(), 2u);
	ASSERT_EQ(log[0].tags.size(), 3u);
	const u32 where[] = {JLEN - 1, 1, 2};
	for (unsigned i = 0; i < 3; i++) {
		EXPECT_EQ(log[0].tags[i].log_block, where[i]) << i;
		EXPECT_EQ(log[0].tags[i].data[0], 0x10 + i) << i;
	}
	EXPECT_EQ(log[1].log_block, 3u);
	EXPECT_EQ(j->j_head, 4u);
}

// 122 tags fill a 1024-byte descriptor (20 bytes left); the rest go behind
// a second descriptor.
TEST_F(JbdCommit, full_descriptor_is_submitted_and_a_second_one_opened)
{
	struct transaction *t = begin();
	for (unsigned i = 0; i < 130; i++)
		add_metadata(t, FS_BLOCK + i, (unsigned char)i);
	const unsigned head = j->j_head;

	journal_commit_running(j);

	auto log = read_log(head, t->t_tid);
	ASSERT_EQ(log.size(), 3u);
	ASSERT_EQ(log[0].tags.size(), 122u);
	EXPECT_EQ(log[0].unused, 20);
	ASSERT_EQ(log[1].tags.size(), 8u);
	EXPECT_EQ(log[1].log_block, head + 123);
	// Each descriptor starts again with a uuid and ends with the last flag.
	for (const LogRecord *r : {&log[0], &log[1]}) {
		EXPECT_FALSE(r->tags.front().flags & JBD_TAG_SAME_UUID);
		EXPECT_TRUE(r->tags.back().flags & JBD_TAG_LAST);
		for (size_t i = 0; i + 1 < r->tags.size(); i++)
			EXPECT_FALSE(r->tags[i].flags & JBD_TAG_LAST) << i;
	}
	for (unsigned i = 0; i < 130; i++) {
		const LogTag &tag = i < 122 ? log[0].tags[i] : log[1].tags[i - 122];
		EXPECT_EQ(tag.block, FS_BLOCK + i) << i;
		EXPECT_EQ(tag.data[7], (unsigned char)i) << i;
	}
	EXPECT_EQ(log[2].type, (u32)JBD_COMMIT_BLOCK);
	EXPECT_EQ(t->t_credits, 0);
}

TEST_F(JbdCommit, empty_transaction_gets_a_commit_block_and_is_freed_at_once)
{
	struct transaction *t = begin();
	const tid seq = t->t_tid;
	const unsigned head = j->j_head;

	journal_commit_running(j);

	auto log = read_log(head, seq);
	ASSERT_EQ(log.size(), 1u);
	EXPECT_EQ(log[0].type, (u32)JBD_COMMIT_BLOCK);
	EXPECT_EQ(j->j_head, head + 1);
	EXPECT_EQ(j->j_checkpoint_ring, nullptr);
	EXPECT_EQ(j->j_commit_tid, seq);
}

// Write access granted and never used: released at the start, never logged.
TEST_F(JbdCommit, reserved_buffers_are_released_unlogged)
{
	struct transaction *t = begin();
	const tid seq = t->t_tid;
	struct buffer_head *bh = __getblk(&bdev, FS_BLOCK + 3, JBLOCK);
	set_buffer_uptodate(bh);
	struct journal_head *jh = jbd_attach_head(bh);
	jh->b_committed_data = (char *)__get_free_page(GFP_KERNEL);
	jbd_file_buffer_locked(jh, t, JLIST_RESERVED);
	jbd_put_head(jh);
	const unsigned head = j->j_head;

	journal_commit_running(j);

	EXPECT_FALSE(buffer_has_jh(bh));
	EXPECT_FALSE(buffer_dirty(bh));
	auto log = read_log(head, seq);
	ASSERT_EQ(log.size(), 1u);
	EXPECT_EQ(log[0].type, (u32)JBD_COMMIT_BLOCK);
	EXPECT_EQ(j->j_checkpoint_ring, nullptr);
	brelse(bh);
}

TEST_F(JbdCommit, commit_block_barrier_and_its_plain_fallback)
{
	struct {
		bool refuse;
		int writes;
		bool barrier_left;
		const char *message;
	} cases[] = {
		{false, 1, true, nullptr},
		{true, 2, false, "<4>JBD: barrier-based sync failed on fake0 - disabling barriers\n"},
	};
	for (const auto &c : cases) {
		refuse_barriers = c.refuse;
		bios.clear();
		fake_printk_clear();
		j->j_flags |= JBD_FLAG_BARRIER;
		const tid seq = begin()->t_tid;
		const unsigned head = j->j_head;
		journal_commit_running(j);

		auto log = read_log(head, seq);
		ASSERT_EQ(log.size(), 1u) << c.refuse;
		EXPECT_EQ(writes_to(head), c.writes) << c.refuse;
		EXPECT_TRUE(bios.front().rw & (1u << BIO_RW_BARRIER)) << c.refuse;
		if (c.writes == 2) {
			EXPECT_FALSE(bios.back().rw & (1u << BIO_RW_BARRIER));
		}
		EXPECT_EQ((bool)(j->j_flags & JBD_FLAG_BARRIER), c.barrier_left) << c.refuse;
		EXPECT_EQ(std::string(fake_printk_log, fake_printk_len), c.message ? c.message : "") << c.refuse;
		EXPECT_FALSE(is_journal_aborted(j));
	}
}

// Nothing of an aborted transaction reaches the log's commit or the home
// blocks: a journal already aborted logs nothing, and a failed copy write
// aborts before the commit block.
TEST_F(JbdCommit, abort_keeps_the_transaction_out_of_log_and_home)
{
	for (bool io_error : {false, true}) {
		struct transaction *t = begin();
		struct buffer_head *a = add_metadata(t, FS_BLOCK, 0x61);
		struct buffer_head *b = add_metadata(t, FS_BLOCK + 1, 0x62);
		const unsigned head = j->j_head;
		const tid seq = t->t_tid;
		if (io_error)
			bad_sectors.insert((u64)(head + 2) * 2); // b's copy
		else
			j->j_flags |= JBD_FLAG_ABORT;

		journal_commit_running(j);

		EXPECT_TRUE(is_journal_aborted(j)) << io_error;
		for (const LogRecord &r : read_log(head, seq))
			EXPECT_NE(r.type, (u32)JBD_COMMIT_BLOCK) << io_error;
		EXPECT_EQ(be32_at(block(head + 3)), 0u) << io_error;
		for (struct buffer_head *bh : {a, b}) {
			EXPECT_FALSE(buffer_jdirty(bh)) << io_error;
			EXPECT_FALSE(buffer_dirty(bh)) << io_error;
		}
		if (io_error) {
			EXPECT_EQ(j->j_errno, -EIO);
		}
		drain_checkpoints();
		EXPECT_EQ(writes_to(FS_BLOCK), 0) << io_error;
		EXPECT_EQ(writes_to(FS_BLOCK + 1), 0) << io_error;
		j->j_flags &= ~JBD_FLAG_ABORT;
		j->j_errno = 0;
		bad_sectors.clear();
	}
}

// Ordered data goes home before any log block of the transaction; a failed
// data write is reported and aborts only when the journal asks for that.
TEST_F(JbdCommit, ordered_data_is_written_home_first)
{
	const struct {
		bool fail, abort_on_err;
	} cases[] = {{false, false}, {true, false}, {true, true}};
	u64 data_block = FS_BLOCK + 50;
	for (const auto &c : cases) {
		data_block++;
		bios.clear();
		fake_printk_clear();
		j->j_flags &= ~(JBD_FLAG_ABORT | JBD_FLAG_ABORT_ON_DATA_ERR);
		if (c.abort_on_err)
			j->j_flags |= JBD_FLAG_ABORT_ON_DATA_ERR;
		struct transaction *t = begin();
		struct buffer_head *data = add_data(t, data_block, 0xdd);
		add_metadata(t, FS_BLOCK, 0x11);
		bad_sectors.clear();
		if (c.fail)
			bad_sectors.insert(data_block * 2);

		journal_commit_running(j);

		ASSERT_FALSE(bios.empty());
		EXPECT_EQ(bios.front().sector, data_block * 2) << c.fail;
		EXPECT_EQ(block(data_block)[9], c.fail ? 0 : 0xdd) << c.fail;
		EXPECT_FALSE(buffer_has_jh(data)) << c.fail;
		std::string msg = "<4>JBD: Detected IO errors while flushing file data on fake0\n";
		if (c.abort_on_err)
			msg += "<3>Aborting journal on device fake0.\n";
		EXPECT_EQ(std::string(fake_printk_log, fake_printk_len), c.fail ? msg : "") << c.fail;
		EXPECT_EQ(PageError(data->b_page), c.fail) << c.fail;
		EXPECT_EQ(is_journal_aborted(j), c.abort_on_err) << c.fail << c.abort_on_err;
		drain_checkpoints();
		ClearPageError(data->b_page);
	}
	bad_sectors.clear();
	j->j_flags &= ~(JBD_FLAG_ABORT | JBD_FLAG_ABORT_ON_DATA_ERR);
}

// A buffer the next transaction already changed is logged from its frozen
// copy, which then becomes the committed copy, and moves on to that
// transaction; a buffer truncated meanwhile is dropped.
TEST_F(JbdCommit, frozen_next_transaction_and_truncated_buffers)
{
	struct transaction *t = begin();
	struct buffer_head *f = add_metadata(t, FS_BLOCK, 0x44);
	struct buffer_head *gone = add_metadata(t, FS_BLOCK + 1, 0x45);
	struct journal_head *fjh = bh2jh(f);
	struct transaction *next = next_running();
	fjh->b_frozen_data = (char *)__get_free_page(GFP_KERNEL);
	memset(fjh->b_frozen_data, 0x44, JBLOCK);
	fjh->b_committed_data = (char *)__get_free_page(GFP_KERNEL);
	memset(f->b_data, 0x99, JBLOCK); // the next transaction's change
	fjh->b_next_transaction = next;
	char *frozen = fjh->b_frozen_data;
	set_buffer_freed(gone);
	const unsigned head = j->j_head;

	// The commit ends with no running transaction of its own making.
	journal_commit_running(j);
	j->j_running = next;

	auto log = read_log(head, t->t_tid);
	ASSERT_EQ(log.size(), 2u);
	EXPECT_EQ(log[0].tags[0].data[5], 0x44);
	EXPECT_EQ(fjh->b_committed_data, frozen);
	EXPECT_EQ(fjh->b_frozen_data, nullptr);
	EXPECT_EQ(fjh->b_transaction, next);
	EXPECT_EQ(fjh->b_list, (unsigned)JLIST_METADATA);
	EXPECT_TRUE(buffer_jdirty(f));
	EXPECT_EQ(fjh->b_cp_transaction, t);
	EXPECT_FALSE(buffer_has_jh(gone));
	EXPECT_FALSE(buffer_dirty(gone));
	EXPECT_FALSE(buffer_freed(gone));

	// Let the next one commit so that both leave the log.
	journal_commit_running(j);
	EXPECT_EQ(fjh->b_cp_transaction, next);
	drain_checkpoints();
	EXPECT_EQ(block(FS_BLOCK)[0], 0x99);
}

TEST_F(JbdCommit, average_commit_time_weighs_the_newest_three_quarters)
{
	auto now = [] { return (u64)ktime_to_ns(ktime_get()); };
	j->j_avg_commit_ns = 0;
	begin();
	u64 before = now();
	journal_commit_running(j);
	u64 span = now() - before;
	EXPECT_LE(j->j_avg_commit_ns, span); // the first one is taken as it is

	j->j_avg_commit_ns = 4000000;
	begin();
	before = now();
	journal_commit_running(j);
	span = now() - before;
	EXPECT_GE(j->j_avg_commit_ns, 1000000u);
	EXPECT_LE(j->j_avg_commit_ns, (3 * span + 4000000) / 4);
}
