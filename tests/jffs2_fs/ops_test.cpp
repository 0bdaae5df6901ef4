// Changes made through the VFS on a jffs2 volume: each reads back the same
// after an unmount and a new mount, and the host's jffs2reader sees it too.
#include "jffs2_volume.h"
#include <sstream>
#include "kheaders_prep.h"
#include <orvane/stat.h>
#include <orvane/attr.h>
#include <orvane/file.h>
#include <orvane/fcntl.h>
#include <orvane/dirent.h>
#include <orvane/namei.h>
#include "../../fs/jffs2/nodelist.h"

namespace {

class Jffs2Ops : public Jffs2Volume {
protected:
	// Every test of this fixture starts on an empty, mounted volume of 16 blocks.
	void SetUp() override
	{
		Jffs2Volume::SetUp();
		// A skip or fatal failure in the base SetUp() only returns from that function, so it has
		// to be checked here before touching the flash.
		if (IsSkipped() || HasFatalFailure())
			return;
		blank(16 * ERASE);
		ASSERT_EQ(mount(), 0) << log();
	}
	// The result starts zeroed and is returned even on failure, so a caller that passes no err
	// notices a failed call through the fields, such as a link count of 0.
	struct file_stat stat_of(const char *path, long *err = nullptr, int flag = 0)
	{
		struct file_stat st = {};
		long r = call([&] { return (long)kernel_fstatat(AT_FDCWD, path, &st, flag); });
		if (err)
			*err = r;
		return st;
	}
	// Sets the length in either direction. The file must already exist, since the open does not
	// create it.
	long truncate(const char *path, loff_t len)
	{
		return call([&]() -> long {
			struct file *f = filp_open(path, O_WRONLY, 0);
			if (IS_ERR(f))
				return PTR_ERR(f);
			long r = kernel_ftruncate(f, len);
			// Closed whether or not the truncation worked; the truncation's result is the one
			// reported.
			filp_close(f, nullptr);
			return r;
		});
	}
	// Makes later reads depend on what reached the flash. An ASSERT in here only leaves this
	// helper, so after a failure the calling test still runs on.
	void cycle()
	{
		ASSERT_EQ(umount(), 0) << log();
		ASSERT_EQ(mount(), 0) << log();
	}
};

TEST_F(Jffs2Ops, changes_survive_remount_and_the_host_reads_them)
{
	std::string big = jpattern(50000, 7);
	ASSERT_EQ(call([] { return kernel_mkdir("/mnt/d", 0755); }), 0);
	ASSERT_EQ(call([] { return kernel_mkdir("/mnt/d/sub", 0700); }), 0);
	ASSERT_EQ(write_file("/mnt/d/big", big), 0);
	std::string once = jpattern(30000, 8);
	ASSERT_EQ(write_file("/mnt/once", once), 0);
	ASSERT_EQ(write_file("/mnt/small", "small file"), 0);
	ASSERT_EQ(write_file("/mnt/gone", "to be deleted"), 0);
	ASSERT_EQ(write_file("/mnt/old", "renamed"), 0);
	ASSERT_EQ(write_file("/mnt/victim", "replaced by rename"), 0);
	// Overwrite in the middle, and append.
	ASSERT_EQ(write_file("/mnt/d/big", "MIDDLE", 20000), 0);
	big.replace(20000, 6, "MIDDLE");
	// "small file" is ten bytes long, so offset 10 is exactly its end.
	ASSERT_EQ(write_file("/mnt/small", " grows", 10), 0);
	ASSERT_EQ(call([] { return kernel_renameat(AT_FDCWD, "/mnt/old", AT_FDCWD, "/mnt/d/new"); }), 0);
	// The target exists: its old contents must vanish and the name victim must now lead to the
	// appended file.
	ASSERT_EQ(call([] { return kernel_renameat(AT_FDCWD, "/mnt/small", AT_FDCWD, "/mnt/victim"); }), 0);
	ASSERT_EQ(call([] { return kernel_unlink("/mnt/gone"); }), 0);
	// The target is resolved from the link's own directory, so it means /mnt/d/big.
	ASSERT_EQ(call([] { return kernel_symlink("d/big", "/mnt/ln"); }), 0);
	ASSERT_EQ(call([] { return kernel_link("/mnt/d/new", "/mnt/hard"); }), 0);
	ASSERT_EQ(call([] { return kernel_mknod("/mnt/dev", S_IFCHR | 0600, MKDEV(5, 1)); }), 0);
	// Neither 300 nor 70000 fits in eight bits, so this pair would not survive a 16-bit device
	// number, while 5:1 above would.
	ASSERT_EQ(call([] { return kernel_mknod("/mnt/bigdev", S_IFBLK | 0600, MKDEV(300, 70000)); }), 0);
	ASSERT_EQ(call([] { return kernel_mknod("/mnt/fifo", S_IFIFO | 0644, 0); }), 0);
	// Moving a directory between parents shifts a link from d to the root, which the counts below
	// check.
	ASSERT_EQ(call([] { return kernel_renameat(AT_FDCWD, "/mnt/d/sub", AT_FDCWD, "/mnt/sub2"); }), 0);

	// The same checks run twice, first against the live state and then against what the new mount
	// rebuilt from flash.
	for (int round = 0; round < 2; round++) {
		SCOPED_TRACE(round ? "after remount" : "mounted");
		EXPECT_TRUE(read_file("/mnt/d/big") == big);
		EXPECT_TRUE(read_file("/mnt/once") == once);
		EXPECT_EQ(read_file("/mnt/victim"), "small file grows");
		EXPECT_EQ(read_file("/mnt/d/new"), "renamed");
		EXPECT_EQ(read_file("/mnt/hard"), "renamed");
		EXPECT_TRUE(read_file("/mnt/ln") == big);
		long err = 0;
		read_file("/mnt/gone", &err);
		EXPECT_EQ(err, -ENOENT);
		read_file("/mnt/old", &err);
		EXPECT_EQ(err, -ENOENT);
		// An exact match, so gone, old and small must be absent too.
		std::map<std::string, unsigned> want = {{"d", DT_DIR},	 {"victim", DT_REG}, {"ln", DT_LNK},
							{"hard", DT_REG}, {"dev", DT_CHR},    {"bigdev", DT_BLK},
							{"fifo", DT_FIFO}, {"sub2", DT_DIR}, {"once", DT_REG}};
		EXPECT_EQ(list_dir("/mnt"), want);
		EXPECT_EQ(stat_of("/mnt/d/new").nlink, 2u);
		EXPECT_EQ(stat_of("/mnt/dev").rdev, MKDEV(5, 1));
		EXPECT_EQ(stat_of("/mnt/bigdev").rdev, MKDEV(300, 70000));
		EXPECT_EQ(stat_of("/mnt/sub2").mode & 07777, 0700u);
		// Root: 2, one for being the root, one each for d and sub2.
		EXPECT_EQ(stat_of("/mnt").nlink, 5u);
		// Back to 2, since sub has moved out; it would be 3 with sub still inside.
		EXPECT_EQ(stat_of("/mnt/d").nlink, 2u);
		// Only the first round remounts; the second leaves the volume mounted for the umount()
		// below.
		if (!round)
			cycle();
	}
	ASSERT_EQ(umount(), 0);
	// The host's reader finds no file below the root and joins a file's
	// nodes in flash order with the first one's size: only small root
	// files written once are compared through it.
	EXPECT_EQ(host_read("/hard"), "renamed");
	EXPECT_EQ(host_read("/d/new"), "renamed");
	std::string listing = host_read("/", true);
	for (const char *n : {"victim", "ln", "hard", "dev", "bigdev", "fifo", "sub2", "d"})
		EXPECT_NE(listing.find(n), std::string::npos) << n << "\n" << listing;
	EXPECT_EQ(listing.find("gone"), std::string::npos) << listing;
	int bad = 0;
	std::string out = dump(&bad);
	EXPECT_EQ(bad, 0) << out;
}

TEST_F(Jffs2Ops, truncation_shrinks_extends_with_zeros_and_writes_past_the_end_leave_a_hole)
{
	std::string data = jpattern(9000, 3);
	ASSERT_EQ(write_file("/mnt/f", data), 0);
	ASSERT_EQ(truncate("/mnt/f", 5000), 0);
	// Bytes 5000 to 8999 held data before the cut and must come back as zeros, including the rest
	// of the page that 5000 falls in.
	ASSERT_EQ(truncate("/mnt/f", 12000), 0);
	std::string want = data.substr(0, 5000) + std::string(7000, '\0');
	EXPECT_TRUE(read_file("/mnt/f") == want);
	// A write at 10000 into an empty file: zeros before it.
	ASSERT_EQ(write_file("/mnt/h", "tail", 10000), 0);
	std::string hole = std::string(10000, '\0') + "tail";
	EXPECT_TRUE(read_file("/mnt/h") == hole);
	EXPECT_EQ(stat_of("/mnt/h").size, 10004);
	ASSERT_EQ(truncate("/mnt/f", 0), 0);
	// The earlier, longer contents of f may still lie on the flash, so the new mount must let the
	// later truncation win.
	cycle();
	EXPECT_EQ(read_file("/mnt/f"), "");
	EXPECT_TRUE(read_file("/mnt/h") == hole);
	ASSERT_EQ(truncate("/mnt/h", 20000), 0);
	cycle();
	// 10004 bytes grown to 20000 adds 9996 zeros, and the first hole must still read as zeros.
	EXPECT_TRUE(read_file("/mnt/h") == hole + std::string(9996, '\0'));
}

TEST_F(Jffs2Ops, attribute_changes_are_nodes_too)
{
	ASSERT_EQ(write_file("/mnt/f", "x"), 0);
	ASSERT_EQ(call([] { return kernel_symlink("target-text", "/mnt/l"); }), 0);
	// Changes the owner and group as well as the mode. Only fields named in the valid mask count,
	// so the rest of the zeroed struct is ignored.
	auto chmod = [&](const char *path, u16 mode) {
		return call([&]() -> long {
			struct path p = {};
			// With no follow flag, a path ending in a symbolic link yields the link itself, which
			// the second use needs.
			long r = kern_path(path, 0, &p);
			if (r)
				return r;
			struct attr_change a = {};
			a.valid = CHANGE_MODE | CHANGE_UID | CHANGE_GID;
			a.mode = mode;
			a.uid = 123;
			a.gid = 45;
			// notify_change() expects its caller to hold the inode's i_mutex. The path reference
			// is dropped only after the unlock, because it keeps the inode alive.
			mutex_lock(&p.dentry->d_inode->i_mutex);
			r = notify_change(p.dentry, &a);
			mutex_unlock(&p.dentry->d_inode->i_mutex);
			path_put(&p);
			return r;
		});
	};
	ASSERT_EQ(chmod("/mnt/f", S_IFREG | 0604), 0);
	ASSERT_EQ(chmod("/mnt/l", S_IFLNK | 0777), 0);
	cycle();
	struct file_stat st = stat_of("/mnt/f");
	EXPECT_EQ(st.mode & 07777, 0604u);
	EXPECT_EQ(st.uid, 123u);
	EXPECT_EQ(st.gid, 45u);
	EXPECT_EQ(read_file("/mnt/f"), "x");
	// Nothing named target-text exists, so a stat that followed the link would fail.
	st = stat_of("/mnt/l", nullptr, AT_SYMLINK_NOFOLLOW);
	EXPECT_EQ(st.uid, 123u);
	// The link's target came along with the new metadata node.
	struct path p = {};
	ASSERT_EQ(call([&] { return (long)kern_path("/mnt/l", 0, &p); }), 0);
	// Read straight from the in-memory inode, so the path must stay held until after the
	// comparison.
	EXPECT_STREQ(JFFS2_INODE_INFO(p.dentry->d_inode)->target, "target-text");
	drive([&] { path_put(&p); });
}

TEST_F(Jffs2Ops, directory_link_counts_names_and_limits)
{
	ASSERT_EQ(call([] { return kernel_mkdir("/mnt/a", 0755); }), 0);
	ASSERT_EQ(call([] { return kernel_mkdir("/mnt/a/b", 0755); }), 0);
	EXPECT_EQ(stat_of("/mnt/a").nlink, 3u);
	// Two, one more for being the root, and one for a.
	EXPECT_EQ(stat_of("/mnt").nlink, 4u);
	EXPECT_EQ(call([] { return kernel_rmdir("/mnt/a"); }), -ENOTEMPTY);
	ASSERT_EQ(write_file("/mnt/a/b/f", "f"), 0);
	// A directory over a non-empty one is refused; over an empty one it goes.
	ASSERT_EQ(call([] { return kernel_mkdir("/mnt/c", 0755); }), 0);
	// Refused because b still holds f; the same rename succeeds once f is gone.
	EXPECT_EQ(call([] { return kernel_renameat(AT_FDCWD, "/mnt/c", AT_FDCWD, "/mnt/a/b"); }), -ENOTEMPTY);
	ASSERT_EQ(call([] { return kernel_unlink("/mnt/a/b/f"); }), 0);
	ASSERT_EQ(call([] { return kernel_renameat(AT_FDCWD, "/mnt/c", AT_FDCWD, "/mnt/a/b"); }), 0);
	// The root gained c and lost it again to the rename, while a lost the old b and gained c in
	// its place, so both counts are as before.
	EXPECT_EQ(stat_of("/mnt").nlink, 4u);
	EXPECT_EQ(stat_of("/mnt/a").nlink, 3u);
	// This b is the directory that was made as c.
	ASSERT_EQ(call([] { return kernel_rmdir("/mnt/a/b"); }), 0);
	EXPECT_EQ(stat_of("/mnt/a").nlink, 2u);
	cycle();
	EXPECT_EQ(stat_of("/mnt/a").nlink, 2u);
	EXPECT_EQ(stat_of("/mnt").nlink, 4u);
	EXPECT_TRUE(list_dir("/mnt/a").empty());

	// 254 is the longest name accepted and 255 the first refused. The symlinks below have short
	// names, so there the limit is tested on the target's length.
	std::string n254(254, 'n'), n255(255, 'n');
	ASSERT_EQ(write_file("/mnt/" + n254, "long"), 0);
	EXPECT_EQ(read_file("/mnt/" + n254), "long");
	long err = 0;
	read_file("/mnt/" + n255, &err);
	EXPECT_EQ(err, -ENAMETOOLONG);
	EXPECT_EQ(call([&] { return kernel_symlink(n254.c_str(), "/mnt/l254"); }), 0);
	EXPECT_EQ(call([&] { return kernel_symlink(n255.c_str(), "/mnt/l255"); }), -ENAMETOOLONG);
	EXPECT_EQ(call([] { return kernel_link("/mnt/a", "/mnt/alink"); }), -EPERM);
}

// Reading stops after each entry; a name removed meanwhile leaves a
// placeholder, so no later entry is skipped or repeated.
TEST_F(Jffs2Ops, directory_positions_stay_put_when_names_go)
{
	std::vector<std::string> names;
	for (int i = 0; i < 12; i++) {
		names.push_back("f" + std::to_string(i));
		ASSERT_EQ(write_file("/mnt/" + names.back(), "x"), 0);
	}
	std::vector<std::string> seen;
	long r = call([&]() -> long {
		struct file *f = filp_open("/mnt", O_RDONLY | O_DIRECTORY, 0);
		if (IS_ERR(f))
			return PTR_ERR(f);
		struct one {
			std::string name;
			bool got;
		} st;
		// Takes one entry per vfs_readdir() call. Returning 1 refuses the next entry without
		// consuming it, so the following call has to begin with it. The name comes with a length
		// and is copied by that length, not up to a terminator.
		auto fill = [](void *s, const char *name, int len, loff_t, u64, unsigned int) -> int {
			auto *o = (one *)s;
			if (o->got)
				return 1;
			o->name.assign(name, (size_t)len);
			o->got = true;
			return 0;
		};
		// More steps than the directory has entries, but finite, so a position that jumps back
		// shows up as a repeated name rather than an endless loop.
		for (int step = 0; step < 40; step++) {
			st.got = false;
			long e = vfs_readdir(f, fill, &st);
			if (e)
				return e;
			// A call that delivered nothing marks the end of the directory.
			if (!st.got)
				break;
			seen.push_back(st.name);
			// After the fourth real name, two names not yet seen and one
			// already seen go.
			if (seen.size() == 6) {
				for (const char *n : {"/mnt/f0", "/mnt/f5", "/mnt/f9"}) {
					long u = kernel_unlink(n);
					if (u)
						return u;
				}
			}
		}
		filp_close(f, nullptr);
		return 0;
	});
	ASSERT_EQ(r, 0);
	std::map<std::string, int> count;
	for (const auto &s : seen)
		count[s]++;
	// Removed names may be missing from the map, but one that was reported must still appear once
	// only.
	for (const auto &[n, k] : count)
		EXPECT_EQ(k, 1) << n << " reported " << k << " times";
	// Every name that was never removed is reported.
	for (const auto &n : names)
		if (n != "f0" && n != "f5" && n != "f9")
			EXPECT_EQ(count.count(n), 1u) << n;
}

} // namespace
