// msdos names and FAT file data written through the VFS on volumes from
// mkfs.fat, checked by fsck.fat -n and read back with mtools.
#include "../fat_vfat/fat_volume.h"
#include "volume_io.h"
#include "kernel_buffers.h"
#include "kheaders_prep.h"
#include <orvane/namei.h>
#include <orvane/fcntl.h>
#include <orvane/file.h>
#include <orvane/dcache.h>
#include <orvane/attr.h>
#include <orvane/stat.h>
#include <orvane/err.h>
#include <orvane/errno.h>
#include <orvane/syscalls.h>
#include "../../fs/fat/fat.h"

namespace {

// Adds two calls that take a path, for the msdos-only tests and for those run on both types.
class FatOps : public FatVolume {
protected:
	long truncate_to(const char *path, loff_t size)
	{
		struct path p;
		int e = kern_path(path, 0, &p);
		if (e)
			return e;
		// Truncates through the dentry, so p must stay held until the call is done. A failed
		// lookup returns earlier, with nothing to release.
		long r = truncate_common(p.dentry, size, 0, nullptr);
		path_put(&p);
		return r;
	}
	long attr_ioctl(const char *path, unsigned cmd, u32 *val)
	{
		struct file *f = filp_open(path, O_RDONLY, 0);
		if (IS_ERR(f))
			return PTR_ERR(f);
		// The ioctl handler treats val as a user address while it points into the test's own
		// memory; this object has to live across the call.
		test_kernel_buffers user;
		long r = f->f_op->unlocked_ioctl(f, cmd, (unsigned long)val);
		filp_close(f, nullptr);
		return r;
	}
};

class MsdosWidths : public FatOps, public ::testing::WithParamInterface<int> {};

// Runs one set of operations on each FAT width, then checks the result three ways: fsck.fat,
// mtools and a second mount.
TEST_P(MsdosWidths, eight_three_operations_read_back_with_mtools)
{
	int bits = GetParam();
	fs_type = "msdos";
	// FAT32 needs at least 65525 clusters; 34000 KB is 68000 sectors, which is enough at one
	// sector per cluster even after the FATs are taken off.
	ASSERT_TRUE(mkfs(bits, bits == 32 ? 34000 : bits == 16 ? 16384 : 1440));
	ASSERT_EQ(mount(), 0) << log();

	std::string a = volume_pattern(5000, 1), b = volume_pattern(100, 2), c = volume_pattern(9000, 3);
	ASSERT_EQ(kernel_mkdir("/mnt/docs", 0755), 0);
	ASSERT_EQ(kernel_mkdir("/mnt/docs/sub", 0755), 0);
	ASSERT_EQ(kernel_mkdir("/mnt/gone", 0755), 0);
	ASSERT_EQ(write_file("/mnt/docs/readme.txt", a), 0);
	ASSERT_EQ(write_file("/mnt/docs/sub/inner.dat", b), 0);
	ASSERT_EQ(write_file("/mnt/make.fil", c), 0);
	ASSERT_EQ(write_file("/mnt/target.txt", a), 0);
	ASSERT_EQ(write_file("/mnt/doomed", b), 0);
	// Names that format the same are the same file.
	EXPECT_EQ(read_file("/mnt/DOCS/README.TXT"), a);
	EXPECT_EQ(write_file("/mnt/a*b", b), -EINVAL);
	EXPECT_EQ(kernel_mkdir("/mnt/docs", 0755), -EEXIST);

	ASSERT_EQ(kernel_renameat(AT_FDCWD, "/mnt/docs/readme.txt", AT_FDCWD, "/mnt/moved.txt"), 0);
	// Moving a directory to another parent also changes where its ".." leads, and takes a link
	// from docs and gives it to the root.
	ASSERT_EQ(kernel_renameat(AT_FDCWD, "/mnt/docs/sub", AT_FDCWD, "/mnt/subdir"), 0);
	// The target exists, so it is replaced: target.txt must hold c afterwards and the clusters of
	// its old content must be free.
	ASSERT_EQ(kernel_renameat(AT_FDCWD, "/mnt/make.fil", AT_FDCWD, "/mnt/target.txt"), 0);
	EXPECT_EQ(kernel_unlink("/mnt/doomed"), 0);
	// Still holds inner.dat, so the removal is refused and the directory stays for the checks
	// below.
	EXPECT_EQ(kernel_rmdir("/mnt/subdir"), -ENOTEMPTY);
	EXPECT_EQ(kernel_rmdir("/mnt/gone"), 0);
	EXPECT_EQ(inode_of("/mnt/doomed"), nullptr);
	EXPECT_EQ(read_file("/mnt/subdir/inner.dat"), b);
	EXPECT_EQ(inode_of("/mnt")->i_nlink, 4u); // ".", "..", docs, subdir

	check_clean();
	std::set<std::string> want = {"/DOCS/", "/SUBDIR/", "/SUBDIR/INNER.DAT", "/MOVED.TXT", "/TARGET.TXT"};
	EXPECT_EQ(mtools_paths(), want);
	EXPECT_EQ(mtype("/MOVED.TXT"), a);
	EXPECT_EQ(mtype("/TARGET.TXT"), c);
	EXPECT_EQ(mtype("/SUBDIR/INNER.DAT"), b);

	ASSERT_EQ(mount(), 0) << log();
	// The second mount reads the names from the image again. msdos lists them in lower case, while
	// mtools shows the upper case that is stored.
	std::map<std::string, unsigned> names = list_dir("/mnt");
	EXPECT_TRUE(names.count("moved.txt"));
	EXPECT_TRUE(names.count("subdir"));
	EXPECT_EQ(read_file("/mnt/subdir/inner.dat"), b);
}

INSTANTIATE_TEST_SUITE_P(Fat, MsdosWidths, ::testing::Values(12, 16, 32));

// With dots, a leading dot is not part of the 11 bytes: .profile and profile both become "PROFILE"
// padded with spaces, and only the hidden attribute tells them apart.
TEST_F(FatOps, dots_names_live_in_the_hidden_attribute)
{
	fs_type = "msdos";
	ASSERT_TRUE(mkfs(16, 16384));
	ASSERT_EQ(mount("dots"), 0) << log();
	ASSERT_EQ(write_file("/mnt/.profile", "secret"), 0);
	EXPECT_EQ(inode_of("/mnt/profile"), nullptr);
	EXPECT_EQ(read_file("/mnt/.profile"), "secret");
	// The plain twin would share the 11 bytes.
	EXPECT_EQ(write_file("/mnt/profile", "x"), -EINVAL);
	u32 attr = 0;
	ASSERT_EQ(attr_ioctl("/mnt/.profile", FAT_IOCTL_GET_ATTRIBUTES, &attr), 0);
	EXPECT_TRUE(attr & ATTR_HIDDEN);

	// The stored name stays the same here, so the rename comes down to clearing the attribute.
	ASSERT_EQ(kernel_renameat(AT_FDCWD, "/mnt/.profile", AT_FDCWD, "/mnt/profile"), 0);
	EXPECT_EQ(inode_of("/mnt/.profile"), nullptr);
	ASSERT_EQ(attr_ioctl("/mnt/profile", FAT_IOCTL_GET_ATTRIBUTES, &attr), 0);
	EXPECT_FALSE(attr & ATTR_HIDDEN);
	check_clean();
	EXPECT_EQ(mtype("/PROFILE"), "secret");
}

TEST_F(FatOps, strict_check_refuses_upper_case_names)
{
	fs_type = "msdos";
	ASSERT_TRUE(mkfs(12, 1440));
	ASSERT_EQ(mount("check=s"), 0) << log();
	EXPECT_EQ(write_file("/mnt/README.TXT", "x"), -EINVAL);
	// Strict checking looks at the name as typed; the entry is still stored in upper case, as
	// mtype shows below.
	EXPECT_EQ(write_file("/mnt/readme.txt", "y"), 0);
	// Twelve characters do not fit a base of eight, and strict checking refuses the name where the
	// normal level would cut it.
	EXPECT_EQ(kernel_mkdir("/mnt/verylongname", 0755), -EINVAL);
	check_clean();
	EXPECT_EQ(mtype("/README.TXT"), "y");
}

// File data on both variants.
class FileData : public FatOps, public ::testing::WithParamInterface<const char *> {};

TEST_P(FileData, writes_across_clusters_and_holes_read_back)
{
	fs_type = GetParam();
	// Two sectors per cluster: every 1 KiB is a cluster boundary.
	ASSERT_TRUE(mkfs(16, 16384, "-s 2"));
	ASSERT_EQ(mount(), 0) << log();

	std::string a = volume_pattern(10000, 7);
	ASSERT_EQ(write_file("/mnt/span.bin", a.substr(0, 1000), 0), 0);
	// Starts at byte 1000, inside the first 1024-byte cluster, so this write must keep the bytes
	// already there and then cross into new clusters.
	ASSERT_EQ(write_file("/mnt/span.bin", a.substr(1000), 1000), 0);
	EXPECT_EQ(read_file("/mnt/span.bin"), a);

	// One byte far out: every cluster before it is allocated and zeroed.
	ASSERT_EQ(write_file("/mnt/hole.bin", "Z", 1 << 20), 0);
	std::string hole((1 << 20) + 1, '\0');
	hole.back() = 'Z';
	EXPECT_EQ(read_file("/mnt/hole.bin"), hole);
	// A write past the end of a short file zero-fills the gap too.
	ASSERT_EQ(write_file("/mnt/span.bin", "tail", 12000), 0);
	std::string grown = a + std::string(2000, '\0') + "tail";
	EXPECT_EQ(read_file("/mnt/span.bin"), grown);

	struct file_stat st = {};
	struct path p;
	ASSERT_EQ(kern_path("/mnt/span.bin", 0, &p), 0);
	ASSERT_EQ(vfs_getattr(p.mnt, p.dentry, &st), 0);
	path_put(&p);
	// The preferred block size is the cluster: 2 * 512.
	EXPECT_EQ(st.blksize, 1024u);
	EXPECT_EQ(st.size, 12004);

	check_clean();
	EXPECT_EQ(mtype("/SPAN.BIN"), grown);
	EXPECT_EQ(mtype("/HOLE.BIN"), hole);
}

TEST_P(FileData, truncate_frees_and_extends_with_zeroes)
{
	fs_type = GetParam();
	ASSERT_TRUE(mkfs(12, 1440, "-s 2"));
	ASSERT_EQ(mount(), 0) << log();
	std::string a = volume_pattern(20000, 9);
	ASSERT_EQ(write_file("/mnt/cut.bin", a), 0);
	ASSERT_EQ(write_file("/mnt/other.bin", a), 0);
	// 20000 bytes take 20 clusters and 1500 take 2, so 18 go back to the volume.
	ASSERT_EQ(truncate_to("/mnt/cut.bin", 1500), 0);
	EXPECT_EQ(read_file("/mnt/cut.bin"), a.substr(0, 1500));
	// Bytes 1500 to 2047 lie in a cluster the file kept, which held old pattern data; they must be
	// zeroed as well as the two new clusters.
	ASSERT_EQ(truncate_to("/mnt/cut.bin", 4000), 0);
	std::string grown = a.substr(0, 1500) + std::string(2500, '\0');
	EXPECT_EQ(read_file("/mnt/cut.bin"), grown);
	ASSERT_EQ(truncate_to("/mnt/other.bin", 0), 0);
	EXPECT_EQ(read_file("/mnt/other.bin"), "");
	check_clean(); // fsck.fat finds no lost or overlong chains
	EXPECT_EQ(mtype("/CUT.BIN"), grown);
	EXPECT_EQ(mtype("/OTHER.BIN"), "");
}

TEST_P(FileData, filling_the_volume_gives_enospc_and_stays_consistent)
{
	fs_type = GetParam();
	ASSERT_TRUE(mkfs(12, 360));
	ASSERT_EQ(mount(), 0) << log();
	std::string chunk = volume_pattern(3000, 11);
	struct file *f = filp_open("/mnt/fill.bin", O_WRONLY | O_CREAT, 0644);
	ASSERT_FALSE(IS_ERR(f));
	loff_t pos = 0;
	ssize_t n = 0;
	std::string written;
	// 1000 chunks come to 3000000 bytes, far more than the 360 KB volume, so the loop ends by
	// running out of space and not by its count.
	for (int i = 0; i < 1000; i++) {
		n = kernel_write(f, chunk.data(), chunk.size(), &pos);
		if (n <= 0)
			break;
		// The last write before the failure may be short, so only the n bytes accepted are added
		// to the expected content.
		written += chunk.substr(0, (size_t)n);
	}
	filp_close(f, nullptr);
	EXPECT_EQ(n, -ENOSPC);
	ASSERT_GT(written.size(), 300000u);
	// A failed page gives its clusters back: the last few go to small files.
	long r = 0;
	// Stops at the first failure, so r holds the result of the write that found no room.
	for (int i = 0; i < 8 && r == 0; i++)
		r = write_file("/mnt/small" + std::to_string(i), "x");
	EXPECT_EQ(r, -ENOSPC);
	EXPECT_EQ(read_file("/mnt/fill.bin"), written);
	check_clean();
	EXPECT_EQ(mtype("/FILL.BIN"), written);

	// Space freed by a truncation is usable again.
	ASSERT_EQ(mount(), 0) << log();
	// Cuts the file down to 1000 bytes so that the 3000 bytes of more.bin fit on a volume that was
	// full.
	ASSERT_EQ(truncate_to("/mnt/fill.bin", 1000), 0);
	EXPECT_EQ(write_file("/mnt/more.bin", chunk), 0);
	check_clean();
	EXPECT_EQ(mtype("/MORE.BIN"), chunk);
}

TEST_P(FileData, attribute_byte_reaches_the_entry)
{
	fs_type = GetParam();
	ASSERT_TRUE(mkfs(16, 16384));
	ASSERT_EQ(mount(), 0) << log();
	ASSERT_EQ(write_file("/mnt/ro.txt", "data"), 0);
	u32 attr = ATTR_RO | ATTR_HIDDEN;
	ASSERT_EQ(attr_ioctl("/mnt/ro.txt", FAT_IOCTL_SET_ATTRIBUTES, &attr), 0);
	// The read-only attribute shows up as a mode without any write bit.
	EXPECT_EQ(inode_of("/mnt/ro.txt")->i_mode & 0222, 0u);
	check_clean();
	std::string out;
	save_image();
	ASSERT_EQ(run("mattrib -i '" + image_path + "' ::/RO.TXT", &out), 0) << out;
	EXPECT_NE(out.find('R'), std::string::npos) << out;
	EXPECT_NE(out.find('H'), std::string::npos) << out;
	EXPECT_EQ(mtype("/RO.TXT"), "data");
}

TEST_P(FileData, direct_write_past_the_allocation_falls_back_to_the_cache)
{
	fs_type = GetParam();
	ASSERT_TRUE(mkfs(16, 16384));
	ASSERT_EQ(mount(), 0) << log();
	struct file *f = filp_open("/mnt/direct.bin", O_WRONLY | O_CREAT | O_DIRECT, 0644);
	ASSERT_FALSE(IS_ERR(f)) << PTR_ERR(f);
	std::string block = volume_pattern(4096, 5);
	// The file is empty, so offset 8192 has no clusters behind it. Offset and length are both
	// multiples of 4096, which leaves the missing allocation as the reason for going through the
	// cache.
	loff_t pos = 8192;
	EXPECT_EQ(kernel_write(f, block.data(), block.size(), &pos), 4096);
	filp_close(f, nullptr);
	// The skipped 8192 bytes must read as zeroes, not as whatever the new clusters held before.
	std::string want = std::string(8192, '\0') + block;
	EXPECT_EQ(read_file("/mnt/direct.bin"), want);
	check_clean();
	EXPECT_EQ(mtype("/DIRECT.BIN"), want);
}

// Each FileData test runs once per type, the parameter being the name given to the mount.
INSTANTIATE_TEST_SUITE_P(Fat, FileData, ::testing::Values("vfat", "msdos"));

} // namespace
