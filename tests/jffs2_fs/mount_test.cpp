// Images the host's mkfs.jffs2 makes, mounted from a RAM flash through the
// VFS: listings, contents, links and device nodes match the host's tree,
// with and without compression and clean markers; the mount's own limits.
#include "jffs2_volume.h"
#include <fstream>
#include <sys/stat.h>
#include "kheaders_prep.h"
#include <orvane/stat.h>
#include <orvane/dirent.h>
#include <orvane/statfs.h>
#include <orvane/namei.h>
#include <orvane/abi/fcntl.h>
#include <orvane/timer.h>
#include "../../fs/jffs2/nodelist.h"

namespace {

// The host tree every image here is made from.
struct host_file {
	// Relative, with no leading slash: the same string is joined to the host source directory and
	// to "/mnt/".
	const char *path;
	std::string data;
};

// Built anew on each call, so the writer and the checker agree only while every entry is
// deterministic, which is why the patterns take fixed seeds. A file in a new directory also needs
// that directory in make_tree(), and a new top-level name needs an entry in the expected root
// listing.
std::vector<host_file> host_files()
{
	return {
		{"hello.txt", "hello, flash\n"},
		{"empty", ""},
		{"random.bin", jpattern(10000, 1)},
		{"text.log", [] {
			 std::string s;
			 // About 159 kB in all, so this file spans more than two 64 KiB erase blocks before
			 // compression.
			 for (int i = 0; i < 4000; i++)
				 s += "line " + std::to_string(i) + " of a log that compresses well\n";
			 return s;
		 }()},
		{"etc/config", "option=1\nname=router\n"},
		{"etc/deep/nested/file", jpattern(5000, 2)},
	};
}

class Jffs2Image : public Jffs2Volume {
protected:
	std::string src;

	// The host tree, with a symbolic link and (through a device table) a
	// character device.
	void make_tree()
	{
		src = dir + "/src";
		// The directories come first because an ofstream does not create missing parents; its open
		// would just fail and leave no file behind.
		run("mkdir -p '" + src + "/etc/deep/nested' '" + src + "/emptydir'");
		for (const auto &f : host_files()) {
			std::ofstream o(src + "/" + f.path, std::ios::binary);
			o.write(f.data.data(), (std::streamsize)f.data.size());
		}
		// The target is relative, so the link resolves on the host and under /mnt alike.
		run("ln -s hello.txt '" + src + "/link'");
		std::ofstream d(dir + "/devtable");
		// The first line makes /dev itself, which the source tree lacks. The second gives mode 640
		// and device 4:64, the values the stat checks look for. Both nodes exist only in images
		// built with -D on this table.
		d << "/dev d 755 0 0 - - - - -\n/dev/ttyS0 c 640 0 0 4 64 - - -\n";
	}

	void expect_tree_reads_back(const char *what)
	{
		for (const auto &f : host_files()) {
			long err = 0;
			std::string got = read_file(std::string("/mnt/") + f.path, &err);
			EXPECT_EQ(err, 0) << what << " " << f.path;
			// Compared as a bool so that a mismatch prints two sizes instead of whole binary
			// files.
			EXPECT_TRUE(got == f.data) << what << " " << f.path << ": " << got.size() << " bytes, not "
						   << f.data.size();
		}
		auto root = list_dir("/mnt");
		// The comparison is exact: an extra name fails it as well as a missing one or a wrong
		// type.
		std::map<std::string, unsigned> want = {{"hello.txt", DT_REG}, {"empty", DT_REG},	{"random.bin", DT_REG},
							{"text.log", DT_REG},  {"etc", DT_DIR},		{"emptydir", DT_DIR},
							{"link", DT_LNK},      {"dev", DT_DIR}};
		EXPECT_EQ(root, want) << what;
		EXPECT_EQ(list_dir("/mnt/etc").size(), 2u) << what;
		// Through the link.
		EXPECT_EQ(read_file("/mnt/link"), "hello, flash\n") << what;
		struct file_stat st = {};
		EXPECT_EQ(call([&] { return (long)kernel_fstatat(AT_FDCWD, "/mnt/dev/ttyS0", &st, 0); }), 0) << what;
		EXPECT_TRUE(S_ISCHR(st.mode)) << what;
		EXPECT_EQ(st.rdev, MKDEV(4, 64)) << what;
		EXPECT_EQ(st.mode & 0777, 0640u) << what;
		// The root counts ".", its own extra link, and each subdirectory.
		EXPECT_EQ(call([&] { return (long)kernel_fstatat(AT_FDCWD, "/mnt", &st, 0); }), 0);
		// The three subdirectories are etc, emptydir and dev.
		EXPECT_EQ(st.nlink, 3u + 3u) << what;
		EXPECT_EQ(call([&] { return (long)kernel_fstatat(AT_FDCWD, "/mnt/etc", &st, 0); }), 0);
		// Two for etc itself and one for deep; nested lies a level further down and does not
		// count.
		EXPECT_EQ(st.nlink, 3u) << what;
	}
};

struct image_case {
	const char *options;
	const char *what;
};
// Each -x turns one compressor off, so the third case leaves neither and the last leaves rtime
// alone.
const image_case image_cases[] = {
	{"", "zlib and rtime, clean markers"},
	{"-n", "no clean markers"},
	{"-x zlib -x rtime", "uncompressed"},
	{"-x zlib", "rtime only"},
};

TEST_F(Jffs2Image, host_images_list_and_read_back)
{
	make_tree();
	for (const auto &k : image_cases) {
		ASSERT_TRUE(mkfs(src, std::string(k.options) + " -D '" + dir + "/devtable'", 16 * ERASE)) << k.what;
		ASSERT_EQ(mount(), 0) << k.what << "\n" << log();
		expect_tree_reads_back(k.what);
		ASSERT_EQ(umount(), 0) << k.what;
		// Whatever the collector moved meanwhile must still be sound.
		int bad = 0;
		std::string out = dump(&bad);
		EXPECT_EQ(bad, 0) << k.what << "\n" << out;
		// The device can go only here, once it is unmounted and dump() has read its bytes.
		drop_flash();
	}
}

TEST_F(Jffs2Image, read_only_mount_runs_no_collector_until_remounted_writable)
{
	make_tree();
	ASSERT_TRUE(mkfs(src, "-D '" + dir + "/devtable'", 16 * ERASE));
	ASSERT_EQ(mount(MS_RDONLY), 0) << log();
	// This reference is held across both remounts, which keeps the superblock, and so c, valid
	// until the path_put() below.
	struct path p = {};
	ASSERT_EQ(call([&] { return (long)kern_path("/mnt", WALK_FOLLOW, &p); }), 0);
	struct jffs2_super_info *c = JFFS2_SB_INFO(p.dentry->d_sb);
	EXPECT_EQ(c->gc_task, nullptr);
	ASSERT_EQ(remount(0), 0);
	EXPECT_NE(c->gc_task, nullptr);
	// The remount passed no flags, yet MS_NOATIME must be set.
	EXPECT_TRUE(p.dentry->d_sb->s_flags & MS_NOATIME);
	// The collector checks every inode the scan left unchecked.
	drive([&] {
		// Sleeping lets the collector thread run. The bound turns a stuck collector into a failed
		// check below instead of a hang.
		for (int i = 0; i < 2000 && c->unchecked_size; i++)
			schedule_timeout_uninterruptible(10);
	});
	EXPECT_EQ(c->unchecked_size, 0u);
	ASSERT_EQ(remount(MS_RDONLY), 0);
	EXPECT_EQ(c->gc_task, nullptr);
	drive([&] { path_put(&p); });
	expect_tree_reads_back("after remounts");
}

TEST_F(Jffs2Image, statfs_counts_dirty_and_free_space_less_the_write_reserve)
{
	make_tree();
	ASSERT_TRUE(mkfs(src, "", 16 * ERASE));
	ASSERT_EQ(mount(), 0) << log();
	struct fs_stats st = {};
	struct path p = {};
	ASSERT_EQ(call([&] { return (long)kern_path("/mnt", WALK_FOLLOW, &p); }), 0);
	ASSERT_EQ(call([&] { return (long)vfs_statfs(p.dentry, &st); }), 0);
	struct jffs2_super_info *c = JFFS2_SB_INFO(p.dentry->d_sb);
	EXPECT_EQ(st.type, 0x72b6u);
	EXPECT_EQ(st.bsize, 4096u);
	EXPECT_EQ(st.blocks, 16u * ERASE / 4096);
	EXPECT_EQ(st.namelen, 254u);
	EXPECT_EQ(st.fsid[0], 0x72b6u);
	EXPECT_EQ(st.fsid[1], (u32)c->mtd->index);
	// Dirty space counts as free because collection can win it back. The casts keep the sums in 64
	// bits, and the division comes last so that it rounds once: 700000 bytes less five reserved 64
	// KiB blocks leaves 372320, or 90 blocks of 4096.
	u64 want = ((u64)c->dirty_size + c->free_size - (u64)c->resv_blocks_write * c->sector_size) / 4096;
	EXPECT_EQ(st.bfree, want);
	EXPECT_EQ(st.bavail, want);
	drive([&] { path_put(&p); });
}

TEST_F(Jffs2Volume, too_few_blocks_refuse_and_a_ragged_end_is_cut)
{
	blank(4 * ERASE + ERASE / 2);
	EXPECT_EQ(mount(), -EINVAL);
	EXPECT_NE(log().find("jffs2: Too few erase blocks (4)"), std::string::npos) << log();
	// Without this, the next search could match text logged by the refused mount.
	fake_printk_clear();
	blank(6 * ERASE + ERASE / 2);
	ASSERT_EQ(mount(), 0) << log();
	EXPECT_NE(log().find("jffs2: Flash size not aligned to erasesize, reducing to 384KiB"), std::string::npos) << log();
	EXPECT_EQ(write_file("/mnt/a", "data", 0, true), 0);
	EXPECT_EQ(read_file("/mnt/a"), "data");
	ASSERT_EQ(umount(), 0);
	// Nothing was ever written past the last whole block.
	std::vector<uint8_t> b = flash.bytes();
	// The tail runs from 393216 to 425984, and blank() left it all 0xFF. ASSERT stops at the first
	// changed byte rather than reporting thousands.
	for (size_t i = 6 * ERASE; i < b.size(); i++)
		ASSERT_EQ(b[i], 0xff) << i;
}

} // namespace
