// The whole layer from a handle to recovery: metadata changed under
// handles, committed by "kjournald", then a crash (the disk image as it
// stood, every buffer and the journal record lost) and a load of the image
// that must write exactly the committed blocks home.
#include "jbd_fixture.h"
#include <cstring>
#include <map>

namespace {

struct Crash : JournalTest {
	std::map<u32, std::vector<unsigned char>> expected; // home block -> contents after recovery

	// Under h: write access to block b, its bytes set to v (the first word
	// to first when given), dirtied.
	void change(struct journal_handle *h, u32 b, unsigned char v, u32 first = 0)
	{
		struct buffer_head *bh = __bread(&bdev, b, BS);
		ASSERT_NE(bh, nullptr);
		ASSERT_EQ(journal_get_write_access(h, bh), 0);
		lock_buffer(bh);
		memset(bh->b_data, v, BS);
		if (first) {
			unsigned char word[4] = {(unsigned char)(first >> 24), (unsigned char)(first >> 16),
						 (unsigned char)(first >> 8), (unsigned char)first};
			memcpy(bh->b_data, word, 4);
		}
		unlock_buffer(bh);
		ASSERT_EQ(journal_dirty_metadata(h, bh), 0);
		brelse(bh);
	}
	void remember(u32 b, unsigned char v, u32 first = 0)
	{
		std::vector<unsigned char> img(BS, v);
		if (first)
			for (int i = 0; i < 4; i++)
				img[i] = (unsigned char)(first >> (24 - 8 * i));
		expected[b] = img;
	}
	// Commits the running transaction through the commit thread.
	void commit_running(struct journal *j)
	{
		tid target = 0;
		ASSERT_EQ(journal_start_commit(j, &target), 1);
		ASSERT_EQ(log_wait_commit(j, target), 0);
		EXPECT_TRUE(log_has_commit(target));
	}
};

TEST_F(Crash, recovery_writes_home_exactly_the_committed_blocks)
{
	write_super(); // an empty device journal, as made by a mkfs
	std::vector<unsigned char> image;
	drive([&] {
		struct journal *j = dev_journal();
		ASSERT_NE(j, nullptr);
		ASSERT_EQ(journal_load(j), 0);
		ASSERT_NE(j->j_thread, nullptr);

		struct journal_handle *h = journal_start(j, 8);
		ASSERT_FALSE(IS_ERR(h));
		change(h, FS + 1, 0xa1);
		change(h, FS + 2, 0xa2);
		// Starts with the log's magic: logged escaped, home unescaped.
		change(h, FS + 5, 0xa5, JBD_MAGIC);
		change(h, FS + 6, 0xa6);
		ASSERT_EQ(journal_stop(h), 0);
		commit_running(j);

		// A second transaction changes a logged block again, adds one
		// and revokes one the first logged.
		h = journal_start(j, 8);
		ASSERT_FALSE(IS_ERR(h));
		change(h, FS + 2, 0xb2);
		change(h, FS + 3, 0xb3);
		struct buffer_head *freed = __getblk(&bdev, FS + 6, BS);
		ASSERT_EQ(journal_revoke(h, FS + 6, freed), 0);
		ASSERT_EQ(journal_stop(h), 0);
		commit_running(j);

		// A third is never committed.
		h = journal_start(j, 8);
		ASSERT_FALSE(IS_ERR(h));
		change(h, FS + 1, 0xc1);
		change(h, FS + 4, 0xc4);
		ASSERT_EQ(journal_stop(h), 0);

		// Nothing went home yet: only the log holds the changes.
		for (u32 b = FS + 1; b <= FS + 6; b++)
			EXPECT_TRUE(block_is(b, 0)) << b;
		image = disk;

		(void)journal_destroy(j);
	});
	// The crash: the disk as it stood; no buffer, no journal record.
	disk = image;
	drop_cache();
	remember(FS + 1, 0xa1);
	remember(FS + 2, 0xb2);
	remember(FS + 3, 0xb3);
	remember(FS + 5, 0xa5, JBD_MAGIC);

	drive([&] {
		struct journal *j = dev_journal();
		ASSERT_NE(j, nullptr);
		ASSERT_EQ(journal_load(j), 0);
		EXPECT_EQ(journal_destroy(j), 0);
	});
	for (u32 b = JLEN; b < disk.size() / BS; b++) {
		const unsigned char *now = &disk[(size_t)b * BS];
		auto it = expected.find(b);
		if (it != expected.end())
			EXPECT_EQ(memcmp(now, it->second.data(), BS), 0) << "block " << b << " not replayed";
		else
			EXPECT_EQ(memcmp(now, &image[(size_t)b * BS], BS), 0) << "block " << b << " changed";
	}
	EXPECT_TRUE(block_is(FS + 4, 0)); // only the open transaction had it
	EXPECT_TRUE(block_is(FS + 6, 0)); // revoked after its commit
}

} // namespace
