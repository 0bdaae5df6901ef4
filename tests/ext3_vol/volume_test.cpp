// ext3 volumes made by the host's mke2fs, driven through the VFS: each
// geometry read and written, each data mode, the journal replayed after a
// crash copy, the orphan list finished on the next mount, a volume grown
// on line; after each the host's e2fsck finds the image clean.
#include <asm/host-user.h>
#include "ext3_volume.h"
#include "kheaders_prep.h"
#include <orvane/file.h>
#include <orvane/fcntl.h>
#include <orvane/namei.h>
#include <orvane/stat.h>
#include <orvane/xattr.h>
#include <orvane/ioctl.h>
#include <orvane/abi/ext3.h>
#include <orvane/err.h>
#include <orvane/errno.h>

namespace {

class Ext3Vol : public Ext3Volume {
protected:
	// The file synced to the disk: its data and, through the journal, its metadata.
	long fsync_path(const char *path)
	{
		struct file *f = filp_open(path, O_RDONLY, 0);
		if (IS_ERR(f))
			return PTR_ERR(f);
		long r = vfs_fsync(f, f->f_path.dentry, 0);
		filp_close(f, nullptr);
		return r;
	}
	// An ioctl whose argument is a 32-bit value in user memory.
	long ioctl_path(const char *path, unsigned int cmd, u32 value)
	{
		struct file *f = filp_open(path, O_RDONLY, 0);
		if (IS_ERR(f))
			return PTR_ERR(f);
		u32 *arg = (u32 *)host_user_map(4096);
		*arg = value;
		long r = vfs_ioctl_file(f, cmd, (unsigned long)arg);
		host_user_unmap();
		filp_close(f, nullptr);
		return r;
	}
	// A host directory for mke2fs -d with a small tree in it.
	std::string host_tree()
	{
		std::string src = dir + "/src";
		run("mkdir -p '" + src + "/dir/a/b' && printf 'hello, disk\\n' > '" + src + "/hello' && ln -s hello '" +
		    src + "/link'");
		std::string big = pattern(300000, 22);
		FILE *f = fopen((src + "/dir/a/b/big").c_str(), "wb");
		fwrite(big.data(), 1, big.size(), f);
		fclose(f);
		return src;
	}
	// The directory entry of a name through the VFS: its inode or the error.
	struct inode *lookup(const char *path, int *err)
	{
		struct path p;
		*err = kern_path(path, 0, &p);
		if (*err)
			return nullptr;
		struct inode *i = p.dentry->d_inode;
		path_put(&p);
		return i;
	}
};

struct Geometry {
	unsigned block, inode;
};

class Ext3Geometry : public Ext3Vol, public ::testing::WithParamInterface<Geometry> {};

TEST_P(Ext3Geometry, ReadsTheHostTreeWritesAndChecksClean)
{
	Geometry g = GetParam();
	std::string opts = "-b " + std::to_string(g.block) + " -I " + std::to_string(g.inode);
	ASSERT_TRUE(mkfs(opts, 8192, host_tree()));
	std::string deep = "/mnt/new";
	drive([&] {
		ASSERT_EQ(mount(), 0) << log();
		EXPECT_EQ(read_file("/mnt/hello"), "hello, disk\n");
		EXPECT_EQ(read_file("/mnt/dir/a/b/big"), pattern(300000, 22));
		auto names = list_dir("/mnt");
		EXPECT_TRUE(names.count("dir") && names.count("link") && names.count("lost+found"));

		ASSERT_EQ(kernel_mkdir("/mnt/new", 0755), 0);
		ASSERT_EQ(write_file("/mnt/new/file", pattern(5000, 2)), 0);
		ASSERT_EQ(kernel_link("/mnt/new/file", "/mnt/new/file.link"), 0);
		ASSERT_EQ(kernel_symlink("file", "/mnt/new/short"), 0);
		std::string long_target(200, 'x');
		ASSERT_EQ(kernel_symlink(long_target.c_str(), "/mnt/new/long"), 0);
		ASSERT_EQ(write_file("/mnt/new/big", pattern(262144, 9)), 0);
		ASSERT_EQ(write_file("/mnt/new/to-rename", "renamed\n"), 0);
		ASSERT_EQ(kernel_renameat(AT_FDCWD, "/mnt/new/to-rename", AT_FDCWD, "/mnt/new/renamed"), 0);
		ASSERT_EQ(kernel_renameat(AT_FDCWD, "/mnt/hello", AT_FDCWD, "/mnt/new/moved"), 0);
		for (int i = 0; i < 12; i++) {
			deep += "/d";
			ASSERT_EQ(kernel_mkdir(deep.c_str(), 0755), 0) << deep;
		}
		ASSERT_EQ(write_file(deep + "/bottom", "deep\n"), 0);
		ASSERT_EQ(kernel_mkdir("/mnt/new/many", 0755), 0);
		for (int i = 0; i < 300; i++) {
			char n[64];
			snprintf(n, sizeof(n), "/mnt/new/many/n%03d-with-a-longer-name-to-fill-blocks", i);
			ASSERT_EQ(write_file(n, ""), 0) << n;
		}
		for (int i = 0; i < 300; i += 3) {
			char n[64];
			snprintf(n, sizeof(n), "/mnt/new/many/n%03d-with-a-longer-name-to-fill-blocks", i);
			ASSERT_EQ(kernel_unlink(n), 0) << n;
		}
		int err;
		struct inode *file = lookup("/mnt/new/file", &err);
		ASSERT_EQ(err, 0);
		EXPECT_EQ(file->i_nlink, 2u);
	});
	expect_clean("after writing");

	// A fresh mount sees the same.
	drive([&] {
		ASSERT_EQ(mount(), 0) << log();
		EXPECT_EQ(read_file("/mnt/new/moved"), "hello, disk\n");
		EXPECT_EQ(read_file("/mnt/new/file.link"), pattern(5000, 2));
		EXPECT_EQ(read_file("/mnt/new/big"), pattern(262144, 9));
		EXPECT_EQ(read_file(deep + "/bottom"), "deep\n");
		EXPECT_EQ(list_dir("/mnt/new/many").size(), 200u + 2u);
		ASSERT_EQ(umount(), 0);
	});

	EXPECT_NE(debugfs("stat /new/short").find("Fast link dest: \"file\""), std::string::npos);
	EXPECT_NE(debugfs("stat /new/long").find("Size: 200"), std::string::npos);
	EXPECT_EQ(debugfs("cat /new/big"), pattern(262144, 9));
	EXPECT_NE(debugfs("htree /new/many").find("Root node dump"), std::string::npos)
		<< "a directory of 300 long names is indexed";
	expect_clean("after the second mount");
}

INSTANTIATE_TEST_SUITE_P(BlockAndInodeSizes, Ext3Geometry,
			 ::testing::Values(Geometry{1024, 128}, Geometry{1024, 256}, Geometry{2048, 128},
					   Geometry{2048, 256}, Geometry{4096, 128}, Geometry{4096, 256}),
			 [](const ::testing::TestParamInfo<Geometry> &i) {
				 return std::to_string(i.param.block) + "_" + std::to_string(i.param.inode);
			 });

class Ext3DataMode : public Ext3Vol, public ::testing::WithParamInterface<const char *> {};

TEST_P(Ext3DataMode, WritesSurviveAndCheckClean)
{
	std::string mode = GetParam();
	std::string option = "data=" + mode;
	ASSERT_TRUE(mkfs("-b 1024 -I 256", 8192));
	std::string want = pattern(70000, 3);
	want.replace(1000, 4000, pattern(4000, 4));
	drive([&] {
		ASSERT_EQ(mount(option.c_str()), 0) << log();
		ASSERT_EQ(write_file("/mnt/a", pattern(70000, 3)), 0);
		ASSERT_EQ(fsync_path("/mnt/a"), 0);
		ASSERT_EQ(write_file("/mnt/a", pattern(4000, 4), 1000, false), 0);
		ASSERT_EQ(write_file("/mnt/b", "small"), 0);
		EXPECT_EQ(read_file("/mnt/a"), want);
	});
	expect_clean(mode.c_str());
	EXPECT_EQ(debugfs("cat /a"), want);
	drive([&] {
		ASSERT_EQ(mount(option.c_str()), 0) << log();
		EXPECT_EQ(read_file("/mnt/b"), "small");
	});
	expect_clean(mode.c_str());
}

INSTANTIATE_TEST_SUITE_P(Modes, Ext3DataMode, ::testing::Values("journal", "ordered", "writeback"));

// A copy of the disk taken while mounted, after the journal committed but
// before the metadata reached its home blocks, is what a crash leaves:
// the next mount replays the journal.
TEST_F(Ext3Vol, CrashCopyIsRecoveredByTheNextMount)
{
	ASSERT_TRUE(mkfs("-b 1024 -I 128", 8192));
	std::vector<uint8_t> crash;
	drive([&] {
		ASSERT_EQ(mount(), 0) << log();
		ASSERT_EQ(kernel_mkdir("/mnt/kept", 0755), 0);
		ASSERT_EQ(write_file("/mnt/kept/f", pattern(20000, 5)), 0);
		ASSERT_EQ(fsync_path("/mnt/kept/f"), 0);
		crash = image;
		ASSERT_EQ(umount(), 0);
	});

	image = crash;
	std::string out;
	save_image();
	run("dumpe2fs -h '" + image_path + "'", &out);
	EXPECT_NE(out.find("needs_recovery"), std::string::npos) << "the copy has a journal to replay";
	drive([&] {
		ASSERT_EQ(mount(), 0) << log();
		EXPECT_EQ(read_file("/mnt/kept/f"), pattern(20000, 5));
	});
	expect_clean("after recovery");
}

// A file unlinked while open stays on the orphan list; a crash copy then
// loses the last close, and the next mount frees the inode.
TEST_F(Ext3Vol, OrphanFinishedByTheNextMount)
{
	ASSERT_TRUE(mkfs("-b 1024 -I 128", 8192));
	std::vector<uint8_t> crash;
	u32 ino = 0;
	drive([&] {
		ASSERT_EQ(mount(), 0) << log();
		ASSERT_EQ(write_file("/mnt/doomed", pattern(50000, 6)), 0);
		ASSERT_EQ(fsync_path("/mnt/doomed"), 0);
		struct file *f = filp_open("/mnt/doomed", O_RDONLY, 0);
		ASSERT_FALSE(IS_ERR(f));
		ino = (u32)f->f_path.dentry->d_inode->i_ino;
		ASSERT_EQ(kernel_unlink("/mnt/doomed"), 0);
		ASSERT_EQ(write_file("/mnt/other", "x"), 0);
		ASSERT_EQ(fsync_path("/mnt/other"), 0);
		crash = image;
		filp_close(f, nullptr);
		ASSERT_EQ(umount(), 0);
	});

	image = crash;
	drive([&] {
		ASSERT_EQ(mount(), 0) << log();
		ASSERT_EQ(umount(), 0);
	});
	EXPECT_EQ(le32_at(1024 + 232), 0u) << "s_last_orphan is empty";
	expect_clean("after the orphan cleanup");
	EXPECT_NE(debugfs("stat <" + std::to_string(ino) + ">").find("Links: 0"), std::string::npos);
}

// A volume smaller than its disk grows its last group on line.
TEST_F(Ext3Vol, GroupExtendGrowsTheLastGroup)
{
	ASSERT_TRUE(mkfs("-b 1024 -I 128", 6144));
	image.resize(8192 * 1024);
	drive([&] {
		ASSERT_EQ(mount(), 0) << log();
		ASSERT_EQ(ioctl_path("/mnt", EXT3_IOC_GROUP_EXTEND, 8192), 0) << log();
		ASSERT_EQ(write_file("/mnt/fill", pattern(6500 * 1024, 7)), 0) << "the new blocks are usable";
	});
	expect_clean("after the extend");
	std::string out;
	run("dumpe2fs -h '" + image_path + "'", &out);
	size_t at = out.find("Block count:");
	ASSERT_NE(at, std::string::npos) << out;
	EXPECT_EQ(std::stoul(out.substr(at + 12)), 8192u) << out;
	// Past the disk is refused.
	drive([&] {
		ASSERT_EQ(mount(), 0) << log();
		EXPECT_LT(ioctl_path("/mnt", EXT3_IOC_GROUP_EXTEND, 9000), 0);
	});
	expect_clean("after the refused extend");
}

// A misaligned entry length spoils only its own block: the names of the
// directory's other blocks are still found.
TEST_F(Ext3Vol, MisalignedEntryGivesUpOnlyItsBlock)
{
	ASSERT_TRUE(mkfs("-b 1024 -I 128 -O ^dir_index", 4096));
	drive([&] {
		ASSERT_EQ(mount(), 0) << log();
		ASSERT_EQ(kernel_mkdir("/mnt/d", 0755), 0);
		for (int i = 0; i < 60; i++) {
			char n[64];
			snprintf(n, sizeof(n), "/mnt/d/name-%02d-long-enough-to-take-room", i);
			ASSERT_EQ(write_file(n, ""), 0) << n;
		}
	});
	ASSERT_EQ(umount_now(), 0);
	std::string out = debugfs("bmap /d 0");
	unsigned long first = std::stoul(out);
	ASSERT_GT(first, 0u) << out;
	// "..": its length made odd.
	put_le16(first * 1024 + 12 + 4, 13);
	drive([&] {
		ASSERT_EQ(mount(), 0) << log();
		int err;
		lookup("/mnt/d/name-59-long-enough-to-take-room", &err);
		EXPECT_EQ(err, 0) << "a name of the last block";
		EXPECT_NE(log().find("ext3_find_entry"), std::string::npos) << log();
	});
}

// Attributes in the inode (256-byte inodes) and in a block (128-byte
// ones), as the host's debugfs reads them.
TEST_F(Ext3Vol, AttributesReadByTheHost)
{
	for (unsigned isize : {128u, 256u}) {
		ASSERT_TRUE(mkfs("-b 1024 -I " + std::to_string(isize), 4096));
		drive([&] {
			ASSERT_EQ(mount("user_xattr"), 0) << log();
			ASSERT_EQ(write_file("/mnt/f", "x"), 0);
			struct path p;
			ASSERT_EQ(kern_path("/mnt/f", 0, &p), 0);
			EXPECT_EQ(vfs_setxattr(p.dentry, "user.colour", "blue", 4, 0), 0);
			EXPECT_EQ(vfs_setxattr(p.dentry, "user.colour", "red", 3, XATTR_FLAG_CREATE), -EEXIST);
			EXPECT_EQ(vfs_setxattr(p.dentry, "user.gone", "1", 1, 0), 0);
			EXPECT_EQ(vfs_removexattr(p.dentry, "user.gone"), 0);
			char buf[16];
			EXPECT_EQ(vfs_getxattr(p.dentry, "user.colour", buf, sizeof(buf)), 4);
			EXPECT_EQ(vfs_getxattr(p.dentry, "user.colour", buf, 2), -ERANGE);
			path_put(&p);
		});
		expect_clean("attributes");
		EXPECT_NE(debugfs("ea_get /f user.colour").find("blue"), std::string::npos) << isize;
		EXPECT_EQ(debugfs("ea_list /f").find("gone"), std::string::npos) << isize;
		drive([&] { detach(); });
	}
}

} // namespace
