// Directory blocks from an untrusted image: an entry whose record length
// is below the minimum, unaligned, too short for its name, past its block
// or zero fails the page with the file system's report; nothing is read
// outside the block (the sanitizers watch), and with errors=remount-ro the
// mount turns read-only and the volume is marked as having errors.
#include <cstdlib>
#include "ext2_fixture.h"
#include "kheaders_prep.h"
#include <orvane/fcntl.h>
#include <orvane/fs.h>
#include <orvane/err.h>
#include <orvane/errno.h>

namespace {

class Ext2Dirent : public Ext2Volume {
protected:
	size_t dir_block = 0; // byte offset of /d's first block in the image

	void SetUp() override
	{
		Ext2Volume::SetUp();
		if (!set_up)
			return;
		std::string src = dir + "/src";
		run("mkdir -p '" + src + "/d' && echo one > '" + src + "/d/one' && echo two > '" + src + "/d/two'");
		ASSERT_TRUE(mkfs("-b 1024 -I 128 -O ^dir_index", 2048, src));
		std::string out = debugfs("blocks /d");
		dir_block = (size_t)strtoul(out.c_str(), nullptr, 10) * 1024;
		ASSERT_GT(dir_block, 0u) << out;
		// ".", "..", then "one".
		ASSERT_EQ(le16_at(dir_block + 4), 12u);
		ASSERT_EQ(image[dir_block + 24 + 6], 3u);
	}
};

TEST_F(Ext2Dirent, MalformedEntriesFailThePage)
{
	struct {
		const char *what;
		size_t off;   // within the block
		int width;
		uint32_t value;
		const char *reason;
	} cases[] = {
		{"rec_len below the minimum", 12 + 4, 2, 8, "rec_len is smaller than minimal"},
		{"rec_len zero", 24 + 4, 2, 0, "rec_len is smaller than minimal"},
		{"rec_len unaligned", 12 + 4, 2, 14, "unaligned directory entry"},
		{"rec_len below the name", 24 + 6, 1, 200, "rec_len is too small for name_len"},
		{"rec_len past the block", 24 + 4, 2, 2000, "directory entry across blocks"},
		{"inode beyond the count", 24, 4, 100000, "inode out of bounds"},
	};
	std::vector<uint8_t> good = image;
	for (auto &c : cases) {
		image = good;
		if (c.width == 1)
			image[dir_block + c.off] = (uint8_t)c.value;
		else if (c.width == 2)
			put_le16(dir_block + c.off, (uint16_t)c.value);
		else
			put_le32(dir_block + c.off, c.value);
		ASSERT_EQ(mount(nullptr, MS_RDONLY), 0) << c.what;
		fake_printk_clear();
		int err = 0;
		list_dir("/mnt/d", &err);
		EXPECT_EQ(err, -EIO) << c.what;
		EXPECT_NE(log().find("EXT2-fs error (device e2vol): ext2_check_page: bad entry in directory #"),
			  std::string::npos)
			<< c.what << ": " << log();
		EXPECT_NE(log().find(c.reason), std::string::npos) << c.what << ": " << log();
		// The page stays failed: a lookup finds nothing and reports no more.
		fake_printk_clear();
		long rerr = 0;
		read_file("/mnt/d/two", &rerr);
		EXPECT_EQ(rerr, -ENOENT) << c.what;
		EXPECT_EQ(log().find("bad entry"), std::string::npos) << c.what;
		ASSERT_EQ(umount(), 0);
		detach();
	}
}

// A directory size that is not a multiple of the block size.
TEST_F(Ext2Dirent, SizeNotAMultipleOfTheChunk)
{
	debugfs_write("sif /d size 1000");
	ASSERT_EQ(mount(nullptr, MS_RDONLY), 0);
	int err = 0;
	list_dir("/mnt/d", &err);
	EXPECT_EQ(err, -EIO);
	EXPECT_NE(log().find("size of directory #"), std::string::npos) << log();
	EXPECT_NE(log().find("is not a multiple of chunk size"), std::string::npos);
}

TEST_F(Ext2Dirent, ErrorsRemountReadOnlyMarksTheVolume)
{
	put_le16(dir_block + 12 + 4, 8);
	ASSERT_EQ(mount("errors=remount-ro"), 0) << log();
	int err = 0;
	list_dir("/mnt/d", &err);
	EXPECT_EQ(err, -EIO);
	EXPECT_NE(log().find("Remounting filesystem read-only\n"), std::string::npos) << log();
	EXPECT_EQ(write_file("/mnt/new", "x"), -EROFS);
	EXPECT_EQ(le16_at(1024 + 58) & 2u, 2u); // the error bit is on disk at once
	ASSERT_EQ(umount(), 0);
	EXPECT_EQ(le16_at(1024 + 58) & 2u, 2u);
}

} // namespace

namespace {

// Block numbers of the image are checked before they are used: a data
// block past the volume reads as an I/O error after a report; a directory
// whose first entry fills it has no ".." for a rename to repoint.
TEST_F(Ext2Dirent, BlockNumbersAndDotDotFromTheImage)
{
	debugfs_write("sif /d/one block[0] 999999");
	ASSERT_EQ(mount(), 0);
	long err = 0;
	read_file("/mnt/d/one", &err);
	EXPECT_EQ(err, -EIO);
	EXPECT_NE(log().find("block 999999 out of range in inode"), std::string::npos) << log();
	EXPECT_EQ(read_file("/mnt/d/two"), "two\n");
	ASSERT_EQ(umount(), 0);
	detach();

	// "." takes the whole block: the rest of /d's entries become its slack.
	std::string src = dir + "/src";
	ASSERT_TRUE(mkfs("-b 4096 -I 128 -O ^dir_index", 4096, src));
	std::string out = debugfs("blocks /d");
	size_t blk = (size_t)strtoul(out.c_str(), nullptr, 10) * 4096;
	put_le16(blk + 4, 4096);
	ASSERT_EQ(mount(), 0) << log();
	EXPECT_EQ(kernel_mkdir("/mnt/other", 0755), 0);
	EXPECT_EQ(kernel_renameat(AT_FDCWD, "/mnt/d", AT_FDCWD, "/mnt/other/d"), -EIO);
}

} // namespace
