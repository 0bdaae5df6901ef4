// The block map: path computation, mapping over untrusted pointers, and
// allocation and truncation of a large sparse file under the journal,
// checked with e2fsck afterwards.
#include <regex>
#include <cstring>
#include "ext3_inode_fixture.h"
#include "kheaders_prep.h"
#include <orvane/err.h>
#include <orvane/errno.h>
#include <orvane/slab.h>

namespace {

struct Ext3Map : Ext3Volume {
	std::string src;
	u32 file_ino = 0;

	// A volume with one small file "/f"; its inode number in file_ino.
	void make_with_file(const std::string &options, unsigned kb, size_t bytes = 100)
	{
		src = dir + "/src";
		ASSERT_EQ(run("mkdir -p '" + src + "' && head -c " + std::to_string(bytes) + " /dev/urandom > '" + src +
			      "/f'"),
			  0);
		ASSERT_TRUE(make(options, kb, src));
		file_ino = EXT3_SB(sb)->s_first_ino + 1;
	}
	// Maps n blocks from block; count or error, the result in *out.
	int map(struct journal_handle *h, struct inode *inode, u32 block, unsigned n, int create,
		struct buffer_head *out)
	{
		memset(out, 0, sizeof(*out));
		out->b_size = n * block_size();
		return ext3_map_file_blocks(h, inode, block, n, out, create);
	}
};

TEST_F(Ext3Map, PathsAtEveryBoundary)
{
	make_with_file("-b 1024", 4096);
	struct inode *inode = ext3_load_inode(sb, file_ino);
	ASSERT_FALSE(IS_ERR(inode));
	const u32 p = 256;
	struct Case {
		u32 block;
		int depth;
		int off[4];
		int boundary;
	};
	const Case cases[] = {
		{0, 1, {0}, 11},
		{11, 1, {11}, 0},
		{12, 2, {12, 0}, 255},
		{12 + p - 1, 2, {12, 255}, 0},
		{12 + p, 3, {13, 0, 0}, 255},
		{12 + p + p * p - 1, 3, {13, 255, 255}, 0},
		{12 + p + p * p, 4, {14, 0, 0, 0}, 255},
		{12 + p + p * p + 5 * p * p + 3 * p + 7, 4, {14, 5, 3, 7}, 248},
		{12 + p + p * p + p * p * p - 1, 4, {14, 255, 255, 255}, 0},
		{12 + p + p * p + p * p * p, 0, {}, 0},
		{0xffffffffu, 0, {}, 0},
	};
	for (const Case &c : cases) {
		SCOPED_TRACE(c.block);
		int off[4] = {-1, -1, -1, -1};
		int boundary = -1;
		fake_printk_clear();
		int depth = ext3_block_to_path(inode, c.block, off, &boundary);
		ASSERT_EQ(depth, c.depth);
		for (int i = 0; i < depth; i++)
			EXPECT_EQ(off[i], c.off[i]) << i;
		if (depth)
			EXPECT_EQ(boundary, c.boundary);
		else
			EXPECT_NE(log().find(c.block == 0xffffffffu ? "block < 0" : "block > big"), std::string::npos)
				<< log();
	}
	iput(inode);
}

// Pointers read from disk are checked before anything follows them.
TEST_F(Ext3Map, UntrustedPointersAreRefused)
{
	struct Case {
		const char *what;
		int slot;
		int target;   // 0 past the volume, 1 inode table, 2 block bitmap, 3 superblock, 4 sound
		int mapped_block;
		int expect;
	};
	const Case cases[] = {
		{"direct past the volume", 0, 0, 0, -EIO},
		{"direct into the inode table", 0, 1, 0, -EIO},
		{"direct at the superblock", 0, 3, 0, -EIO},
		{"indirect at the block bitmap", 12, 2, 12, -EIO},
		{"double indirect past the volume", 13, 0, 12 + 256, -EIO},
		{"sound direct block", 0, 4, 0, 1},
	};
	for (const Case &c : cases) {
		SCOPED_TRACE(c.what);
		make_with_file("-b 1024", 4096);
		size_t off = inode_offset(file_ino);
		auto *gd = ext3_get_group_desc(sb, 0, nullptr);
		u32 values[] = {le32_to_cpu(EXT3_SB(sb)->s_es->s_blocks_count) + 5, le32_to_cpu(gd->bg_inode_table) + 1,
				le32_to_cpu(gd->bg_block_bitmap), 1, le32_at(off + 40)};
		close();
		put_le32(off + 40 + 4 * (size_t)c.slot, values[c.target]);
		ASSERT_TRUE(open());
		struct inode *inode = ext3_load_inode(sb, file_ino);
		ASSERT_FALSE(IS_ERR(inode));
		fake_printk_clear();
		struct buffer_head out;
		EXPECT_EQ(map(nullptr, inode, (u32)c.mapped_block, 1, 0, &out), c.expect);
		if (c.expect < 0)
			EXPECT_NE(log().find("bad block"), std::string::npos) << log();
		else
			EXPECT_EQ(out.b_blocknr, values[4]);
		iput(inode);
		close();
	}
}

// Allocation over every level of the map, then truncation in steps; the
// volume must be clean after each, and nothing lost or freed twice.
TEST_F(Ext3Map, SparseFileGrowsAndShrinksCleanly)
{
	make_with_file("-b 1024 -J size=4", 32768, 100);
	open_journal();
	struct inode *inode = ext3_load_inode(sb, file_ino);
	ASSERT_FALSE(IS_ERR(inode));
	const u32 p = 256;
	struct journal_handle *h = journal_start(journal, 400);
	ASSERT_FALSE(IS_ERR(h)) << PTR_ERR(h) << log();
	struct buffer_head out;
	// The direct slots: a run stops at the last one.
	ASSERT_EQ(map(h, inode, 8, 8, 1, &out), 4);
	EXPECT_TRUE(buffer_new(&out));
	EXPECT_TRUE(buffer_boundary(&out));
	// Block 12 needs the single indirect block too; a run fills it.
	ASSERT_EQ(map(h, inode, 12, 6, 1, &out), 6);
	ASSERT_EQ(map(h, inode, 12 + p + 3, 1, 1, &out), 1);
	ASSERT_EQ(map(h, inode, 12 + p + p * p + 70000, 2, 1, &out), 2);
	// Already mapped: a read maps the whole run, not new.
	ASSERT_EQ(map(nullptr, inode, 12, 10, 0, &out), 6);
	EXPECT_FALSE(buffer_new(&out));
	// A hole maps nothing.
	EXPECT_EQ(map(nullptr, inode, 40, 1, 0, &out), 0);
	EXPECT_FALSE(buffer_mapped(&out));
	// Many separate runs in the double indirect tree, so that the truncate
	// walk has to extend its handle as it goes.
	for (u32 i = 0; i < 300; i++)
		ASSERT_EQ(map(h, inode, 12 + p + 1000 + 3 * i, 1, 1, &out), 1) << i;
	inode->i_size = EXT3_I(inode)->disk_size = (loff_t)(12 + p + p * p + 70002) * 1024;
	ASSERT_EQ(ext3_log_inode(h, inode), 0);
	ASSERT_EQ(journal_stop(h), 0);
	u64 grown = inode->i_blocks;
	// Block 15 on disk full of a pattern: the cut inside it must zero its tail.
	ASSERT_EQ(map(nullptr, inode, 15, 1, 0, &out), 1);
	u64 tail_block = out.b_blocknr;
	struct buffer_head *data = sb_getblk(sb, tail_block);
	memset(data->b_data, 0xaa, 1024);
	set_buffer_uptodate(data);
	mark_buffer_dirty(data);
	ASSERT_EQ(sync_dirty_buffer(data), 0);
	brelse(data);
	invalidate_bdev(sb->s_bdev);

	// Into the single indirect block, inside a block: that block's tail is zeroed.
	inode->i_size = (12 + 3) * 1024 + 100;
	ext3_truncate(inode);
	EXPECT_EQ(EXT3_I(inode)->disk_size, inode->i_size);
	EXPECT_EQ(EXT3_I(inode)->block_map[EXT3_DIND_BLOCK], 0u);
	EXPECT_EQ(EXT3_I(inode)->block_map[EXT3_TIND_BLOCK], 0u);
	EXPECT_NE(EXT3_I(inode)->block_map[EXT3_IND_BLOCK], 0u);
	// Data 0 (mkfs), 8-11, 12-15 and the indirect block.
	EXPECT_EQ(inode->i_blocks, 10u * 2) << grown;
	EXPECT_TRUE(list_empty(&EXT3_I(inode)->orphan_link));
	EXPECT_EQ(le32_to_cpu(EXT3_SB(sb)->s_es->s_last_orphan), 0u);
	iput(inode);
	close();
	std::string out_fsck;
	EXPECT_EQ(fsck(&out_fsck), 0) << out_fsck;
	for (size_t i = 0; i < 1024; i++)
		ASSERT_EQ(image[tail_block * 1024 + i], i < 100 ? 0xaa : 0) << i;
	std::string st = debugfs("stat <" + std::to_string(file_ino) + ">");
	EXPECT_NE(st.find("Size: " + std::to_string((12 + 3) * 1024 + 100)), std::string::npos) << st;

	// Again, down to nothing.
	ASSERT_TRUE(open());
	open_journal();
	inode = ext3_load_inode(sb, file_ino);
	ASSERT_FALSE(IS_ERR(inode));
	inode->i_size = 0;
	ext3_truncate(inode);
	EXPECT_EQ(inode->i_blocks, 0u);
	for (int i = 0; i < EXT3_N_BLOCKS; i++)
		EXPECT_EQ(EXT3_I(inode)->block_map[i], 0u) << i;
	iput(inode);
	close();
	EXPECT_EQ(fsck(&out_fsck), 0) << out_fsck;
}

// A freed block that went through the journal gets a revoke record, so that
// a replay cannot write the old contents over its next use: a directory's
// blocks always do (directories journal them in every data mode), an
// ordered file's data blocks do not.
TEST_F(Ext3Map, ForgetRevokesJournalledBlocksOnly)
{
	make_with_file("-b 1024 -J size=4", 32768, 100);
	open_journal();
	struct inode *dir = ext3_load_inode(sb, EXT3_ROOT_INO);
	struct inode *file = ext3_load_inode(sb, file_ino);
	ASSERT_FALSE(IS_ERR(dir));
	ASSERT_FALSE(IS_ERR(file));
	struct journal_handle *h = journal_start(journal, 20);
	ASSERT_FALSE(IS_ERR(h)) << PTR_ERR(h) << log();
	struct buffer_head *a = sb_getblk(sb, 5000), *b = sb_getblk(sb, 5001);
	EXPECT_EQ(ext3_forget(h, 0, dir, a, 5000), 0);
	EXPECT_TRUE(buffer_revoked(a)) << "a directory block is revoked";
	EXPECT_EQ(ext3_forget(h, 0, file, b, 5001), 0);
	EXPECT_FALSE(buffer_revoked(b)) << "an ordered data block is only forgotten";
	ASSERT_EQ(journal_stop(h), 0);
	iput(dir);
	iput(file);
	close();
}

// A file spread over many groups: its truncate touches more bitmaps and
// descriptors than one handle's credits cover, so the walk extends the
// handle as it goes; nothing is lost or freed twice.
TEST_F(Ext3Map, TruncateOverManyGroupsExtendsItsHandle)
{
	make_with_file("-b 1024 -g 256 -O ^resize_inode -J size=1", 32768, 100);
	open_journal();
	struct inode *inode = ext3_load_inode(sb, file_ino);
	ASSERT_FALSE(IS_ERR(inode));
	struct ext3_super_info *sbi = EXT3_SB(sb);
	struct journal_handle *h = journal_start(journal, 200);
	ASSERT_FALSE(IS_ERR(h));
	struct buffer_head out;
	u32 groups = 0;
	for (u32 g = 8; g < sbi->s_groups_count; g++) {
		u32 block = 12 + 256 + 1 + 2 * g;
		// The allocator's goal: the last block of group g.
		if (!EXT3_I(inode)->alloc_info)
			ext3_init_alloc_info(inode);
		EXT3_I(inode)->alloc_info->last_alloc_logical_block = block - 1;
		EXT3_I(inode)->alloc_info->last_alloc_physical_block = 1 + (g + 1) * 256 - 2;
		ASSERT_EQ(map(h, inode, block, 1, 1, &out), 1);
		if ((out.b_blocknr - 1) / 256 == g)
			groups++;
	}
	ASSERT_GT(groups, 80u);
	inode->i_size = EXT3_I(inode)->disk_size = (loff_t)(12 + 256 + 2 * sbi->s_groups_count) * 1024;
	ASSERT_EQ(ext3_log_inode(h, inode), 0);
	ASSERT_EQ(journal_stop(h), 0);
	journal_commit_running(journal);
	EXPECT_GT(truncate_credits(inode), 12 + 63);

	inode->i_size = 0;
	ext3_truncate(inode);
	EXPECT_EQ(inode->i_blocks, 0u);
	EXPECT_FALSE(is_journal_aborted(journal));
	iput(inode);
	close();
	std::string out_fsck;
	EXPECT_EQ(fsck(&out_fsck), 0) << out_fsck;
}

// An indirect block that names itself must not be freed twice or crash the walk.
TEST_F(Ext3Map, CircularIndirectBlockIsReported)
{
	make_with_file("-b 1024", 8192, 20 * 1024);
	size_t off = inode_offset(file_ino);
	u32 ind = le32_at(off + 40 + 4 * 12);
	ASSERT_NE(ind, 0u);
	close();
	put_le32((size_t)ind * 1024 + 4 * 7, ind);   // slot 7 of the indirect block names itself
	ASSERT_TRUE(open());
	open_journal();
	struct inode *inode = ext3_load_inode(sb, file_ino);
	ASSERT_FALSE(IS_ERR(inode));
	fake_printk_clear();
	inode->i_size = 0;
	ext3_truncate(inode);
	EXPECT_NE(log().find("circular indirect block detected"), std::string::npos) << log();
	EXPECT_EQ(log().find("bit already cleared"), std::string::npos) << log();
	// Everything went back once; only the data block the patch unlinked
	// from slot 7 stays counted.
	EXPECT_EQ(inode->i_blocks, 2u);
	iput(inode);
	close();
}

} // namespace
