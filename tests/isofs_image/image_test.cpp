// CD images made by the host's xorriso with Rock Ridge and compressed
// files, mounted as "iso9660" on a disk of the real block layer and read
// whole through the VFS: names, modes, owners, device numbers, times,
// symbolic links and the contents of plain and compressed files.
#include <algorithm>
#include <cstring>
#include <sys/stat.h>
#include "../ext2/ext2_fixture.h"
#include "kheaders_prep.h"
#include <orvane/err.h>
#include <orvane/errno.h>
#include <orvane/fs.h>
#include <orvane/highmem.h>
#include <orvane/namei.h>
#include <orvane/pagemap.h>
#include "../../fs/isofs/isofs.h"

namespace {

// Each test fills src with host files, calls make_iso() to turn that tree into an image held in
// memory, then mounts it. make_iso() replaces the image, so any change to its bytes belongs
// between make_iso() and mount().
class IsoImage : public Ext2Volume {
protected:
	std::string src;

	void SetUp() override
	{
		Ext2Volume::SetUp();
		// A skip or fatal failure in the base only returns from the base's SetUp(), so it has to
		// be looked for here before going on.
		if (IsSkipped() || HasFatalFailure())
			return;
		if (run("command -v xorriso >/dev/null") != 0)
			GTEST_SKIP() << "xorriso is not installed";
		static bool registered;
		// The flag is static because the tests of one process share the registration. It is set
		// before the assertion, so a failed first try is not repeated by later tests.
		if (!registered) {
			registered = true;
			ASSERT_EQ(init_iso9660_fs(), 0);
		}
		fs_type = "iso9660";
		src = dir + "/src";
		ASSERT_EQ(run("mkdir -p '" + src + "'"), 0);
	}

	// A host file of the source tree.
	void host_file(const std::string &name, const std::string &data)
	{
		FILE *f = fopen((src + "/" + name).c_str(), "wb");
		ASSERT_NE(f, nullptr);
		fwrite(data.data(), 1, data.size(), f);
		fclose(f);
	}

	// xorriso over the source tree, then these commands on the tree.
	void make_iso(const std::string &commands)
	{
		std::string out;
		// The old output is removed first because a test may build more than one image, and each
		// has to start from nothing. Standard error joins the output so that a failure prints what
		// xorriso said.
		ASSERT_EQ(run("rm -f '" + image_path + "'; xorriso -no_rc -outdev '" + image_path +
				      "' -joliet off -map '" + src + "' / " + commands + " 2>&1",
			      &out),
			  0)
			<< out;
		load_image();
		// The disk is whole 512-byte sectors.
		image.resize((image.size() + 511) / 512 * 512);
	}

	struct inode *inode_of(const std::string &path, bool follow = false)
	{
		struct path p;
		// Without follow, a symbolic link at the end of the path gives the link's own inode. A
		// failed lookup gives null.
		if (kern_path(path.c_str(), follow ? WALK_FOLLOW : 0, &p))
			return nullptr;
		struct inode *inode = p.dentry->d_inode;
		// path_put() drops the path's hold on the inode, so a reference is taken first; the caller
		// gives it back with iput().
		atomic_inc(&inode->i_count);
		path_put(&p);
		return inode;
	}

	std::string link_of(const std::string &path)
	{
		struct inode *inode = inode_of(path);
		if (!inode)
			return "<missing>";
		std::string text = "<unreadable>";
		// The text is page 0 of the link's mapping, filled by the mapping's own readpage. It is
		// copied up to its NUL while the page is mapped, before the page and the inode are
		// released.
		struct page *pg = read_cache_page(inode->i_mapping, 0, (page_filler_t)inode->i_mapping->a_ops->readpage,
						  nullptr);
		if (!IS_ERR(pg)) {
			text = (const char *)kmap(pg);
			kunmap(pg);
			page_cache_release(pg);
		}
		iput(inode);
		return text;
	}
};

TEST_F(IsoImage, RockRidgeNamesModesLinksDevicesTimes)
{
	host_file("Mixed.Case-name with spaces.txt", "spaces\n");
	std::string longname(200, 'L');
	host_file(longname, "long\n");
	// The && chain makes a failure in any step show as a nonzero result. The chown and mknod steps
	// need privilege on the host, and touch comes after the write that would otherwise set the
	// time of x.
	ASSERT_EQ(run("mkdir -p '" + src + "/usr/lib' && echo lib > '" + src + "/usr/lib/x' && chmod 0751 '" + src +
		      "/usr' && chmod 0640 '" + src + "/Mixed.Case-name with spaces.txt' && chown 123:45 '" + src + "/" +
		      longname + "' && ln -s usr/lib '" + src + "/rel' && ln -s /etc/passwd '" + src +
		      "/abs' && ln -s ../../x '" + src + "/usr/lib/up' && mknod '" + src + "/tty' c 4 65 && mkfifo '" + src +
		      "/pipe' && touch -d '2021-03-04 05:06:07 UTC' '" + src + "/usr/lib/x'"),
		  0);
	make_iso("-rockridge on");
	ASSERT_EQ(mount(nullptr, MS_RDONLY), 0) << log();

	auto names = list_dir("/mnt");
	for (const char *n : {"Mixed.Case-name with spaces.txt", "usr", "rel", "abs", "tty", "pipe"})
		EXPECT_EQ(names.count(n), 1u) << n;
	EXPECT_EQ(names.count(longname), 1u);
	EXPECT_EQ(read_file("/mnt/Mixed.Case-name with spaces.txt"), "spaces\n");
	EXPECT_EQ(read_file("/mnt/" + longname), "long\n");
	EXPECT_EQ(read_file("/mnt/rel/x"), "lib\n");

	struct inode *i = inode_of("/mnt/Mixed.Case-name with spaces.txt");
	ASSERT_NE(i, nullptr);
	EXPECT_EQ(i->i_mode, S_IFREG | 0640);
	iput(i);
	i = inode_of("/mnt/usr");
	ASSERT_NE(i, nullptr);
	EXPECT_EQ(i->i_mode, S_IFDIR | 0751);
	iput(i);
	i = inode_of("/mnt/" + longname);
	ASSERT_NE(i, nullptr);
	EXPECT_EQ(i->i_uid, 123u);
	EXPECT_EQ(i->i_gid, 45u);
	iput(i);
	i = inode_of("/mnt/tty");
	ASSERT_NE(i, nullptr);
	EXPECT_TRUE(S_ISCHR(i->i_mode));
	EXPECT_EQ(i->i_rdev, MKDEV(4, 65));
	iput(i);
	i = inode_of("/mnt/pipe");
	ASSERT_NE(i, nullptr);
	EXPECT_TRUE(S_ISFIFO(i->i_mode));
	iput(i);
	i = inode_of("/mnt/usr/lib/x");
	ASSERT_NE(i, nullptr);
	// 2021-03-04 00:00 UTC is 1614816000, and 05:06:07 adds 18367 seconds.
	EXPECT_EQ(i->i_mtime.tv_sec, 1614834367);
	iput(i);

	EXPECT_EQ(link_of("/mnt/rel"), "usr/lib");
	EXPECT_EQ(link_of("/mnt/abs"), "/etc/passwd");
	EXPECT_EQ(link_of("/mnt/usr/lib/up"), "../../x");
	i = inode_of("/mnt/abs");
	ASSERT_NE(i, nullptr);
	EXPECT_TRUE(S_ISLNK(i->i_mode));
	// A link's size is the length of its text: /etc/passwd has 11 characters.
	EXPECT_EQ(i->i_size, 11);
	iput(i);
}

TEST_F(IsoImage, DeepDirectoriesAreRelocated)
{
	// Beyond eight levels the writer moves the directory and leaves a
	// placeholder that names it.
	ASSERT_EQ(run("mkdir -p '" + src + "/1/2/3/4/5/6/7/8/9/10' && echo deep > '" + src + "/1/2/3/4/5/6/7/8/9/10/f'"), 0);
	make_iso("-rockridge on");
	ASSERT_EQ(mount(nullptr, MS_RDONLY), 0) << log();
	// One path walk crosses all ten levels, so each name on the way has to resolve, relocated or
	// not.
	EXPECT_EQ(read_file("/mnt/1/2/3/4/5/6/7/8/9/10/f"), "deep\n");
	struct inode *i = inode_of("/mnt/1/2/3/4/5/6/7/8/9");
	ASSERT_NE(i, nullptr);
	EXPECT_TRUE(S_ISDIR(i->i_mode));
	iput(i);
	// The relocated directory's home is hidden from the listing.
	auto names = list_dir("/mnt/1/2/3/4/5/6/7/8");
	EXPECT_EQ(names.count("9"), 1u);
}

TEST_F(IsoImage, CompressedFilesReadWhole)
{
	// 700000 bytes take 22 blocks of 32 KiB or 6 of 128 KiB, the last one partly filled in both
	// cases.
	std::string big = pattern(700000, 3);
	std::string text;
	for (int n = 0; text.size() < 300000; n++)
		text += "row " + std::to_string(n) + " of a compressible file\n";
	host_file("big", big);
	host_file("text", text);
	host_file("small", "tiny compressed file\n");
	// With 32 KiB blocks the first six (196608 bytes) are all zeros, and the seventh holds 3392
	// zeros and then "end".
	host_file("zeros", std::string(200000, '\0') + "end");
	const struct {
		const char *block_size;
		unsigned shift;
	} sizes[] = {{"32k", 15}, {"128k", 17}};
	for (const auto &z : sizes) {
		make_iso(std::string("-rockridge on -zisofs block_size=") + z.block_size +
			 " -set_filter_r --zisofs /big /text /small /zeros --");
		ASSERT_EQ(mount(nullptr, MS_RDONLY), 0) << log();
		EXPECT_EQ(read_file("/mnt/big"), big) << z.block_size;
		EXPECT_EQ(read_file("/mnt/text"), text) << z.block_size;
		EXPECT_EQ(read_file("/mnt/small"), "tiny compressed file\n") << z.block_size;
		EXPECT_EQ(read_file("/mnt/zeros"), std::string(200000, '\0') + "end") << z.block_size;
		struct inode *i = inode_of("/mnt/text");
		ASSERT_NE(i, nullptr);
		EXPECT_EQ(ISOFS_I(i)->i_file_format, isofs_file_compressed);
		// The second parameter is the base-2 logarithm of the block size: 2^15 is 32768 and 2^17
		// is 131072.
		EXPECT_EQ(ISOFS_I(i)->i_format_parm[1], z.shift);
		// The inode has to show the size after decompression, or reads would stop at the stored
		// length.
		EXPECT_EQ(i->i_size, (loff_t)text.size());
		iput(i);
		// The next pass rebuilds the image, so this pass's mount and disk are let go first.
		ASSERT_EQ(umount(), 0);
		detach();
	}
}

TEST_F(IsoImage, DamagedCompressedFileFailsAlone)
{
	std::string text;
	for (int n = 0; text.size() < 200000; n++)
		text += "row " + std::to_string(n) + " of a compressible file\n";
	host_file("text", text);
	host_file("plain", "still readable\n");
	make_iso("-rockridge on -zisofs block_size=32k -set_filter_r --zisofs /text --");
	// The file's block table follows its 16-byte header: make the third
	// pointer smaller than the second.
	const uint8_t magic[] = {0x37, 0xe4, 0x53, 0x96, 0xc9, 0xdb, 0xd6, 0x07};
	// Finding the magic also proves that xorriso really stored the file compressed; otherwise
	// there would be no table to damage.
	auto at = std::search(image.begin(), image.end(), magic, magic + sizeof(magic));
	ASSERT_NE(at, image.end());
	size_t table = (size_t)(at - image.begin()) + 16;
	// Pointers are 4 bytes each, so the second is at table + 4 and the third at table + 8. The
	// file's second block runs from one to the other and now has a length of -1.
	put_le32(table + 8, le32_at(table + 4) - 1);
	ASSERT_EQ(mount(nullptr, MS_RDONLY), 0) << log();
	long err = 0;
	read_file("/mnt/text", &err);
	EXPECT_EQ(err, -EIO);
	EXPECT_EQ(read_file("/mnt/plain"), "still readable\n");
}

TEST_F(IsoImage, NocompressReadsTheStoredBytes)
{
	std::string text;
	for (int n = 0; text.size() < 100000; n++)
		text += "row " + std::to_string(n) + "\n";
	host_file("text", text);
	make_iso("-rockridge on -zisofs block_size=32k -set_filter_r --zisofs /text --");
	ASSERT_EQ(mount("nocompress", MS_RDONLY), 0) << log();
	std::string stored = read_file("/mnt/text");
	// Checked first so that taking the eight leading bytes below cannot run off a short or empty
	// result.
	ASSERT_GT(stored.size(), 16u);
	EXPECT_LT(stored.size(), text.size());
	// The stored form begins with the format's eight magic bytes.
	EXPECT_EQ(stored.substr(0, 8), std::string("\x37\xe4\x53\x96\xc9\xdb\xd6\x07", 8));
}

} // namespace
