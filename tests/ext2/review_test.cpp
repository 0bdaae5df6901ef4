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

} // namespace
