// The name operations of a mounted ext3 volume through the VFS: create,
// deep directories, hard links, fast and slow symbolic links, renames over
// files and directories, the link limit, unlinking an open file (the orphan
// chain on disk and its clean-up after a crash); after each the unmounted
// image passes e2fsck and debugfs lists what the VFS saw.
#include "ext3_volume.h"
#include "kheaders_prep.h"
#include <orvane/file.h>
#include <orvane/fcntl.h>
#include <orvane/namei.h>
#include <orvane/mount.h>
#include <orvane/err.h>
#include <orvane/errno.h>
#include "../../fs/ext3/ext3.h"

namespace {

class Ext3Ops : public Ext3Volume {
protected:
	u32 nlink(const char *path)
	{
		struct inode *i = inode_of(path);
		return i ? i->i_nlink : 0;
	}
	bool has(const std::string &ls, const std::string &name) { return ls.find(" " + name) != std::string::npos; }
};

TEST_F(Ext3Ops, CreateDeepDirectoriesAndHardLinks)
{
	ASSERT_TRUE(mkfs("-b 1024 -I 128 -j", 8192));
	drive([&] {
		ASSERT_EQ(mount(), 0) << log();
		std::string path = "/mnt";
		for (int i = 0; i < 12; i++) {
			path += "/d" + std::to_string(i);
			ASSERT_EQ(kernel_mkdir(path.c_str(), 0755), 0) << path;
		}
		EXPECT_EQ(kernel_mkdir("/mnt/d0", 0755), -EEXIST);
		ASSERT_EQ(write_file(path + "/f", "deep file"), 0);
		ASSERT_EQ(kernel_link((path + "/f").c_str(), "/mnt/d0/g"), 0);
		ASSERT_EQ(kernel_link("/mnt/d0/g", "/mnt/h"), 0);
		EXPECT_EQ(kernel_link("/mnt/d0/g", "/mnt/h"), -EEXIST);
		EXPECT_EQ(nlink("/mnt/h"), 3u);
		EXPECT_EQ(nlink("/mnt/d0"), 3u);        // ".", its name, d1's ".."
		EXPECT_EQ(nlink("/mnt"), 4u);           // lost+found and d0
		ASSERT_EQ(kernel_mknod("/mnt/fifo", S_IFIFO | 0600, 0), 0);
		std::string name256(256, 'n');
		EXPECT_EQ(write_file("/mnt/" + name256, "x"), -ENAMETOOLONG);
		EXPECT_EQ(read_file("/mnt/h"), "deep file");

		ASSERT_EQ(kernel_unlink("/mnt/d0/g"), 0);
		EXPECT_EQ(kernel_unlink("/mnt/d0/g"), -ENOENT);
		EXPECT_EQ(nlink("/mnt/h"), 2u);
		EXPECT_EQ(kernel_rmdir("/mnt/d0"), -ENOTEMPTY);
		ASSERT_EQ(kernel_rmdir((path).c_str()), -ENOTEMPTY);
	});
	expect_clean("names");
	EXPECT_TRUE(has(debugfs("ls /"), "h"));
	EXPECT_TRUE(has(debugfs("ls /"), "fifo"));
	EXPECT_FALSE(has(debugfs("ls /d0"), "g"));
	EXPECT_EQ(debugfs("cat /d0/d1/d2/d3/d4/d5/d6/d7/d8/d9/d10/d11/f"), "deep file");
}

TEST_F(Ext3Ops, FastAndSlowSymlinks)
{
	ASSERT_TRUE(mkfs("-b 1024 -I 128 -j", 8192));
	std::string t59 = "/mnt/" + std::string(59 - 5, 'a');   // 59 bytes: 60 with the terminating zero
	std::string t60 = "/mnt/" + std::string(60 - 5, 'b');
	drive([&] {
		ASSERT_EQ(mount(), 0) << log();
		ASSERT_EQ(write_file("/mnt/t", "target"), 0);
		ASSERT_EQ(kernel_symlink(t59.c_str(), "/mnt/fast"), 0);
		ASSERT_EQ(kernel_symlink(t60.c_str(), "/mnt/slow"), 0);
		EXPECT_EQ(kernel_symlink(std::string(1024, 'c').c_str(), "/mnt/long"), -ENAMETOOLONG);
		ASSERT_EQ(kernel_symlink("t", "/mnt/short"), 0);
		EXPECT_EQ(inode_of("/mnt/fast")->i_blocks, 0u);
		EXPECT_GT(inode_of("/mnt/slow")->i_blocks, 0u);
		EXPECT_EQ(inode_of("/mnt/slow")->i_size, 60);
		EXPECT_EQ(read_file("/mnt/short"), "target");   // followed through the inode's own text
	});
	expect_clean("symbolic links");
	std::string fast = debugfs("stat /fast");
	EXPECT_NE(fast.find("Fast link dest: \"" + t59.substr(0) + "\""), std::string::npos) << fast;
	EXPECT_EQ(debugfs("cat /slow"), t60);
	EXPECT_FALSE(has(debugfs("ls /"), "long"));
}

TEST_F(Ext3Ops, RenameTable)
{
	ASSERT_TRUE(mkfs("-b 1024 -I 128 -j", 8192));
	drive([&] {
		ASSERT_EQ(mount(), 0) << log();
		for (const char *d : {"/mnt/p", "/mnt/q", "/mnt/p/sub", "/mnt/q/empty", "/mnt/q/full", "/mnt/q/full/x"})
			ASSERT_EQ(kernel_mkdir(d, 0755), 0) << d;
		ASSERT_EQ(write_file("/mnt/p/f", "f"), 0);
		ASSERT_EQ(write_file("/mnt/p/g", "g"), 0);
		ASSERT_EQ(write_file("/mnt/q/h", "h"), 0);

		struct {
			const char *from, *to;
			long expect;
		} cases[] = {
			{"/mnt/p/f", "/mnt/p/f2", 0},               // same directory
			{"/mnt/p/f2", "/mnt/p/g", 0},               // over a file: g's inode goes
			{"/mnt/p/sub", "/mnt/q/full", -ENOTEMPTY},
			{"/mnt/p/sub", "/mnt/p/sub/deeper", -EINVAL},
			{"/mnt/p/sub", "/mnt/q/h", -ENOTDIR},
			{"/mnt/q/h", "/mnt/q/empty", -EISDIR},
			{"/mnt/p/missing", "/mnt/q/m", -ENOENT},
		};
		for (auto &c : cases)
			EXPECT_EQ(kernel_renameat(AT_FDCWD, c.from, AT_FDCWD, c.to), c.expect) << c.from << " -> " << c.to;
		EXPECT_EQ(read_file("/mnt/p/g"), "f");

		// A directory to another parent: its ".." follows, the counts move with it.
		u32 p = nlink("/mnt/p"), q = nlink("/mnt/q");
		ASSERT_EQ(kernel_renameat(AT_FDCWD, "/mnt/p/sub", AT_FDCWD, "/mnt/q/sub"), 0);
		EXPECT_EQ(nlink("/mnt/p"), p - 1);
		EXPECT_EQ(nlink("/mnt/q"), q + 1);
		// Over an empty directory of another parent: the new parent keeps its count.
		ASSERT_EQ(kernel_mkdir("/mnt/p/moving", 0755), 0);
		p = nlink("/mnt/p");
		q = nlink("/mnt/q");
		ASSERT_EQ(kernel_renameat(AT_FDCWD, "/mnt/p/moving", AT_FDCWD, "/mnt/q/empty"), 0);
		EXPECT_EQ(nlink("/mnt/p"), p - 1);
		EXPECT_EQ(nlink("/mnt/q"), q);
		EXPECT_EQ(nlink("/mnt/q/empty"), 2u);
	});
	expect_clean("renames");
	EXPECT_NE(debugfs("stat /q/sub").find("Links: 2"), std::string::npos);
	EXPECT_TRUE(has(debugfs("ls /q/sub/.."), "h")) << "its \"..\" names the new parent";
	EXPECT_TRUE(has(debugfs("ls /p"), "g"));
	EXPECT_FALSE(has(debugfs("ls /p"), "f2"));
	EXPECT_FALSE(has(debugfs("ls /p"), "sub"));
	EXPECT_EQ(debugfs("cat /p/g"), "f");
}

TEST_F(Ext3Ops, UnlinkedOpenFileStaysOnTheOrphanChain)
{
	ASSERT_TRUE(mkfs("-b 1024 -I 128 -j", 8192));
	std::vector<uint8_t> crashed;
	drive([&] {
		ASSERT_EQ(mount(), 0) << log();
		ASSERT_EQ(write_file("/mnt/a", std::string(5000, 'a')), 0);
		ASSERT_EQ(write_file("/mnt/b", "b"), 0);
		struct file *fa = filp_open("/mnt/a", O_RDONLY, 0);
		struct file *fb = filp_open("/mnt/b", O_RDONLY, 0);
		ASSERT_FALSE(IS_ERR(fa));
		ASSERT_FALSE(IS_ERR(fb));
		struct inode *a = fa->f_path.dentry->d_inode, *b = fb->f_path.dentry->d_inode;
		struct ext3_super_info *sbi = EXT3_SB(a->i_sb);
		ASSERT_EQ(kernel_unlink("/mnt/a"), 0);
		ASSERT_EQ(kernel_unlink("/mnt/b"), 0);
		EXPECT_EQ(le32_to_cpu(sbi->s_es->s_last_orphan), b->i_ino);
		EXPECT_EQ(EXT3_I(b)->dtime, a->i_ino);
		EXPECT_EQ(EXT3_I(a)->dtime, 0u);
		EXPECT_EQ(sbi->s_orphan.next, &EXT3_I(b)->orphan_link);

		// A crash now: the committed image still names both; the next mount frees them.
		ASSERT_EQ(ext3_commit_now(a->i_sb), 0);
		crashed = image;
		filp_close(fb, nullptr);
		EXPECT_EQ(le32_to_cpu(sbi->s_es->s_last_orphan), a->i_ino);
		filp_close(fa, nullptr);
		EXPECT_EQ(le32_to_cpu(sbi->s_es->s_last_orphan), 0u);
	});
	expect_clean("after the last close");

	drive([&] { detach(); });
	image = crashed;
	drive([&] { ASSERT_EQ(mount(), 0) << log(); });
	expect_clean("after the crash copy's mount");
	EXPECT_FALSE(has(debugfs("ls /"), "a"));
	EXPECT_FALSE(has(debugfs("ls /"), "b"));
}

TEST_F(Ext3Ops, LinkLimitAndNonexistentFile)
{
	ASSERT_TRUE(mkfs("-b 1024 -I 128 -j", 8192));
	debugfs_write("write /dev/null f");
	debugfs_write("mkdir d");
	debugfs_write("sif f links_count 31999");
	debugfs_write("sif d links_count 32000");
	// Two names on a count of one (debugfs's ln leaves the count alone).
	debugfs_write("write /dev/null z");
	debugfs_write("ln z z2");
	// A name of a record whose count says it is deleted.
	debugfs_write("write /dev/null y");
	debugfs_write("sif y links_count 0");
	drive([&] {
		ASSERT_EQ(mount(), 0) << log();
		EXPECT_EQ(kernel_link("/mnt/f", "/mnt/f2"), 0);
		EXPECT_EQ(kernel_link("/mnt/f", "/mnt/f3"), -EMLINK);
		EXPECT_EQ(kernel_mkdir("/mnt/d/x", 0755), -EMLINK);
		EXPECT_EQ(kernel_renameat(AT_FDCWD, "/mnt/lost+found", AT_FDCWD, "/mnt/d/lf"), -EMLINK);
		// Held open, the inode stays in memory with no link left after the first name goes.
		struct file *fz = filp_open("/mnt/z", O_RDONLY, 0);
		ASSERT_FALSE(IS_ERR(fz));
		ASSERT_EQ(kernel_unlink("/mnt/z"), 0);
		EXPECT_EQ(fz->f_path.dentry->d_inode->i_nlink, 0u);
		fake_printk_len = 0;
		EXPECT_EQ(kernel_unlink("/mnt/z2"), 0);
		EXPECT_NE(log().find("Deleting nonexistent file"), std::string::npos) << log();
		filp_close(fz, nullptr);
		fake_printk_len = 0;
		EXPECT_EQ(kernel_unlink("/mnt/y"), -EIO);
		EXPECT_NE(log().find("deleted inode referenced"), std::string::npos) << log();
		ASSERT_EQ(umount(), 0);
	});
	std::string ls = debugfs("ls /");
	EXPECT_FALSE(has(ls, "z"));
	EXPECT_FALSE(has(ls, "z2"));
	EXPECT_TRUE(has(ls, "y"));
}

// A full one-block directory turns indexed with the feature, and grows a
// second block without it.
TEST_F(Ext3Ops, FullFirstBlock)
{
	for (bool index : {true, false}) {
		SCOPED_TRACE(index ? "dir_index" : "no dir_index");
		ASSERT_TRUE(mkfs(std::string("-b 1024 -I 128 -j -O ") + (index ? "dir_index" : "^dir_index"), 8192));
		int fit = (1024 - 24) / 28;   // 20-character names
		drive([&] {
			ASSERT_EQ(mount(), 0) << log();
			ASSERT_EQ(kernel_mkdir("/mnt/d", 0755), 0);
			for (int i = 0; i <= fit; i++) {
				char name[64];
				snprintf(name, sizeof(name), "/mnt/d/%020d", i);
				ASSERT_EQ(write_file(name, ""), 0) << name;
			}
			struct inode *d = inode_of("/mnt/d");
			EXPECT_EQ(d->i_size, index ? 3072 : 2048);
			EXPECT_EQ((EXT3_I(d)->flags & EXT3_INDEX_FL) != 0, index);
			EXPECT_EQ(list_dir("/mnt/d").size(), (size_t)fit + 1 + 2);
		});
		expect_clean(index ? "dir_index" : "no dir_index");
		std::string ls = debugfs("ls /d");
		EXPECT_TRUE(has(ls, "00000000000000000000"));
		drive([&] { detach(); });
	}
}

} // namespace
