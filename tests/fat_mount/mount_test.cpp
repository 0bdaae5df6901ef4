// Mounting: the boot-sector checks over images from mkfs.fat patched into
// each bad shape, FSINFO, the options and the statistics.
#include <functional>
#include "fat_fixture.h"
#include <orvane/statfs.h>
#include <orvane/abi/mount.h>

namespace {

class FatMount : public FatVolume {};

// First data sector of a FAT12 or FAT16 image: reserved sectors, all FAT copies, then the root
// directory at 32 bytes an entry, so 512 entries take 32 sectors of 512 bytes. It reads only the
// 16-bit FAT length, which is zero on FAT32. The cases add a cluster count to it to get a total
// sector count, which works because they use one sector per cluster.
size_t data_start_of(const std::vector<uint8_t> &img)
{
	auto le16 = [&](size_t o) { return (unsigned)(img[o] | img[o + 1] << 8); };
	unsigned ss = le16(11), fat_len = le16(22), root = le16(17);
	return le16(14) + img[16] * fat_len + root * 32 / ss;
}

// One image, the damage done to it and what the mount must answer. A null patch leaves the image
// as mkfs.fat made it, and dev_block is the logical block size of the device, which may differ
// from the sector size in the image.
struct BootCase {
	const char *what;
	const char *mkfs;
	unsigned size_kb;
	std::function<void(std::vector<uint8_t> &)> patch;
	unsigned dev_block;
	long result;
	const char *message; // printed (or, with result 0, a check below)
	std::function<void(FatVolume &, struct fat_super_info *)> check;
};

// Little-endian, as FAT stores its fields; the boot sector offsets are odd at times, so the bytes
// are written one by one.
void set16(std::vector<uint8_t> &img, size_t off, unsigned v)
{
	img[off] = (uint8_t)v;
	img[off + 1] = (uint8_t)(v >> 8);
}
void set32(std::vector<uint8_t> &img, size_t off, uint32_t v)
{
	for (int i = 0; i < 4; i++)
		img[off + (size_t)i] = (uint8_t)(v >> (8 * i));
}

// Each case breaks one thing in an otherwise valid image, so the message found in the log shows
// which check stopped the mount.
TEST_F(FatMount, boot_sector_checks_in_order_with_their_messages)
{
	const char *invalid = "VFS: Can't find a valid FAT filesystem on dev";
	std::vector<BootCase> cases = {
		{"reserved sectors 0", "-F 12", 2048, [](auto &i) { set16(i, 14, 0); }, 512, -EINVAL,
		 "FAT: bogus number of reserved sectors"},
		{"no FAT", "-F 12", 2048, [](auto &i) { i[16] = 0; }, 512, -EINVAL, "FAT: bogus number of FAT structure"},
		{"media 0xf7", "-F 12", 2048, [](auto &i) { i[21] = 0xf7; }, 512, -EINVAL,
		 "FAT: invalid media value (0xf7)"},
		{"media 0xef", "-F 16 -s 1", 8192, [](auto &i) { i[21] = 0xef; }, 512, -EINVAL,
		 "FAT: invalid media value (0xef)"},
		{"media 0xf0 mounts", "-F 12", 2048, [](auto &i) { i[21] = 0xf0; }, 512, 0, nullptr, nullptr},
		{"sector size 0", "-F 12", 2048, [](auto &i) { set16(i, 11, 0); }, 512, -EINVAL,
		 "FAT: bogus logical sector size 0"},
		{"sector size 768", "-F 12", 2048, [](auto &i) { set16(i, 11, 768); }, 512, -EINVAL,
		 "FAT: bogus logical sector size 768"},
		{"sector size 256", "-F 12", 2048, [](auto &i) { set16(i, 11, 256); }, 512, -EINVAL,
		 "FAT: bogus logical sector size 256"},
		{"sector size 8192", "-F 12", 2048, [](auto &i) { set16(i, 11, 8192); }, 512, -EINVAL,
		 "FAT: bogus logical sector size 8192"},
		{"cluster size 0", "-F 12", 2048, [](auto &i) { i[13] = 0; }, 512, -EINVAL,
		 "FAT: bogus sectors per cluster 0"},
		{"cluster size 3", "-F 12", 2048, [](auto &i) { i[13] = 3; }, 512, -EINVAL,
		 "FAT: bogus sectors per cluster 3"},
		{"root entries not a block's worth", "-F 12", 2048, [](auto &i) { set16(i, 17, 17); }, 512, -EINVAL,
		 "FAT: bogus directroy-entries per block (17)"},
		{"sector size 512 on a 2048-byte device", "-F 12", 2048, nullptr, 2048, -EIO,
		 "FAT: logical sector size too small for device (logical sector size = 512)"},
		{"sector size 4096 on a 512-byte device", "-F 16 -S 4096 -s 1", 16384, nullptr, 512, 0, nullptr,
		 [](FatVolume &, struct fat_super_info *sbi) {
			 EXPECT_EQ(sbi->cluster_size, 4096u);
			 // 4096-byte sectors hold 4096 / 32 = 128 directory entries.
			 EXPECT_EQ(sbi->dir_per_block, 128);
		 }},
		{"4084 clusters are FAT12", "-F 16 -s 1", 8192,
		 [](auto &i) { set16(i, 19, (unsigned)data_start_of(i) + 4084); }, 512, 0, nullptr,
		 [](FatVolume &, struct fat_super_info *sbi) {
			 // The image was made as FAT16, yet the width follows from the cluster count alone:
			 // 4084 is the last count that is FAT12.
			 EXPECT_EQ(sbi->fat_bits, 12);
			 // Cluster numbers start at 2, so max_cluster is the count plus 2: 4084 + 2 = 4086,
			 // one past the highest valid number.
			 EXPECT_EQ(sbi->max_cluster, 4086u);
		 }},
		{"4085 clusters are FAT16", "-F 16 -s 1", 8192,
		 [](auto &i) { set16(i, 19, (unsigned)data_start_of(i) + 4085); }, 512, 0, nullptr,
		 [](FatVolume &, struct fat_super_info *sbi) {
			 // One cluster more than the case above tips the same image over to FAT16.
			 EXPECT_EQ(sbi->fat_bits, 16);
			 EXPECT_EQ(sbi->max_cluster, 4087u);
		 }},
		{"a short FAT limits the clusters", "-F 16 -s 1", 8192, [](auto &i) { set16(i, 22, 4); }, 512, 0,
		 nullptr,
		 [](FatVolume &, struct fat_super_info *sbi) {
			 EXPECT_EQ(sbi->fat_bits, 16);
			 // Four sectors of FAT hold 4 * 512 * 8 / 16 = 1024 entries, far fewer than the
			 // clusters in the data area, so the FAT's length sets the limit.
			 EXPECT_EQ(sbi->max_cluster, 4u * 512 * 8 / 16);
		 }},
		{"more clusters than FAT16 holds", "-F 16 -s 2", 65536, [](auto &i) { i[13] = 1; }, 512, -EINVAL,
		 "FAT: count of clusters too big (65534)"},
		{"FATs past the volume's end", "-F 12", 2048, [](auto &i) { set16(i, 19, 20); }, 512, -EINVAL, invalid},
		{"FAT32 root past the volume", "-F 32 -s 1", 36000, [](auto &i) { set32(i, 44, 0x0ffffff0); }, 512, -EIO,
		 "FAT: Filesystem error (dev fatvol)"},
		{"FAT32 root chain looping on itself", "-F 32 -s 1", 36000,
		 [](auto &i) {
			 // Byte offset of the first FAT: the reserved sector count at 14 times 512.
			 size_t fat = (size_t)(i[14] | i[15] << 8) * 512;
			 // Length of one FAT in bytes, from the low three bytes of the 32-bit field at 36; the
			 // second copy starts this far after the first.
			 size_t len = (size_t)(i[36] | i[37] << 8 | i[38] << 16) * 512;
			 // Entry 2 lies at 2 * 4 = 8 bytes into the FAT. Storing 2 there makes the cluster its
			 // own successor; both copies get it so that they still agree.
			 set32(i, fat + 8, 2);
			 set32(i, fat + len + 8, 2);
		 },
		 512, -EIO, nullptr},
		{"no FAT sectors at all leaves no clusters", "-F 12", 2048, [](auto &i) {
			 // A zero 16-bit length means the 32-bit one at 36 counts, so both have to be cleared.
			 set16(i, 22, 0);
			 set32(i, 36, 0);
		 },
		 512, 0,
		 nullptr,
		 [](FatVolume &, struct fat_super_info *sbi) { EXPECT_EQ(sbi->max_cluster, (u32)FAT_START_ENT); }},
	};
	for (auto &c : cases) {
		SCOPED_TRACE(c.what);
		// A fresh image for each case, since the patch of the last one spoiled its own.
		ASSERT_TRUE(mkfs(c.mkfs, c.size_kb));
		if (c.patch)
			c.patch(image);
		attach(c.dev_block);
		// Cleared after the attach, so the log holds only what this mount prints.
		fake_printk_clear();
		long r = mount("vfat");
		EXPECT_EQ(r, c.result) << log();
		if (c.message)
			EXPECT_NE(log().find(c.message), std::string::npos) << log();
		// Each -EINVAL case must also end in the general message, after the specific one. The -EIO
		// cases are not held to it.
		if (c.result == -EINVAL)
			EXPECT_NE(log().find(invalid), std::string::npos) << log();
		// Tests r and not c.result: a mount that succeeds against expectation still has to be
		// unmounted before the disk goes away.
		if (r == 0) {
			if (c.check)
				c.check(*this, sbi());
			EXPECT_EQ(umount(), 0);
		}
		detach();
	}
}

// Every width from mkfs.fat: the statistics against what fsck.fat counts.
TEST_F(FatMount, statfs_on_each_width)
{
	struct Case {
		const char *mkfs;
		unsigned size_kb;
		int bits;
	} cases[] = {{"-F 12 -s 1", 2048, 12}, {"-F 16 -s 1", 8192, 16}, {"-F 32 -s 1", 36000, 32}};
	for (auto &c : cases) {
		SCOPED_TRACE(c.mkfs);
		ASSERT_TRUE(mkfs(c.mkfs, c.size_kb));
		std::string out;
		// Runs before the mount, so out describes the image exactly as mkfs.fat left it.
		ASSERT_EQ(fsck(&out), 0) << out;
		ASSERT_EQ(mount("vfat"), 0) << log();
		EXPECT_EQ(sbi()->fat_bits, c.bits);
		struct fs_stats st {};
		struct path p;
		ASSERT_EQ(kern_path("/mnt", WALK_FOLLOW, &p), 0);
		ASSERT_EQ(vfs_statfs(p.dentry, &st), 0);
		path_put(&p);
		EXPECT_EQ(st.type, (u32)MSDOS_SUPER_MAGIC);
		EXPECT_EQ(st.bsize, 512u);
		EXPECT_EQ(st.namelen, 260u);
		// The id is the device number: major 242 above eight bits of minor 0.
		EXPECT_EQ(st.fsid[0], (u32)(242 << 8));
		// fsck.fat prints "N files, U/T clusters".
		size_t slash = out.rfind('/');
		ASSERT_NE(slash, std::string::npos) << out;
		// With "x.img: 0 files, 3/2000 clusters" the last slash is the one between the numbers,
		// even if the path has slashes too. The used count starts after the space before it,
		// giving 3, and stoul stops at the space after 2000.
		size_t start = out.rfind(' ', slash) + 1;
		unsigned used = (unsigned)std::stoul(out.substr(start, slash - start));
		unsigned total = (unsigned)std::stoul(out.substr(slash + 1));
		EXPECT_EQ(st.blocks, total);
		EXPECT_EQ(st.bfree, total - used);
		EXPECT_EQ(st.bavail, st.bfree);
		// No usefree was given, so the flag can only come from statfs having counted the free
		// entries.
		EXPECT_EQ(sbi()->free_valid, 1u);
		EXPECT_EQ(umount(), 0);
		detach();
	}
	ASSERT_TRUE(mkfs("-F 12", 2048));
	ASSERT_EQ(mount("msdos"), 0) << log();
	struct fs_stats st {};
	struct path p;
	ASSERT_EQ(kern_path("/mnt", WALK_FOLLOW, &p), 0);
	ASSERT_EQ(vfs_statfs(p.dentry, &st), 0);
	path_put(&p);
	// 8 + 1 + 3 characters, where vfat reported 260 above.
	EXPECT_EQ(st.namelen, 12u);
}

// FSINFO: the stored count taken on trust only with usefree and only when
// it is possible; sector 0 means sector 1; a bad signature only warns.
TEST_F(FatMount, fsinfo_read_at_mount)
{
	struct Case {
		const char *what;
		const char *opts;
		std::function<void(std::vector<uint8_t> &)> patch;
		// Expected free_valid, that is, whether the count may be used without scanning the FAT.
		bool trusted;
		uint32_t free;
		const char *message;
	} cases[] = {
		{"usefree trusts the count", "usefree", [](auto &i) { set32(i, 512 + 488, 1000); }, true, 1000,
		 nullptr},
		{"without usefree it is kept but counted again", nullptr,
		 [](auto &i) { set32(i, 512 + 488, 1000); }, false, 1000, nullptr},
		{"sector field 0 reads sector 1", "usefree",
		 [](auto &i) {
			 // Clears the boot sector's pointer to FSINFO. The count is still patched at 512 +
			 // 488, in sector 1, so finding 777 proves that the default sector was read.
			 set16(i, 48, 0);
			 set32(i, 512 + 488, 777);
		 },
		 true, 777, nullptr},
		{"wrong signature warns", "usefree", [](auto &i) { set32(i, 512, 0x12345678); }, false,
		 FAT_FREE_UNSET, "FAT: Invalid FSINFO signature: 0x12345678, 0x61417272 (sector = 1)"},
		{"a count above the clusters is ignored", "usefree",
		 [](auto &i) { set32(i, 512 + 488, 0x7fffffff); }, true, FAT_FREE_UNSET, nullptr},
	};
	for (auto &c : cases) {
		SCOPED_TRACE(c.what);
		ASSERT_TRUE(mkfs("-F 32 -s 1", 36000));
		// Patched before attach(), so the mount reads the changed sector.
		c.patch(image);
		attach();
		fake_printk_clear();
		ASSERT_EQ(mount("vfat", c.opts), 0) << log();
		if (c.message)
			EXPECT_NE(log().find(c.message), std::string::npos) << log();
		EXPECT_EQ(sbi()->free_clusters, c.free);
		// Checked apart from the count, because the two can differ: an impossible count leaves the
		// flag set with usefree but the number at FAT_FREE_UNSET.
		EXPECT_EQ(sbi()->free_valid, c.trusted ? 1u : 0u);
		EXPECT_EQ(umount(), 0);
		detach();
	}
}

// Every mount here uses the same image; a refused one leaves nothing mounted, so only the
// successful ones are followed by umount().
TEST_F(FatMount, option_parsing_edge_cases)
{
	ASSERT_TRUE(mkfs("-F 12", 2048));
	attach();

	fake_printk_clear();
	// nonumtail belongs to vfat only, so msdos refuses the whole string although uid=1000 before
	// it is valid.
	EXPECT_EQ(mount("msdos", "uid=1000,nonumtail,errors=panic"), -EINVAL);
	EXPECT_NE(log().find("FAT: Unrecognized mount option \"nonumtail\" or missing value"), std::string::npos)
		<< log();
	EXPECT_EQ(mount("vfat", "frobnicate"), -EINVAL);
	EXPECT_EQ(mount("vfat", "uid="), -EINVAL);

	ASSERT_EQ(mount("vfat", "utf8,uni_xlate"), 0);
	// When both are given, uni_xlate wins and utf8 is switched off.
	EXPECT_EQ(sbi()->options.utf8, 0u);
	EXPECT_EQ(sbi()->options.uni_xlate, 1u);
	EXPECT_EQ(umount(), 0);

	ASSERT_EQ(mount("vfat", "dmask=022"), 0);
	// Without an explicit value, allow_utime is the group and other write bits that dmask leaves
	// open: none for 022, both (0022) for 0.
	EXPECT_EQ(sbi()->options.allow_utime, 0);
	EXPECT_EQ(umount(), 0);
	ASSERT_EQ(mount("vfat", "dmask=0"), 0);
	EXPECT_EQ(sbi()->options.allow_utime, 0022);
	EXPECT_EQ(umount(), 0);
	ASSERT_EQ(mount("vfat", "dmask=0,allow_utime=0777"), 0);
	// A given value is cut down to those same two bits: 0777 & 0022 = 0022.
	EXPECT_EQ(sbi()->options.allow_utime, 0022);
	EXPECT_EQ(umount(), 0);

	// C notation for %u; a number that does not convert ends the parsing.
	ASSERT_EQ(mount("vfat", "uid=0x10,gid=010,,codepage=437"), 0);
	// 0x10 is read as hexadecimal 16 and 010 as octal 8; the empty option between the two commas
	// is skipped.
	EXPECT_EQ(sbi()->options.fs_uid, 16u);
	EXPECT_EQ(sbi()->options.fs_gid, 8u);
	EXPECT_EQ(umount(), 0);
	ASSERT_EQ(mount("vfat", "quiet,uid=99999999999,showexec,frobnicate"), 0);
	// quiet stands before the number that does not fit and takes effect. showexec after it is
	// never reached, and neither is frobnicate, which failed the mount above; uid keeps its
	// default.
	EXPECT_EQ(sbi()->options.quiet, 1u);
	EXPECT_EQ(sbi()->options.showexec, 0u);
	EXPECT_EQ(sbi()->options.fs_uid, 0u);
	EXPECT_EQ(umount(), 0);

	fake_printk_clear();
	// Obsolete options only print a message; the mount goes on.
	ASSERT_EQ(mount("vfat", "conv=b,posix"), 0);
	EXPECT_NE(log().find("FAT: \"conv=b\" option is obsolete, not supported now"), std::string::npos) << log();
	EXPECT_NE(log().find("FAT: \"posix\" option is obsolete"), std::string::npos) << log();
	EXPECT_EQ(umount(), 0);

	fake_printk_clear();
	// register_types() loads no cp850 table, so the lookup fails.
	EXPECT_EQ(mount("vfat", "codepage=850"), -EINVAL);
	EXPECT_NE(log().find("FAT: codepage cp850 not found"), std::string::npos) << log();
	fake_printk_clear();
	// Two messages are expected: the advice against utf8 as a charset comes first, then the
	// failure to find its table.
	EXPECT_EQ(mount("vfat", "iocharset=utf8"), -EINVAL);
	EXPECT_NE(log().find("FAT: utf8 is not a recommended IO charset for FAT filesystems, filesystem will be "
			     "case sensitive!"),
		  std::string::npos)
		<< log();
	EXPECT_NE(log().find("FAT: IO charset utf8 not found"), std::string::npos) << log();

	// Both types take the no-directory-access-time flag; msdos also no
	// access time on remount.
	ASSERT_EQ(mount("msdos"), 0);
	EXPECT_TRUE(sb()->s_flags & MS_NODIRATIME);
	// Starts at 0, so both flags seen afterwards were added by the remount handler.
	int flags = 0;
	EXPECT_EQ(sb()->s_op->remount_fs(sb(), &flags, nullptr), 0);
	EXPECT_EQ((unsigned)flags, MS_NODIRATIME | MS_NOATIME);
	EXPECT_EQ(umount(), 0);
}

TEST_F(FatMount, show_options_text)
{
	ASSERT_TRUE(mkfs("-F 12", 2048));
	attach();
	// opts go in and text must come back exactly, in the fixed order of show_options and with
	// defaults such as errors=remount-ro filled in. Each case sets the masks itself, since they
	// are always part of the text. allow_utime appears only where dmask leaves write bits open,
	// and in "dots,nodots" the later option wins.
	struct Case {
		const char *type, *opts, *text;
	} cases[] = {
		{"vfat", "umask=022", ",fmask=0022,dmask=0022,codepage=cp437,iocharset=iso8859-1,shortname=mixed,errors=remount-ro"},
		{"vfat",
		 "uid=5,gid=6,fmask=0133,dmask=0,codepage=437,iocharset=ascii,shortname=lower,check=s,usefree,quiet,"
		 "showexec,sys_immutable,utf8,nonumtail,rodir,flush,tz=UTC,errors=continue",
		 ",uid=5,gid=6,fmask=0133,dmask=0000,allow_utime=0022,codepage=cp437,iocharset=ascii,shortname=lower,"
		 "check=s,usefree,quiet,showexec,sys_immutable,utf8,nonumtail,rodir,flush,tz=UTC,errors=continue"},
		{"vfat", "umask=0,nocase,uni_xlate,errors=panic",
		 ",fmask=0000,dmask=0000,allow_utime=0022,codepage=cp437,iocharset=iso8859-1,shortname=win95,uni_xlate,"
		 "errors=panic"},
		{"vfat", "umask=022,shortname=winnt,check=relaxed", ",fmask=0022,dmask=0022,codepage=cp437,"
								   "iocharset=iso8859-1,shortname=winnt,check=r,errors=remount-ro"},
		{"msdos", "umask=022,dots,nocase,nonumtail=0", nullptr},
		{"msdos", "umask=022,dotsOK=yes,nocase",
		 ",fmask=0022,dmask=0022,codepage=cp437,dotsOK=yes,nocase,errors=remount-ro"},
		{"msdos", "umask=022,dots,nodots", ",fmask=0022,dmask=0022,codepage=cp437,errors=remount-ro"},
	};
	for (auto &c : cases) {
		SCOPED_TRACE(c.opts);
		long r = mount(c.type, c.opts);
		// A null text marks a string the mount must refuse, so there is nothing to show or
		// unmount.
		if (!c.text) {
			// "nonumtail=0" is a vfat option.
			EXPECT_EQ(r, -EINVAL);
			continue;
		}
		ASSERT_EQ(r, 0) << log();
		EXPECT_EQ(show_options(), c.text);
		EXPECT_EQ(umount(), 0);
	}
}

} // namespace
