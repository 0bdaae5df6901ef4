// Images from the host's xorriso mounted and read back (plain names, Joliet
// names, the options that change them), and images laid out by hand for
// what xorriso never writes: records at and across block ends, zero-length
// bytes on 512- and 2048-byte blocks, corrupt records, files of several
// extents, descriptor sets without a primary or a terminator, and the
// geometry and option refusals.
#include <sys/stat.h>
#include "iso_fixture.h"
#include "volume_io.h"
#include "kheaders_prep.h"
#include <orvane/namei.h>
#include <orvane/statfs.h>
#include <orvane/buffer_head.h>
#include <orvane/err.h>
#include <orvane/errno.h>
#include "../../fs/isofs/isofs.h"
#include <orvane/abi/cdrom.h>

namespace {

std::string pattern(size_t n, unsigned seed) { return volume_pattern(n, seed); }

class IsoXorriso : public IsoVolume {
protected:
	std::string src;
	void make_tree()
	{
		src = dir + "/src";
		run("mkdir -p '" + src + "/Sub Dir'");
		host_write(src + "/hello.txt", "hello world\n");
		host_write(src + "/Sub Dir/Deep File.dat", pattern(5000, 1));
		host_write(src + "/big", pattern(300 * 1024 + 17, 2));
		host_write(src + "/Mixed Case Name.txt", "mixed\n");
	}
	void SetUp() override
	{
		IsoVolume::SetUp();
		if (system("command -v xorriso >/dev/null 2>&1") != 0)
			GTEST_SKIP() << "xorriso is not installed";
		make_tree();
	}
	// Every name the listing gives has the inode number stat gives.
	void expect_inos_match(const std::string &path)
	{
		auto names = list_dir(path);
		for (const auto &[name, ino] : names) {
			if (name == "..")
				continue;
			struct inode *inode = stat_inode(path + "/" + name);
			ASSERT_NE(inode, nullptr) << name;
			EXPECT_EQ((u64)inode->i_ino, ino) << name;
			iput(inode);
		}
	}
};

TEST_F(IsoXorriso, PlainNamesListAndRead)
{
	ASSERT_TRUE(xorriso(src, "-rockridge off -joliet off"));
	ASSERT_EQ(mount(), 0) << log();
	auto names = list_dir("/mnt");
	for (const char *n : {".", "..", "hello.txt", "sub_dir", "big", "mixed_case_name.txt"})
		EXPECT_TRUE(names.count(n)) << n;
	EXPECT_EQ(read_file("/mnt/hello.txt"), "hello world\n");
	EXPECT_TRUE(read_file("/mnt/big") == pattern(300 * 1024 + 17, 2));
	auto sub = list_dir("/mnt/sub_dir");
	ASSERT_TRUE(sub.count("deep_fil.dat") || sub.count("deep_file.dat")) << log();
	std::string deep = sub.count("deep_fil.dat") ? "deep_fil.dat" : "deep_file.dat";
	EXPECT_TRUE(read_file("/mnt/sub_dir/" + deep) == pattern(5000, 1));
	expect_inos_match("/mnt");
	expect_inos_match("/mnt/sub_dir");
	// ".." of the child is the root the parent's entry names.
	EXPECT_EQ(sub[".."], names["."]);

	struct inode *inode = stat_inode("/mnt/hello.txt");
	ASSERT_NE(inode, nullptr);
	EXPECT_EQ(inode->i_mode, S_IFREG | 0555);
	EXPECT_EQ(inode->i_size, 12);
	iput(inode);
	long err = 0;
	read_file("/mnt/HELLO.TXT", &err);
	EXPECT_EQ(err, -ENOENT); // strict without Joliet

	struct path p;
	ASSERT_EQ(kern_path("/mnt", WALK_FOLLOW, &p), 0);
	struct fs_stats st {};
	ASSERT_EQ(vfs_statfs(p.dentry, &st), 0);
	path_put(&p);
	EXPECT_EQ(st.type, 0x9660u);
	EXPECT_EQ(st.bsize, 2048u);
	const uint8_t *vs = &image[16 * 2048 + 80];
	EXPECT_EQ(st.blocks, (u64)(vs[0] | vs[1] << 8 | vs[2] << 16 | vs[3] << 24));
	EXPECT_EQ(st.bfree, 0u);
	EXPECT_EQ(st.namelen, 255u);
	ASSERT_EQ(umount(), 0);
}

TEST_F(IsoXorriso, NameOptions)
{
	ASSERT_TRUE(xorriso(src, "-rockridge off -joliet off"));
	ASSERT_EQ(mount("map=off"), 0) << log();
	EXPECT_TRUE(list_dir("/mnt").count("HELLO.TXT;1"));
	EXPECT_EQ(read_file("/mnt/HELLO.TXT;1"), "hello world\n");
	ASSERT_EQ(umount(), 0);
	ASSERT_EQ(mount("check=relaxed,mode=0444,dmode=0711,uid=7,gid=0x10"), 0) << log();
	EXPECT_EQ(read_file("/mnt/HELLO.TXT"), "hello world\n");
	struct inode *f = stat_inode("/mnt/Hello.Txt");
	ASSERT_NE(f, nullptr);
	EXPECT_EQ(f->i_mode, S_IFREG | 0444);
	EXPECT_EQ(f->i_uid, 7u);
	EXPECT_EQ(f->i_gid, 16u);
	iput(f);
	struct inode *d = stat_inode("/mnt/sub_dir");
	ASSERT_NE(d, nullptr);
	EXPECT_EQ(d->i_mode, S_IFDIR | 0711);
	iput(d);
	ASSERT_EQ(umount(), 0);
}

TEST_F(IsoXorriso, JolietNames)
{
	ASSERT_TRUE(xorriso(src, "-rockridge off -joliet on"));
	ASSERT_EQ(mount(), 0) << log();
	auto names = list_dir("/mnt");
	for (const char *n : {"hello.txt", "Sub Dir", "big", "Mixed Case Name.txt"})
		EXPECT_TRUE(names.count(n)) << n;
	EXPECT_EQ(read_file("/mnt/Sub Dir/Deep File.dat"), pattern(5000, 1));
	// Joliet mounts compare without case unless told otherwise.
	EXPECT_EQ(read_file("/mnt/MIXED CASE NAME.TXT"), "mixed\n");
	expect_inos_match("/mnt");
	expect_inos_match("/mnt/Sub Dir");
	ASSERT_EQ(umount(), 0);

	ASSERT_EQ(mount("check=s,utf8"), 0) << log();
	long err = 0;
	read_file("/mnt/MIXED CASE NAME.TXT", &err);
	EXPECT_EQ(err, -ENOENT);
	EXPECT_EQ(read_file("/mnt/Mixed Case Name.txt"), "mixed\n");
	ASSERT_EQ(umount(), 0);

	// Without Joliet the primary tree's names.
	ASSERT_EQ(mount("nojoliet"), 0) << log();
	EXPECT_TRUE(list_dir("/mnt").count("mixed_case_name.txt"));
	ASSERT_EQ(umount(), 0);

	ASSERT_NE(mount("iocharset=no-such-set"), 0);
}

// Rock Ridge and Joliet on one disc: Rock Ridge names win; "norock"
// leaves the Joliet tree.
TEST_F(IsoXorriso, RockRidgeOverJoliet)
{
	ASSERT_TRUE(xorriso(src, "-rockridge on -joliet on"));
	ASSERT_EQ(mount(), 0) << log();
	struct path p;
	ASSERT_EQ(kern_path("/mnt", WALK_FOLLOW, &p), 0);
	struct isofs_super_info *sbi = ISOFS_SB(p.dentry->d_sb);
	EXPECT_EQ(sbi->s_joliet_level, 0);
	EXPECT_EQ(sbi->s_rock, ISOFS_ROCK_SEEN);
	path_put(&p);
	EXPECT_EQ(read_file("/mnt/Sub Dir/Deep File.dat"), pattern(5000, 1));
	long err = 0;
	read_file("/mnt/MIXED CASE NAME.TXT", &err);
	EXPECT_EQ(err, -ENOENT); // strict: not a Joliet mount
	expect_inos_match("/mnt");
	ASSERT_EQ(umount(), 0);

	ASSERT_EQ(mount("norock"), 0) << log();
	ASSERT_EQ(kern_path("/mnt", WALK_FOLLOW, &p), 0);
	EXPECT_EQ(ISOFS_SB(p.dentry->d_sb)->s_joliet_level, 3);
	path_put(&p);
	EXPECT_EQ(read_file("/mnt/mixed case name.txt"), "mixed\n");
	ASSERT_EQ(umount(), 0);
}

// A disc drive's answers to the session requests, set by each case.
struct DriveAnswers {
	int toc_result = -EINVAL, ms_result = -EINVAL;
	int toc_lba = 0, toc_ctrl = 0, ms_lba = 0, ms_xa = 0;
	int toc_track = -1, toc_format = -1, ms_format = -1;
};
DriveAnswers drive;

int drive_ioctl(struct bdev *, u32, unsigned int cmd, unsigned long arg)
{
	if (cmd == CDROMREADTOCENTRY) {
		auto *te = (struct cdrom_tocentry *)arg;
		drive.toc_track = te->cdte_track;
		drive.toc_format = te->cdte_format;
		if (!drive.toc_result) {
			te->cdte_addr.lba = drive.toc_lba;
			te->cdte_ctrl = drive.toc_ctrl & 0xf;
		}
		return drive.toc_result;
	}
	if (cmd == CDROMMULTISESSION) {
		auto *ms = (struct cdrom_multisession *)arg;
		drive.ms_format = ms->addr_format;
		if (!drive.ms_result) {
			ms->addr.lba = drive.ms_lba;
			ms->xa_flag = (u8)drive.ms_xa;
		}
		return drive.ms_result;
	}
	return -ENOTTY;
}

const struct bdev_disk_ops drive_ops = {.ioctl = drive_ioctl};

// The session start comes from the drive: a data track of the asked
// session, else the last session when the drive marks it XA, else 0.
TEST_F(IsoXorriso, SessionStartFromTheDrive)
{
	ASSERT_TRUE(xorriso(src, "-rockridge off -joliet off"));
	attach();
	disk->fops = &drive_ops;
	struct Case {
		const char *what, *options;
		DriveAnswers answers;
		long result;
		const char *logged, *not_logged;
	} cases[] = {
		{"data track of session 1", "session=1", {0, -EINVAL, 0, 4}, 0, "ISOFS: Session 2 start 0 type 4\n",
		 "Invalid session"},
		{"not a data track", "session=1", {0, -EINVAL, 0, 0}, 0, "ISOFS: Invalid session number or type of track\n",
		 nullptr},
		{"no table of contents", "session=3", {}, 0, "ISOFS: Invalid session number\n", "ISOFS: Session"},
		{"last session without XA", nullptr, {-EINVAL, 0, 0, 0, 5000, 0}, 0, nullptr, "Invalid session"},
		{"last session with XA, past the image", nullptr, {-EINVAL, 0, 0, 0, 5000, 1}, -EINVAL,
		 "isofs_fill_super: bread failed", nullptr},
		{"data track past the image", "session=0", {0, -EINVAL, 5000, 4}, -EINVAL, "bread failed", nullptr},
	};
	for (const Case &c : cases) {
		SCOPED_TRACE(c.what);
		drive = c.answers;
		fake_printk_clear();
		long r = mount(c.options);
		EXPECT_EQ(r, c.result) << log();
		if (c.logged)
			EXPECT_NE(log().find(c.logged), std::string::npos) << log();
		if (c.not_logged)
			EXPECT_EQ(log().find(c.not_logged), std::string::npos) << log();
		// A data track ends the search before the last-session request.
		bool data_track = c.options && !c.answers.toc_result && c.answers.toc_ctrl == 4;
		EXPECT_EQ(drive.ms_format, data_track ? -1 : CDROM_LBA);
		if (c.options)
			EXPECT_EQ(drive.toc_format, CDROM_LBA);
		if (r == 0) {
			EXPECT_EQ(read_file("/mnt/hello.txt"), "hello world\n");
			ASSERT_EQ(umount(), 0);
		}
	}
}

TEST_F(IsoXorriso, OptionsAndRemount)
{
	ASSERT_TRUE(xorriso(src, "-rockridge off -joliet off"));
	for (const char *bad : {"block=4096", "session=100", "map=x", "bogus", "uid=abc", "mode=", "session=-1", "uid=4294967296"})
		EXPECT_EQ(mount(bad), -EINVAL) << bad;
	fake_printk_clear();
	ASSERT_EQ(mount("session=99,conv=text,block=2048,cruft,hide,unhide,nocompress"), 0) << log();
	EXPECT_NE(log().find("ISOFS: Invalid session number\n"), std::string::npos) << log();
	EXPECT_EQ(log().find("or type of track"), std::string::npos) << log();
	EXPECT_EQ(read_file("/mnt/hello.txt"), "hello world\n");
	ASSERT_EQ(kernel_mount("/cd", "/mnt", "iso9660", MS_REMOUNT, nullptr), 0);
	struct path p;
	ASSERT_EQ(kern_path("/mnt", WALK_FOLLOW, &p), 0);
	EXPECT_TRUE(p.dentry->d_sb->s_flags & MS_RDONLY);
	path_put(&p);
	ASSERT_EQ(umount(), 0);
	// The volume found again past a start sector of 0.
	ASSERT_EQ(mount("sbsector=0"), 0) << log();
	ASSERT_EQ(umount(), 0);
	// Owners take the whole unsigned range.
	ASSERT_EQ(mount("uid=4000000000"), 0) << log();
	struct inode *inode = stat_inode("/mnt/hello.txt");
	ASSERT_NE(inode, nullptr);
	EXPECT_EQ(inode->i_uid, 4000000000u);
	iput(inode);
	ASSERT_EQ(umount(), 0);
}

// A file past 4 GiB from xorriso, in two extents (the first 0xFFFFF800
// bytes long): a marker written across the section boundary reads back
// whole, and the file's last block maps to where xorriso put its tail.
// The source is sparse and only the image's non-zero sectors are kept.
TEST_F(IsoXorriso, MultiExtentFileOver4GiB)
{
	const uint64_t size = 4400000000ull;
	const uint64_t mark = 0xfffff800ull - 3;
	std::string big = dir + "/bigsrc";
	run("mkdir -p '" + big + "' && truncate -s " + std::to_string(size) + " '" + big + "/huge.bin'");
	run("printf MARK-A | dd of='" + big + "/huge.bin' bs=1 seek=" + std::to_string(mark) +
	    " conv=notrunc status=none");
	run("printf TAIL | dd of='" + big + "/huge.bin' bs=1 seek=" + std::to_string(size - 4) +
	    " conv=notrunc status=none");
	host_write(big + "/after.txt", "after\n");
	ASSERT_TRUE(xorriso_sparse(big, "-rockridge off -joliet off -compliance iso_9660_level=3 -file_size_limit off --"));
	ASSERT_EQ(mount(), 0) << log();
	auto names = list_dir("/mnt");
	EXPECT_EQ(names.size(), 4u);
	struct inode *inode = stat_inode("/mnt/huge.bin");
	ASSERT_NE(inode, nullptr);
	EXPECT_EQ((uint64_t)inode->i_size, size);
	EXPECT_NE(ISOFS_I(inode)->i_next_section_block, 0u);
	EXPECT_EQ(ISOFS_I(inode)->i_section_size, 0xfffff800u);
	EXPECT_EQ(names["huge.bin"], (u64)inode->i_ino);
	u64 last = bmap(inode, (u32)((size - 1) >> 11));
	iput(inode);
	long err = 0;
	EXPECT_EQ(pread("/mnt/huge.bin", (loff_t)mark, 6, &err), "MARK-A") << err;
	EXPECT_EQ(pread("/mnt/huge.bin", 12345, 4), std::string(4, '\0'));
	auto it = sparse.sectors.find(last);
	ASSERT_NE(it, sparse.sectors.end());
	EXPECT_EQ(memcmp(it->second.data() + ((size - 4) & 2047), "TAIL", 4), 0);
	EXPECT_EQ(read_file("/mnt/after.txt"), "after\n");
	ASSERT_EQ(umount(), 0);
}

// --- Images laid out by hand ---

class IsoCrafted : public IsoVolume {
protected:
	void load(IsoImage &iso) { image = iso.img; }
};

// A 512-byte-block volume: descriptors at sectors 16, 17 (blocks 64, 68),
// the root at block 80 over two sectors (8 blocks).
TEST_F(IsoCrafted, RecordsAtBlockEnds512)
{
	IsoImage iso(512, 200);
	iso.descriptor(16, 1, 80, 4096);
	iso.terminator(17);
	unsigned off = iso.dots(80, 4096, 80, 4096);
	uint8_t *root = iso.block(80);
	// "ENDS" ends at the very end of block 80.
	IsoImage::fill(root, off, 512 - 200);
	ASSERT_EQ(IsoImage::record(root + 312, 120, 5, 0, "ENDS", std::string(162, 's')), 200u);
	// "CROSS" starts 20 bytes before the end of block 81.
	IsoImage::fill(root, 512, 1024 - 20);
	unsigned off2 = 1024 - 20 + IsoImage::record(root + 1024 - 20, 121, 6, 0, "CROSS");
	// A zero byte in block 82: the rest of the sector (block 83 too) is skipped.
	root[off2] = 0;
	IsoImage::record(iso.block(83), 122, 6, 0, "HIDDEN");
	IsoImage::record(iso.block(84), 123, 5, 0, "NEXT");
	memcpy(iso.block(120), "ends\n", 5);
	memcpy(iso.block(121), "cross\n", 6);
	memcpy(iso.block(122), "hide!\n", 6);
	memcpy(iso.block(123), "next\n", 5);
	load(iso);
	hw_sector = 512;
	ASSERT_EQ(mount("block=512"), 0) << log();
	auto names = list_dir("/mnt");
	EXPECT_TRUE(names.count("ends"));
	EXPECT_TRUE(names.count("cross"));
	EXPECT_TRUE(names.count("next"));
	EXPECT_FALSE(names.count("hidden"));
	EXPECT_EQ(read_file("/mnt/ends"), "ends\n");
	EXPECT_EQ(read_file("/mnt/cross"), "cross\n");
	EXPECT_EQ(read_file("/mnt/next"), "next\n");
	long err = 0;
	read_file("/mnt/hidden", &err);
	EXPECT_EQ(err, -ENOENT);
	// The entry crossing blocks 81 and 82 is keyed where it starts.
	struct inode *c = stat_inode("/mnt/cross");
	ASSERT_NE(c, nullptr);
	EXPECT_EQ(c->i_ino, isofs_get_ino(81, 512 - 20, 9));
	EXPECT_EQ(names["cross"], (u64)c->i_ino);
	iput(c);
}

// On 2048-byte blocks a zero byte moves to the next block; a record that
// crosses the block end (no writer makes one, but the medium is
// untrusted) is put together from both.
TEST_F(IsoCrafted, ZeroLengthAndCrossing2048)
{
	IsoImage iso(2048, 40);
	iso.descriptor(16, 1, 20, 3 * 2048);
	iso.terminator(17);
	unsigned off = iso.dots(20, 3 * 2048, 20, 3 * 2048);
	uint8_t *root = iso.block(20);
	off += IsoImage::record(root + off, 30, 3, 0, "A.TXT;1");
	root[off] = 0;
	IsoImage::record(root + 1800, 31, 3, 0, "SKIPPED");
	unsigned b = IsoImage::record(iso.block(21), 31, 3, 0, "B.TXT;1");
	IsoImage::fill(iso.block(21), b, 2048 - 10);
	IsoImage::record(iso.block(22) - 10, 32, 3, 0, "C.TXT;1");
	memcpy(iso.block(30), "aa\n", 3);
	memcpy(iso.block(31), "bb\n", 3);
	memcpy(iso.block(32), "cc\n", 3);
	load(iso);
	ASSERT_EQ(mount(), 0) << log();
	auto names = list_dir("/mnt");
	EXPECT_EQ(names.size(), 5u);
	EXPECT_TRUE(names.count("a.txt") && names.count("b.txt") && names.count("c.txt"));
	EXPECT_EQ(read_file("/mnt/c.txt"), "cc\n");
	EXPECT_EQ(read_file("/mnt/b.txt"), "bb\n");
}

// Records whose length cannot hold their identifier: listing stops with
// -EIO after the good ones, lookups past them find nothing.
TEST_F(IsoCrafted, CorruptRecordLengths)
{
	const struct {
		uint8_t length;
		int at_end; // place the bad record in the last bytes of the block
	} cases[] = {{1, 0}, {1, 1}, {32, 0}, {33, 0}, {40, 0}, {5, 1}};
	for (const auto &c : cases) {
		IsoImage iso(2048, 40);
		iso.descriptor(16, 1, 20, 2048);
		iso.terminator(17);
		unsigned off = iso.dots(20, 2048, 20, 2048);
		uint8_t *root = iso.block(20);
		off += IsoImage::record(root + off, 30, 3, 0, "GOOD.TXT;1");
		unsigned bad = c.at_end ? 2048 - c.length : off;
		IsoImage::record(root + bad, 31, 3, 0, "LONGER_THAN_IT_SAYS.TXT;1");
		root[bad] = c.length;
		IsoImage::record(root + bad + c.length, 32, 3, 0, "AFTER.TXT;1");
		memcpy(iso.block(30), "ok\n", 3);
		load(iso);
		fake_printk_clear();
		ASSERT_EQ(mount(), 0) << log();
		int err = 0;
		auto names = list_dir("/mnt", &err);
		EXPECT_TRUE(names.count("good.txt")) << (int)c.length;
		EXPECT_FALSE(names.count("after.txt")) << (int)c.length;
		if (!c.at_end) {
			EXPECT_EQ(err, -EIO) << (int)c.length;
			EXPECT_NE(log().find("iso9660: Corrupted directory entry in block 0 of inode"), std::string::npos)
				<< log();
		}
		EXPECT_EQ(read_file("/mnt/good.txt"), "ok\n");
		long lerr = 0;
		read_file("/mnt/after.txt", &lerr);
		EXPECT_EQ(lerr, -ENOENT) << (int)c.length;
		ASSERT_EQ(umount(), 0);
		detach();
	}
}

// A file of three extents, not in order on the medium: its size is the
// sum, and its blocks switch extents at each section end.
TEST_F(IsoCrafted, MultiExtentFile)
{
	IsoImage iso(2048, 80);
	iso.descriptor(16, 1, 20, 2048);
	iso.terminator(17);
	unsigned off = iso.dots(20, 2048, 20, 2048);
	uint8_t *root = iso.block(20);
	const uint32_t sizes[3] = {2 * 2048, 3 * 2048, 777};
	const uint32_t extents[3] = {60, 30, 50};
	std::string whole = pattern(sizes[0] + sizes[1] + sizes[2], 9);
	size_t at = 0;
	for (int i = 0; i < 3; i++) {
		off += IsoImage::record(root + off, extents[i], sizes[i], i < 2 ? ISOFS_FLAG_MULTI : 0, "SPLIT.BIN;1");
		memcpy(iso.block(extents[i]), whole.data() + at, sizes[i]);
		at += sizes[i];
	}
	IsoImage::record(root + off, 40, 4, 0, "AFTER.TXT;1");
	memcpy(iso.block(40), "end\n", 4);
	load(iso);
	ASSERT_EQ(mount(), 0) << log();
	auto names = list_dir("/mnt");
	EXPECT_EQ(names.size(), 4u); // one entry for the file
	struct inode *inode = stat_inode("/mnt/split.bin");
	ASSERT_NE(inode, nullptr);
	EXPECT_EQ(inode->i_size, (loff_t)whole.size());
	// Listed with the number of its first record.
	EXPECT_EQ(names["split.bin"], (u64)inode->i_ino);
	const std::pair<u32, u64> map[] = {{0, 60}, {1, 61}, {2, 30}, {4, 32}, {5, 50}};
	for (const auto &[b, dev] : map)
		EXPECT_EQ(bmap(inode, b), dev) << b;
	iput(inode);
	EXPECT_TRUE(read_file("/mnt/split.bin") == whole);
	EXPECT_EQ(read_file("/mnt/after.txt"), "end\n");
}

// Sections just under 4 GiB each: blocks of the second map to the
// second extent (nothing is read, only mapped).
TEST_F(IsoCrafted, SectionsNear4GiB)
{
	IsoImage iso(2048, 40);
	iso.descriptor(16, 1, 20, 2048, 0x7fffffff);
	iso.terminator(17);
	unsigned off = iso.dots(20, 2048, 20, 2048);
	uint8_t *root = iso.block(20);
	off += IsoImage::record(root + off, 1000, 0xfffff800u, ISOFS_FLAG_MULTI, "HUGE.BIN;1");
	off += IsoImage::record(root + off, 3000000, 0xfffff800u, ISOFS_FLAG_MULTI, "HUGE.BIN;1");
	IsoImage::record(root + off, 7000000, 4096, 0, "HUGE.BIN;1");
	load(iso);
	ASSERT_EQ(mount(), 0) << log();
	struct inode *inode = stat_inode("/mnt/huge.bin");
	ASSERT_NE(inode, nullptr);
	EXPECT_EQ((u64)inode->i_size, 2ull * 0xfffff800u + 4096);
	const u32 per = 0xfffff800u >> 11;
	EXPECT_EQ(bmap(inode, 0), 1000u);
	EXPECT_EQ(bmap(inode, per - 1), 1000u + per - 1);
	EXPECT_EQ(bmap(inode, per), 3000000u);
	EXPECT_EQ(bmap(inode, 2 * per - 1), 3000000u + per - 1);
	EXPECT_EQ(bmap(inode, 2 * per + 1), 7000001u);
	EXPECT_EQ(bmap(inode, 2 * per + 5), 0u); // past the end
	iput(inode);
}

// Every record of a directory saying "more follows": the size walk stops
// at the section limit instead of running over the rest of the device.
TEST_F(IsoCrafted, EndlessSections)
{
	IsoImage iso(2048, 400);
	iso.descriptor(16, 1, 20, 2048);
	iso.terminator(17);
	unsigned off = iso.dots(20, 2048, 20, 2048);
	uint8_t *root = iso.block(20);
	while (off + 48 < 2048)
		off += IsoImage::record(root + off, 30, 100, ISOFS_FLAG_MULTI, "LOOP.BIN;1");
	// Further blocks full of the same records: more than the limit.
	for (unsigned b = 21; b < 25; b++)
		for (unsigned o = 0; o + 48 < 2048;)
			o += IsoImage::record(iso.block(b) + o, 30, 100, ISOFS_FLAG_MULTI, "LOOP.BIN;1");
	load(iso);
	ASSERT_EQ(mount(), 0) << log();
	fake_printk_clear();
	struct inode *inode = stat_inode("/mnt/loop.bin");
	if (inode) {
		EXPECT_LE(inode->i_size, 101 * 100);
		EXPECT_NE(log().find("More than 100 file sections"), std::string::npos) << log();
		iput(inode);
	}
	// Only the padding after the records: the empty-block walk is bounded.
	IsoImage empty(2048, 400);
	empty.descriptor(16, 1, 20, 2048);
	empty.terminator(17);
	off = empty.dots(20, 2048, 20, 2048);
	IsoImage::record(empty.block(20) + off, 30, 100, ISOFS_FLAG_MULTI, "LAST.BIN;1");
	ASSERT_EQ(umount(), 0);
	detach();
	load(empty);
	ASSERT_EQ(mount(), 0) << log();
	int err = 0;
	inode = stat_inode("/mnt/last.bin", &err);
	EXPECT_EQ(inode, nullptr);
	EXPECT_EQ(err, -EIO);
}

// The descriptor set: a Joliet descriptor before the primary, none at
// all, no terminator, an image that ends inside the set.
TEST_F(IsoCrafted, DescriptorSets)
{
	{
		IsoImage iso(2048, 60);
		iso.descriptor(16, 2, 30, 2048); // Joliet tree at 30
		iso.descriptor(17, 1, 20, 2048);
		iso.terminator(18);
		iso.dots(20, 2048, 20, 2048);
		unsigned off = iso.dots(30, 2048, 30, 2048);
		IsoImage::record(iso.block(30) + off, 40, 3, 0, std::string("\0J\0.\0T\0X\0T\0;\0" "1", 14));
		memcpy(iso.block(40), "jj\n", 3);
		load(iso);
		ASSERT_EQ(mount(), 0) << log();
		EXPECT_EQ(read_file("/mnt/J.TXT"), "jj\n");
		EXPECT_EQ(read_file("/mnt/j.txt"), "jj\n"); // relaxed by default
		ASSERT_EQ(umount(), 0);
		detach();
	}
	{
		// Zeros from 16 to 99 and beyond: nothing identifies the volume.
		IsoImage iso(2048, 120);
		load(iso);
		fake_printk_clear();
		EXPECT_EQ(mount(), -EINVAL);
		EXPECT_NE(log().find("ISOFS: Unable to identify CD-ROM format."), std::string::npos) << log();
		detach();
	}
	{
		// A primary but no terminator before the image ends: the read fails.
		IsoImage iso(2048, 40);
		iso.descriptor(16, 1, 20, 2048);
		iso.dots(20, 2048, 20, 2048);
		load(iso);
		fake_printk_clear();
		EXPECT_EQ(mount(), -EINVAL);
		EXPECT_NE(log().find("isofs_fill_super: bread failed"), std::string::npos) << log();
		detach();
	}
	{
		// A primary and no terminator in the whole set: the primary is used.
		IsoImage iso(2048, 120);
		iso.descriptor(16, 1, 20, 2048);
		iso.dots(20, 2048, 20, 2048);
		load(iso);
		EXPECT_EQ(mount(), 0) << log();
		EXPECT_EQ(umount(), 0);
		detach();
	}
	{
		// The root record names a plain file.
		IsoImage iso(2048, 40);
		iso.descriptor(16, 1, 20, 2048);
		iso.terminator(17);
		IsoImage::record(iso.block(20), 20, 2048, 0, std::string(1, '\0'));
		load(iso);
		fake_printk_clear();
		EXPECT_EQ(mount(), -EINVAL);
		EXPECT_NE(log().find("root inode is not a directory"), std::string::npos) << log();
		detach();
	}
	{
		// The root's own record has a zero length byte.
		IsoImage iso(2048, 40);
		iso.descriptor(16, 1, 20, 2048);
		iso.terminator(17);
		load(iso);
		fake_printk_clear();
		EXPECT_EQ(mount(), -EIO);
		EXPECT_NE(log().find("get root inode failed"), std::string::npos) << log();
		detach();
	}
}

TEST_F(IsoCrafted, GeometryRefusals)
{
	{
		IsoImage iso(512, 200);
		iso.descriptor(16, 1, 80, 2048);
		iso.terminator(17);
		iso.dots(80, 2048, 80, 2048);
		load(iso);
		hw_sector = 2048;
		fake_printk_clear();
		EXPECT_EQ(mount(), -EINVAL);
		EXPECT_NE(log().find("ISOFS: Logical zone size(512) < hardware blocksize(2048)"), std::string::npos)
			<< log();
		detach();
	}
	{
		IsoImage iso(2048, 40);
		iso.descriptor(16, 1, 20, 2048);
		iso.terminator(17);
		iso.dots(20, 2048, 20, 2048);
		IsoImage::both16(iso.sector(16) + 128, 4096);
		load(iso);
		hw_sector = 512;
		fake_printk_clear();
		EXPECT_EQ(mount(), -EINVAL);
		EXPECT_NE(log().find("ISOFS: Bad logical zone size 4096"), std::string::npos) << log();
		detach();
	}
	{
		// 4096-byte device blocks: sector s is read from block s / 2, the
		// whole set lies on the image and nothing is read past it.
		IsoImage iso(2048, 120);
		iso.descriptor(16, 1, 20, 2048);
		iso.terminator(17);
		iso.dots(20, 2048, 20, 2048);
		load(iso);
		hw_sector = 4096;
		fake_printk_clear();
		EXPECT_EQ(mount(), -EINVAL);
		EXPECT_NE(log().find("ISOFS: Logical zone size(2048) < hardware blocksize(4096)"), std::string::npos)
			<< log();
		EXPECT_EQ(log().find("bread failed"), std::string::npos) << log();
		detach();
	}
}

} // namespace
