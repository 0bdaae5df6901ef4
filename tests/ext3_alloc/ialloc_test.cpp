// Inode allocation over the real inode bitmaps of a mke2fs volume: group
// choice for files and directories, claims, counters, freeing, orphans.
#include "alloc_fixture.h"
#include <orvane/err.h>
#include <orvane/cred.h>
#include <orvane/sched.h>
#include <cstring>

namespace {

// Runs ext3_new_inode against the fixture's volume and compares the result with the group
// descriptors, the bitmaps and the in-memory counters. create() wraps one allocation in its own
// journal handle and records the inode in made; remove_all() later drops the recorded inodes, so
// that the counters can be checked in both directions. TearDown calls it before the fixture's own
// teardown, which also covers a test that left early on a failed ASSERT. Tests that change
// descriptors by hand and end in fsck must put those changes back first, because fsck judges the
// same records.
struct IallocTest : AllocTest {
	std::vector<struct inode *> made;

	// Returns null on failure and stores the error only if err was given; on success err keeps its
	// old value. The handle is stopped before the result is looked at, so a refused allocation
	// does not leave it open.
	struct inode *create(struct inode *dir, int mode, long *err = nullptr)
	{
		struct journal_handle *h = start(16);
		struct inode *inode = ext3_new_inode(h, dir, mode);
		EXPECT_EQ(journal_stop(h), 0);
		if (IS_ERR(inode)) {
			if (err)
				*err = PTR_ERR(inode);
			return nullptr;
		}
		// The inode comes back locked and marked new. That state has to end before the inode is
		// used or dropped like any other.
		unlock_new_inode(inode);
		made.push_back(inode);
		return inode;
	}
	// Inode numbers start at 1, hence the subtraction: with 64 inodes per group, 64 is the last of
	// group 0 and 65 the first of group 1.
	u32 group_of(struct inode *inode) { return (u32)((inode->i_ino - 1) / sbi->s_inodes_per_group); }
	bool ino_in_use(u32 ino)
	{
		u32 g = (ino - 1) / sbi->s_inodes_per_group;
		return ext3_test_bit((ino - 1) % sbi->s_inodes_per_group,
				     cached(le32_to_cpu(gd(g)->bg_inode_bitmap))->b_data);
	}
	// Unlinked and dropped: the delete path frees the number.
	void remove_all()
	{
		for (struct inode *inode : made) {
			// With no links left, the last iput deletes the inode instead of just letting go of
			// it.
			inode->i_nlink = 0;
			iput(inode);
		}
		made.clear();
	}
	void TearDown() override
	{
		remove_all();
		AllocTest::TearDown();
	}
	std::string log() { return std::string(fake_printk_log, fake_printk_len); }
};

TEST_F(IallocTest, FilesStayInTheirDirectorysGroupAndCountersFollow)
{
	make("");
	struct inode *dir = directory(4, 4 * 64 + 1, false);
	u32 freei = le16_to_cpu(gd(4)->bg_free_inodes_count);
	s64 counter = sbi->s_freeinodes_counter;
	// What an earlier owner left in the free records the files will get.
	u32 table = le32_to_cpu(gd(4)->bg_inode_table);
	struct buffer_head *tb = sb_bread(&sb, table);
	ASSERT_NE(tb, nullptr);
	// Three records are filled because the three files are expected in slots 0 to 2. A field the
	// allocation fails to write would read back as 0xA5 bytes.
	memset(tb->b_data, 0xA5, 3 * sbi->s_inode_size);
	for (int i = 0; i < 3; i++) {
		struct inode *f = create(dir, S_IFREG | 0644);
		ASSERT_NE(f, nullptr);
		EXPECT_EQ(group_of(f), 4u);
		EXPECT_EQ(EXT3_I(f)->block_group, 4u);
		EXPECT_TRUE(ino_in_use((u32)f->i_ino));
		// A new inode's record is wiped whole at its first write.
		EXPECT_EQ(EXT3_I(f)->state & EXT3_STATE_NEW, 0u);
		u32 slot = (u32)(f->i_ino - 1) % sbi->s_inodes_per_group;
		// raw points into tb, so a slot past the filled records would make the checks below
		// meaningless; stop here instead.
		ASSERT_LT(slot, 3u);
		const struct ext3_disk_inode *raw = (const struct ext3_disk_inode *)(tb->b_data + slot * sbi->s_inode_size);
		EXPECT_EQ(le16_to_cpu(raw->i_mode), S_IFREG | 0644);
		EXPECT_EQ(le32_to_cpu(raw->i_generation), f->i_generation);
		EXPECT_EQ(raw->i_dtime, 0u);
		EXPECT_EQ(raw->i_file_acl, 0u);
		EXPECT_EQ(raw->i_faddr, 0u);
		EXPECT_EQ(raw->i_reserved2, 0u);
		for (int n = 0; n < EXT3_N_BLOCKS; n++)
			EXPECT_EQ(raw->i_block[n], 0u) << n;
		// The four bytes straight after the old base size are not checked; the rest of the record
		// must be zero. The loop adds to n rather than subtracting from the record size, so a
		// record no larger than the base gives no rounds instead of an unsigned wrap.
		const unsigned char *tail = (const unsigned char *)raw + EXT3_GOOD_OLD_INODE_SIZE + 4;
		for (u32 n = 0; n + EXT3_GOOD_OLD_INODE_SIZE + 4 < sbi->s_inode_size; n++)
			ASSERT_EQ(tail[n], 0) << n;
	}
	brelse(tb);
	EXPECT_NE(made[0]->i_generation, made[1]->i_generation);
	EXPECT_EQ(le16_to_cpu(gd(4)->bg_free_inodes_count), freei - 3);
	EXPECT_EQ(sbi->s_freeinodes_counter, counter - 3);
	// Saved now because remove_all() drops the inode and empties made.
	u32 ino = (u32)made[0]->i_ino;
	remove_all();
	EXPECT_FALSE(ino_in_use(ino));
	EXPECT_EQ(le16_to_cpu(gd(4)->bg_free_inodes_count), freei);
	EXPECT_EQ(sbi->s_freeinodes_counter, counter);
	std::string out;
	EXPECT_EQ(fsck(&out), 0) << out;
}

TEST_F(IallocTest, FileOfAFullGroupProbesByDoublingSteps)
{
	make("");
	// Group 2 has no free inodes: from (2 + parent's number) mod 8, steps
	// of 1, 2, 4 find the first group with free inodes and blocks.
	gd(2)->bg_free_inodes_count = 0;
	// Group 3 keeps its free inodes but has no blocks, so it cannot be chosen either. Zero reads
	// the same in both byte orders and needs no conversion.
	gd(3)->bg_free_blocks_count = 0;
	struct inode *dir = directory(2, 2 * 64 + 1 + 8 * 8, false); // (2 + 129) % 8 = 3
	struct inode *f = create(dir, S_IFREG | 0644);
	ASSERT_NE(f, nullptr);
	// 3 + 1 = 4 has room.
	EXPECT_EQ(group_of(f), 4u);
}

TEST_F(IallocTest, TopLevelDirectoriesGoToTheLeastUsedGroup)
{
	make("");
	struct inode *root = directory(0, 2, true);
	// Directories recorded in every group but 6: the top-level rule
	// picks the group with the fewest, whatever the random start.
	for (u32 g = 0; g < sbi->s_groups_count; g++)
		if (g != 6)
			gd(g)->bg_used_dirs_count = cpu_to_le16((u16)(le16_to_cpu(gd(g)->bg_used_dirs_count) + 3));
	// After the first round group 6 holds one directory and the others at least three, so the
	// second must land there as well.
	for (int i = 0; i < 2; i++) {
		struct inode *d = create(root, S_IFDIR | 0755);
		ASSERT_NE(d, nullptr);
		EXPECT_EQ(group_of(d), 6u);
	}
	EXPECT_EQ(le16_to_cpu(gd(6)->bg_used_dirs_count), 2u);
	// The added directories exist only in the descriptors; fsck would count them as wrong.
	for (u32 g = 0; g < sbi->s_groups_count; g++)
		if (g != 6)
			gd(g)->bg_used_dirs_count = cpu_to_le16((u16)(le16_to_cpu(gd(g)->bg_used_dirs_count) - 3));
	// Read after both creations, so deleting them must lower it by exactly two.
	s64 dirs = sbi->s_dirs_counter;
	remove_all();
	EXPECT_EQ(sbi->s_dirs_counter, dirs - 2);
	EXPECT_EQ(le16_to_cpu(gd(6)->bg_used_dirs_count), 0u);
	std::string out;
	EXPECT_EQ(fsck(&out), 0) << out;
}

TEST_F(IallocTest, SubdirectoriesStayNearTheirParent)
{
	make("");
	struct inode *parent = directory(5, 5 * 64 + 1, false);
	struct inode *d = create(parent, S_IFDIR | 0755);
	ASSERT_NE(d, nullptr);
	EXPECT_EQ(group_of(d), 5u);
	// "oldalloc": the first group with average free inodes and most free blocks.
	sbi->s_mount_opt |= EXT3_MOUNT_OLDALLOC;
	gd(7)->bg_free_blocks_count = cpu_to_le16((u16)(le16_to_cpu(gd(7)->bg_free_blocks_count) + 1));
	u32 most = 0;
	u32 best = 0;
	// Works out the expected group from the descriptors. The strict comparison keeps the first of
	// several equal groups, and the average is an integer division that rounds down.
	for (u32 g = 0; g < sbi->s_groups_count; g++)
		if (le16_to_cpu(gd(g)->bg_free_blocks_count) > most &&
		    le16_to_cpu(gd(g)->bg_free_inodes_count) >= sbi->s_freeinodes_counter / sbi->s_groups_count) {
			most = le16_to_cpu(gd(g)->bg_free_blocks_count);
			best = g;
		}
	struct inode *e = create(parent, S_IFDIR | 0755);
	// Undone before the ASSERT, which would leave the test and keep the extra block in the
	// descriptor.
	gd(7)->bg_free_blocks_count = cpu_to_le16((u16)(le16_to_cpu(gd(7)->bg_free_blocks_count) - 1));
	ASSERT_NE(e, nullptr);
	EXPECT_EQ(group_of(e), best);
}

TEST_F(IallocTest, SetGroupIdDirectoryPassesItsGroupOn)
{
	make("");
	struct inode *dir = directory(1, 65, false);
	dir->i_mode |= S_ISGID;
	dir->i_gid = 4242;
	struct inode *sub = create(dir, S_IFDIR | 0755);
	struct inode *f = create(dir, S_IFREG | 0644);
	ASSERT_NE(sub, nullptr);
	ASSERT_NE(f, nullptr);
	EXPECT_EQ(sub->i_gid, 4242u);
	// The subdirectory takes the bit too, so its own children inherit the group; a plain file
	// takes only the group number.
	EXPECT_TRUE(sub->i_mode & S_ISGID);
	EXPECT_EQ(f->i_gid, 4242u);
	EXPECT_FALSE(f->i_mode & S_ISGID);
}

TEST_F(IallocTest, DeletedParentAndExhaustedInodes)
{
	make("");
	struct inode *dir = directory(0, 2, false);
	dir->i_nlink = 0;
	long err = 0;
	EXPECT_EQ(create(dir, S_IFREG | 0644, &err), nullptr);
	EXPECT_EQ(err, -EPERM);
	// The parent counts as live again, so the next refusal can only come from the bitmaps.
	dir->i_nlink = 2;
	// Descriptors claim free inodes; the bitmaps are full: every group is
	// searched and the answer is -ENOSPC without an error report.
	for (u32 g = 0; g < sbi->s_groups_count; g++)
		memset(cached(le32_to_cpu(gd(g)->bg_inode_bitmap))->b_data, 0xff, sbi->s_inodes_per_group / 8);
	fake_printk_clear();
	EXPECT_EQ(create(dir, S_IFREG | 0644, &err), nullptr);
	EXPECT_EQ(err, -ENOSPC);
	EXPECT_EQ(log().find("error"), std::string::npos) << log();
	// Put back as made: bits of the reserved inodes only.
	for (u32 g = 0; g < sbi->s_groups_count; g++)
		memset(cached(le32_to_cpu(gd(g)->bg_inode_bitmap))->b_data, 0, sbi->s_inodes_per_group / 8);
	// Bit n stands for inode n + 1: eight bits here and two in the next byte mark inodes 1 to 10,
	// which leaves 11 as the first free one.
	cached(le32_to_cpu(gd(0)->bg_inode_bitmap))->b_data[0] = (char)0xff;
	cached(le32_to_cpu(gd(0)->bg_inode_bitmap))->b_data[1] = 0x03;
	struct inode *f = create(dir, S_IFREG | 0644);
	ASSERT_NE(f, nullptr);
	EXPECT_EQ(f->i_ino, (unsigned long)sbi->s_first_ino);
}

TEST_F(IallocTest, OrphanEntriesBeyondTheCountOrNotInUseAreRefused)
{
	make("");
	// The order matters: the log is cleared for each case, and the check after the loop reads what
	// the last one printed. For inode 300 the bit is (300 - 1) % 64 = 43.
	struct Case {
		u32 ino;
		const char *warning;
	} cases[] = {
		{le32_to_cpu(sbi->s_es->s_inodes_count) + 1, "bad orphan ino"},
		{300, "bad orphan inode 300!  e2fsck was run?"},
	};
	for (const Case &c : cases) {
		fake_printk_clear();
		struct inode *inode = ext3_orphan_get(&sb, c.ino);
		EXPECT_EQ(PTR_ERR(inode), -EIO);
		EXPECT_NE(log().find(c.warning), std::string::npos) << log();
	}
	EXPECT_NE(log().find("<5>ext3_test_bit(bit=43"), std::string::npos) << log();
}

TEST_F(IallocTest, FreeingAnInodeWhoseBitIsClearChangesNoCounter)
{
	make("");
	struct inode *dir = directory(3, 3 * 64 + 1, false);
	struct inode *f = create(dir, S_IFREG | 0644);
	ASSERT_NE(f, nullptr);
	struct buffer_head *bh = cached(le32_to_cpu(gd(3)->bg_inode_bitmap));
	u32 bit = (u32)(f->i_ino - 1) % sbi->s_inodes_per_group;
	// Clears the claim behind the allocator's back: bit 10, for example, is mask 0x04 in byte 1.
	// The counters are read afterwards, so they still include the file.
	bh->b_data[bit >> 3] &= (char)~(1u << (bit & 7));
	u32 freei = le16_to_cpu(gd(3)->bg_free_inodes_count);
	s64 counter = sbi->s_freeinodes_counter;
	fake_printk_clear();
	remove_all();
	EXPECT_NE(log().find("bit already cleared for inode"), std::string::npos) << log();
	EXPECT_EQ(le16_to_cpu(gd(3)->bg_free_inodes_count), freei);
	EXPECT_EQ(sbi->s_freeinodes_counter, counter);
}

} // namespace
