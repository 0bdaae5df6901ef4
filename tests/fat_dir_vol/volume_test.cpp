// The directory code inside whole FAT volumes: the real "vfat" and "msdos"
// types over images from mkfs.fat and mtools; names made, grown, removed
// through the VFS read back with mdir and pass fsck.fat.
#include "../fat_dir/fat_dir_fixture.h"
#include "kheaders_prep.h"
#include <algorithm>
#include <orvane/file.h>
#include <orvane/fcntl.h>
#include <orvane/err.h>
#include <orvane/errno.h>
#include <asm/host-user.h>
#include "../../fs/fat/fat.h"

void fat_test_register()
{
	// The caches come before both types; a failed assertion returns at once, so no type is
	// registered without them.
	ASSERT_EQ(fat_init_caches(), 0);
	ASSERT_EQ(vfat_init_fs(), 0);
	ASSERT_EQ(msdos_init_fs(), 0);
}

void fat_test_reset() {}
// Returning false makes the test that depends on failing inode builds skip itself.
bool fat_test_fail_builds(int) { return false; }

u32 fat_test_entry(struct superblock *sb, u32 entry)
{
	struct fat_entry_cursor fe;
	fatent_init(&fe);
	int v = fat_read_entry(sb->s_root->d_inode, &fe, (int)entry);
	// The cursor is released on the error path too, so v is checked only afterwards.
	fatent_brelse(&fe);
	// A failed read looks the same as the end of a chain to the caller.
	return v < 0 ? FAT_ENT_EOF : (u32)v;
}

// Takes the msdos item out of the list and leaves the rest for the file system:
// "msdos,dots,nocase" gives type msdos and options "dots,nocase". Without that item the type is
// vfat.
std::string fat_test_mount_type(std::string &options)
{
	std::string out, type = "vfat";
	size_t at = 0;
	// Allowing at to equal the size handles an empty list and a trailing comma, both of which give
	// an empty item that is dropped.
	while (at <= options.size()) {
		size_t end = options.find(',', at);
		std::string item = options.substr(at, end == std::string::npos ? std::string::npos : end - at);
		if (item == "msdos")
			type = "msdos";
		else if (!item.empty())
			out += (out.empty() ? "" : ",") + item;
		if (end == std::string::npos)
			break;
		at = end + 1;
	}
	options = out;
	return type;
}

namespace {

// Sorts the names, so expected lists must be in byte order, with capitals before small letters.
std::vector<std::string> names_of(const std::vector<Listed> &l)
{
	std::vector<std::string> out;
	for (auto &e : l)
		if (e.name != "." && e.name != "..")
			out.push_back(e.name);
	std::sort(out.begin(), out.end());
	return out;
}

class FatDirVolume : public FatVolume {
protected:
	// fsck.fat reads the saved image, so unmount first to have cached changes written to it.
	void expect_clean()
	{
		std::string out;
		EXPECT_EQ(fsck(&out), 0) << out;
	}
	std::string mdir(const std::string &path)
	{
		std::string out;
		EXPECT_EQ(host("mdir -a -i IMG \"::" + path + "\"", &out), 0) << out;
		return out;
	}
	// Returns 0 or a negative errno; without O_EXCL an existing file is simply opened.
	long touch(const std::string &path)
	{
		struct file *f = filp_open(path.c_str(), O_WRONLY | O_CREAT, 0644);
		if (IS_ERR(f))
			return PTR_ERR(f);
		filp_close(f, nullptr);
		return 0;
	}
};

TEST_F(FatDirVolume, HostNamesListLookUpAndIoctl)
{
	ASSERT_TRUE(mkfs("-F 16 -s 1", 16384));
	std::string out;
	ASSERT_EQ(host("touch 'A Long Host Name.txt' && mcopy -i IMG 'A Long Host Name.txt' :: && mmd -i IMG ::/Sub && "
		       "touch PLAIN.TXT && mcopy -i IMG PLAIN.TXT ::/Sub",
		       &out),
		  0)
		<< out;
	ASSERT_EQ(mount(), 0);
	EXPECT_EQ(names_of(list("/mnt")), (std::vector<std::string>{"A Long Host Name.txt", "Sub"}));
	EXPECT_EQ(names_of(list("/mnt/Sub")), (std::vector<std::string>{"PLAIN.TXT"}));
	EXPECT_NE(inode_of("mnt/a long host name.TXT"), nullptr);

	u8 *user = (u8 *)host_user_map(4096);
	struct file *f = filp_open("/mnt", O_RDONLY | O_DIRECTORY, 0);
	ASSERT_FALSE(IS_ERR(f));
	// Position 2 is the first real entry of the root, after the two made-up dot positions.
	f->f_pos = 2;
	EXPECT_EQ(f->f_op->unlocked_ioctl(f, FAT_DIR_READ_BOTH, HOST_USER_BASE), 1);
	// The ioctl fills two records 268 bytes apart, each with its name at byte 10: the short name
	// first, then the long one.
	EXPECT_STREQ((char *)user + 10, "ALONGH~1.TXT");
	EXPECT_STREQ((char *)user + 268 + 10, "A Long Host Name.txt");
	filp_close(f, nullptr);
	host_user_unmap();
}

TEST_F(FatDirVolume, ManyNamesGrowAndShrink)
{
	// 512-byte clusters: 40 long names need several new clusters.
	ASSERT_TRUE(mkfs("-F 12 -s 1", 2048));
	ASSERT_EQ(mount(), 0);
	ASSERT_EQ(kernel_mkdir("/mnt/Many Names", 0755), 0);
	std::vector<std::string> want;
	// A name such as number 10 has 38 characters, so it takes three slots and a short entry, 128
	// bytes. Four fit in a cluster, and 40 names need about ten clusters.
	for (int i = 0; i < 40; i++) {
		std::string n = "A rather long file name number " + std::to_string(i) + ".data";
		ASSERT_EQ(touch("/mnt/Many Names/" + n), 0) << n;
		want.push_back(n);
	}
	ASSERT_EQ(kernel_mkdir("/mnt/Many Names/Inner Directory", 0755), 0);
	want.push_back("Inner Directory");
	std::sort(want.begin(), want.end());
	EXPECT_EQ(names_of(list("/mnt/Many Names")), want);
	EXPECT_EQ(kernel_rmdir("/mnt/Many Names"), -ENOTEMPTY);
	// Removing every second name leaves holes between live runs, which the listing must step over.
	for (int i = 0; i < 40; i += 2) {
		std::string n = "A rather long file name number " + std::to_string(i) + ".data";
		ASSERT_EQ(kernel_unlink(("/mnt/Many Names/" + n).c_str()), 0) << n;
		want.erase(std::find(want.begin(), want.end(), n));
	}
	ASSERT_EQ(kernel_rmdir("/mnt/Many Names/Inner Directory"), 0);
	want.erase(std::find(want.begin(), want.end(), "Inner Directory"));
	EXPECT_EQ(names_of(list("/mnt/Many Names")), want);
	// Unmounting writes the changes out, so fsck.fat and mdir see the final state.
	ASSERT_EQ(umount(), 0);
	expect_clean();
	std::string out = mdir("/Many Names");
	for (auto &n : want)
		EXPECT_NE(out.find(n), std::string::npos) << n << "\n" << out;
	// This text can match file 0 only, since "number 10.data" has a 1 after the space.
	EXPECT_EQ(out.find("number 0.data"), std::string::npos) << out;

	// And the volume mounts again with the same listing.
	ASSERT_EQ(mount(), 0);
	EXPECT_EQ(names_of(list("/mnt/Many Names")), want);
}

TEST_F(FatDirVolume, MsdosListsLowerCaseShortNames)
{
	ASSERT_TRUE(mkfs("-F 12", 1024));
	std::string out;
	ASSERT_EQ(host("touch 'Long Name.txt' && mcopy -i IMG 'Long Name.txt' :: && mmd -i IMG ::/DIR", &out), 0) << out;
	ASSERT_EQ(mount("msdos"), 0);
	// The msdos type shows the alias in place of the long name, and in lower case.
	EXPECT_EQ(names_of(list("/mnt")), (std::vector<std::string>{"dir", "longna~1.txt"}));
}

} // namespace
