// Faults found on review, each with the case that shows it.
#include "ext2_fixture.h"
#include "kheaders_prep.h"
#include <orvane/file.h>
#include <orvane/fcntl.h>
#include <orvane/namei.h>
#include <orvane/writeback.h>
#include <orvane/buffer_head.h>
#include <orvane/err.h>
#include <orvane/errno.h>
#include "../../fs/ext2/ext2.h"

namespace {

class Ext2Review : public Ext2Volume {
protected:
	struct superblock *mounted_sb()
	{
		struct path p;
		EXPECT_EQ(kern_path("/mnt", 0, &p), 0);
		struct superblock *sb = p.dentry->d_sb;
		path_put(&p);
		return sb;
	}
	// References on a cached block beyond the look-up's own.
	int extra_refs(struct superblock *sb, u32 block)
	{
		invalidate_bh_lrus();
		struct buffer_head *bh = sb_find_get_block(sb, block);
		if (!bh)
			return -1;
		int n = atomic_read(&bh->b_count) - 1;
		brelse(bh);
		return n;
	}
	long fsync_path(const char *path)
	{
		struct file *f = filp_open(path, O_RDONLY, 0);
		if (IS_ERR(f))
			return PTR_ERR(f);
		long r = vfs_fsync(f, f->f_path.dentry, 0);
		filp_close(f, nullptr);
		return r;
	}
};

// After fsync the disk holds the new size and the indirect block of an
// append, and a grown directory's size, without any other write-back.
TEST_F(Ext2Review, FsyncWritesTheInodeAndItsBlockMap)
{
	ASSERT_TRUE(mkfs("-b 1024 -I 128 -O ^dir_index", 4096));
	ASSERT_EQ(mount(), 0) << log();
	ASSERT_EQ(write_file("/mnt/f", "a"), 0);
	ASSERT_EQ(kernel_mkdir("/mnt/d", 0755), 0);
	sync_filesystem(mounted_sb());
	ASSERT_NE(debugfs("stat /f").find("Size: 1\n"), std::string::npos);

	std::string d = pattern(100000, 5);
	ASSERT_EQ(write_file("/mnt/f", d, 0, false), 0);
	EXPECT_EQ(fsync_path("/mnt/f"), 0);
	std::string st = debugfs("stat /f");
	EXPECT_NE(st.find("Size: 100000\n"), std::string::npos) << st;
	EXPECT_NE(st.find("(IND):"), std::string::npos) << st;
	EXPECT_EQ(debugfs("cat /f"), d);

	char name[96];
	for (int i = 0; i < 40; i++) {
		snprintf(name, sizeof(name), "/mnt/d/entry-%02d-with-a-long-name-to-fill-a-block", i);
		ASSERT_EQ(write_file(name, ""), 0);
	}
	EXPECT_EQ(fsync_path("/mnt/d"), 0);
	st = debugfs("stat /d");
	EXPECT_EQ(st.find("Size: 1024\n"), std::string::npos) << st;
	EXPECT_NE(debugfs("ls /d").find("entry-39-with"), std::string::npos);
}

// Bitmaps and tables on a group's superblock copy, its descriptor or
// reserved descriptor blocks, or on one another, are refused at mount.
TEST_F(Ext2Review, DescriptorsOverlappingMetadataAreRefused)
{
	// Two groups of 8192 blocks; group 1 holds a backup at 8193.
	ASSERT_TRUE(mkfs("-b 1024 -I 128", 16384));
	std::vector<uint8_t> good = image;
	const size_t g0 = 2048, g1 = 2048 + 32; // the descriptors
	u32 bb0 = le32_at(g0 + 0);
	u32 reserved = le16_at(1024 + 0xCE);
	ASSERT_GT(reserved, 0u);
	struct {
		const char *what;
		size_t off;
		u32 value;
		const char *message;
	} cases[] = {
		{"block bitmap on the superblock", g0 + 0, 1, "Block bitmap for group 0 overlaps superblock or descriptors"},
		{"inode bitmap on the descriptors", g0 + 4, 2, "Inode bitmap for group 0 overlaps other metadata"},
		{"block bitmap on a reserved descriptor", g0 + 0, 2 + reserved,
		 "Block bitmap for group 0 overlaps superblock or descriptors"},
		{"inode bitmap on the block bitmap", g0 + 4, bb0, "Inode bitmap for group 0 overlaps other metadata"},
		{"inode table over the block bitmap", g0 + 8, bb0, "Inode table for group 0 overlaps other metadata"},
		{"inode table over the descriptors", g0 + 8, 2, "Inode table for group 0 overlaps other metadata"},
		{"block bitmap on the backup", g1 + 0, 8193, "Block bitmap for group 1 overlaps superblock or descriptors"},
		{"inode table over the backup's descriptors", g1 + 8, 8194,
		 "Inode table for group 1 overlaps other metadata"},
	};
	for (auto &c : cases) {
		image = good;
		put_le32(c.off, c.value);
		fake_printk_clear();
		EXPECT_EQ(mount(nullptr, MS_RDONLY), -EINVAL) << c.what;
		EXPECT_NE(log().find(std::string("ext2_check_descriptors: ") + c.message), std::string::npos)
			<< c.what << ": " << log();
		EXPECT_NE(log().find("EXT2-fs: group descriptors corrupted!\n"), std::string::npos) << c.what;
		if (mounted)
			umount();
		detach();
	}
	image = good;
	EXPECT_EQ(mount(nullptr, MS_RDONLY), 0) << log();
}

// The bounds come from the mount: a superblock buffer changed since then
// neither refuses new inodes nor moves the allocator.
TEST_F(Ext2Review, BoundsDoNotFollowTheSuperblockBuffer)
{
	ASSERT_TRUE(mkfs("-b 1024 -I 128", 2048));
	ASSERT_EQ(mount(), 0) << log();
	struct ext3_disk_super *es = EXT2_SB(mounted_sb())->s_es;
	struct ext3_disk_super saved = *es;
	es->s_inodes_count = cpu_to_le32(5);
	es->s_blocks_count = cpu_to_le32(10);
	es->s_first_data_block = cpu_to_le32(5000);
	fake_printk_clear();
	EXPECT_EQ(write_file("/mnt/g", pattern(30000, 2)), 0);
	EXPECT_EQ(log().find("EXT2-fs error"), std::string::npos) << log();
	es->s_inodes_count = saved.s_inodes_count;
	es->s_blocks_count = saved.s_blocks_count;
	es->s_first_data_block = saved.s_first_data_block;
	ASSERT_EQ(umount(), 0);
	std::string out;
	EXPECT_EQ(fsck(&out), 0) << out;
	EXPECT_EQ(debugfs("cat /g"), pattern(30000, 2));
}

// Geometry the rest of the code relies on is checked at mount.
TEST_F(Ext2Review, GeometryRefusals)
{
	ASSERT_TRUE(mkfs("-b 1024 -I 128 -N 256", 2048));
	std::vector<uint8_t> good = image;
	u32 ipg = le32_at(1024 + 40), inodes = le32_at(1024 + 0), blocks = le32_at(1024 + 4);
	ASSERT_EQ(inodes, ipg); // one group
	struct {
		const char *what;
		std::vector<std::pair<size_t, u32>> fields; // from the superblock
		std::string message;
	} cases[] = {
		{"inodes per group not a multiple of the block's",
		 {{40, ipg + 1}, {0, ipg + 1}},
		 "EXT2-fs: #inodes per group not a multiple of inodes per block: " + std::to_string(ipg + 1) + "\n"},
		{"block count past the device",
		 {{4, blocks + 1}},
		 "EXT2-fs: bad geometry: block count " + std::to_string(blocks + 1) + " exceeds size of device (2048 blocks)\n"},
		{"first inode below the reserved ones", {{84, 5}}, "EXT2-fs: invalid first ino: 5\n"},
		{"first inode past the count", {{84, inodes + 1}}, "EXT2-fs: invalid first ino: " + std::to_string(inodes + 1) + "\n"},
		{"inode count past the groups'",
		 {{0, inodes + 8}},
		 "EXT2-fs: inodes count not valid: " + std::to_string(inodes + 8) + " vs " + std::to_string(ipg) + "\n"},
	};
	for (auto &c : cases) {
		image = good;
		for (auto &[off, v] : c.fields)
			put_le32(1024 + off, v);
		fake_printk_clear();
		EXPECT_EQ(mount(nullptr, MS_RDONLY), -EINVAL) << c.what;
		EXPECT_NE(log().find(c.message), std::string::npos) << c.what << ": " << log();
		if (mounted)
			umount();
		detach();
	}
	image = good;
	EXPECT_EQ(mount(nullptr, MS_RDONLY), 0) << log();
}

// An allocation that finds a block in the system zone (the inode table's
// bits cleared) refuses it and searches again: it leaves no reference on
// the bitmap it had loaded.
TEST_F(Ext2Review, AllocatorRetryLeavesNoBitmapReference)
{
	ASSERT_TRUE(mkfs("-b 1024 -I 128", 2048));
	u32 bb = le32_at(2048 + 0), it = le32_at(2048 + 8), first = le32_at(1024 + 20);
	u32 itb = le32_at(1024 + 40) * 128 / 1024;
	for (u32 b = it; b < it + itb; b++) {
		u32 bit = b - first;
		image[bb * 1024 + bit / 8] &= (uint8_t)~(1u << (bit % 8));
	}
	ASSERT_EQ(mount("errors=continue"), 0) << log();
	fake_printk_clear();
	write_file("/mnt/f", pattern(4000, 1));
	ASSERT_NE(log().find("Allocating block in system zone"), std::string::npos) << log();
	EXPECT_EQ(extra_refs(mounted_sb(), bb), 1) << "the allocator kept a reference";
}

// A directory page that fails its check may hold names: rmdir refuses.
TEST_F(Ext2Review, RmdirOfADirectoryWithABadPage)
{
	ASSERT_TRUE(mkfs("-b 1024 -I 128 -O ^dir_index", 4096));
	ASSERT_EQ(mount(), 0) << log();
	ASSERT_EQ(kernel_mkdir("/mnt/d", 0755), 0);
	char name[128];
	auto entry = [&](int i) {
		snprintf(name, sizeof(name), "/mnt/d/n%03d-with-a-long-name-to-fill-the-blocks", i);
		return name;
	};
	for (int i = 0; i < 200; i++)
		ASSERT_EQ(write_file(entry(i), ""), 0);
	// Only names in the fifth block (of the second page) are left.
	for (int i = 0; i < 200; i++)
		if (i < 100 || i >= 160)
			ASSERT_EQ(kernel_unlink(entry(i)), 0);
	ASSERT_EQ(umount(), 0);
	detach();
	std::string out = debugfs("blocks /d");
	unsigned long b[8] = {};
	ASSERT_EQ(sscanf(out.c_str(), "%lu %lu %lu %lu %lu", &b[0], &b[1], &b[2], &b[3], &b[4]), 5) << out;
	ASSERT_NE(debugfs("ls /d").find("n120-with"), std::string::npos);
	put_le16(b[4] * 1024 + 4, 8); // a rec_len below the entry's size
	ASSERT_EQ(mount("errors=continue"), 0) << log();
	EXPECT_EQ(kernel_rmdir("/mnt/d"), -ENOTEMPTY);
	struct path p;
	ASSERT_EQ(kern_path("/mnt/d", 0, &p), 0) << "the directory went";
	path_put(&p);
}

// A volume the superblock forces read-only stays so when remounted
// read-write.
TEST_F(Ext2Review, RevisionTooHighStaysReadOnlyAfterRemount)
{
	ASSERT_TRUE(mkfs("-b 1024 -I 128", 2048));
	put_le32(1024 + 76, 2);
	ASSERT_EQ(mount(), 0) << log();
	EXPECT_EQ(write_file("/mnt/a", "a"), -EROFS);
	EXPECT_EQ(kernel_mount("/e2dev", "/mnt", "ext2", MS_REMOUNT, nullptr), 0);
	EXPECT_NE(mounted_sb()->s_flags & MS_RDONLY, 0u);
	EXPECT_EQ(write_file("/mnt/b", "b"), -EROFS) << "a revision-2 volume became writable";
}

// No buffer for a new indirect block: the write fails with -ENOMEM and
// every block it allocated goes back.
TEST_F(Ext2Review, IndirectBlockWithoutABuffer)
{
	ASSERT_TRUE(mkfs("-b 1024 -I 128", 2048));
	ASSERT_EQ(mount(), 0) << log();
	ASSERT_EQ(write_file("/mnt/f", pattern(12 * 1024, 4)), 0);
	struct superblock *sb = mounted_sb();
	sync_filesystem(sb);
	unsigned long last = 0;
	std::string out = debugfs("blocks /f");
	for (const char *s = out.c_str(); *s;) {
		char *end;
		unsigned long v = strtoul(s, &end, 10);
		if (end == s)
			break;
		last = v;
		s = end;
	}
	ASSERT_GT(last, 0u) << out;
	u32 free_before = ext2_total_free_blocks(sb);
	// Buffers of another size pinned over the pages past the file: no
	// 1024-byte buffer can be made there.
	std::vector<struct buffer_head *> pins;
	for (unsigned long b = (last + 1) / 4 * 4; b < 2048 && pins.size() < 64; b += 4) {
		struct buffer_head *bh = __getblk(sb->s_bdev, b / 2, 2048);
		ASSERT_NE(bh, nullptr);
		pins.push_back(bh);
	}
	long r = write_file("/mnt/f", pattern(1024, 5), 12 * 1024, false);
	for (auto *bh : pins)
		brelse(bh);
	EXPECT_EQ(r, -ENOMEM);
	EXPECT_EQ(ext2_total_free_blocks(sb), free_before);
	ASSERT_EQ(umount(), 0);
	std::string f;
	EXPECT_EQ(fsck(&f), 0) << f;
}

// A directory whose second entry is not ".." cannot be moved to another
// parent: the entry that would be rewritten is some other name.
TEST_F(Ext2Review, DotdotMustBeTheSecondEntry)
{
	ASSERT_TRUE(mkfs("-b 1024 -I 128", 2048));
	ASSERT_EQ(mount(), 0) << log();
	ASSERT_EQ(kernel_mkdir("/mnt/d", 0755), 0);
	ASSERT_EQ(kernel_mkdir("/mnt/p", 0755), 0);
	ASSERT_EQ(umount(), 0);
	detach();
	unsigned long b = strtoul(debugfs("blocks /d").c_str(), nullptr, 10);
	ASSERT_GT(b, 0u);
	ASSERT_EQ(image[b * 1024 + 12 + 8], '.');
	image[b * 1024 + 12 + 8] = 'x';
	image[b * 1024 + 12 + 9] = 'y';
	ASSERT_EQ(mount("errors=continue"), 0) << log();
	fake_printk_clear();
	EXPECT_EQ(kernel_renameat(AT_FDCWD, "/mnt/d", AT_FDCWD, "/mnt/p/d"), -EIO);
	EXPECT_NE(log().find("EXT2-fs error (device"), std::string::npos) << log();
	EXPECT_NE(log().find("ext2_dir_dotdot: "), std::string::npos) << log();
	ASSERT_EQ(umount(), 0);
	EXPECT_NE(debugfs("ls /").find(" d "), std::string::npos);
}

} // namespace
