// Recovery over hand-written logs: exactly the committed transactions are
// replayed, revokes are honoured, escaped blocks get their magic back, the
// log wraps, and a broken chain, a bad position or a bad home block ends
// or fails the replay without touching anything outside the volume.
#include "jbd_fixture.h"
#include <cstring>

namespace {

struct Recovery : JournalTest {
	// Where the next hand-written block goes: the log wraps from JLEN back
	// to 1, as the journal's positions do.
	u32 pos = 1;
	u32 take()
	{
		u32 p = pos;
		pos = pos + 1 == JLEN ? 1 : pos + 1;
		return p;
	}
	// One transaction: a descriptor, one copy per home block (filled with
	// its byte), and a commit block unless left open.
	void tx(u32 seq, const std::vector<std::pair<u32, unsigned char>> &blocks, bool committed = true,
		u32 escaped = ~0u)
	{
		std::vector<LogTag> tags;
		for (auto &b : blocks)
			tags.push_back({b.first, b.first == escaped ? JBD_TAG_ESCAPE : 0u});
		descriptor(take(), seq, tags);
		for (auto &b : blocks) {
			u32 p = take();
			memset(&disk[(size_t)p * BS], b.second, BS);
			if (b.first == escaped)
				memset(&disk[(size_t)p * BS], 0, 4);
		}
		if (committed)
			commit(take(), seq);
	}
	void revoke_tx(u32 seq, const std::vector<u32> &blocks, long used = -1)
	{
		revoke(take(), seq, blocks, used);
		commit(take(), seq);
	}
	// The superblock's tail words on disk right after the load.
	u32 loaded_tail_tid = 0, loaded_tail = 0;
	// Blocks the loaded journal's revoke table still holds for a tid.
	std::vector<u32> probe_revokes;
	tid probe_tid = 0;
	std::vector<u32> revokes_left;
	// Loads the journal over the log written so far (tail at start,
	// expecting tid first); the load's result and the tid it goes on with.
	int load(u32 start, tid first, tid *next = nullptr)
	{
		write_super(JBD_SUPERBLOCK_V2, JLEN, 1, first, start);
		int r = 1;
		drive([&] {
			struct journal *j = dev_journal();
			r = journal_load(j);
			for (u32 b : probe_revokes)
				if (revoke_test(j, b, probe_tid))
					revokes_left.push_back(b);
			if (next)
				*next = j->j_next_tid;
			loaded_tail_tid = get32(0, 24);
			loaded_tail = get32(0, 28);
			(void)journal_destroy(j);
		});
		return r;
	}
	bool home_is(u32 b, unsigned char v) const { return block_is(FS + b, v); }
};

TEST_F(Recovery, committed_transactions_are_replayed_in_order_and_the_open_one_is_not)
{
	tx(10, {{FS + 1, 0x11}, {FS + 2, 0x12}});
	tx(11, {{FS + 1, 0x21}, {FS + 3, 0x23}});
	tx(12, {{FS + 4, 0x44}}, false);
	tid next = 0;
	EXPECT_EQ(load(1, 10, &next), 0);
	EXPECT_EQ(next, 13u);
	EXPECT_TRUE(home_is(1, 0x21));
	EXPECT_TRUE(home_is(2, 0x12));
	EXPECT_TRUE(home_is(3, 0x23));
	EXPECT_TRUE(home_is(4, 0));
	// The reset made the replayed log unreachable.
	EXPECT_EQ(loaded_tail_tid, 13u);
	EXPECT_EQ(loaded_tail, 1u);
}

TEST_F(Recovery, clean_log_is_not_read)
{
	tx(4, {{FS + 1, 0x11}});
	tid next = 0;
	EXPECT_EQ(load(0, 4, &next), 0);
	EXPECT_EQ(next, 5u);
	EXPECT_TRUE(home_is(1, 0));
}

TEST_F(Recovery, revoke_hides_older_copies_only)
{
	tx(10, {{FS + 1, 0x10}, {FS + 2, 0x10}, {FS + 3, 0x10}});
	revoke_tx(11, {FS + 1, FS + 2});
	tx(12, {{FS + 1, 0x12}});
	probe_revokes = {FS + 1, FS + 2};
	probe_tid = 10;
	EXPECT_EQ(load(1, 10), 0);
	EXPECT_TRUE(home_is(1, 0x12)); // logged after the revoke
	EXPECT_TRUE(home_is(2, 0));    // revoked by 11, logged by 10
	EXPECT_TRUE(home_is(3, 0x10));
	EXPECT_TRUE(revokes_left.empty()); // dropped after the replay
}

TEST_F(Recovery, revoke_records_are_read_within_the_block)
{
	// rh_used 16: no records, though the block holds a number.
	tx(10, {{FS + 1, 0x10}, {FS + 2, 0x10}});
	revoke(take(), 11, {FS + 1}, 16);
	// rh_used past the block: the records up to its end count.
	u32 r = take();
	revoke(r, 11, {}, 5000);
	put32(r, BS - 4, FS + 2);
	commit(take(), 11);
	EXPECT_EQ(load(1, 10), 0);
	EXPECT_TRUE(home_is(1, 0x10));
	EXPECT_TRUE(home_is(2, 0));
}

TEST_F(Recovery, escaped_block_gets_the_magic_back)
{
	tx(10, {{FS + 1, 0x33}}, true, FS + 1);
	EXPECT_EQ(load(1, 10), 0);
	EXPECT_EQ(get32(FS + 1, 0), JBD_MAGIC);
	EXPECT_EQ(disk[(size_t)(FS + 1) * BS + 4], 0x33);
	EXPECT_EQ(disk[(size_t)(FS + 1) * BS + BS - 1], 0x33);
}

TEST_F(Recovery, log_wraps_from_its_last_block_to_its_first)
{
	pos = JLEN - 2;
	tx(20, {{FS + 1, 0x20}}); // descriptor, copy, then the commit at block 1
	tx(21, {{FS + 2, 0x21}, {FS + 3, 0x21}});
	EXPECT_EQ(pos, 6u);
	EXPECT_EQ(load(JLEN - 2, 20), 0);
	EXPECT_TRUE(home_is(1, 0x20));
	EXPECT_TRUE(home_is(2, 0x21));
	EXPECT_TRUE(home_is(3, 0x21));
}

// Each way the chain breaks after a complete transaction 10: the next one
// is not replayed and the load still succeeds.
TEST_F(Recovery, broken_chain_ends_the_log)
{
	struct Case {
		const char *what;
		std::function<void(Recovery &)> spoil; // applied to transaction 11
	} cases[] = {
		{"sequence gap", [](Recovery &t) { t.put32(5, 8, 12); t.put32(7, 8, 12); }},
		{"bad magic", [](Recovery &t) { t.put32(5, 0, 0xdeadbeef); }},
		{"commit of another tid", [](Recovery &t) { t.put32(7, 8, 13); }},
		{"unknown block type", [](Recovery &t) { t.put32(5, 4, 9); }},
	};
	for (const Case &c : cases) {
		SCOPED_TRACE(c.what);
		disk.assign(disk.size(), 0);
		pos = 1;
		tx(10, {{FS + 1, 0x10}, {FS + 2, 0x10}}); // blocks 1-4
		tx(11, {{FS + 1, 0x11}});                 // blocks 5-7
		c.spoil(*this);
		tid next = 0;
		EXPECT_EQ(load(1, 10, &next), 0);
		EXPECT_EQ(next, 12u);
		EXPECT_TRUE(home_is(1, 0x10));
		EXPECT_TRUE(home_is(2, 0x10));
		drop_cache();
	}
}

TEST_F(Recovery, descriptor_without_last_tag_ends_where_no_tag_fits)
{
	// 12 bytes of header, the first tag with its uuid (24), then 8 bytes
	// a tag: 124 tags fill 1020 bytes of 1024.
	std::vector<std::pair<u32, unsigned char>> blocks;
	for (u32 i = 0; i < 124; i++)
		blocks.push_back({FS + 10 + i, (unsigned char)(i + 1)});
	std::vector<LogTag> tags;
	for (auto &b : blocks)
		tags.push_back({b.first});
	descriptor(take(), 10, tags, true);
	for (auto &b : blocks)
		memset(&disk[(size_t)take() * BS], b.second, BS);
	commit(take(), 10);
	EXPECT_EQ(pos, 127u);
	EXPECT_EQ(load(1, 10), 0);
	for (u32 i = 0; i < 124; i++)
		ASSERT_TRUE(home_is(10 + i, (unsigned char)(i + 1))) << "tag " << i;
}

TEST_F(Recovery, tail_outside_the_journal_fails_the_load)
{
	tx(10, {{FS + 1, 0x10}});
	EXPECT_EQ(load(JLEN + 5, 10), -EIO);
	EXPECT_TRUE(logged("<3>JBD: corrupted journal superblock\n"));
	EXPECT_TRUE(logged("<4>JBD: recovery failed\n"));
	EXPECT_TRUE(home_is(1, 0));
}

TEST_F(Recovery, home_block_outside_the_filesystem_device_is_not_written)
{
	const u32 past_end = (u32)(disk.size() / BS) + 3;
	tx(10, {{FS + 1, 0x10}, {past_end, 0x66}, {FS + 2, 0x10}});
	EXPECT_EQ(load(1, 10), -EIO);
	EXPECT_TRUE(logged("is outside the filesystem"));
	EXPECT_TRUE(home_is(1, 0x10));
	EXPECT_TRUE(home_is(2, 0x10));
	for (const BioRecord &b : bios)
		EXPECT_LT(b.sector * 512 + b.size, disk.size() + 1);
}

TEST_F(Recovery, unreadable_copy_is_reported_and_the_rest_replayed)
{
	tx(10, {{FS + 1, 0x10}, {FS + 2, 0x10}, {FS + 3, 0x10}}); // copies at log blocks 2-4
	bad_sectors = {3 * 2};
	EXPECT_EQ(load(1, 10), -EIO);
	EXPECT_TRUE(logged("<3>JBD: IO error -5 recovering block 3 in log\n")) << fake_printk_log;
	EXPECT_TRUE(logged("<4>JBD: recovery failed\n"));
	EXPECT_TRUE(home_is(1, 0x10));
	EXPECT_TRUE(home_is(2, 0));
	EXPECT_TRUE(home_is(3, 0x10));
}

TEST_F(Recovery, chain_that_never_commits_ends_after_one_round)
{
	// Every log block a one-tag descriptor of tid 10: the skip steps by
	// two and, with an odd ring, comes round to the tail again.
	for (u32 b = 1; b < JLEN; b++)
		descriptor(b, 10, {{FS + 1}});
	tid next = 0;
	EXPECT_EQ(load(1, 10, &next), 0);
	EXPECT_EQ(next, 11u);
	EXPECT_TRUE(home_is(1, 0));
}

} // namespace
