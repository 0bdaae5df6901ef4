// Mounting volumes made by mke2fs: every block and inode size, reading what
// mke2fs put there (names, data through direct, indirect and
// double-indirect blocks, both kinds of symlink), statfs, the superblock
// state written back, the options and the refusal of malformed
// superblocks.
#include <fstream>
#include <tuple>
#include "ext2_fixture.h"
#include "kheaders_prep.h"
#include <orvane/namei.h>
#include <orvane/statfs.h>
#include <orvane/err.h>
#include <orvane/errno.h>

namespace {

void host_write(const std::string &path, const std::string &data)
{
	std::ofstream f(path, std::ios::binary);
	f.write(data.data(), (std::streamsize)data.size());
}

class Ext2Mount : public Ext2Volume, public ::testing::WithParamInterface<std::tuple<int, int>> {
protected:
	// A source tree for mke2fs -d.
	std::string make_source()
	{
		std::string src = dir + "/src";
		run("mkdir -p '" + src + "/sub/deep'");
		host_write(src + "/hello.txt", "hello world\n");
		host_write(src + "/sub/deep/file", pattern(5000, 1));
		host_write(src + "/big", pattern(300 * 1024 + 17, 2));
		run("ln -s hello.txt '" + src + "/link'");
		run("ln -s '" + std::string(100, 'x') + "' '" + src + "/longlink'");
		return src;
	}
};

TEST_P(Ext2Mount, ReadsWhatMke2fsWroteAndChecksClean)
{
	auto [bs, isize] = GetParam();
	std::string src = make_source();
	ASSERT_TRUE(mkfs("-b " + std::to_string(bs) + " -I " + std::to_string(isize), 8192, src));
	ASSERT_EQ(mount(nullptr, MS_RDONLY), 0) << log();

	auto names = list_dir("/mnt");
	for (const char *n : {".", "..", "hello.txt", "sub", "big", "link", "longlink", "lost+found"})
		EXPECT_TRUE(names.count(n)) << n;
	EXPECT_EQ(names["sub"], 4u);       // a directory
	EXPECT_EQ(names["hello.txt"], 8u); // a regular file
	EXPECT_EQ(names["link"], 10u);     // a symlink
	EXPECT_EQ(read_file("/mnt/hello.txt"), "hello world\n");
	EXPECT_EQ(read_file("/mnt/sub/deep/file"), pattern(5000, 1));
	EXPECT_TRUE(read_file("/mnt/big") == pattern(300 * 1024 + 17, 2));
	EXPECT_EQ(read_file("/mnt/link"), "hello world\n"); // fast symlink followed
	long err = 0;
	read_file("/mnt/longlink", &err);
	EXPECT_EQ(err, -ENOENT); // the slow link's 100-character target does not exist

	struct path p;
	ASSERT_EQ(kern_path("/mnt", WALK_FOLLOW, &p), 0);
	struct fs_stats st {};
	ASSERT_EQ(vfs_statfs(p.dentry, &st), 0);
	path_put(&p);
	EXPECT_EQ(st.type, 0xEF53u);
	EXPECT_EQ(st.bsize, (u32)bs);
	EXPECT_EQ(st.files, le32_at(1024 + 0));
	EXPECT_EQ(st.bfree, le32_at(1024 + 12));
	EXPECT_LT(st.blocks, (u64)le32_at(1024 + 4));
	EXPECT_EQ(st.namelen, 255u);

	ASSERT_EQ(umount(), 0);
	std::string out;
	EXPECT_EQ(fsck(&out), 0) << out;
}

INSTANTIATE_TEST_SUITE_P(Sizes, Ext2Mount,
			 ::testing::Values(std::make_tuple(1024, 128), std::make_tuple(1024, 256),
					   std::make_tuple(2048, 128), std::make_tuple(2048, 256),
					   std::make_tuple(4096, 128), std::make_tuple(4096, 256)));

using Ext2Super = Ext2Mount;

// A read-write mount marks the volume not clean and counts the mount; the
// unmount writes back the state it found.
TEST_F(Ext2Super, ReadWriteMountKeepsTheStateOnDisk)
{
	ASSERT_TRUE(mkfs("-b 1024", 2048));
	uint16_t mounts = le16_at(1024 + 52);
	ASSERT_EQ(le16_at(1024 + 58), 1u);
	ASSERT_EQ(mount(), 0) << log();
	EXPECT_EQ(le16_at(1024 + 58) & 1u, 0u); // on disk: not clean while mounted
	EXPECT_EQ(le16_at(1024 + 52), (uint16_t)(mounts + 1));
	ASSERT_EQ(umount(), 0);
	EXPECT_EQ(le16_at(1024 + 58), 1u);
	std::string out;
	EXPECT_EQ(fsck(&out), 0) << out;

	// A maximal count of 0 becomes 20; -1 never warns; a reached one does.
	detach();
	put_le16(1024 + 54, 0);
	ASSERT_EQ(mount(), 0);
	EXPECT_EQ(le16_at(1024 + 54), 20u);
	ASSERT_EQ(umount(), 0);
	detach();
	put_le16(1024 + 54, 0xffff);
	put_le16(1024 + 52, 0xfff0);
	fake_printk_clear();
	ASSERT_EQ(mount(), 0);
	EXPECT_EQ(log().find("maximal mount count"), std::string::npos) << log();
	ASSERT_EQ(umount(), 0);
	detach();
	put_le16(1024 + 54, 3);
	put_le16(1024 + 52, 3);
	fake_printk_clear();
	ASSERT_EQ(mount(), 0);
	EXPECT_NE(log().find("EXT2-fs warning: maximal mount count reached, running e2fsck is recommended\n"),
		  std::string::npos)
		<< log();
}

// A volume with a journal mounts with a warning; a root that is no
// directory is refused.
TEST_F(Ext2Super, JournalWarningAndCorruptRoot)
{
	ASSERT_TRUE(mkfs("-b 1024 -O has_journal", 8192));
	ASSERT_EQ(mount(nullptr, MS_RDONLY), 0) << log();
	EXPECT_NE(log().find("<4>EXT2-fs warning (device e2vol): ext2_fill_super: mounting ext3 filesystem as ext2\n"),
		  std::string::npos)
		<< log();
	ASSERT_EQ(umount(), 0);
	detach();
	debugfs_write("sif <2> mode 0100644");
	fake_printk_clear();
	EXPECT_EQ(mount(nullptr, MS_RDONLY), -EINVAL);
	EXPECT_NE(log().find("<3>EXT2-fs: corrupt root inode, run e2fsck\n"), std::string::npos) << log();
}

TEST_F(Ext2Super, Options)
{
	ASSERT_TRUE(mkfs("-b 1024", 2048));
	struct {
		const char *options;
		long result;
		const char *message; // in the log, or null for none at all
	} cases[] = {
		{"nosuchoption", -EINVAL, nullptr},
		{"resuid=abc", -EINVAL, nullptr},
		{"sb=1x", -EINVAL, "EXT2-fs: Invalid sb specification: sb=1x\n"},
		{"acl", 0, "EXT2 (no)acl options not supported\n"},
		{"noreservation,minixdf", 0, "reservations OFF\n"},
		{"errors=continue,,orlov", 0, ""},
	};
	for (auto &c : cases) {
		fake_printk_clear();
		EXPECT_EQ(mount(c.options), c.result) << c.options;
		if (c.message)
			EXPECT_NE(log().find(c.message), std::string::npos) << c.options << ": " << log();
		else
			EXPECT_EQ(log(), "") << c.options;
		if (mounted)
			ASSERT_EQ(umount(), 0);
	}
	// The backup superblock of group 1 (block 8193 on a 1 KB volume).
	ASSERT_TRUE(mkfs("-b 1024", 16384));
	detach();
	EXPECT_EQ(mount("sb=8193", MS_RDONLY), 0) << log();
}

// Each patch makes the superblock or a descriptor unusable: the mount is
// refused with its message and nothing else is touched.
TEST_F(Ext2Super, MalformedSuperblocksAreRefused)
{
	struct {
		const char *what;
		size_t off; // from the superblock
		int width;
		uint32_t value;
		const char *message;
	} cases[] = {
		{"magic", 56, 2, 0x1234, "VFS: Can't find an ext2 filesystem on dev"},
		{"log block size", 24, 4, 40, "VFS: Can't find an ext2 filesystem on dev"},
		{"log fragment size", 28, 4, 1, "EXT2-fs: fragsize 2048 != blocksize 1024 (not supported yet)\n"},
		{"blocks per group", 32, 4, 0, "VFS: Can't find an ext2 filesystem on dev"},
		{"blocks per group too big", 32, 4, 8193, "EXT2-fs: #blocks per group too big: 8193\n"},
		{"inodes per group", 40, 4, 0, "VFS: Can't find an ext2 filesystem on dev"},
		{"inodes per group too big", 40, 4, 9000, "EXT2-fs: #inodes per group too big: 9000\n"},
		{"inode size", 88, 2, 100, "EXT2-fs: unsupported inode size: 100\n"},
		{"inode size above the block", 88, 2, 2048, "EXT2-fs: unsupported inode size: 2048\n"},
		{"first data block", 20, 4, 5000, "VFS: Can't find an ext2 filesystem on dev"},
		{"incompatible feature", 96, 4, 0x2 | 0x40,
		 "couldn't mount because of unsupported optional features (40)"},
		{"read-only feature", 100, 4, 0x1 | 0x100,
		 "couldn't mount RDWR because of unsupported optional features (100)"},
	};
	ASSERT_TRUE(mkfs("-b 1024 -I 128", 2048));
	std::vector<uint8_t> good = image;
	for (auto &c : cases) {
		image = good;
		if (c.width == 2)
			put_le16(1024 + c.off, (uint16_t)c.value);
		else
			put_le32(1024 + c.off, c.value);
		fake_printk_clear();
		EXPECT_EQ(mount(), -EINVAL) << c.what;
		EXPECT_NE(log().find(c.message), std::string::npos) << c.what << ": " << log();
		if (mounted)
			umount();
		detach();
	}
	// A block bitmap outside its group (the descriptor block follows the superblock).
	image = good;
	put_le32(2048 + 0, le32_at(1024 + 4) + 10);
	fake_printk_clear();
	EXPECT_EQ(mount(nullptr, MS_RDONLY), -EINVAL);
	EXPECT_NE(log().find("ext2_check_descriptors: Block bitmap for group 0 not in group"), std::string::npos)
		<< log();
	EXPECT_NE(log().find("EXT2-fs: group descriptors corrupted!\n"), std::string::npos);
	detach();
	// An unsupported read-only feature still mounts read-only.
	image = good;
	put_le32(1024 + 100, 0x1 | 0x100);
	EXPECT_EQ(mount(nullptr, MS_RDONLY), 0) << log();
}

} // namespace
