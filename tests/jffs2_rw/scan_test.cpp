// Mount scan and build: images from the host's mkfs.jffs2, crafted bad
// media, the dead-inode pass, list rotation and the reserves.
#include "jrw_fixture.h"
#include <sys/stat.h>
#include <orvane/abi/dirent.h>
#include <orvane/abi/stat.h>

namespace {

// The same n and seed give the same bytes on each run, so a failure can be repeated. Random bytes
// hardly compress, which suits the images made without compressors.
std::string pattern(size_t n, unsigned seed)
{
	std::string s(n, 0);
	std::mt19937 rng(seed);
	for (auto &ch : s)
		ch = (char)(rng() & 0xff);
	return s;
}

// Compressible: words from a small vocabulary.
std::string text(size_t n, unsigned seed)
{
	// The modulus 7 used below is the number of words here. The two must change together, or the
	// index runs past the array or misses words.
	static const char *words[] = { "flash ", "erase ", "block ", "node ", "inode ", "dirent ", "crc " };
	std::mt19937 rng(seed);
	std::string s;
	while (s.size() < n)
		s += words[rng() % 7];
	// The loop stops at the first size that reaches n, so the last word may overshoot. The cut
	// makes the length exact, as the tests compare sizes with isize.
	s.resize(n);
	return s;
}

void write_file(const std::string &path, const std::string &data)
{
	// The stream is flushed and closed when it goes out of scope on return, so the whole file is
	// on disk before mkfs reads the tree.
	std::ofstream o(path, std::ios::binary);
	o << data;
}

// Each test lays its nodes on the simulated flash first and calls build() after, since the scan
// sees just what is there at that moment. read_inode() and the helpers here then need a build that
// succeeded.
class Scan : public JffsMedium {
protected:
	// Looks name up in the directory f, 0 when absent.
	uint32_t lookup(struct jffs2_i *dir, const std::string &name)
	{
		// Entries with inode number 0 are passed over: they record a deletion, not a file. That
		// also leaves 0 free to mean that the name is absent.
		for (struct jffs2_dir_entry *fd = dir->dents; fd; fd = fd->next)
			if (fd->ino && name == fd->name)
				return fd->ino;
		return 0;
	}
	// A root with one file "f" (ino 2) holding data, in block 0 after its
	// clean marker; the other blocks hold clean markers only.
	void good_root(uint32_t sector, uint32_t nblocks, const std::string &data = "hello")
	{
		erased(sector, nblocks);
		// The arguments are parent, version, target inode, type and name. For the inode node they
		// are inode, version, mode, offset, data and file size.
		auto d = dirent_node(1, 1, 2, DT_REG, "f");
		auto i = inode_node(2, 1, S_IFREG | 0644, 0, data, data.size());
		put(12, d.data(), d.size());
		// Nodes start on four-byte boundaries. The entry takes 40 bytes plus a one-byte name, 41
		// padded to 44, so the inode node starts at 56. With "hello" it takes 68 + 5 = 73, padded
		// to 76, and next_free becomes 132 (0x84).
		put(12 + PAD(d.size()), i.data(), i.size());
		next_free = 12 + PAD(d.size()) + PAD(i.size());
	}
	// A fatal assertion here ends this helper alone: the calling test is marked as failed but goes
	// on with its next statement.
	void expect_good_file(const std::string &data = "hello")
	{
		struct jffs2_raw_inode latest;
		struct jffs2_i *root = new_jffs2_i();
		ASSERT_EQ(read_inode(root, 1, &latest), 0);
		uint32_t ino = lookup(root, "f");
		ASSERT_EQ(ino, 2u);
		struct jffs2_i *f = new_jffs2_i();
		ASSERT_EQ(read_inode(f, ino, &latest), 0);
		EXPECT_EQ(latest.isize, data.size());
		EXPECT_EQ(read_file(f, data.size()), data);
	}
	// Offset of the first byte after the nodes of good_root(), still erased and already aligned.
	// Tests put further nodes of block 0 here. It has no meaning before good_root() has run.
	uint32_t next_free = 0;
};

struct MkfsCase {
	const char *name;
	const char *opts;
	// Chooses the contents of "big" and nothing else. It has to agree with opts by hand: true
	// where a compressor is left enabled, false where both are excluded.
	bool compressed;
};

class MkfsImage : public Scan, public ::testing::WithParamInterface<MkfsCase> {};

TEST_P(MkfsImage, MountsAndReadsBackEveryFile)
{
	// mkdtemp() writes the final name over the X characters, so this must be a writable array and
	// not a pointer to a literal.
	char dir[] = "/tmp/jrw-tree-XXXXXX";
	ASSERT_TRUE(mkdtemp(dir));
	std::string root = dir;
	// Without compression the 10000 bytes cannot fit in one 8192-byte erase block, so the file's
	// nodes come from more than one block.
	std::string big = GetParam().compressed ? text(10000, 3) : pattern(10000, 3);
	std::string small = "a small file\n";
	std::string inner = pattern(5000, 9);
	write_file(root + "/small", small);
	write_file(root + "/big", big);
	write_file(root + "/empty", "");
	mkdir((root + "/sub").c_str(), 0755);
	write_file(root + "/sub/inner", inner);
	ASSERT_EQ(symlink("sub/inner", (root + "/link").c_str()), 0);

	// The result is kept and judged only after the tree is deleted, so a host without the tool is
	// left tidy too. From here on the expected contents come from the strings in memory.
	bool made = mkfs(root, 8192, 16 * 8192, GetParam().opts);
	std::string rm = "rm -rf " + root;
	ASSERT_EQ(system(rm.c_str()), 0);
	if (!made)
		GTEST_SKIP() << "no mkfs.jffs2";

	ASSERT_EQ(build(), 0) << fake_printk_log;
	EXPECT_FALSE(log_has("not found at")) << fake_printk_log;
	EXPECT_FALSE(log_has("CRC failed")) << fake_printk_log;
	// A block must be counted exactly once. The block being written to is on no list, hence the
	// extra one for nextblock. A block that was lost, filed twice or put on a list not named here
	// makes the sum differ from the 16 blocks of the image.
	EXPECT_EQ(c.nr_free_blocks + c.nr_erasing_blocks + list_len(&c.clean_list) + list_len(&c.dirty_list) +
			  list_len(&c.very_dirty_list) + (c.nextblock ? 1 : 0),
		  c.nr_blocks);

	// One buffer serves every read_inode() call below, and each call overwrites it. Checks on
	// latest must come before the next inode is read.
	struct jffs2_raw_inode latest;
	struct jffs2_i *r = new_jffs2_i();
	ASSERT_EQ(read_inode(r, 1, &latest), 0);
	EXPECT_TRUE(S_ISDIR(latest.mode));
	EXPECT_EQ(names(r->dents), (std::vector<std::string>{ "big", "empty", "link", "small", "sub" }));

	struct {
		const char *name;
		const std::string *data;
	} files[] = { { "small", &small }, { "big", &big } };
	for (auto &fl : files) {
		struct jffs2_i *f = new_jffs2_i();
		ASSERT_EQ(read_inode(f, lookup(r, fl.name), &latest), 0) << fl.name;
		EXPECT_EQ(latest.isize, fl.data->size());
		EXPECT_EQ(read_file(f, fl.data->size()), *fl.data) << fl.name;
		// A read from the middle, across a node boundary.
		std::string part(3000, '?');
		ASSERT_EQ(jffs2_read_range(&c, f, (u8 *)part.data(), 2500, 3000), 0);
		// The range ends at 2500 + 3000 = 5500, so only "big" is compared. For "small", 13 bytes
		// long, the whole range lies past the end of the file, and the read must still return 0.
		if (fl.data->size() >= 5500)
			EXPECT_EQ(part, fl.data->substr(2500, 3000));
	}
	struct jffs2_i *e = new_jffs2_i();
	ASSERT_EQ(read_inode(e, lookup(r, "empty"), &latest), 0);
	EXPECT_EQ(latest.isize, 0u);

	struct jffs2_i *l = new_jffs2_i();
	ASSERT_EQ(read_inode(l, lookup(r, "link"), &latest), 0);
	EXPECT_TRUE(S_ISLNK(latest.mode));
	// This one is fatal because the string comparison below needs a target to read.
	ASSERT_TRUE(l->target);
	EXPECT_STREQ(l->target, "sub/inner");
	EXPECT_TRUE(l->metadata);

	struct jffs2_i *s = new_jffs2_i();
	ASSERT_EQ(read_inode(s, lookup(r, "sub"), &latest), 0);
	EXPECT_TRUE(S_ISDIR(latest.mode));
	struct jffs2_i *in = new_jffs2_i();
	// The lookup walks the entries of s, so the directory "sub" must have been read before its
	// child can be found.
	ASSERT_EQ(read_inode(in, lookup(s, "inner"), &latest), 0);
	EXPECT_EQ(read_file(in, inner.size()), inner);
	// Every data node was checked on the way: nothing unchecked is left
	// of the files read.
	EXPECT_EQ(jffs2_inocache_find(&c, lookup(r, "big"))->state, INO_STATE_PRESENT);
}

// The option -x takes a compressor away, so the first two images hold plain data and the third may
// use zlib. The option -n leaves out the clean markers, so the scan meets erased blocks without
// one. The name function supplies the test suffix, which must be unique and made of letters,
// digits or underscores.
INSTANTIATE_TEST_SUITE_P(Images, MkfsImage,
			 ::testing::Values(MkfsCase{ "markers", "-x zlib -x rtime", false },
					   MkfsCase{ "nomarkers", "-n -x zlib -x rtime", false },
					   MkfsCase{ "zlib", "-x rtime", true }),
			 [](const ::testing::TestParamInfo<MkfsCase> &i) { return std::string(i.param.name); });

TEST_F(Scan, DeviceTableImage)
{
	// Directories and a character device made by the host's device table.
	char dir[] = "/tmp/jrw-dev-XXXXXX";
	ASSERT_TRUE(mkdtemp(dir));
	std::string root = dir;
	// The image is made from src alone. The device table lies beside it, so it does not turn up
	// among the names checked in the root.
	mkdir((root + "/src").c_str(), 0755);
	mkdir((root + "/src/etc").c_str(), 0755);
	write_file(root + "/src/etc/config", "option=1\n");
	// The columns are path, type, mode, user, group, major, minor, start, increment and count. The
	// second line makes one character device, major 4 and minor 64, without the host needing the
	// right to create device files.
	write_file(root + "/devtable", "/dev d 755 0 0 - - - - -\n/dev/ttyS0 c 640 0 0 4 64 - - -\n");
	bool made = mkfs(root + "/src", 8192, 8 * 8192, "-D " + root + "/devtable");
	std::string rm = "rm -rf " + root;
	ASSERT_EQ(system(rm.c_str()), 0);
	if (!made)
		GTEST_SKIP() << "no mkfs.jffs2";
	ASSERT_EQ(build(), 0) << fake_printk_log;
	struct jffs2_raw_inode latest;
	struct jffs2_i *r = new_jffs2_i();
	ASSERT_EQ(read_inode(r, 1, &latest), 0);
	EXPECT_EQ(names(r->dents), (std::vector<std::string>{ "dev", "etc" }));
	struct jffs2_i *d = new_jffs2_i();
	ASSERT_EQ(read_inode(d, lookup(r, "dev"), &latest), 0);
	EXPECT_TRUE(S_ISDIR(latest.mode));
	EXPECT_EQ(names(d->dents), std::vector<std::string>{ "ttyS0" });
	struct jffs2_i *t = new_jffs2_i();
	ASSERT_EQ(read_inode(t, lookup(d, "ttyS0"), &latest), 0) << fake_printk_log;
	EXPECT_TRUE(S_ISCHR(latest.mode));
	// A device's single node is its metadata; the fragment tree is empty.
	ASSERT_TRUE(t->metadata);
	EXPECT_EQ(frag_first(&t->fragtree), nullptr);
	// Major 4 and minor 64 each fit in one byte, so the device number is stored in its two-byte
	// form.
	EXPECT_EQ(t->metadata->size, 2u);
}

// One block of bad input each, after a good root and file in block 0: the
// mount goes on, the bad bytes are dirty, the message is printed.
struct BadCase {
	const char *name;
	const char *message;
	// Called from the test body with the fixture, whose builders return complete nodes. A case
	// then damages one thing, so that the check it names is the one that trips.
	std::function<std::vector<uint8_t>(Scan *)> make;
};

class BadMedia : public Scan, public ::testing::WithParamInterface<BadCase> {};

TEST_P(BadMedia, SkippedWithMessage)
{
	const uint32_t sector = 8192;
	good_root(sector, 4);
	std::vector<uint8_t> bad = GetParam().make(this);
	// Block 1: clean marker, a good node, then the bad bytes, then erased.
	auto good = inode_node(3, 1, S_IFREG | 0644, 0, "xyz", 3);
	put(sector + 12, good.data(), good.size());
	// The good node takes 68 + 3 = 71 bytes, padded to 72, so the bad bytes start at 8192 + 12 +
	// 72 = 8276, or 0x2054. The half_erased message contains this offset, so a change to the
	// layout above must be carried over to it.
	uint32_t at = sector + 12 + PAD(good.size());
	put(at, bad.data(), bad.size());
	ASSERT_EQ(build(), 0) << fake_printk_log;
	EXPECT_TRUE(log_has(GetParam().message)) << fake_printk_log;
	struct jffs2_eraseblock *jeb = &c.blocks[1];
	// The sum is tested because skipped bytes may be booked under either count.
	EXPECT_GT(jeb->dirty_size + jeb->wasted_size, 0u);
	// The good node before the bad bytes was kept.
	EXPECT_EQ(jeb->first_node ? ref_offset(ref_next(jeb->first_node)) : 0, sector + 12);
	// Damage in block 1 must not cost anything in block 0.
	expect_good_file();
}

std::vector<uint8_t> with_magic(Scan *s, uint16_t magic)
{
	// The header CRC is computed before the magic is replaced and covers it, so it no longer
	// matches either. The two cases still expect the message about the magic, not the one about
	// the CRC.
	auto n = s->inode_node(4, 1, S_IFREG | 0644, 0, "data", 4);
	((struct jffs2_unknown_node *)n.data())->magic = magic;
	return n;
}

INSTANTIATE_TEST_SUITE_P(
	Cases, BadMedia,
	::testing::Values(
		BadCase{ "bad_magic", "Magic bitmask 0x1985 not found at",
			 [](Scan *s) { return with_magic(s, 0x1234); } },
		BadCase{ "old_magic", "You cannot use older JFFS2 filesystems with newer kernels",
			 [](Scan *s) { return with_magic(s, JFFS2_OLD_MAGIC_BITMASK); } },
		BadCase{ "bad_hdr_crc", "has invalid CRC",
			 [](Scan *s) {
				 auto n = s->inode_node(4, 1, S_IFREG | 0644, 0, "data", 4);
				 ((struct jffs2_unknown_node *)n.data())->hdr_crc ^= 1;
				 return n;
			 } },
		BadCase{ "past_block", "would run over the end of the erase block",
			 [](Scan *s) {
				 auto n = s->inode_node(4, 1, S_IFREG | 0644, 0, "data", 4);
				 ((struct jffs2_unknown_node *)n.data())->totlen = 9000;
				 // The new length of 9000 exceeds the 8192-byte block. The header CRC covers the
				 // length, so without this step the node would be refused for its CRC and the
				 // length check would not be reached.
				 JffsMedium::fix_hdr_crc(n);
				 return n;
			 } },
		BadCase{ "inode_crc", "jffs2_scan_inode_node(): CRC failed on node at",
			 [](Scan *s) {
				 // The header CRC covers the first 8 bytes only, and the mode lies behind them.
				 // The header therefore still passes and the node CRC catches the flipped bit.
				 auto n = s->inode_node(4, 1, S_IFREG | 0644, 0, "data", 4);
				 ((struct jffs2_raw_inode *)n.data())->mode ^= 1;
				 return n;
			 } },
		BadCase{ "dirent_crc", "jffs2_scan_dirent_node(): Node CRC failed",
			 [](Scan *s) {
				 // The target changes from 3 to 7 after the CRCs are set. That field is under the
				 // node CRC but outside the header CRC.
				 auto n = s->dirent_node(1, 5, 3, DT_REG, "g");
				 ((struct jffs2_raw_dirent *)n.data())->ino = 7;
				 return n;
			 } },
		BadCase{ "name_crc", "jffs2_scan_dirent_node(): Name CRC failed",
			 [](Scan *s) {
				 // The name becomes "gh". The node CRC covers the first 32 bytes and not the name,
				 // so only the name's own CRC fails.
				 auto n = s->dirent_node(1, 5, 3, DT_REG, "gg");
				 ((struct jffs2_raw_dirent *)n.data())->name[1] = 'h';
				 return n;
			 } },
		BadCase{ "marker_size", "has totlen 0x10 != normal 0xc",
			 [](Scan *s) { return s->cleanmarker(16); } },
		BadCase{ "marker_not_first", "not first node in block (0x00002000)",
			 [](Scan *s) { return s->cleanmarker(12); } },
		BadCase{ "half_erased", "Empty flash at 0x00002054 ends at 0x00002454",
			 [](Scan *s) {
				 // An erase cut short: erased words, then old data.
				 std::vector<uint8_t> v(1024 + 64, 0xff);
				 // The erased run is 1024 bytes (0x400) from 0x2054, so it ends at 0x2454. The
				 // byte there is the low byte of 1024, which is 0, so the first word after the run
				 // is plainly not erased.
				 for (size_t i = 1024; i < v.size(); i++)
					 v[i] = (uint8_t)i;
				 return v;
			 } },
		BadCase{ "short_inode", "too short",
			 [](Scan *s) {
				 // The header is valid but announces 20 bytes in all, less than the 68 an inode
				 // node needs before any data.
				 auto n = s->unknown_node(JFFS2_NODETYPE_INODE, 20);
				 return n;
			 } }),
	[](const ::testing::TestParamInfo<BadCase> &i) { return std::string(i.param.name); });

TEST_F(Scan, UnknownTypesByCompatibility)
{
	const uint32_t sector = 8192;
	// RWCOMPAT_DELETE is dirt; RWCOMPAT_COPY is kept as it is.
	good_root(sector, 4);
	// The top two bits of the type say what to do with a node that is not understood: 0x2006 has
	// neither set (delete), 0x6007 has 0x4000 (copy), 0xa009 has 0x8000 (read-only) and 0xe008 has
	// both (incompatible). The bit 0x2000 is the accurate flag, which they all carry.
	auto del = unknown_node(0x2006, 40);
	auto copy = unknown_node(0x6007, 40);
	put(next_free, del.data(), del.size());
	put(next_free + 40, copy.data(), copy.size());
	ASSERT_EQ(build(), 0) << fake_printk_log;
	auto refs = block_refs(&c.blocks[0]);
	// The references follow flash order: clean marker, entry, inode node, then the two unknown
	// nodes at 3 and 4. The check is fatal because both are indexed below.
	ASSERT_GE(refs.size(), 5u);
	EXPECT_EQ(ref_flags(refs[3]), (u32)REF_OBSOLETE);
	EXPECT_EQ(ref_flags(refs[4]), (u32)REF_PRISTINE);
	EXPECT_EQ(ref_offset(refs[4]), next_free + 40);
	expect_good_file();

	// INCOMPAT fails the mount.
	remount();
	auto inc = unknown_node(0xe008, 40);
	// A remount keeps the flash contents. This node is 40 bytes like the deletable one already at
	// this offset, so it takes exactly that one's place.
	put(next_free, inc.data(), inc.size());
	EXPECT_EQ(build(), -EIO);
	EXPECT_TRUE(log_has("Incompatible feature node (0xe008) found at offset")) << fake_printk_log;
	EXPECT_EQ(c.blocks, nullptr);
}

TEST_F(Scan, ReadOnlyCompatibleNeedsReadOnlyMount)
{
	const uint32_t sector = 8192;
	good_root(sector, 4);
	auto ro = unknown_node(0xa009, 40);
	put(next_free, ro.data(), ro.size());
	set_readonly_mount(false);
	EXPECT_EQ(build(), -EIO);
	EXPECT_TRUE(log_has("Read-only compatible feature node (0xa009) found at offset")) << fake_printk_log;

	// The same flash is mounted again with the node still on it, so the mount mode alone accounts
	// for the different result.
	remount();
	set_readonly_mount(true);
	ASSERT_EQ(build(), 0) << fake_printk_log;
	EXPECT_TRUE(c.flags & JFFS2_SB_FLAG_RO);
	auto refs = block_refs(&c.blocks[0]);
	ASSERT_GE(refs.size(), 4u);
	EXPECT_EQ(ref_flags(refs[3]), (u32)REF_OBSOLETE);
	expect_good_file();
}

TEST_F(Scan, BackwardsBlockIsNoisyOnlyTenTimes)
{
	const uint32_t sector = 8192;
	good_root(sector, 4);
	// Block 2 from a writer of the other byte order: the magic reads 0x8519.
	std::vector<uint8_t> v(2048);
	for (size_t i = 0; i < v.size(); i += 4) {
		v[i] = 0x19;
		v[i + 1] = 0x85;
		v[i + 2] = 0xe0;
		v[i + 3] = 0x02;
	}
	// The data goes to the very start of the block, over its clean marker. That is why used_size
	// is expected to be 0 below: a marker that survived would count as 12 used bytes.
	put(2 * sector, v.data(), v.size());
	ASSERT_EQ(build(), 0);
	std::string log = fake_printk_log;
	auto count = [&](const std::string &s) {
		size_t n = 0;
		for (size_t p = log.find(s); p != std::string::npos; p = log.find(s, p + 1))
			n++;
		return n;
	};
	EXPECT_EQ(count("Magic bitmask is backwards at offset 0x00004000"), 1u);
	// The 2048 bytes make 512 four-byte words, and none starts with the right magic. Ten are
	// reported, one closing line follows, and the rest pass in silence.
	EXPECT_EQ(count("not found at"), 10u);
	EXPECT_EQ(count("Further such events for this erase block will not be printed"), 1u);
	EXPECT_EQ(c.blocks[2].used_size, 0u);
	expect_good_file();
}

TEST_F(Scan, EmptyMedia)
{
	// Clean markers everywhere: an empty filesystem, every block free.
	erased(8192, 8);
	ASSERT_EQ(build(), 0) << fake_printk_log;
	EXPECT_EQ(c.nr_free_blocks, 8u);
	// The markers count as used space, 12 bytes in each of 8 blocks, 96 in all.
	EXPECT_EQ(c.used_size, 8u * 12);
	struct jffs2_raw_inode latest;
	struct jffs2_i *r = new_jffs2_i();
	// The medium holds no node for inode 1, yet the root must be readable, with a default mode and
	// no entries.
	ASSERT_EQ(read_inode(r, 1, &latest), 0);
	EXPECT_EQ(latest.mode, (u32)(S_IFDIR | 0755));
	EXPECT_EQ(r->dents, nullptr);

	// Erased without markers: every block is to be erased again.
	remount();
	erased(8192, 8, false);
	ASSERT_EQ(build(), 0) << fake_printk_log;
	EXPECT_EQ(c.nr_erasing_blocks, 8u);
	EXPECT_EQ(list_len(&c.erase_pending_list), 8u);

	// Something that is not this filesystem at all is never erased.
	remount();
	erased(8192, 8, false);
	std::fill(flash.bytes.begin(), flash.bytes.end(), 0x55);
	// The write counter alone would not show an erase. Comparing the whole medium with this copy
	// does.
	auto before = flash.bytes;
	EXPECT_EQ(build(), -EIO);
	EXPECT_TRUE(log_has("Cowardly refusing to erase blocks on filesystem with no valid JFFS2 nodes"));
	EXPECT_TRUE(log_has("empty_blocks 0, bad_blocks 0, c->nr_blocks 8"));
	EXPECT_EQ(flash.bytes, before);
	EXPECT_EQ(flash.writes, 0u);
}

// Inode number 0 names no inode: such nodes are dirt, and never take over
// the number a real inode found later in the scan has.
TEST_F(Scan, InodeNumberZeroIsRefused)
{
	const uint32_t sector = 8192;
	good_root(sector, 4);
	// Version 9 is higher than the version 1 of inode 3 below. Were this node counted to that
	// inode, its data would win and the file would read "EVIL".
	auto stray = inode_node(0, 9, S_IFREG | 0644, 0, "EVIL", 4);
	auto orphan = dirent_node(0, 9, 2, DT_REG, "stray");
	put(next_free, stray.data(), stray.size());
	put(next_free + PAD(stray.size()), orphan.data(), orphan.size());
	auto d = dirent_node(1, 2, 3, DT_REG, "g");
	auto i = inode_node(3, 1, S_IFREG | 0644, 0, "real", 4);
	// These nodes go into block 1 so that the scan meets them after the stray ones in block 0.
	put(sector + 12, d.data(), d.size());
	put(sector + 12 + PAD(d.size()), i.data(), i.size());
	ASSERT_EQ(build(), 0) << fake_printk_log;
	char want[80];
	snprintf(want, sizeof(want), "jffs2_scan_inode_node(): inode number 0 in node at 0x%08x", next_free);
	EXPECT_TRUE(log_has(want)) << fake_printk_log;
	EXPECT_TRUE(log_has("jffs2_scan_dirent_node(): parent inode number 0 in node at")) << fake_printk_log;
	// The refused nodes must neither raise the highest number nor get an inode cache under the
	// next free one, 4.
	EXPECT_EQ(c.highest_ino, 3u);
	EXPECT_EQ(jffs2_inocache_find(&c, 4), nullptr);

	struct jffs2_raw_inode latest;
	struct jffs2_i *root = new_jffs2_i();
	ASSERT_EQ(read_inode(root, 1, &latest), 0);
	EXPECT_EQ(names(root->dents), (std::vector<std::string>{ "f", "g" }));
	struct jffs2_i *f = new_jffs2_i();
	ASSERT_EQ(read_inode(f, 3, &latest), 0);
	EXPECT_EQ(latest.version, 1u);
	EXPECT_EQ(read_file(f, 4), "real");
	struct jffs2_i *g = new_jffs2_i();
	ASSERT_EQ(read_inode(g, 2, &latest), 0);
	EXPECT_EQ(read_file(g, 5), "hello");
}

// A build that fails frees the blocks: no list, next block or count may
// still lead into them for the mount's teardown.
TEST_F(Scan, FailedBuildLeavesNothingPointingIntoTheBlocks)
{
	const uint32_t sector = 8192;
	struct {
		const char *name;
		// Run by the loop after remount(), so it prepares the medium for a fresh mount. It works
		// on the fixture through its captures.
		std::function<void()> medium;
	} cases[] = {
		{ "no valid node", [&] {
			 erased(sector, 4, false);
			 std::fill(flash.bytes.begin(), flash.bytes.end(), 0x55);
		 } },
		{ "read error after the next block was chosen", [&] {
			 good_root(sector, 4);
			 // The offset lies in block 2. Blocks 0 and 1 are scanned by then, and the partly
			 // filled block 0 has been taken as the next block.
			 flash.fail_read_at = 2 * sector + 100;
		 } },
	};
	for (auto &tc : cases) {
		SCOPED_TRACE(tc.name);
		remount();
		// No read reaches this offset, so it switches the failure off. The setting would otherwise
		// carry over from the case before.
		flash.fail_read_at = UINT32_MAX;
		tc.medium();
		EXPECT_EQ(build(), -EIO);
		EXPECT_EQ(c.blocks, nullptr);
		EXPECT_EQ(c.nextblock, nullptr);
		EXPECT_EQ(c.gcblock, nullptr);
		for (struct list_head *l : { &c.clean_list, &c.very_dirty_list, &c.dirty_list, &c.erasable_list,
					     &c.erasable_pending_wbuf_list, &c.erasing_list, &c.erase_checking_list,
					     &c.erase_pending_list, &c.erase_complete_list, &c.free_list, &c.bad_list,
					     &c.bad_used_list })
			EXPECT_TRUE(list_empty(l));
		EXPECT_EQ(c.nr_free_blocks, 0u);
		EXPECT_EQ(c.nr_erasing_blocks, 0u);
		EXPECT_EQ(c.used_size + c.dirty_size + c.wasted_size + c.unchecked_size, 0u);
		// With all other totals at 0, the whole flash has to be counted as free again for the sums
		// to agree.
		EXPECT_EQ(c.free_size, c.flash_size);
	}
	flash.fail_read_at = UINT32_MAX;
}

TEST_F(Scan, DeadInodePass)
{
	const uint32_t sector = 8192;
	erased(sector, 4);
	// The checks below refer to these nodes by position, counted from 0: where[14] is the inode
	// node of dir 7, for example. A node added in the middle shifts every later index. An entry
	// with target 0 and a higher version deletes the older entry of that name.
	std::vector<std::vector<uint8_t>> nodes = {
		// "a" -> 2, then deleted by a newer entry.
		dirent_node(1, 1, 2, DT_REG, "a"),
		inode_node(2, 1, S_IFREG | 0644, 0, "aaaa", 4),
		dirent_node(1, 2, 0, 0, "a"),
		// "d" -> dir 3 holding "x" -> 4; "d" deleted.
		dirent_node(1, 3, 3, DT_DIR, "d"),
		inode_node(3, 1, S_IFDIR | 0755, 0, "", 0),
		dirent_node(3, 2, 4, DT_REG, "x"),
		inode_node(4, 1, S_IFREG | 0644, 0, "xxxx", 4),
		dirent_node(1, 4, 0, 0, "d"),
		// "k" -> 5 kept; a dangling "ghost" -> 99.
		dirent_node(1, 5, 5, DT_REG, "k"),
		inode_node(5, 1, S_IFREG | 0644, 0, "kk", 2),
		dirent_node(1, 6, 99, DT_REG, "ghost"),
		// dir 6 under the root and dir 7 under both: the second link is
		// ignored.
		dirent_node(1, 7, 6, DT_DIR, "p"),
		inode_node(6, 1, S_IFDIR | 0755, 0, "", 0),
		dirent_node(1, 8, 7, DT_DIR, "q"),
		inode_node(7, 1, S_IFDIR | 0755, 0, "", 0),
		dirent_node(6, 2, 7, DT_DIR, "q2"),
		// A removed dir 8 that also named dir 7: dropping it must not
		// take 7 from the parent that holds it.
		dirent_node(1, 9, 8, DT_DIR, "r"),
		inode_node(8, 1, S_IFDIR | 0755, 0, "", 0),
		dirent_node(8, 2, 7, DT_DIR, "q3"),
		dirent_node(1, 10, 0, 0, "r"),
	};
	// The first node follows the 12-byte clean marker. The entry "a" takes 41 bytes, padded to 44,
	// so where[1] is 56, and the 72 bytes of that inode node put where[2] at 128.
	uint32_t at = 12;
	std::vector<uint32_t> where;
	for (auto &n : nodes) {
		where.push_back(at);
		put(at, n.data(), n.size());
		at += PAD(n.size());
	}
	ASSERT_EQ(build(), 0) << fake_printk_log;
	// The 99 differs from the flags compared below, so an offset without a reference fails the
	// check. Both returns must have the same type for the lambda's return type to be deduced.
	auto flags_at = [&](uint32_t ofs) {
		for (auto *r : block_refs(&c.blocks[0]))
			if (ref_offset(r) == ofs)
				return ref_flags(r);
		return 99u;
	};
	// The deleted file's node and the removed directory's child's node.
	EXPECT_EQ(flags_at(where[1]), (u32)REF_OBSOLETE);
	// The removal has to cascade: dir 3 loses its only entry, so its own node, its entry "x" and
	// then inode 4, reached only through "x", all become obsolete.
	EXPECT_EQ(flags_at(where[4]), (u32)REF_OBSOLETE);
	EXPECT_EQ(flags_at(where[5]), (u32)REF_OBSOLETE);
	EXPECT_EQ(flags_at(where[6]), (u32)REF_OBSOLETE);
	// A live file's node stays unchecked after the mount, as its data CRC has not been verified
	// yet.
	EXPECT_EQ(flags_at(where[9]), (u32)REF_UNCHECKED);
	EXPECT_EQ(flags_at(where[10]), (u32)REF_OBSOLETE) << "dangling entry";
	EXPECT_TRUE(log_has("child dir \"q2\" (ino #7) of dir ino #6 appears to be a hard link")) << fake_printk_log;
	// For a directory this field holds the parent's inode number, here the root, and it would be 6
	// had "q2" won. For the files 5, 2 and 4 below it is a link count.
	EXPECT_EQ(jffs2_inocache_find(&c, 7)->pino_nlink, 1u);
	EXPECT_EQ(flags_at(where[14]), (u32)REF_UNCHECKED) << "dir 7 kept";
	EXPECT_EQ(flags_at(where[17]), (u32)REF_OBSOLETE) << "dir 8 dropped";
	EXPECT_EQ(jffs2_inocache_find(&c, 5)->pino_nlink, 1u);
	EXPECT_EQ(jffs2_inocache_find(&c, 2)->pino_nlink, 0u);
	EXPECT_EQ(jffs2_inocache_find(&c, 4)->pino_nlink, 0u);
	// The entries collected by the scan hang on the inode caches only during the build, so every
	// hash chain is walked to see that none is left.
	for (int i = 0; i < INOCACHE_HASHSIZE; i++)
		for (auto *ic = table[i]; ic; ic = ic->next)
			EXPECT_EQ(ic->scan_dents, nullptr);

	struct jffs2_raw_inode latest;
	struct jffs2_i *r = new_jffs2_i();
	ASSERT_EQ(read_inode(r, 1, &latest), 0);
	EXPECT_EQ(names(r->dents), (std::vector<std::string>{ "k", "p", "q" }));
}

TEST_F(Scan, RotationAndReserves)
{
	erased(65536, 16);
	ASSERT_EQ(build(), 0);
	// These figures hold for this geometry, 16 blocks of 65536 bytes, and have to be worked out
	// again if it changes. The last one is one block plus a hundredth of the flash: 65536 + 10485
	// = 76021.
	EXPECT_EQ(c.resv_blocks_deletion, 2);
	EXPECT_EQ(c.resv_blocks_write, 3);
	EXPECT_EQ(c.resv_blocks_gctrigger, 4);
	EXPECT_EQ(c.resv_blocks_gcmerge, 3);
	EXPECT_EQ(c.resv_blocks_gcbad, 0);
	EXPECT_EQ(c.vdirty_blocks_gctrigger, 40);
	EXPECT_EQ(c.nospc_dirty_size, 65536u + 1048576 / 100);

	// The free list was filed head-first, 15 down to 0; a counter of 7
	// starts it at the eighth block of that order after one more turn.
	std::vector<uint32_t> before;
	for (struct list_head *p = c.free_list.next; p != &c.free_list; p = p->next)
		before.push_back(list_entry(p, struct jffs2_eraseblock, list)->offset);
	// Set directly before the call, since the distance rotated depends on this shared counter.
	jffs2_pseudo_random = 7;
	jffs2_rotate_block_lists(&c);
	std::vector<uint32_t> after;
	for (struct list_head *p = c.free_list.next; p != &c.free_list; p = p->next)
		after.push_back(list_entry(p, struct jffs2_eraseblock, list)->offset);
	ASSERT_EQ(after.size(), 16u);
	// The first eight entries move to the tail in their order. With blocks 15 down to 0, the list
	// now starts at block 7 (offset 0x70000) and ends with block 8 (0x80000).
	EXPECT_EQ(after[0], before[8]);
	EXPECT_EQ(after[15], before[7]);
}

} // namespace
