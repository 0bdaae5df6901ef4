// Inode records over volumes made by the host's mke2fs: where each record
// lives, what a load decodes compared with debugfs, and the records a
// load must refuse.
#include <regex>
#include <cstring>
#include "ext3_inode_fixture.h"
#include <sys/stat.h>
#include <unistd.h>
#include <fstream>
#include "kheaders_prep.h"
#include <orvane/err.h>
#include <orvane/errno.h>

namespace {

struct Ext3Inode : Ext3Volume {
	// A bare in-memory inode of number ino, to locate records with.
	struct inode *probe(u32 ino)
	{
		struct inode *inode = sb->s_op->alloc_inode(sb);
		inode->i_sb = sb;
		inode->i_ino = ino;
		return inode;
	}
	void drop(struct inode *inode) { sb->s_op->destroy_inode(inode); }

	// debugfs's inode number of a path.
	u32 ino_of(const std::string &path)
	{
		std::smatch m;
		std::string out = debugfs("stat " + path);
		if (!std::regex_search(out, m, std::regex("Inode: ([0-9]+)")))
			return 0;
		return (u32)std::stoul(m[1]);
	}
	static unsigned long field(const std::string &out, const std::string &re, int base = 10)
	{
		std::smatch m;
		if (!std::regex_search(out, m, std::regex(re)))
			return ~0ul;
		return std::stoul(m[1], nullptr, base);
	}
};

TEST_F(Ext3Inode, LocatesRecordsForEveryBlockAndInodeSize)
{
	for (unsigned bs : {1024u, 2048u, 4096u}) {
		for (unsigned isz : {128u, 256u}) {
			SCOPED_TRACE("block " + std::to_string(bs) + " inode " + std::to_string(isz));
			ASSERT_TRUE(make("-b " + std::to_string(bs) + " -I " + std::to_string(isz) + " -g 1024 -N 600",
					 16384));
			struct ext3_super_info *sbi = EXT3_SB(sb);
			u32 count = le32_to_cpu(sbi->s_es->s_inodes_count);
			u32 ipg = sbi->s_inodes_per_group;
			ASSERT_GT(sbi->s_groups_count, 1u);
			for (u32 ino : {2u, 7u, 8u, sbi->s_first_ino, ipg, ipg + 1, ipg + 7, count}) {
				struct inode *inode = probe(ino);
				struct ext3_inode_loc loc = {};
				ASSERT_EQ(ext3_get_inode_loc(inode, &loc, 0), 0) << ino;
				std::string out = debugfs("imap <" + std::to_string(ino) + ">");
				EXPECT_EQ(loc.bh->b_blocknr, field(out, "located at block ([0-9]+)")) << ino << out;
				EXPECT_EQ(loc.offset, field(out, "offset 0x([0-9a-f]+)", 16)) << ino;
				EXPECT_EQ(loc.block_group, field(out, "block group ([0-9]+)")) << ino;
				brelse(loc.bh);
				drop(inode);
			}
			for (u32 ino : {0u, 1u, 3u, 6u, 9u, sbi->s_first_ino - 1, count + 1, 0xffffffffu}) {
				struct inode *inode = probe(ino);
				struct ext3_inode_loc loc = {};
				EXPECT_EQ(ext3_get_inode_loc(inode, &loc, 0), -EIO) << ino;
				EXPECT_EQ(loc.bh, nullptr);
				drop(inode);
			}
			close();
		}
	}
}

// A free block's record is built in memory when its neighbours are free
// and the bitmap is cached; otherwise it is read.
TEST_F(Ext3Inode, FreshInodeBlockIsNotRead)
{
	ASSERT_TRUE(make("-b 1024 -I 128 -N 600", 8192));
	u32 last = EXT3_SB(sb)->s_inodes_per_group;   // the last block of group 0's table is free
	size_t off = inode_offset(last);
	close();
	image[off] = 0x5a;  // a stray byte in a free record: must not come back from a read
	ASSERT_TRUE(open());
	struct ext3_super_info *sbi = EXT3_SB(sb);
	struct buffer_head *bitmap = sb_bread(sb, le32_to_cpu(ext3_get_group_desc(sb, 0, nullptr)->bg_inode_bitmap));
	struct inode *inode = probe(last);
	struct ext3_inode_loc loc = {};
	ASSERT_EQ(ext3_get_inode_loc(inode, &loc, 1), 0);
	EXPECT_EQ((u8)loc.bh->b_data[loc.offset], 0);
	brelse(loc.bh);
	drop(inode);
	// Without the in-memory flag the same record comes from the disk.
	invalidate_bdev(sb->s_bdev);
	inode = probe(last - 1);
	ASSERT_EQ(ext3_get_inode_loc(inode, &loc, 0), 0);
	EXPECT_EQ((u8)loc.bh->b_data[loc.offset + sbi->s_inode_size], 0x5a);
	brelse(loc.bh);
	drop(inode);
	brelse(bitmap);
}

TEST_F(Ext3Inode, LoadsWhatMkfsWroteAsDebugfsShowsIt)
{
	for (unsigned isz : {128u, 256u}) {
		SCOPED_TRACE("inode " + std::to_string(isz));
		std::string src = dir + "/src" + std::to_string(isz);
		ASSERT_EQ(run("mkdir -p '" + src + "/sub' && cd '" + src + "' && head -c 70000 /dev/urandom > big && "
			      "echo hi > small && ln -s small fast && ln -s " + std::string(80, 'x') + " slow && "
			      "mkfifo pipe && ln small hard && touch -d @1600000000 small && chmod 0751 big"),
			  0);
		ASSERT_TRUE(make("-b 1024 -I " + std::to_string(isz), 8192, src));
		for (const char *name : {"/big", "/small", "/fast", "/slow", "/pipe", "/sub", "/"}) {
			SCOPED_TRACE(name);
			u32 ino = ino_of(name);
			ASSERT_NE(ino, 0u);
			std::string out = debugfs(std::string("stat ") + name);
			struct inode *inode = ext3_load_inode(sb, ino);
			ASSERT_FALSE(IS_ERR(inode)) << PTR_ERR(inode);
			struct ext3_inode *ei = EXT3_I(inode);
			EXPECT_EQ(inode->i_mode & 07777, field(out, "Mode: +0([0-7]+)", 8));
			EXPECT_EQ((unsigned long)inode->i_size, field(out, "Size: ([0-9]+)"));
			EXPECT_EQ(ei->disk_size, inode->i_size);
			EXPECT_EQ(inode->i_nlink, field(out, "Links: ([0-9]+)"));
			EXPECT_EQ(inode->i_blocks, field(out, "Blockcount: ([0-9]+)"));
			EXPECT_EQ(inode->i_uid, field(out, "User: +([0-9]+)"));
			EXPECT_EQ(inode->i_gid, field(out, "Group: +([0-9]+)"));
			EXPECT_EQ((unsigned long)(u32)inode->i_mtime.tv_sec, field(out, "mtime: 0x([0-9a-f]+)", 16));
			EXPECT_EQ((unsigned long)(u32)inode->i_ctime.tv_sec, field(out, "ctime: 0x([0-9a-f]+)", 16));
			EXPECT_EQ((unsigned long)(u32)inode->i_atime.tv_sec, field(out, "atime: 0x([0-9a-f]+)", 16));
			EXPECT_EQ(inode->i_generation, field(out, "Generation: ([0-9]+)"));
			EXPECT_EQ(ei->block_group, (ino - 1) / EXT3_SB(sb)->s_inodes_per_group);
			if (isz == 256 && ino > EXT3_SB(sb)->s_first_ino)
				EXPECT_EQ(ei->extra_size, le16_at(inode_offset(ino) + 128));
			else
				EXPECT_EQ(ei->extra_size, 0);
			if (!strcmp(name, "/fast")) {
				EXPECT_EQ(inode->i_op, &ext3_fast_symlink_ops);
				EXPECT_STREQ((const char *)ei->block_map, "small");
			}
			if (!strcmp(name, "/slow"))
				EXPECT_EQ(inode->i_op, &ext3_slow_symlink_ops);
			if (!strcmp(name, "/pipe"))
				EXPECT_TRUE(S_ISFIFO(inode->i_mode));
			if (!strcmp(name, "/small"))
				EXPECT_EQ(inode->i_mtime.tv_sec, 1600000000);
			iput(inode);
		}
		close();
	}
}

// What an untrusted record can say that a load must refuse.
TEST_F(Ext3Inode, RefusesBadRecords)
{
	struct Case {
		const char *what;
		size_t field;   // byte offset in the record
		int width;
		u32 value;
		long expect;    // 0: loads
	};
	const Case cases[] = {
		{"sound record", 0, 0, 0, 0},
		{"links 0: deleted", 26, 2, 0, -ESTALE},
		{"extra size past the record", 128, 2, 200, -EIO},
		{"extra size to the end", 128, 2, 128, 0},
		{"size past the block map", 108, 4, 0x7fffffff, -EIO},
	};
	std::string src = dir + "/src";
	ASSERT_EQ(run("mkdir -p '" + src + "' && echo data > '" + src + "/f'"), 0);
	for (const Case &c : cases) {
		SCOPED_TRACE(c.what);
		ASSERT_TRUE(make("-b 1024 -I 256", 4096, src));
		u32 ino = EXT3_SB(sb)->s_first_ino + 1;   // the first file after lost+found
		size_t off = inode_offset(ino);
		close();
		if (c.width == 2)
			put_le16(off + c.field, (uint16_t)c.value);
		else if (c.width == 4)
			put_le32(off + c.field, c.value);
		ASSERT_TRUE(open());
		fake_printk_clear();
		struct inode *inode = ext3_load_inode(sb, ino);
		if (c.expect) {
			ASSERT_TRUE(IS_ERR(inode));
			EXPECT_EQ(PTR_ERR(inode), c.expect);
		} else {
			ASSERT_FALSE(IS_ERR(inode)) << PTR_ERR(inode);
			iput(inode);
		}
		close();
	}
}

// Orphan processing may load an inode its unlink left with no links.
TEST_F(Ext3Inode, UnlinkedInodeLoadsOnlyDuringOrphanProcessing)
{
	std::string src = dir + "/src";
	ASSERT_EQ(run("mkdir -p '" + src + "' && echo data > '" + src + "/f'"), 0);
	ASSERT_TRUE(make("-b 1024", 4096, src));
	u32 ino = EXT3_SB(sb)->s_first_ino + 1;
	size_t off = inode_offset(ino);
	close();
	put_le16(off + 26, 0);
	ASSERT_TRUE(open());
	EXPECT_EQ(PTR_ERR(ext3_load_inode(sb, ino)), -ESTALE);
	EXT3_SB(sb)->s_mount_state |= EXT3_ORPHAN_FS;
	struct inode *inode = ext3_load_inode(sb, ino);
	ASSERT_FALSE(IS_ERR(inode));
	EXPECT_EQ(inode->i_nlink, 0u);
	iput(inode);
}

// A fast link's recorded size is not trusted to end its target.
TEST_F(Ext3Inode, FastLinkTargetEndsAtByte59)
{
	std::string src = dir + "/src";
	ASSERT_EQ(run("mkdir -p '" + src + "' && ln -s " + std::string(50, 'y') + " '" + src + "/l'"), 0);
	ASSERT_TRUE(make("-b 1024", 4096, src));
	u32 ino = EXT3_SB(sb)->s_first_ino + 1;
	size_t off = inode_offset(ino);
	close();
	put_le32(off + 4, 100);
	for (int i = 0; i < 60; i++)
		image[off + 40 + i] = 'z';
	ASSERT_TRUE(open());
	struct inode *inode = ext3_load_inode(sb, ino);
	ASSERT_FALSE(IS_ERR(inode));
	EXPECT_EQ(strlen((const char *)EXT3_I(inode)->block_map), 59u);
	iput(inode);
}

// Writing a record back through a handle: every field the load decoded
// returns unchanged, and the large-file
// feature appears when a file passes 2 GiB.
TEST_F(Ext3Inode, WritesRecordsBackThroughTheJournal)
{
	std::string src = dir + "/src";
	ASSERT_EQ(run("mkdir -p '" + src + "' && echo data > '" + src + "/f' && echo more > '" + src + "/g'"), 0);
	ASSERT_TRUE(make("-b 1024 -O ^large_file -I 128", 8192, src));
	u32 f = ino_of("/f"), g = ino_of("/g");
	open_journal();
	struct inode *a = ext3_load_inode(sb, f);
	struct inode *b = ext3_load_inode(sb, g);
	ASSERT_FALSE(IS_ERR(a));
	ASSERT_FALSE(IS_ERR(b));
	struct journal_handle *h = journal_start(journal, 20);
	ASSERT_FALSE(IS_ERR(h));
	a->i_uid = 0x12345;
	a->i_gid = 0x23456;
	a->i_flags |= INODE_NOATIME;
	a->i_mtime.tv_sec = 1650000000;
	EXPECT_EQ(ext3_log_inode(h, a), 0);
	EXPECT_EQ(EXT3_I(a)->flags & EXT3_NOATIME_FL, EXT3_NOATIME_FL);
	// A sparse file past 2 GiB: the first such write raises the revision.
	b->i_size = EXT3_I(b)->disk_size = 0x80001000LL;
	EXPECT_EQ(ext3_log_inode(h, b), 0);
	EXPECT_TRUE(h->h_sync);
	EXPECT_EQ(atomic_read(&EXT3_I(a)->sync_tid), (int)h->h_transaction->t_tid);
	h->h_sync = 0;   // no commit thread here: the test commits at close
	EXPECT_EQ(journal_stop(h), 0);
	iput(a);
	iput(b);
	close();
	std::string out;
	EXPECT_EQ(fsck(&out), 0) << out;
	std::string st = debugfs("stat /f");
	EXPECT_EQ(Ext3Inode::field(st, "User: +([0-9]+)"), 0x12345ul);
	EXPECT_EQ(Ext3Inode::field(st, "Group: +([0-9]+)"), 0x23456ul);
	EXPECT_EQ(Ext3Inode::field(st, "Flags: 0x([0-9a-f]+)", 16), (unsigned long)EXT3_NOATIME_FL);
	EXPECT_EQ(Ext3Inode::field(st, "mtime: 0x([0-9a-f]+)", 16), 1650000000ul);
	EXPECT_EQ(Ext3Inode::field(debugfs("stat /g"), "Size: ([0-9]+)"), 0x80001000ul);
	std::string feats = debugfs("features");
	EXPECT_NE(feats.find("large_file"), std::string::npos) << feats;
	EXPECT_EQ(le32_at(1024 + 0x4c), 1u);   // revision 1
}

} // namespace
