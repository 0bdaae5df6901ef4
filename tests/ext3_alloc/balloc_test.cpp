// Block allocation over the real bitmaps of a mke2fs volume: windows,
// goals, reserved blocks, freeing under the journal, refusals of bad
// descriptors and system-zone runs, and e2fsck agreeing afterwards.
#include "alloc_fixture.h"
#include <orvane/cred.h>
#include <orvane/capability.h>
#include <orvane/sched.h>
#include <orvane/stat.h>
#include <cstring>
#include <set>

namespace {

struct BallocTest : AllocTest {
	// Blocks the test allocated and still holds: no inode owns them, so
	// they are freed again before e2fsck looks.
	std::set<u32> owned;

	// One allocation in its own handle.
	u32 alloc(struct inode *inode, u32 goal, u32 *count, int *err)
	{
		struct journal_handle *h = start(16);
		u32 b = ext3_new_blocks(h, inode, goal, count, err);
		EXPECT_EQ(journal_stop(h), 0);
		for (u32 i = 0; b && i < *count; i++)
			EXPECT_TRUE(owned.insert(b + i).second) << "block " << b + i << " handed out twice";
		return b;
	}
	u32 alloc1(struct inode *inode, u32 goal, int *err = nullptr)
	{
		int e;
		u32 n = 1;
		u32 b = alloc(inode, goal, &n, err ? err : &e);
		return b;
	}
	void release(struct inode *inode, u32 block, u32 count)
	{
		struct journal_handle *h = start(16);
		ext3_free_blocks(h, inode, block, count);
		EXPECT_EQ(journal_stop(h), 0);
		for (u32 i = 0; i < count; i++)
			owned.erase(block + i);
	}
	bool rsv_empty_of(struct inode *f)
	{
		struct ext3_rsv_window *w = &EXT3_I(f)->alloc_info->rsv_window;
		return w->rsv_start == 0 && w->rsv_end == 0;
	}
	bool bit_set_in_committed_copy(u32 block)
	{
		u32 g = (block - 1) / sbi->s_blocks_per_group;
		struct buffer_head *bh = cached(le32_to_cpu(gd(g)->bg_block_bitmap));
		return buffer_has_jh(bh) && bh2jh(bh)->b_committed_data &&
		       ext3_test_bit((block - 1) % sbi->s_blocks_per_group, bh2jh(bh)->b_committed_data);
	}
	bool logged(const char *text) { return log().find(text) != std::string::npos; }
	std::string log() { return std::string(fake_printk_log, fake_printk_len); }
	u32 group_first(u32 g) { return ext3_group_first_block_no(&sb, g); }
	// Frees what the test still holds (the counters must come back to
	// what mke2fs wrote), then e2fsck.
	bool clean()
	{
		struct inode *f = file(0, false);
		while (!owned.empty()) {
			u32 b = *owned.begin(), n = 1;
			while (owned.count(b + n))
				n++;
			u32 before = total_free();
			release(f, b, n);
			EXPECT_EQ(total_free(), before + n) << b;
		}
		EXPECT_EQ(sbi->s_freeblocks_counter, (s64)total_free());
		std::string out;
		int st = fsck(&out);
		EXPECT_EQ(st, 0) << out;
		return st == 0;
	}
};

TEST_F(BallocTest, OneFileGrowsContiguouslyInsideItsWindow)
{
	make("");
	struct inode *f = file();
	u32 first = alloc1(f, 0);
	ASSERT_NE(first, 0u);
	struct ext3_rsv_window *w = &EXT3_I(f)->alloc_info->rsv_window;
	EXPECT_EQ(w->rsv_start, first);
	EXPECT_EQ(w->rsv_end, first + EXT3_DEFAULT_RESERVE_BLOCKS - 1);
	for (u32 i = 1; i < 40; i++)
		ASSERT_EQ(alloc1(f, first + i), first + i) << i;
	// Past half of each window used: the goal size doubled on rebooking.
	EXPECT_GT(w->rsv_goal_size, (u32)EXT3_DEFAULT_RESERVE_BLOCKS);
	EXPECT_LE(w->rsv_goal_size, (u32)EXT3_MAX_RESERVE_BLOCKS);
	EXPECT_EQ(f->i_blocks, 40u * 2);
	EXPECT_EQ(sbi->s_freeblocks_counter, (s64)total_free());
	EXPECT_TRUE(clean());
}

TEST_F(BallocTest, InterleavedFilesGetSeparateWindows)
{
	make("");
	struct inode *a = file(), *b = file();
	u32 a0 = alloc1(a, 0), b0 = alloc1(b, 0);
	ASSERT_NE(a0, 0u);
	ASSERT_NE(b0, 0u);
	u32 la = a0, lb = b0;
	for (int i = 0; i < 6; i++) {
		la = alloc1(a, la + 1);
		lb = alloc1(b, lb + 1);
	}
	// Each file's seven blocks stay one run though the writes alternate.
	EXPECT_EQ(la, a0 + 6);
	EXPECT_EQ(lb, b0 + 6);
	struct ext3_rsv_window *wa = &EXT3_I(a)->alloc_info->rsv_window, *wb = &EXT3_I(b)->alloc_info->rsv_window;
	EXPECT_TRUE(wa->rsv_end < wb->rsv_start || wb->rsv_end < wa->rsv_start);
	// The tree holds the head and both windows, in order.
	int n = 0;
	u32 prev_end = 0;
	for (struct rbtree_node *node = rb_first(&sbi->s_rsv_window_root); node; node = rb_next(node), n++) {
		struct ext3_rsv_window *w = rb_entry(node, struct ext3_rsv_window, rsv_node);
		if (n) {
			EXPECT_GT(w->rsv_start, prev_end);
		}
		prev_end = w->rsv_end;
	}
	EXPECT_EQ(n, 3);
	ext3_drop_reservation(a);
	EXPECT_EQ(wa->rsv_start, 0u);
	EXPECT_EQ(wa->rsv_end, 0u);
	EXPECT_TRUE(clean());
}

TEST_F(BallocTest, GoalsOutsideTheVolumeStartAtTheFirstDataBlock)
{
	make("");
	u32 count = le32_to_cpu(sbi->s_es->s_blocks_count);
	struct Case {
		u32 goal;
		u32 group;
	} cases[] = {{0, 0}, {count, 0}, {0xFFFFFFFFu, 0}, {group_first(3) + 100, 3}, {group_first(5), 5}};
	for (const Case &c : cases) {
		struct inode *f = file(0, false);
		int err = 1;
		u32 b = alloc1(f, c.goal, &err);
		EXPECT_EQ(err, 0);
		EXPECT_EQ((b - 1) / sbi->s_blocks_per_group, c.group) << c.goal;
		EXPECT_TRUE(block_in_use(b));
	}
	EXPECT_TRUE(clean());
}

TEST_F(BallocTest, WindowlessRunBacksOffToTheStartOfAFreeStretch)
{
	make("");
	struct inode *f = file(0, false);
	u32 g3 = le32_to_cpu(gd(3)->bg_inode_table) + sbi->s_itb_per_group + 200;
	// Free in a new volume: a free goal is taken as it is.
	u32 n = 5;
	int err;
	u32 b = alloc(f, g3, &n, &err);
	EXPECT_EQ(b, g3);
	EXPECT_EQ(n, 5u);
	// The goal now used: the next free block after it, not before it.
	n = 1;
	u32 c = alloc(f, g3 + 2, &n, &err);
	EXPECT_EQ(c, g3 + 5);
	EXPECT_TRUE(clean());
}

TEST_F(BallocTest, FullOfOtherWindowsStillAllocatesWithoutOne)
{
	make("");
	struct inode *f = file();
	// Windows of other files over every group's free space.
	std::vector<struct ext3_rsv_window *> others;
	spin_lock(&sbi->s_rsv_window_lock);
	for (u32 g = 0; g < sbi->s_groups_count; g++) {
		struct ext3_rsv_window *w = (struct ext3_rsv_window *)calloc(1, sizeof(struct ext3_rsv_window));
		w->rsv_start = group_first(g);
		w->rsv_end = group_first(g) + sbi->s_blocks_per_group - 1;
		ext3_rsv_window_add(&sb, w);
		others.push_back(w);
	}
	spin_unlock(&sbi->s_rsv_window_lock);
	int err = 1;
	u32 b = alloc1(f, group_first(2) + 300, &err);
	EXPECT_EQ(err, 0);
	EXPECT_NE(b, 0u);
	EXPECT_TRUE(rsv_empty_of(f));
	for (auto *w : others) {
		rb_erase(&w->rsv_node, &sbi->s_rsv_window_root);
		free(w);
	}
	EXPECT_TRUE(clean());
}

TEST_F(BallocTest, ReservedBlocksAreKeptFromOrdinaryUsers)
{
	make("-m 50");
	struct cred user {};
	atomic_set(&user.usage, 1);
	user.fsuid = user.uid = 1000;
	user.fsgid = user.gid = 1000;
	const struct cred *saved = current->cred;
	current->cred = &user;
	struct inode *f = file(0, false);
	u32 reserved = le32_to_cpu(sbi->s_es->s_r_blocks_count);
	int err = 0;
	u32 got = 0;
	while (sbi->s_freeblocks_counter > 0) {
		u32 n = 64;
		u32 b = alloc(f, 0, &n, &err);
		if (!b)
			break;
		got += n;
	}
	EXPECT_EQ(err, -ENOSPC);
	// The test is made before each run: the last run may dip below.
	EXPECT_LE(sbi->s_freeblocks_counter, (s64)reserved);
	EXPECT_GT(sbi->s_freeblocks_counter + 64, (s64)reserved);
	loff_t bytes_user = inode_get_bytes(f);
	EXPECT_EQ(bytes_user, (loff_t)got << 10);
	// No space for this caller: no forced commit, the counter untouched.
	int retries = 0;
	EXPECT_EQ(ext3_retry_after_nospc(&sb, &retries), 0);
	EXPECT_EQ(retries, 0);
	current->cred = saved;
	// The privileged caller may go on into the reserve.
	u32 b = alloc1(f, 0, &err);
	EXPECT_NE(b, 0u);
	EXPECT_EQ(err, 0);
	EXPECT_TRUE(clean());
}

TEST_F(BallocTest, FreeingAcrossAGroupBoundaryAndAnAlreadyClearBit)
{
	make("");
	struct inode *f = file(0, false);
	u32 g1end = group_first(2) - 1;
	u32 n = 4;
	int err;
	// The run stops at the group's end.
	u32 a = alloc(f, g1end - 1, &n, &err);
	ASSERT_EQ(a, g1end - 1);
	ASSERT_EQ(n, 2u);
	u32 free1 = le16_to_cpu(gd(1)->bg_free_blocks_count), free2 = le16_to_cpu(gd(2)->bg_free_blocks_count);
	u32 before = total_free();
	// Split at the boundary: group 1's part is freed, group 2's first
	// block is its block bitmap and that part is refused.
	release(f, a, 3);
	EXPECT_EQ(le16_to_cpu(gd(1)->bg_free_blocks_count), free1 + 2);
	EXPECT_EQ(le16_to_cpu(gd(2)->bg_free_blocks_count), free2);
	EXPECT_FALSE(block_in_use(a));
	EXPECT_FALSE(block_in_use(a + 1));
	EXPECT_TRUE(block_in_use(a + 2));
	EXPECT_TRUE(logged("Freeing blocks in system zones - Block = ")) << log();
	EXPECT_EQ(total_free(), before + 2);

	// A run over a used and an already free block frees and counts one.
	u32 c = alloc1(f, group_first(2) + 400);
	ASSERT_EQ(c, group_first(2) + 400);
	fake_printk_clear();
	free2 = le16_to_cpu(gd(2)->bg_free_blocks_count);
	before = total_free();
	release(f, c, 2);
	EXPECT_TRUE(logged("bit already cleared for block")) << log();
	EXPECT_EQ(le16_to_cpu(gd(2)->bg_free_blocks_count), free2 + 1);
	EXPECT_EQ(total_free(), before + 1);
	EXPECT_EQ(sbi->s_freeblocks_counter, (s64)total_free());
	EXPECT_EQ(inode_get_bytes(f), 0);
	EXPECT_TRUE(clean());
}

TEST_F(BallocTest, BlockFreedInTheRunningTransactionIsNotReusedBeforeCommit)
{
	make("");
	struct inode *f = file(0, false);
	u32 b = alloc1(f, group_first(4) + 100);
	ASSERT_EQ(b, group_first(4) + 100);
	struct journal_handle *h = start(16);
	ext3_free_blocks(h, f, b, 1);
	owned.erase(b);
	EXPECT_FALSE(block_in_use(b));
	int err;
	u32 n = 1;
	u32 again = ext3_new_blocks(h, f, b, &n, &err);
	EXPECT_EQ(err, 0);
	EXPECT_NE(again, b);
	EXPECT_TRUE(bit_set_in_committed_copy(b));
	owned.insert(again);
	EXPECT_EQ(journal_stop(h), 0);
	EXPECT_TRUE(clean());
}

TEST_F(BallocTest, FreeingSystemZonesOrOutsideTheDataZoneIsRefused)
{
	make("");
	struct ext3_disk_group_desc *d = gd(3);
	u32 bb = le32_to_cpu(d->bg_block_bitmap), ib = le32_to_cpu(d->bg_inode_bitmap);
	u32 it = le32_to_cpu(d->bg_inode_table), itb = sbi->s_itb_per_group;
	u32 count = le32_to_cpu(sbi->s_es->s_blocks_count);
	struct Case {
		u32 block, n;
		const char *msg;
	} cases[] = {
		{bb, 1, "Freeing blocks in system zones"},
		{ib - 1 == bb ? ib : ib, 1, "Freeing blocks in system zones"},
		{it + itb - 1, 2, "Freeing blocks in system zones"},
		{it - 1 > ib ? it - 1 : it, 2, "Freeing blocks in system zones"},
		{0, 1, "Freeing blocks not in datazone"},
		{count - 1, 2, "Freeing blocks not in datazone"},
		{0xFFFFFFF0u, 0x20, "Freeing blocks not in datazone"},
	};
	struct inode *f = file(0, false);
	u32 before = total_free();
	for (const Case &c : cases) {
		fake_printk_clear();
		release(f, c.block, c.n);
		EXPECT_TRUE(logged(c.msg)) << c.block << " " << log();
		EXPECT_EQ(total_free(), before);
	}
	EXPECT_TRUE(block_in_use(bb));
	EXPECT_TRUE(block_in_use(it));
	EXPECT_TRUE(clean());
}

TEST_F(BallocTest, BadDescriptorsAreReportedAndNeverUsed)
{
	make("");
	u32 g = 3;
	struct ext3_disk_group_desc *d = gd(g);
	struct ext3_disk_group_desc saved = *d;
	u32 first = group_first(g);
	struct Case {
		int field; // 0 block bitmap, 1 inode bitmap, 2 inode table
		u32 value;
	} cases[] = {
		{0, first - 1},                          // previous group
		{0, le32_to_cpu(sbi->s_es->s_blocks_count) + 5}, // past the volume
		{0, first},                              // the superblock backup of group 3
		{1, first + 1},                          // its descriptor copy
		{2, first + sbi->s_blocks_per_group - 2}, // table running out of the group
		{2, 1},                                  // the primary superblock
		{0, le32_to_cpu(saved.bg_inode_table)},  // inside the inode table
	};
	for (const Case &c : cases) {
		*d = saved;
		__le32 *p = c.field == 0 ? &d->bg_block_bitmap : c.field == 1 ? &d->bg_inode_bitmap : &d->bg_inode_table;
		*p = cpu_to_le32(c.value);
		fake_printk_clear();
		EXPECT_EQ(read_block_bitmap(&sb, g), nullptr) << c.field << " " << c.value;
		EXPECT_EQ(read_inode_bitmap(&sb, g), nullptr);
		EXPECT_TRUE(logged("not in group")) << log();
		struct inode *f = file(0, false);
		int err = 0;
		u32 n = 1;
		EXPECT_EQ(alloc(f, first + 300, &n, &err), 0u);
		EXPECT_EQ(err, -EIO);
	}
	*d = saved;
	EXPECT_TRUE(clean());
}

TEST_F(BallocTest, CorruptBitmapIsReportedButUsed)
{
	make("");
	u32 g = 2;
	struct buffer_head *bh = cached(le32_to_cpu(gd(g)->bg_block_bitmap));
	// Its own bit cleared on disk: a fresh read reports it.
	u32 off = le32_to_cpu(gd(g)->bg_block_bitmap) - group_first(g);
	bh->b_data[off >> 3] &= (char)~(1u << (off & 7));
	clear_buffer_uptodate(bh);
	memcpy(&disk[bh->b_blocknr * 1024], bh->b_data, 1024);
	fake_printk_clear();
	struct buffer_head *again = read_block_bitmap(&sb, g);
	ASSERT_EQ(again, bh);
	brelse(again);
	EXPECT_TRUE(logged("Invalid block bitmap - block_group = 2")) << log();
	bh->b_data[off >> 3] |= (char)(1u << (off & 7));
}

TEST_F(BallocTest, DescriptorBlocksPerGroup)
{
	make("");
	struct Case {
		u32 group;
		int has_super;
	} cases[] = {{0, 1}, {1, 1}, {2, 0}, {3, 1}, {4, 0}, {5, 1}, {6, 0}, {7, 1}};
	for (const Case &c : cases) {
		EXPECT_EQ(ext3_group_has_super(&sb, c.group), c.has_super) << c.group;
		EXPECT_EQ(ext3_group_desc_blocks(&sb, c.group), c.has_super ? sbi->s_gdb_count : 0u);
	}
}

} // namespace

namespace {

struct TrimTest : BallocTest {
	int trim(u64 start, u64 len, u64 minlen, u64 *trimmed)
	{
		struct ext3_trim_request r = {start, len, minlen};
		int err = ext3_trim_range(&sb, &r);
		*trimmed = r.len;
		return err;
	}
};

TEST_F(TrimTest, RangeChecksShortExtentsAndADeviceWithoutDiscard)
{
	make("");
	u32 count = le32_to_cpu(sbi->s_es->s_blocks_count);
	u32 before = total_free();
	u64 trimmed = 1;
	EXPECT_EQ(trim(0, (u64)count << 10, (u64)(sbi->s_blocks_per_group + 1) << 10, &trimmed), -EINVAL);
	EXPECT_EQ(trim((u64)count << 10, 1 << 20, 0, &trimmed), 0);
	EXPECT_EQ(trimmed, 0u);
	EXPECT_EQ(trim(1ull << 50, 1 << 20, 0, &trimmed), 0);
	EXPECT_EQ(trimmed, 0u);
	// An extent shorter than the minimum is claimed and released, not discarded.
	u32 data6 = le32_to_cpu(gd(6)->bg_inode_table) + sbi->s_itb_per_group;
	EXPECT_EQ(trim((u64)data6 << 10, 100 << 10, 150 << 10, &trimmed), 0);
	EXPECT_EQ(trimmed, 0u);
	EXPECT_EQ(total_free(), before);
	// This device has no discard: the first long extent ends the walk, quietly.
	fake_printk_clear();
	EXPECT_EQ(trim(0, (u64)count << 10, 0, &trimmed), -EOPNOTSUPP);
	EXPECT_EQ(trimmed, 0u);
	EXPECT_EQ(log().find("Discard command returned error"), std::string::npos) << log();
	EXPECT_EQ(total_free(), before);
	EXPECT_EQ(sbi->s_freeblocks_counter, (s64)before);
	EXPECT_TRUE(clean());
}

} // namespace
