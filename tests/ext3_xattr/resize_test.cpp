// Growing volumes made by mke2fs smaller than their disk: the last group
// filled up, a whole group appended, and the records that must be refused,
// each checked with e2fsck and debugfs afterwards.
#include "ext3_fixture.h"
#include <cstring>
#include "kheaders_prep.h"
#include <orvane/abi/ext3.h>
#include <orvane/errno.h>

namespace {

class Resize : public Ext3Fs {
protected:
	u32 blocks() { return le32_to_cpu(sbi->s_es->s_blocks_count); }
	// The standard layout of a new group g with backups: superblock,
	// descriptor copies, reserved blocks, then the bitmaps and the table.
	struct ext3_new_group_record next_group()
	{
		struct ext3_new_group_record r {};
		r.group = sbi->s_groups_count;
		u32 start = blocks();
		u32 meta = ext3_group_has_super(sb, r.group)
				   ? 1 + sbi->s_gdb_count + le16_to_cpu(sbi->s_es->s_reserved_gdt_blocks)
				   : 0;
		r.block_bitmap = start + meta;
		r.inode_bitmap = start + meta + 1;
		r.inode_table = start + meta + 2;
		r.blocks_count = sbi->s_blocks_per_group;
		r.reserved_blocks = (u16)(r.blocks_count / 20);
		return r;
	}
	std::string stats() { return debugfs("stats"); }
	void expect_clean()
	{
		std::string out;
		EXPECT_EQ(fsck(&out), 0) << out;
	}
};

TEST_F(Resize, ExtendFillsLastGroup)
{
	// One partial group of 6000 blocks on a disk of 10000.
	ASSERT_TRUE(make("-j -b 1024", 6000, 10000));
	ASSERT_EQ(sbi->s_blocks_per_group, 8192u);
	u32 free_before = (u32)sbi->s_freeblocks_counter;
	EXPECT_EQ(ext3_group_extend(sb, sbi->s_es, 5000), -EBUSY) << "no shrinking";
	EXPECT_NE(log().find("can't shrink FS - resize aborted"), std::string::npos);
	EXPECT_EQ(ext3_group_extend(sb, sbi->s_es, 6000), 0);
	EXPECT_EQ(ext3_group_extend(sb, sbi->s_es, 7000), 0);
	EXPECT_EQ(blocks(), 7000u);
	// Asked for more than the group holds: the group is finished only.
	fake_printk_len = 0;
	EXPECT_EQ(ext3_group_extend(sb, sbi->s_es, 9000), 0);
	EXPECT_EQ(blocks(), 8193u);
	EXPECT_NE(log().find("will only finish group (8193 blocks, 1193 new)"), std::string::npos) << log();
	EXPECT_EQ((u32)sbi->s_freeblocks_counter, free_before + 2193);
	EXPECT_EQ(ext3_group_extend(sb, sbi->s_es, 9000), -EPERM);
	EXPECT_NE(log().find("need to use ext2online to resize further"), std::string::npos);
	close();
	expect_clean();
	EXPECT_NE(stats().find("Block count:              8193"), std::string::npos) << stats();
}

TEST_F(Resize, ExtendPastTheDiskRefused)
{
	ASSERT_TRUE(make("-j -b 1024", 6000, 7000));
	EXPECT_EQ(ext3_group_extend(sb, sbi->s_es, 8000), -ENOSPC);
	EXPECT_NE(log().find("can't read last block, resize aborted"), std::string::npos);
	EXPECT_EQ(blocks(), 6000u);
	// A group cannot be added after a partial one.
	struct ext3_new_group_record r = next_group();
	EXPECT_EQ(ext3_group_add(sb, &r), -EINVAL);
	EXPECT_NE(log().find("Last group not full"), std::string::npos);
	close();
	expect_clean();
}

TEST_F(Resize, AddGroupWithBackups)
{
	// Group 0 full (8193 blocks with the first data block 1), room for group 1.
	ASSERT_TRUE(make("-j -b 1024", 8193, 16385));
	u32 reserved = le16_to_cpu(sbi->s_es->s_reserved_gdt_blocks);
	ASSERT_GT(reserved, 0u);
	struct inode *resize = inode(EXT3_RESIZE_INO);
	u64 resize_blocks = resize->i_blocks;
	u32 inodes = le32_to_cpu(sbi->s_es->s_inodes_count);
	struct ext3_new_group_record r = next_group();
	ASSERT_EQ(r.group, 1u);
	EXPECT_EQ(ext3_group_add(sb, &r), 0) << log();
	EXPECT_EQ(sbi->s_groups_count, 2u);
	EXPECT_EQ(blocks(), 16385u);
	EXPECT_EQ(le32_to_cpu(sbi->s_es->s_inodes_count), 2 * inodes);
	close();
	expect_clean();
	std::string st = stats();
	EXPECT_NE(st.find("Block count:              16385"), std::string::npos) << st;
	// The reserved copies of group 1 are listed by the resize inode.
	EXPECT_NE(debugfs("stat <7>").find("Blockcount: " + std::to_string(resize_blocks + 2 * reserved)),
		  std::string::npos)
		<< debugfs("stat <7>");
	// The backup superblock in group 1 has the new size.
	EXPECT_EQ(le32_at((size_t)8193 * 1024 + 4), 16385u);
}

// Records refused before anything is written.
struct BadGroup {
	const char *what;
	const char *message;
	int err;
	void (*edit)(struct ext3_new_group_record *r, u32 start);
	const char *mkfs_extra;
};

const BadGroup bad_groups[] = {
	{"wrong group", "Cannot add at group 2 (only 1 groups)", -EINVAL,
	 [](struct ext3_new_group_record *r, u32) { r->group = 2; }, ""},
	{"reserved above a fifth", "Reserved blocks too high (1639)", -EINVAL,
	 [](struct ext3_new_group_record *r, u32) { r->reserved_blocks = 1639; }, ""},
	{"too few blocks", "Bad blocks count 100", -EINVAL,
	 [](struct ext3_new_group_record *r, u32) {
		 r->blocks_count = 100;
		 r->reserved_blocks = 0;
	 }, ""},
	{"more blocks than a group", "Bad blocks count 8193", -EINVAL,
	 [](struct ext3_new_group_record *r, u32) { r->blocks_count = 8193; }, ""},
	{"block bitmap outside", "Block bitmap not in group (block 100)", -EINVAL,
	 [](struct ext3_new_group_record *r, u32) { r->block_bitmap = 100; }, ""},
	{"inode table outside", "Inode table not in group", -EINVAL,
	 [](struct ext3_new_group_record *r, u32 start) { r->inode_table = start + 8190; }, ""},
	{"bitmaps the same", "Block bitmap same as inode bitmap", -EINVAL,
	 [](struct ext3_new_group_record *r, u32) { r->inode_bitmap = r->block_bitmap; }, ""},
	{"bitmap in the inode table", "in inode table", -EINVAL,
	 [](struct ext3_new_group_record *r, u32) { r->block_bitmap = r->inode_table + 3; }, ""},
	{"bitmap in the descriptor copies", "Block bitmap (8194) in GDT table", -EINVAL,
	 [](struct ext3_new_group_record *r, u32 start) { r->block_bitmap = start + 1; }, ""},
	{"inode table over the descriptor copies", "overlapsGDT table", -EINVAL,
	 [](struct ext3_new_group_record *r, u32 start) {
		 r->inode_table = start + 2;
		 r->block_bitmap = start + 8000;
		 r->inode_bitmap = start + 8001;
	 }, ""},
};

TEST_F(Resize, BadGroupRecordsRefused)
{
	for (const BadGroup &bad : bad_groups) {
		SCOPED_TRACE(bad.what);
		TearDown();
		SetUp();
		ASSERT_TRUE(make(std::string("-j -b 1024 ") + bad.mkfs_extra, 8193, 16385));
		struct ext3_new_group_record r = next_group();
		bad.edit(&r, blocks());
		fake_printk_len = 0;
		EXPECT_EQ(ext3_group_add(sb, &r), bad.err);
		EXPECT_NE(log().find(bad.message), std::string::npos) << log();
		EXPECT_EQ(sbi->s_groups_count, 1u);
		EXPECT_EQ(blocks(), 8193u);
		close();
		expect_clean();
	}
}

// 32 groups of 256 blocks fill the one descriptor block of 1 KiB: group 32
// needs the next one, taken from the reserved blocks.
const char *small_groups = "-j -b 1024 -g 256 -N 1024 -O ^meta_bg,resize_inode -E resize=32768";

TEST_F(Resize, AddGroupTakesReservedDescriptorBlock)
{
	ASSERT_TRUE(make(small_groups, 8193, 8193 + 256));
	ASSERT_EQ(sbi->s_groups_count, 32u);
	ASSERT_EQ(sbi->s_gdb_count, 1u);
	u32 reserved = le16_to_cpu(sbi->s_es->s_reserved_gdt_blocks);
	ASSERT_GT(reserved, 0u);
	struct inode *resize = inode(EXT3_RESIZE_INO);
	u64 resize_blocks = resize->i_blocks;
	struct ext3_new_group_record r = next_group();
	EXPECT_EQ(ext3_group_add(sb, &r), 0) << log();
	EXPECT_EQ(sbi->s_gdb_count, 2u);
	EXPECT_EQ(le16_to_cpu(sbi->s_es->s_reserved_gdt_blocks), reserved - 1);
	close();
	expect_clean();
	EXPECT_NE(stats().find("Block count:              8449"), std::string::npos) << stats();
	// The primary and its seven backups (groups 1 3 5 7 9 25 27) left the
	// resize inode.
	EXPECT_NE(debugfs("stat <7>").find("Blockcount: " + std::to_string(resize_blocks - 8 * 2)),
		  std::string::npos)
		<< debugfs("stat <7>");
}

TEST_F(Resize, NewDescriptorBlockNeedsReservedBlocks)
{
	ASSERT_TRUE(make("-j -b 1024 -g 256 -N 1024 -O ^meta_bg,^resize_inode", 8193, 8193 + 256));
	ASSERT_EQ(sbi->s_groups_count, 32u);
	struct ext3_new_group_record r = next_group();
	EXPECT_EQ(ext3_group_add(sb, &r), -EPERM);
	EXPECT_NE(log().find("No reserved GDT blocks, can't resize"), std::string::npos) << log();
	EXPECT_EQ(sbi->s_groups_count, 32u);
	close();
	expect_clean();
}

TEST_F(Resize, AddGroupWithoutDescriptorBlockNeedsNoResizeInode)
{
	ASSERT_TRUE(make("-j -b 1024 -O ^resize_inode", 8193, 16385));
	struct ext3_new_group_record r = next_group();
	EXPECT_EQ(ext3_group_add(sb, &r), 0) << log();
	close();
	expect_clean();
}

TEST_F(Resize, MarkBitsToEnd)
{
	char map[8];
	memset(map, 0, sizeof(map));
	ext3_mark_bits_to_end(5, 64, map);
	EXPECT_EQ((uint8_t)map[0], 0xE0);
	for (int i = 1; i < 8; i++)
		EXPECT_EQ((uint8_t)map[i], 0xFF) << i;
	memset(map, 0, sizeof(map));
	ext3_mark_bits_to_end(64, 64, map);
	ext3_mark_bits_to_end(16, 32, map);
	EXPECT_EQ((uint8_t)map[1], 0);
	EXPECT_EQ((uint8_t)map[2], 0xFF);
	EXPECT_EQ((uint8_t)map[3], 0xFF);
	EXPECT_EQ((uint8_t)map[4], 0);
}

} // namespace
