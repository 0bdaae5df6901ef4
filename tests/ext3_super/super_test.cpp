// The ext3 superblock: the option table and the "sb=" prefix, the largest
// file size, where the descriptor blocks are, and the refusals of a mount
// over mke2fs volumes whose superblock, descriptors or journal inode were
// patched.
#include <cstring>
#include <fstream>
#include <functional>
#include <string>
#include "../ext2/ext2_fixture.h"
#include "kheaders_prep.h"
#include "../../fs/ext3/ext3.h"
#include <orvane/bio.h>
#include <orvane/blkdev.h>
#include <orvane/genhd.h>
#include <orvane/highmem.h>
#include <orvane/err.h>
#include <orvane/jbd.h>
#include "../../fs/jbd/jbd_internal.h"
#include <orvane/errno.h>
#include <orvane/time.h>

namespace {

// A super block with a zeroed per-mount record and disk superblock, enough
// for the option parser and the geometry helpers.
struct BareSuper {
	// All three records start zeroed, so a test sets only the fields its case depends on.
	struct superblock sb {};
	struct ext3_super_info sbi {};
	struct ext3_disk_super es {};
	BareSuper()
	{
		// The links point into the object itself, so a BareSuper must stay where it was built; a
		// copy would still refer to the first one's records.
		sb.s_fs_info = &sbi;
		sbi.s_es = &es;
		strcpy(sb.s_id, "bare");
	}
	// The parser takes a writable string, so it gets a copy and not the literal. The log is
	// cleared first, so log() afterwards holds what this parse printed. The output pointers stay
	// null unless a test asks for them.
	int parse(const char *text, int remount, u32 *ji = nullptr, u32 *jd = nullptr, u32 *nb = nullptr)
	{
		fake_printk_clear();
		std::string copy(text);
		return ext3_parse_mount_options(copy.data(), &sb, ji, jd, nb, remount);
	}
	std::string log() { return std::string(fake_printk_log, fake_printk_len); }
};

// One option string with the option word before and after it. The word is compared for refused
// strings too: "barrier=x" is refused and must leave 0x20000 as it was. A null message means the
// log is not checked.
struct OptionCase {
	const char *text;
	u32 start;        // mount options before
	int remount;
	int accepted;
	u32 after;        // mount options after
	const char *message;
};

// The starting words carry bits the option has to clear. "errors=continue" starts from 0x60 and
// must end at 0x10 alone, since the three error choices exclude each other. The data modes share
// the two bits 0xC00: journal is 0x400, ordered 0x800 and writeback both, so "data=journal" over
// 0xC00 must drop a bit, not just set one. On remount the same mode is accepted and a different
// one refused.
const OptionCase option_cases[] = {
	{"minixdf", 0, 0, 1, 0x80, nullptr},
	{"minixdf,bsddf", 0, 0, 1, 0, nullptr},
	{"grpid", 0, 0, 1, 0x4, nullptr},
	{"bsdgroups", 0, 0, 1, 0x4, nullptr},
	{"nogrpid", 0x4, 0, 1, 0, nullptr},
	{"sysvgroups", 0x4, 0, 1, 0, nullptr},
	{"errors=continue", 0x60, 0, 1, 0x10, nullptr},
	{"errors=panic", 0x30, 0, 1, 0x40, nullptr},
	{"errors=remount-ro", 0x50, 0, 1, 0x20, nullptr},
	{"nouid32,debug,oldalloc", 0, 0, 1, 0x200a, nullptr},
	{"orlov", 0x2, 0, 1, 0, nullptr},
	{"nocheck", 0x1, 0, 1, 0, nullptr},
	{"check=none", 0x1, 0, 1, 0, nullptr},
	{"user_xattr", 0, 0, 1, 0x4000, nullptr},
	{"nouser_xattr", 0x4000, 0, 1, 0, nullptr},
	{"reservation", 0, 0, 1, 0x10000, nullptr},
	{"noreservation", 0x10000, 0, 1, 0, nullptr},
	{"noload,abort", 0, 0, 1, 0x300, nullptr},
	{"nobh", 0, 0, 1, 0x40000, nullptr},
	{"bh", 0x40000, 0, 1, 0, nullptr},
	{"barrier=1", 0, 0, 1, 0x20000, nullptr},
	{"barrier=0", 0x20000, 0, 1, 0, nullptr},
	{"barrier=x", 0x20000, 0, 0, 0x20000, nullptr},
	{"data_err=abort", 0, 0, 1, 0x400000, nullptr},
	{"data_err=ignore", 0x400000, 0, 1, 0, nullptr},
	{"journal=update", 0, 0, 1, 0x1000, nullptr},
	{"journal=update", 0, 1, 0, 0, "<3>EXT3-fs: cannot specify journal on remount\n"},
	{"journal=8", 0, 1, 0, 0, "<3>EXT3-fs: cannot specify journal on remount\n"},
	{"journal_dev=2049", 0, 1, 0, 0, "<3>EXT3-fs: cannot specify journal on remount\n"},
	{"data=journal", 0xC00, 0, 1, 0x400, nullptr},
	{"data=ordered", 0xC00, 0, 1, 0x800, nullptr},
	{"data=writeback", 0, 0, 1, 0xC00, nullptr},
	{"data=writeback", 0xC00, 1, 1, 0xC00, nullptr},
	{"data=ordered", 0xC00, 1, 0, 0xC00,
	 "<3>EXT3-fs (device bare): Cannot change data mode on remount. The filesystem is mounted in data=writeback "
	 "mode and you try to remount it in data=ordered mode.\n"},
	{"acl", 0, 0, 1, 0, "EXT3 (no)acl options not supported\n"},
	{"noacl", 0, 0, 1, 0, "EXT3 (no)acl options not supported\n"},
	{"quota", 0, 0, 1, 0, "<3>EXT3-fs: quota options not supported.\n"},
	{"usrquota", 0, 0, 1, 0, "<3>EXT3-fs: quota options not supported.\n"},
	{"usrjquota=aquota.user", 0, 0, 1, 0, "<3>EXT3-fs: journaled quota options not supported.\n"},
	{"grpjquota=", 0, 0, 1, 0, "<3>EXT3-fs: journaled quota options not supported.\n"},
	{"jqfmt=vfsv0", 0, 0, 1, 0, "<3>EXT3-fs: journaled quota options not supported.\n"},
	{"noquota", 0, 0, 1, 0, nullptr},
	{"sb=8193", 0, 0, 1, 0, nullptr},
	{",,debug,", 0, 0, 1, 0x8, nullptr},
	{"resize", 0, 0, 0, 0, "EXT3-fs: resize option only available for remount\n"},
	{"commit=-1", 0, 0, 0, 0, nullptr},
	// Seconds the interval cannot hold are refused, not wrapped.
	{"commit=4294968", 0, 0, 0, 0, nullptr},
	// A refused item stops the parse; those before it stay applied.
	{"debug,frobnicate,minixdf", 0, 0, 0, 0x8,
	 "<3>EXT3-fs: Unrecognized mount option \"frobnicate\" or missing value\n"},
	{"resuid", 0, 0, 0, 0, "<3>EXT3-fs: Unrecognized mount option \"resuid\" or missing value\n"},
};

TEST(Ext3Options, TableOfItems)
{
	for (const OptionCase &c : option_cases) {
		// A new super block for each case keeps one case's bits out of the next.
		BareSuper s;
		s.sbi.s_mount_opt = c.start;
		EXPECT_EQ(s.parse(c.text, c.remount), c.accepted) << c.text;
		EXPECT_EQ(s.sbi.s_mount_opt, c.after) << c.text;
		if (c.message) {
			EXPECT_NE(s.log().find(c.message), std::string::npos) << c.text << ": " << s.log();
		}
	}
}

TEST(Ext3Options, ValuesAndOutputs)
{
	BareSuper s;
	u32 ji = 0, jd = 0;
	// The two journal values go to the caller's variables, the other three into the mount record.
	// The commit interval is given in seconds and kept in thousandths here: 10 becomes 10000.
	ASSERT_EQ(s.parse("resuid=12,resgid=34,commit=10,journal=8,journal_dev=2049", 0, &ji, &jd), 1);
	EXPECT_EQ(s.sbi.s_resuid, 12u);
	EXPECT_EQ(s.sbi.s_resgid, 34u);
	EXPECT_EQ(s.sbi.s_commit_interval, 10000u);
	EXPECT_EQ(ji, 8u);
	EXPECT_EQ(jd, 2049u);
	// Zero selects the default of five seconds, and the 10000 left by the parse above shows that
	// the field is really rewritten.
	EXPECT_EQ(s.parse("commit=0", 0), 1);
	EXPECT_EQ(s.sbi.s_commit_interval, 5000u);

	// The count of an online grow comes from the item; plain "resize" grows nothing.
	u32 nb = 0;
	// Plain "resize" answers with the volume's own block count, so the count is set to a value
	// that can be told from 10000.
	s.es.s_blocks_count = cpu_to_le32(4096);
	ASSERT_EQ(s.parse("resize=10000", 1, nullptr, nullptr, &nb), 1);
	EXPECT_EQ(nb, 10000u);
	// nb still holds 10000 here; 4096 can only come from the superblock.
	ASSERT_EQ(s.parse("resize", 1, nullptr, nullptr, &nb), 1);
	EXPECT_EQ(nb, 4096u);
	EXPECT_EQ(s.parse("resize=x", 1, nullptr, nullptr, &nb), 0);
}

// The prefix counts only at the very start of the string, and its number may be decimal,
// hexadecimal or octal: 0x2001 and 020001 are both 2 * 4096 + 1 = 8193. A malformed number gives
// the default block 1, a warning, and the string left whole for the option parser.
TEST(Ext3Options, SbPrefix)
{
	struct {
		const char *text;
		u32 block;
		const char *rest;
		bool warns;
	} cases[] = {
		{"sb=8193,debug", 8193, "debug", false},
		{"sb=8193", 8193, "", false},
		{"sb=0x2001,debug", 8193, "debug", false},
		{"sb=020001", 8193, "", false},
		{"sb=8193x,debug", 1, "sb=8193x,debug", true},
		{"debug,sb=8193", 1, "debug,sb=8193", false},
	};
	for (auto &c : cases) {
		fake_printk_clear();
		std::string buf(c.text);
		// The function moves this pointer past the prefix and its comma; it points into buf, which
		// must stay alive until the comparison.
		char *opts = buf.data();
		EXPECT_EQ(ext3_sb_block_option(&opts), c.block) << c.text;
		EXPECT_STREQ(opts, c.rest) << c.text;
		std::string want = std::string("EXT3-fs: Invalid sb specification: ") + c.text + "\n";
		// Checked both ways: the warning must appear when expected and must be absent otherwise,
		// as for "sb=" later in the string.
		EXPECT_EQ(std::string(fake_printk_log, fake_printk_len).find(want) != std::string::npos, c.warns) << c.text;
	}
	char *none = nullptr;
	// A mount without options passes null; the answer is the default block.
	EXPECT_EQ(ext3_sb_block_option(&none), 1u);
}

// For 1 KiB blocks the limit is what the block map reaches: 12 direct blocks, then 256, 256^2 and
// 256^3 through the indirect ones, 16843020 blocks or 17247252480 bytes. From 4 KiB on the results
// are below the map's reach, and the last two are 2^43 - 1.
TEST(Ext3Geometry, FileSizeLimitPerBlockSize)
{
	struct {
		int bits;
		long long size;
	} cases[] = {{10, 17247252480LL},   {11, 275415851008LL},  {12, 2194719883264LL}, {13, 2164629929984LL},
		     {14, 1924011065344LL}, {15, 8796093022207LL}, {16, 8796093022207LL}};
	for (auto &c : cases)
		EXPECT_EQ(ext3_file_size_limit(c.bits), c.size) << c.bits;
}

TEST(Ext3Geometry, DescriptorBlocks)
{
	BareSuper s;
	// With 32 descriptors in a block, meta group n starts at group 32n, which is where 64 and 128
	// below come from.
	s.sbi.s_desc_per_block = 32;
	s.sbi.s_blocks_per_group = 8192;
	s.es.s_first_data_block = cpu_to_le32(1);
	s.es.s_feature_ro_compat = cpu_to_le32(EXT3_FEATURE_RO_COMPAT_SPARSE_SUPER);
	// Without meta groups: right after the superblock, wherever that is.
	EXPECT_EQ(ext3_descriptor_block(&s.sb, 1, 0), 2u);
	// Superblock's block 1, plus one, plus index 5.
	EXPECT_EQ(ext3_descriptor_block(&s.sb, 1, 5), 7u);
	EXPECT_EQ(ext3_descriptor_block(&s.sb, 8193, 0), 8194u);
	// From here the first meta group decides: indexes below 2 keep the place after the superblock,
	// and from 2 on the block lies in its own group.
	s.es.s_feature_incompat = cpu_to_le32(EXT3_FEATURE_INCOMPAT_META_BG);
	s.es.s_first_meta_bg = cpu_to_le32(2);
	EXPECT_EQ(ext3_descriptor_block(&s.sb, 1, 1), 3u);            // below the first meta group
	// Sparse backups are in groups 0 and 1 and the powers of 3, 5 and 7. Group 64 is none of
	// these, so the descriptor block is the group's very first block.
	EXPECT_EQ(ext3_descriptor_block(&s.sb, 1, 2), 1u + 64 * 8192); // group 64 keeps no backup
	EXPECT_EQ(ext3_descriptor_block(&s.sb, 1, 4), 1u + 128 * 8192);
	// Zero reads the same in either byte order, so no conversion is needed.
	s.es.s_first_meta_bg = 0;
	EXPECT_EQ(ext3_descriptor_block(&s.sb, 1, 0), 2u);               // group 0 holds the superblock
	s.sbi.s_desc_per_block = 1;                                        // so that group 25 = 5^2 starts block 25
	// Group 25 starts at block 204801 and keeps a superblock copy there, which pushes the
	// descriptors to 204802.
	EXPECT_EQ(ext3_descriptor_block(&s.sb, 1, 25), 1u + 25 * 8192 + 1); // a backup group
}

// Without a superblock buffer the commit writes nothing: the stamp's
// changes stay in the record for the test to read.
TEST(Ext3Stamp, ReadWriteStamp)
{
	BareSuper s;
	s.es.s_rev_level = cpu_to_le32(1);
	s.es.s_mnt_count = cpu_to_le16(7);
	// A maximum of zero brings the warning and is replaced by 20, while the count goes from 7 to
	// 8.
	s.es.s_max_mnt_count = 0;
	// The valid bit keeps the stamp off the "unchecked" message, so the mount count warning is the
	// one seen.
	s.sbi.s_mount_state = EXT3_VALID_FS;
	struct timespec now = {1700000000, 0};
	// Gives the kernel clock a known time, which the stamp must copy into s_mtime.
	do_settimeofday(&now);
	fake_printk_clear();
	EXPECT_EQ(ext3_stamp_mount(&s.sb, &s.es, 0), 0);
	std::string log = s.log();
	EXPECT_NE(log.find("<4>EXT3-fs warning: maximal mount count reached, running e2fsck is recommended\n"),
		  std::string::npos) << log;
	// The first and the last occurrence being the same place means the warning was printed once.
	EXPECT_EQ(log.find("maximal mount count reached"), log.rfind("maximal mount count reached"));
	EXPECT_EQ(le16_to_cpu(s.es.s_max_mnt_count), 20u);
	EXPECT_EQ(le16_to_cpu(s.es.s_mnt_count), 8u);
	EXPECT_EQ(le32_to_cpu(s.es.s_mtime), get_seconds());
	EXPECT_TRUE(ext3_has_incompat(&s.es, EXT3_FEATURE_INCOMPAT_RECOVER));
	EXPECT_NE(log.find("<6>EXT3 FS on bare, "), std::string::npos) << log;

	// Unchecked first; a read-only stamp changes nothing.
	BareSuper u;
	// The mount state stays zero here, so the valid bit is missing and the stamp reports the
	// volume as unchecked.
	u.es.s_rev_level = cpu_to_le32(1);
	fake_printk_clear();
	EXPECT_EQ(ext3_stamp_mount(&u.sb, &u.es, 0), 0);
	EXPECT_NE(u.log().find("mounting unchecked fs"), std::string::npos);
	BareSuper r;
	r.es.s_rev_level = cpu_to_le32(1);
	// Read-only: neither the mount count nor the recovery flag may change.
	EXPECT_EQ(ext3_stamp_mount(&r.sb, &r.es, 1), 0);
	EXPECT_EQ(r.es.s_mnt_count, 0u);
	EXPECT_FALSE(ext3_has_incompat(&r.es, EXT3_FEATURE_INCOMPAT_RECOVER));
}

TEST(Ext3Stamp, RevisionTooHighIsLeftAlone)
{
	BareSuper s;
	s.es.s_rev_level = cpu_to_le32(2);
	s.sbi.s_mount_state = EXT3_VALID_FS;
	fake_printk_clear();
	// The result 1 goes with the forced read-only mode. The stamp has to stop there, so the count
	// and the recovery flag keep their values.
	EXPECT_EQ(ext3_stamp_mount(&s.sb, &s.es, 0), 1);
	EXPECT_NE(s.log().find("<3>EXT3-fs warning: revision level too high, forcing read-only mode\n"),
		  std::string::npos);
	EXPECT_EQ(s.es.s_mnt_count, 0u);
	EXPECT_FALSE(ext3_has_incompat(&s.es, EXT3_FEATURE_INCOMPAT_RECOVER));
}

TEST(Ext3Stamp, DynamicRevision)
{
	BareSuper s;
	// A zero size makes the 128 below visible as written by the call and not left over.
	s.es.s_inode_size = cpu_to_le16(0);
	ext3_update_dynamic_rev(&s.sb);
	EXPECT_EQ(le32_to_cpu(s.es.s_rev_level), 1u);
	EXPECT_EQ(le32_to_cpu(s.es.s_first_ino), 11u);
	EXPECT_EQ(le16_to_cpu(s.es.s_inode_size), 128u);
	// Already dynamic: untouched.
	s.es.s_inode_size = cpu_to_le16(256);
	// The first call raised the revision to 1, so this one must return early; otherwise the size
	// would fall back from 256 to 128.
	ext3_update_dynamic_rev(&s.sb);
	EXPECT_EQ(le16_to_cpu(s.es.s_inode_size), 256u);
}

// --- Mount refusals over real volumes ---

class Ext3Mount : public Ext2Volume {
protected:
	void SetUp() override
	{
		Ext2Volume::SetUp();
		// A skip in the base fixture does not end this function, so it is asked for here before
		// the journal caches are made.
		if (IsSkipped())
			return;
		// The volume fixture has registered ext3 already.
		if (!journal_head_cache) {
			ASSERT_EQ(journal_caches_init(), 0);
		}
	}
	// Mounts the image as ext3, attaching the disk only if the test has not done so already. That
	// lets a test attach first and change the disk, as the read-only device test does. The options
	// go through a writable buffer, cut at 255 characters, and the log is cleared right before the
	// mount. The result is kept in mounted, the fixture's record of whether there is something to
	// unmount.
	long mount3(const char *options = nullptr, unsigned long flags = 0)
	{
		if (!disk)
			attach();
		char buf[256] = {};
		if (options)
			snprintf(buf, sizeof(buf), "%s", options);
		fake_printk_clear();
		long r = kernel_mount("/e2dev", "/mnt", "ext3", flags, options ? buf : nullptr);
		mounted = r == 0;
		return r;
	}
public:
	// These public forwards let the patches, which are not members of the fixture, change and read
	// the image.
	void p32(size_t off, uint32_t v) { put_le32(off, v); }
	void p16(size_t off, uint16_t v) { put_le16(off, v); }
	uint32_t g32(size_t off) const { return le32_at(off); }
	std::vector<uint8_t> &bytes() { return image; }
	// Byte offset of the primary superblock; field offsets are added to it.
	static constexpr size_t SB = 1024;
	// Where inode ino's record starts in a 1 KiB-block image (group 0).
	size_t inode_at(unsigned ino)
	{
		// With 1 KiB blocks group 0's descriptor is at byte 2048, and its table block number is 8
		// bytes in. The record size comes from the image's superblock: inode 8 with 128-byte
		// records lies 896 bytes into the table.
		uint32_t table = le32_at(2048 + 8);
		return (size_t)table * 1024 + (ino - 1) * le16_at(SB + 0x58);
	}
};

// One damaged volume or bad option and the message its refused mount must print. Rows that leave
// out the last member get false from the initialisation, so they demand an image with no byte
// changed.
struct Refusal {
	const char *name;
	std::function<void(Ext3Mount *)> patch;
	const char *options;
	unsigned long flags;
	const char *message;
	// Reported as a volume error: the superblock records it on the disk.
	bool records_error;
};

// The fixture's byte helpers, for the patches.
struct Patch {
	static void le32(Ext3Mount *m, size_t off, uint32_t v) { m->p32(off, v); }
	static void le16(Ext3Mount *m, size_t off, uint16_t v) { m->p16(off, v); }
	static uint32_t get32(Ext3Mount *m, size_t off) { return m->g32(off); }
	static size_t ino(Ext3Mount *m, unsigned n) { return m->inode_at(n); }
	static std::vector<uint8_t> &img(Ext3Mount *m) { return m->bytes(); }
};

// Offsets are from the start of the image: 1024 plus a field offset for the superblock, 2048 plus
// one for group 0's descriptor. Feature words are read, changed by one bit and written back,
// because clearing the other features could bring a different refusal first. Sizes are stored as
// shifts of 1024: a block size field of 3 means 8192 bytes, and a fragment field of 1 means 2048.
// Each row must get past the checks made before its own, so the expected message depends on the
// order of the mount's checks.
const Refusal refusals[] = {
	{"bad magic", [](Ext3Mount *m) { Patch::le16(m, 1024 + 0x38, 0x1234); }, nullptr, 0,
	 "<3>VFS: Can't find ext3 filesystem on dev e2vol.\n"},
	{"journal device volume", [](Ext3Mount *m) { Patch::le32(m, 1024 + 0x60, Patch::get32(m, 1024 + 0x60) | 0x8); },
	 nullptr, 0, "<3>EXT3-fs: e2vol: couldn't mount because of unsupported optional features (8).\n"},
	{"unknown ro-compat bit, read-write",
	 [](Ext3Mount *m) { Patch::le32(m, 1024 + 0x64, Patch::get32(m, 1024 + 0x64) | 0x100); }, nullptr, 0,
	 "<3>EXT3-fs: e2vol: couldn't mount RDWR because of unsupported optional features (100).\n"},
	// Read-only it gets past the features: noload stops it at the journal.
	{"unknown ro-compat bit, read-only",
	 [](Ext3Mount *m) { Patch::le32(m, 1024 + 0x64, Patch::get32(m, 1024 + 0x64) | 0x100); }, "noload", MS_RDONLY,
	 "<3>ext3: No journal on filesystem on e2vol\n"},
	{"log block size 7", [](Ext3Mount *m) { Patch::le32(m, 1024 + 0x18, 7); }, nullptr, 0,
	 "<3>EXT3-fs: Unsupported filesystem blocksize 0 on e2vol.\n"},
	{"log block size 40", [](Ext3Mount *m) { Patch::le32(m, 1024 + 0x18, 40); }, nullptr, 0,
	 "<3>EXT3-fs: Unsupported filesystem blocksize 0 on e2vol.\n"},
	{"8 KiB blocks", [](Ext3Mount *m) { Patch::le32(m, 1024 + 0x18, 3); }, nullptr, 0,
	 "<3>EXT3-fs: bad blocksize 8192.\n"},
	{"inode size 100", [](Ext3Mount *m) { Patch::le16(m, 1024 + 0x58, 100); }, nullptr, 0,
	 "<3>EXT3-fs: unsupported inode size: 100\n"},
	{"inode size 2048", [](Ext3Mount *m) { Patch::le16(m, 1024 + 0x58, 2048); }, nullptr, 0,
	 "<3>EXT3-fs: unsupported inode size: 2048\n"},
	{"fragment size", [](Ext3Mount *m) { Patch::le32(m, 1024 + 0x1C, 1); }, nullptr, 0,
	 "<3>EXT3-fs: fragsize 2048 != blocksize 1024 (unsupported)\n"},
	{"blocks per group", [](Ext3Mount *m) { Patch::le32(m, 1024 + 0x20, 8193); }, nullptr, 0,
	 "<3>EXT3-fs: #blocks per group too big: 8193\n"},
	{"inodes per group", [](Ext3Mount *m) { Patch::le32(m, 1024 + 0x28, 9000); }, nullptr, 0,
	 "<3>EXT3-fs: #inodes per group too big: 9000\n"},
	{"no inodes per group", [](Ext3Mount *m) { Patch::le32(m, 1024 + 0x28, 0); }, nullptr, 0,
	 "<3>VFS: Can't find ext3 filesystem on dev e2vol.\n"},
	{"no blocks per group", [](Ext3Mount *m) { Patch::le32(m, 1024 + 0x20, 0); }, nullptr, 0,
	 "<3>VFS: Can't find ext3 filesystem on dev e2vol.\n"},
	{"no group", [](Ext3Mount *m) { Patch::le32(m, 1024 + 0x04, 1); }, nullptr, 0,
	 "<3>VFS: Can't find ext3 filesystem on dev e2vol.\n"},
	{"block count past the device", [](Ext3Mount *m) { Patch::le32(m, 1024 + 0x04, 16384); }, nullptr, 0,
	 "<3>EXT3-fs: bad geometry: block count 16384 exceeds size of device (8192 blocks)\n"},
	{"inode count past the groups", [](Ext3Mount *m) { Patch::le32(m, 1024 + 0x00, 0x100000); }, nullptr, 0,
	 "<3>EXT3-fs: inodes count not valid"},
	// A meta-group layout whose first group starts at block 0 puts group 0's
	// descriptor block on the superblock.
	{"descriptor on the superblock",
	 [](Ext3Mount *m) {
		 // Three changes work together: the first data block becomes 0, the meta-group bit 0x10 is
		 // set, and the first meta group is 0. Descriptor block 0 then follows the meta-group
		 // rule: group 0 starts at block 0 and counts as holding a superblock, which gives block
		 // 1, where the 1 KiB superblock itself lies.
		 Patch::le32(m, 1024 + 0x14, 0);
		 Patch::le32(m, 1024 + 0x60, Patch::get32(m, 1024 + 0x60) | 0x10);
		 Patch::le32(m, 1024 + 0x104, 0);
	 },
	 nullptr, 0, "<3>EXT3-fs: group descriptor 0 outside the volume or on the superblock (block 1)\n"},
	// A superblock copy in the last block: its descriptors would be past the end.
	{"descriptor past the end",
	 [](Ext3Mount *m) { memcpy(&Patch::img(m)[8191 * 1024], &Patch::img(m)[1024], 1024); }, "sb=8191", 0,
	 "<3>EXT3-fs: group descriptor 0 outside the volume or on the superblock (block 8192)\n"},
	{"block bitmap outside the group", [](Ext3Mount *m) { Patch::le32(m, 2048 + 0, 9000); }, nullptr, 0,
	 "Block bitmap for group 0 not in group (block 9000)!", true},
	{"inode table past the end", [](Ext3Mount *m) { Patch::le32(m, 2048 + 8, 8190); }, nullptr, 0,
	 "Inode table for group 0 not in group (block 8190)!", true},
	{"inode bitmap on the descriptors", [](Ext3Mount *m) { Patch::le32(m, 2048 + 4, 2); }, nullptr, 0,
	 "Inode bitmap for group 0 overlaps other metadata (block 2)!", true},
	{"block bitmap on the superblock", [](Ext3Mount *m) { Patch::le32(m, 2048 + 0, 1); }, nullptr, 0,
	 "Block bitmap for group 0 overlaps superblock or descriptors (block 1)!", true},
	{"journal inode deleted", [](Ext3Mount *m) { Patch::le16(m, Patch::ino(m, 8) + 26, 0); }, nullptr, 0,
	 "<3>EXT3-fs: journal inode is deleted.\n"},
	{"journal inode a directory", [](Ext3Mount *m) { Patch::le16(m, Patch::ino(m, 8), 040755); }, nullptr, 0,
	 "<3>EXT3-fs: invalid journal inode.\n"},
	{"journal inode and device", [](Ext3Mount *m) { Patch::le32(m, 1024 + 0xE4, 0x0801); }, nullptr, 0,
	 "<3>EXT3-fs: filesystem has both journal and inode journals!\n"},
	{"noload", [](Ext3Mount *) {}, "noload", 0, "<3>ext3: No journal on filesystem on e2vol\n"},
	{"no journal feature", [](Ext3Mount *m) { Patch::le32(m, 1024 + 0x5C, Patch::get32(m, 1024 + 0x5C) & ~4u); },
	 nullptr, 0, "<3>ext3: No journal on filesystem on e2vol\n"},
	{"bad option", [](Ext3Mount *) {}, "debug,bogus", 0,
	 "<3>EXT3-fs: Unrecognized mount option \"bogus\" or missing value\n"},
	{"resize at mount", [](Ext3Mount *) {}, "resize=9000", 0, "EXT3-fs: resize option only available for remount\n"},
};

TEST_F(Ext3Mount, RefusesPatchedVolumes)
{
	for (const Refusal &r : refusals) {
		SCOPED_TRACE(r.name);
		// The disk of the previous case goes away before its image is replaced.
		detach();
		ASSERT_TRUE(mkfs("-b 1024 -I 128 -O has_journal,sparse_super,^resize_inode -N 512", 8192));
		r.patch(this);
		// Taken after the patch, so the comparison at the end shows what the mount wrote and not
		// what the test changed.
		std::vector<uint8_t> before = image;
		long err = mount3(r.options, r.flags);
		EXPECT_EQ(err, -EINVAL) << log();
		EXPECT_NE(log().find(r.message), std::string::npos) << log();
		// A mount that succeeded against expectation is undone, so the next case does not find
		// /mnt in use.
		if (err == 0)
			umount();
		// A refused mount writes nothing but a recorded error: the state's
		// error bit, stamped with the write time.
		if (r.records_error) {
			// The state is a little-endian 16-bit field, put together from the old copy's two
			// bytes.
			uint16_t state = uint16_t(before[SB + 0x3A] | before[SB + 0x3B] << 8);
			EXPECT_EQ(le16_at(SB + 0x3A), state | EXT3_ERROR_FS);
			// Once the state is checked, the two fields that may differ are copied into the old
			// image, so that the full comparison still covers every other byte.
			memcpy(&before[SB + 0x3A], &image[SB + 0x3A], 2);
			memcpy(&before[SB + 0x30], &image[SB + 0x30], 4);
		}
		EXPECT_TRUE(image == before);
	}
}

// With meta groups the descriptors stay in their groups, below a backup
// superblock: mounting from the backup reads them there. Read-only with
// "noload", the mount gets past them and stops at the journal.
TEST_F(Ext3Mount, MetaGroupDescriptorsBelowBackupSuperblock)
{
	// 16384 blocks of 1 KiB make more than one group, and with 8192 blocks per group the second
	// starts at 8193, where its backup superblock lies.
	ASSERT_TRUE(mkfs("-b 1024 -I 128 -O has_journal,sparse_super,meta_bg,^resize_inode -N 512", 16384));
	std::vector<uint8_t> before = image;
	EXPECT_EQ(mount3("sb=8193,noload", MS_RDONLY), -EINVAL);
	// The whole log is compared, not searched: a complaint about a descriptor would add a line and
	// fail here.
	EXPECT_EQ(log(), "<3>ext3: No journal on filesystem on e2vol\n");
	EXPECT_TRUE(image == before);
}

// A log that needs replaying cannot be replayed from a device that takes no writes.
TEST_F(Ext3Mount, RecoveryOnReadOnlyDevice)
{
	ASSERT_TRUE(mkfs("-b 1024 -I 128 -O has_journal -N 512", 8192));
	// Sets the flag by hand; the log itself holds nothing to replay, but the flag alone must make
	// the mount ask for recovery.
	p32(SB + 0x60, g32(SB + 0x60) | EXT3_FEATURE_INCOMPAT_RECOVER);
	std::vector<uint8_t> before = image;
	attach();
	// The disk exists only after attach(), and mount3 leaves an attached disk alone, so the
	// read-only mark is still there when the mount looks.
	set_disk_ro(disk, 1);
	EXPECT_EQ(mount3(nullptr, MS_RDONLY), -EINVAL);
	EXPECT_NE(log().find("<6>EXT3-fs: INFO: recovery required on readonly filesystem.\n"
			     "<3>EXT3-fs: write access unavailable, cannot proceed.\n"),
		  std::string::npos)
		<< log();
	EXPECT_TRUE(image == before);
}

// --- External journal devices ---

constexpr int JDEV_MAJOR = 243;
// The request function is a plain function with no fixture at hand, so it finds the bytes here.
// The pointer must be set before the disk is added, and the bytes must outlive the disk.
std::vector<uint8_t> *journal_image;

int journal_submit(struct blkdev_queue *, struct bio *bio) { return image_bio_transfer(*journal_image, bio); }

const struct bdev_disk_ops journal_disk_ops = {};

// A second disk holding a journal device made by mke2fs; the volume's
// superblock is pointed at it in place of its internal journal.
class Ext3ExternalJournal : public Ext3Mount {
protected:
	std::vector<uint8_t> jimg;
	struct gendisk *jdisk = nullptr;
	struct blkdev_queue *jq = nullptr;

	void TearDown() override
	{
		// The journal disk goes first, while the image behind it still exists; the call does
		// nothing if a test already detached it.
		detach_journal();
		Ext3Mount::TearDown();
	}
	void make_journal()
	{
		std::string path = dir + "/jdev";
		ASSERT_EQ(run("mke2fs -q -F -O journal_dev -b 1024 '" + path + "' 2048k"), 0);
		std::ifstream f(path, std::ios::binary);
		jimg.assign(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
		// 2048 blocks of 1 KiB; the length case relies on this size.
		ASSERT_EQ(jimg.size(), 2048u * 1024);
		ASSERT_TRUE(mkfs("-b 1024 -I 128 -O has_journal -N 512", 8192));
		// The volume names its journal either by inode or by device, and a mount refuses both at
		// once, so the inode number is cleared as the device number is set.
		put_le32(SB + 0xE0, 0);
		put_le32(SB + 0xE4, ext3_dev_encode(JDEV_MAJOR, 0));
		// Copies the journal device's 16-byte UUID into the volume's journal UUID field; without a
		// match the mount would stop there and the other cases would not reach their own checks.
		memcpy(&image[SB + 0xD0], &jimg[SB + 0x68], 16);
	}
	void attach_journal()
	{
		// The major number stays registered for the life of the process, and registering it again
		// would fail, so it is done once for all the tests.
		static bool registered;
		if (!registered) {
			registered = true;
			ASSERT_EQ(register_blkdev(JDEV_MAJOR, "e3jdev"), 0);
		}
		journal_image = &jimg;
		jq = blk_alloc_queue(GFP_KERNEL);
		ASSERT_NE(jq, nullptr);
		blk_queue_make_request(jq, journal_submit);
		jdisk = alloc_disk(1);
		ASSERT_NE(jdisk, nullptr);
		jdisk->major = JDEV_MAJOR;
		jdisk->first_minor = 0;
		jdisk->fops = &journal_disk_ops;
		jdisk->queue = jq;
		strcpy(jdisk->disk_name, "e3jdev");
		// Capacity counts 512-byte sectors: 4096 for this image.
		set_capacity(jdisk, jimg.size() / 512);
		// Comes last, because the disk can be opened and read from this call on; queue, operations
		// and capacity have to be in place.
		add_disk(jdisk);
	}
	void detach_journal()
	{
		if (!jdisk)
			return;
		del_gendisk(jdisk);
		put_disk(jdisk);
		// The timer is part of the queue, so it must be stopped, and a running handler waited for,
		// before the queue is torn down.
		del_timer_sync(&jq->backing_dev_info.wb.wakeup_timer);
		blk_cleanup_queue(jq);
		// The null pointer makes a second call harmless: each case detaches the journal, and so
		// does TearDown.
		jdisk = nullptr;
		jq = nullptr;
	}
	// The refused mount left the device neither claimed nor open.
	void expect_released()
	{
		struct bdev *b = open_by_devnum(MKDEV(JDEV_MAJOR, 0), FMODE_READ);
		ASSERT_FALSE(IS_ERR_OR_NULL(b));
		// This open must be the only one; a count of 2 would mean the failed mount kept the device
		// open.
		EXPECT_EQ(b->bd_openers, 1);
		int dummy;
		// Any address will do as the holder's identity. The claim fails if another holder is left,
		// and it is released before the device is closed.
		EXPECT_EQ(bd_claim(b, &dummy), 0);
		bd_release(b);
		blkdev_put(b, FMODE_READ);
	}
};

TEST_F(Ext3ExternalJournal, Refusals)
{
	// Each patch gets the journal's bytes first and the volume's second. The length case writes
	// byte 5 of the journal's superblock, the second byte of a little-endian count: 0x1000 is 4096
	// blocks on a device of 2048. The UUID case flips a byte on the volume's side instead, which
	// leaves the journal device itself well formed.
	struct {
		const char *name;
		std::function<void(std::vector<uint8_t> &, std::vector<uint8_t> &)> patch;
		const char *message;
	} cases[] = {
		{"length past the device", [](auto &j, auto &) { j[1024 + 4] = 0; j[1024 + 5] = 0x10; },
		 "<3>EXT3-fs: external journal length 4096 does not fit its device (2048 blocks)\n"},
		{"not a journal device", [](auto &j, auto &) { j[1024 + 0x60] &= ~0x8; },
		 "<3>EXT3-fs: external journal has bad superblock\n"},
		{"bad magic", [](auto &j, auto &) { j[1024 + 0x38] = 0; },
		 "<3>EXT3-fs: external journal has bad superblock\n"},
		{"UUID", [](auto &, auto &v) { v[1024 + 0xD0] ^= 0xff; }, "<3>EXT3-fs: journal UUID does not match\n"},
		// The log's own superblock (block 2, big-endian users at byte 64) reports two users.
		{"two users", [](auto &j, auto &) { j[2048 + 67] = 2; },
		 "<3>EXT3-fs: External journal has more than one user (unsupported) - 2\n"},
	};
	for (auto &c : cases) {
		SCOPED_TRACE(c.name);
		detach();
		make_journal();
		// Patched before the journal disk is added, so no read can have cached the old bytes.
		c.patch(jimg, image);
		std::vector<uint8_t> before = image, jbefore = jimg;
		attach_journal();
		EXPECT_EQ(mount3(), -EINVAL) << log();
		EXPECT_NE(log().find(c.message), std::string::npos) << log();
		// Has to come before the journal is detached, since it opens the device by number.
		expect_released();
		EXPECT_TRUE(image == before);
		EXPECT_TRUE(jimg == jbefore);
		// The next round assigns new bytes to jimg and makes a new disk, so this one must be gone
		// by then.
		detach_journal();
	}
}

} // namespace
