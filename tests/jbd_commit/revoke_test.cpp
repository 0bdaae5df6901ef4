// Revoke records: the two tables, revoke and cancel, the revoke blocks a
// commit writes, and the recovery-side set of revoked blocks.
#include "jbd_fixture.h"
#include "fake_printk.h"
#include <algorithm>

using JbdRevoke = JbdTest;

static std::vector<u32> blocks_in(const struct revoke_table *table)
{
	std::vector<u32> out;
	for (int i = 0; i < table->rt_size; i++) {
		const struct revoke_record *rec;
		list_for_each_entry(rec, &table->rt_buckets[i], rr_link)
			out.push_back(rec->rr_block);
	}
	std::sort(out.begin(), out.end());
	return out;
}

static const struct revoke_table *other_table(const struct journal *j)
{
	return j->j_revoke == j->j_revoke_tables[0] ? j->j_revoke_tables[1] : j->j_revoke_tables[0];
}

TEST_F(JbdRevoke, records_hash_into_the_current_table)
{
	struct transaction *t = begin();
	struct journal_handle h = handle_on(t);
	EXPECT_EQ(j->j_revoke, j->j_revoke_tables[1]);
	EXPECT_EQ(j->j_revoke->rt_size, 256);
	EXPECT_EQ(j->j_revoke->rt_shift, 8);
	ASSERT_EQ(journal_revoke(&h, 0x2000, nullptr), 0);
	// ((0x2000 << 2) ^ (0x2000 >> 13)) & 255 = 1
	ASSERT_FALSE(list_empty(&j->j_revoke->rt_buckets[1]));
	auto *rec = list_first_entry(&j->j_revoke->rt_buckets[1], struct revoke_record, rr_link);
	EXPECT_EQ(rec->rr_block, 0x2000u);
	EXPECT_EQ(rec->rr_tid, t->t_tid);
	// The superblock now says the log holds revoke blocks.
	EXPECT_EQ(be32_to_cpu(j->j_sb->s_incompat) & JBD_FEATURE_INCOMPAT_REVOKE, JBD_FEATURE_INCOMPAT_REVOKE);

	// A format-1 log refuses.
	j->j_format = 1;
	EXPECT_EQ(journal_revoke(&h, 0x2001, nullptr), -EINVAL);
	EXPECT_EQ(blocks_in(j->j_revoke), (std::vector<u32>{0x2000}));
	j->j_format = 2;
	revoke_clear_all(j);
	j->j_running = nullptr;
	kfree(t);
}

TEST_F(JbdRevoke, double_revoke_of_a_cached_buffer_is_refused)
{
	struct transaction *t = begin();
	struct journal_handle h = handle_on(t);
	struct buffer_head *bh = __getblk(&bdev, FS_BLOCK, JBLOCK);
	ASSERT_EQ(journal_revoke(&h, FS_BLOCK, nullptr), 0);
	EXPECT_TRUE(buffer_revoked(bh));
	EXPECT_TRUE(buffer_revoke_valid(bh));
	fake_printk_clear();
	EXPECT_EQ(journal_revoke(&h, FS_BLOCK, nullptr), -EIO);
	EXPECT_EQ(std::string(fake_printk_log, fake_printk_len),
		  "<3>EXT3-fs unexpected failure: !buffer_revoked(bh);\n<3>inconsistent data on disk\n");
	EXPECT_EQ(blocks_in(j->j_revoke).size(), 1u);
	brelse(bh);
	// Without a cached buffer nothing tells: a second record goes in.
	ASSERT_EQ(journal_revoke(&h, FS_BLOCK + 900, nullptr), 0);
	ASSERT_EQ(journal_revoke(&h, FS_BLOCK + 900, nullptr), 0);
	EXPECT_EQ(blocks_in(j->j_revoke).size(), 3u);
	revoke_clear_all(j);
	j->j_running = nullptr;
	kfree(t);
}

// Reuse in the same transaction cancels the revoke; the commit then writes
// no revoke block for it, and with nothing left none at all.
TEST_F(JbdRevoke, cancel_removes_the_record_and_nothing_is_written)
{
	struct transaction *t = begin();
	struct journal_handle h = handle_on(t);
	struct buffer_head *bh = __getblk(&bdev, FS_BLOCK, JBLOCK);
	ASSERT_EQ(journal_revoke(&h, FS_BLOCK, nullptr), 0);
	struct journal_head *jh = jbd_attach_head(bh);
	EXPECT_EQ(revoke_cancel(&h, jh), 1);
	EXPECT_FALSE(buffer_revoked(bh));
	EXPECT_TRUE(buffer_revoke_valid(bh));
	EXPECT_TRUE(blocks_in(j->j_revoke).empty());
	// Known not revoked now: no search, nothing removed.
	EXPECT_EQ(revoke_cancel(&h, jh), 0);
	jbd_put_head(jh);
	brelse(bh);
	const unsigned head = j->j_head;
	const tid seq = t->t_tid;

	journal_commit_running(j);

	auto log = read_log(head, seq);
	ASSERT_EQ(log.size(), 1u);
	EXPECT_EQ(log[0].type, (u32)JBD_COMMIT_BLOCK);
}

// Revokes made after the commit switched tables wait for the next commit;
// 253 records need two 1024-byte revoke blocks.
TEST_F(JbdRevoke, commit_writes_its_table_and_spills_into_a_second_block)
{
	struct transaction *t = begin();
	struct journal_handle h = handle_on(t);
	std::vector<u32> revoked;
	for (u32 i = 0; i < 253; i++) {
		revoked.push_back(10000 + i * 3);
		ASSERT_EQ(journal_revoke(&h, 10000 + i * 3, nullptr), 0);
	}
	// What the commit does first, then a handle of the next transaction.
	revoke_switch_table(j);
	struct transaction *next = begin();
	struct journal_handle h2 = handle_on(next);
	ASSERT_EQ(journal_revoke(&h2, 777, nullptr), 0);
	EXPECT_EQ(blocks_in(other_table(j)).size(), 253u);
	EXPECT_EQ(blocks_in(j->j_revoke), (std::vector<u32>{777}));

	const unsigned head = j->j_head;
	revoke_write_records(j, t, WRITE);

	auto log = read_log(head, t->t_tid);
	ASSERT_EQ(log.size(), 2u);
	EXPECT_EQ(log[0].type, (u32)JBD_REVOKE_BLOCK);
	EXPECT_EQ(log[0].rh_used, 1024u);
	EXPECT_EQ(log[0].revoked.size(), 252u);
	EXPECT_EQ(log[1].type, (u32)JBD_REVOKE_BLOCK);
	EXPECT_EQ(log[1].rh_used, 20u);
	std::vector<u32> written = log[0].revoked;
	written.insert(written.end(), log[1].revoked.begin(), log[1].revoked.end());
	std::sort(written.begin(), written.end());
	EXPECT_EQ(written, revoked);
	EXPECT_TRUE(blocks_in(other_table(j)).empty());
	EXPECT_EQ(blocks_in(j->j_revoke), (std::vector<u32>{777}));

	// Both blocks wait on the control list, as the commit collects them.
	int ctl = 0;
	while (struct journal_head *jh = t->t_log_ctl) {
		struct buffer_head *bh = jh2bh(jh);
		EXPECT_TRUE(buffer_log_write(bh));
		clear_buffer_log_write(bh);
		jbd_unfile_buffer_locked(j, jh);
		jbd_put_head(jh);
		__brelse(bh);
		ctl++;
	}
	EXPECT_EQ(ctl, 2);
	revoke_clear_all(j);
	j->j_running = nullptr;
	kfree(t);
	kfree(next);
}

TEST_F(JbdRevoke, recovery_keeps_the_newest_revoking_transaction)
{
	const struct {
		u32 block;
		tid seq;
	} sets[] = {{50, 5}, {50, 3}, {60, 0xfffffffe}, {60, 1}, {70, 9}};
	for (const auto &s : sets)
		EXPECT_EQ(revoke_set(j, s.block, s.seq), 0);
	const struct {
		u32 block;
		tid seq;
		int revoked;
	} tests[] = {
		{50, 5, 1},  {50, 2, 1},  {50, 6, 0},
		{60, 1, 1},  {60, 2, 0},  {60, 0xfffffff0, 1}, // 1 is after 0xfffffffe
		{70, 9, 1},  {71, 1, 0},
	};
	for (const auto &c : tests)
		EXPECT_EQ(revoke_test(j, c.block, c.seq), c.revoked) << c.block << " " << c.seq;
	EXPECT_EQ(blocks_in(j->j_revoke), (std::vector<u32>{50, 60, 70}));
	revoke_clear_all(j);
	EXPECT_TRUE(blocks_in(j->j_revoke).empty());
	EXPECT_EQ(revoke_test(j, 50, 1), 0);
}

TEST_F(JbdRevoke, tables_are_made_once_with_a_power_of_two)
{
	revoke_destroy_tables(j);
	EXPECT_EQ(j->j_revoke, nullptr);
	EXPECT_EQ(revoke_init_tables(j, 100), -EINVAL);
	EXPECT_EQ(revoke_init_tables(j, 0), -EINVAL);
	ASSERT_EQ(revoke_init_tables(j, 16), 0);
	EXPECT_EQ(j->j_revoke->rt_shift, 4);
	// A small table still hashes inside itself.
	for (u32 b : {0u, 1u, 0x2000u, 0xffffffffu})
		EXPECT_EQ(revoke_set(j, b, 1), 0);
	EXPECT_EQ(blocks_in(j->j_revoke).size(), 4u);
	revoke_clear_all(j);
	revoke_destroy_tables(j);
	ASSERT_EQ(revoke_init_tables(j, JBD_REVOKE_BUCKETS), 0);
}
