// Rock Ridge entries of records built in memory and on the test volume:
// attributes, names, symbolic-link text, continuation areas, relocated
// directories, and the malformed forms of each.
#include <cstring>
#include "iso_fixture.h"
#include "kheaders_prep.h"
#include <orvane/err.h>
#include <orvane/errno.h>
#include <orvane/pagemap.h>
#include <orvane/highmem.h>
#include <orvane/fs.h>

namespace {

bytes u8s(std::initializer_list<int> v)
{
	bytes b;
	for (int x : v)
		b.push_back((uint8_t)x);
	return b;
}

// Four both-endian numbers make 32 bytes, so the entry is 36 bytes long.
bytes px(uint32_t mode, uint32_t nlink, uint32_t uid, uint32_t gid)
{
	return su_entry("PX", both32(mode) + both32(nlink) + both32(uid) + both32(gid));
}
// Flag 1 says the name goes on in the next "NM"; 2 and 4 stand for the current and the parent
// directory.
bytes nm(const std::string &s, int flags = 0) { return su_entry("NM", u8s({flags}) + str_bytes(s)); }
// Always 28 bytes: the header and three 8-byte numbers. The tests below rely on this when they
// work out area lengths.
bytes ce(uint32_t block, uint32_t off, uint32_t len) { return su_entry("CE", both32(block) + both32(off) + both32(len)); }
bytes rr(int flags) { return su_entry("RR", u8s({flags})); }
// An "SL" entry from (flags, text) components.
bytes sl(int flags, std::initializer_list<std::pair<int, std::string>> comps)
{
	// After the entry's flags, each component is a flags byte, a length byte and its text.
	// Component flag 1 means continued, 2 current directory, 4 parent and 8 root.
	bytes body = u8s({flags});
	for (auto &c : comps)
		body = body + u8s({c.first, (int)c.second.size()}) + str_bytes(c.second);
	return su_entry("SL", body);
}
bytes file_name(const char *n) { return str_bytes(n); }

// Tests put() their records and continuation areas first, then call mount_iso(), then use the
// helpers below, which need the mounted superblock. SetUp() leaves a blank 64-block image, so 63
// is the last valid block.
class Rock : public IsoVolume {
protected:
	void SetUp() override
	{
		IsoVolume::SetUp();
		if (IsSkipped() || HasFatalFailure())
			return;
		blank(64);
		// As after the root's "SP": no second walk 14 bytes in.
		sbi->s_rock_offset = 0;
	}

	// The Rock Ridge name of a record with this area (mounted volume).
	int name_of(const bytes &su, std::string *out)
	{
		// This record is not in the image; only the areas its "CE" entries name are read from the
		// volume. The inode is built from the zeroed start of block 0 or whatever lies there, and
		// serves to lead the call to the mount.
		bytes rec = iso_record(file_name("A.;1"), 0, 40, 0, su);
		struct inode *inode = record_inode(0, 0, S_IFREG | 0555);
		// Filled with 'x' so that the terminating NUL has to come from the call itself.
		std::vector<char> page(4096, 'x');
		int r = get_rock_ridge_filename((struct iso_directory_record *)rec.data(), page.data(), inode);
		iput(inode);
		*out = page.data();
		return r;
	}

	// The record at (block, offset) of the image, with its area parsed.
	struct inode *parsed(unsigned block, unsigned offset, unsigned mode, int *ret = nullptr)
	{
		bytes copy;
		struct iso_directory_record *de = record_at(copy, block, offset);
		// A new inode on each call, so nothing parsed earlier carries over. The given mode is what
		// stays if the entries set none. The caller releases the inode.
		struct inode *inode = record_inode(block, offset, mode);
		int r = parse_rock_ridge_inode(de, inode);
		if (ret)
			*ret = r;
		return inode;
	}

	// The symbolic link of the record at (block, offset): its text and
	// the read's result; the inode's size from the attribute walk.
	int link_text(unsigned block, unsigned offset, std::string *text, loff_t *size = nullptr)
	{
		struct inode *inode = parsed(block, offset, S_IFREG | 0555);
		if (size)
			*size = inode->i_size;
		inode->i_mapping->a_ops = &isofs_symlink_aops;
		// The page comes back locked, as readpage expects, and readpage has to unlock it on
		// success and on failure alike.
		struct page *pg = find_or_create_page(inode->i_mapping, 0, GFP_KERNEL);
		int r = isofs_symlink_aops.readpage(nullptr, pg);
		EXPECT_FALSE(PageLocked(pg));
		// A good read leaves the page up to date without the error mark, a failed read the
		// reverse.
		EXPECT_EQ(r == 0, PageUptodate(pg));
		EXPECT_EQ(r != 0, PageError(pg));
		if (!r)
			*text = (const char *)kmap(pg), kunmap(pg);
		page_cache_release(pg);
		iput(inode);
		return r;
	}
};

TEST_F(Rock, AttributesFromPxPnTf)
{
	// Flags 0x0f announce four 7-byte dates in the fixed order creation, modification, access,
	// attribute change. Their first bytes are 1 to 4, so each time checked below shows which date
	// it came from.
	bytes tf = su_entry("TF", u8s({0x0f}) + u8s({1, 0, 0, 0, 0, 0, 0}) + u8s({2, 0, 0, 0, 0, 0, 0}) +
					  u8s({3, 0, 0, 0, 0, 0, 0}) + u8s({4, 0, 0, 0, 0, 0, 0}));
	bytes su = px(S_IFCHR | 0620, 3, 1000, 5) + su_entry("PN", both32(0) + both32(0x0401)) + tf;
	put(20, 0, iso_record(file_name("TTY.;1"), 0, 30, 0, su));
	mount_iso();
	int ret = -1;
	struct inode *inode = parsed(20, 0, S_IFREG | 0555, &ret);
	EXPECT_EQ(ret, 0);
	EXPECT_EQ(inode->i_mode, S_IFCHR | 0620);
	EXPECT_EQ(inode->i_nlink, 3u);
	EXPECT_EQ(inode->i_uid, 1000u);
	EXPECT_EQ(inode->i_gid, 5u);
	// The high number 0 and bits above the low 8: major 4, minor 1.
	EXPECT_EQ(inode->i_rdev, MKDEV(4, 1));
	EXPECT_EQ(inode->i_mtime.tv_sec, 2 << 24);
	EXPECT_EQ(inode->i_atime.tv_sec, 3 << 24);
	EXPECT_EQ(inode->i_ctime.tv_sec, 4 << 24); // attribute change after creation
	iput(inode);
}

TEST_F(Rock, DeviceNumberForms)
{
	// A nonzero high number is taken as the major as it stands. In the next record the high number
	// is 0 and the low one fits in 8 bits, so nothing is split off and 7 stays the minor.
	put(20, 0, iso_record(file_name("A"), 0, 30, 0, px(S_IFBLK | 0600, 1, 0, 0) + su_entry("PN", both32(8) + both32(3))));
	put(21, 0, iso_record(file_name("B"), 0, 30, 0, px(S_IFBLK | 0600, 1, 0, 0) + su_entry("PN", both32(0) + both32(7))));
	mount_iso();
	struct inode *a = parsed(20, 0, S_IFREG);
	struct inode *b = parsed(21, 0, S_IFREG);
	EXPECT_EQ(a->i_rdev, MKDEV(8, 3));
	EXPECT_EQ(b->i_rdev, MKDEV(0, 7));
	iput(a);
	iput(b);
}

TEST_F(Rock, DatesOnlyInsideTheEntry)
{
	// Four flags, room for one date: the others are not read from beyond.
	bytes tf = su_entry("TF", u8s({0x0e, 9, 0, 0, 0, 0, 0, 0}));
	// Flags 0x0e ask for modification, access and attribute dates, 21 bytes, but only 7 follow the
	// flags. The "NM" entry comes right after, so a read beyond the entry would turn its bytes
	// into an access time.
	put(20, 0, iso_record(file_name("A"), 0, 30, 0, tf + nm("a")));
	mount_iso();
	struct inode *inode = parsed(20, 0, S_IFREG);
	EXPECT_EQ(inode->i_mtime.tv_sec, 9 << 24);
	EXPECT_EQ(inode->i_atime.tv_sec, 0);
	iput(inode);
}

TEST_F(Rock, Names)
{
	// Three entries of 105 bytes and one of 6 make 321, more than a record's length byte can
	// express, so they go to block 8 and are reached through a "CE".
	bytes long_name = nm(std::string(100, 'n'), 1) + nm(std::string(100, 'n'), 1) + nm(std::string(100, 'n'), 1) + nm("z");
	put(8, 0, long_name);
	mount_iso();
	struct name_case {
		const char *what;
		bytes su;
		int ret;
		std::string name;
	};
	std::string part(100, 'n');
	const name_case cases[] = {
		{"plain", nm("hello.txt"), 9, "hello.txt"},
		{"joined parts", nm("long", 1) + nm("name"), 8, "longname"},
		{"current and parent ignored", nm("", 2) + nm("", 4) + nm("x"), 1, "x"},
		{"no NM", px(S_IFREG | 0644, 1, 0, 0), 0, ""},
		{"RR without NM", rr(0x01) + nm("x"), 0, ""},
		{"RR with NM", rr(0x08) + nm("x"), 1, "x"},
		{"placeholder", nm("moved") + su_entry("RE", {}), -1, "moved"},
		{"unsupported flags", nm("bad", 0x20) + nm("ok"), 2, "ok"},
		// Three parts would make 300 bytes: the third and later are dropped.
		{"truncated", ce(8, 0, (uint32_t)long_name.size()), 200, part + part},
		// A quiet stop drops what was gathered: the caller falls back.
		{"short entry ends", nm("x") + u8s({'N', 'M', 2, 1}), 0, "x"},
		{"entry past the area", nm("x") + u8s({'N', 'M', 9, 1, 0, 'a'}), 0, "x"},
		{"bad SP check bytes", su_entry("SP", u8s({0xbe, 0xee, 0})) + nm("x"), 0, ""},
	};
	for (const auto &c : cases) {
		std::string name;
		// Result and buffer are compared separately because they can disagree: a quiet stop
		// returns 0 with "x" still in the buffer, and a placeholder returns -1 with its name
		// there. Callers have to go by the result.
		EXPECT_EQ(name_of(c.su, &name), c.ret) << c.what;
		EXPECT_EQ(name, c.name) << c.what;
	}
	EXPECT_NE(log().find("Unsupported NM flag settings (32)"), std::string::npos);
}

TEST_F(Rock, OverflowFailsWithNotice)
{
	mount_iso();
	std::string name;
	// A PX needs 36 bytes: 20 are left.
	bytes su = nm("a") + u8s({'P', 'X', 20, 1}) + bytes(16, 0);
	EXPECT_EQ(name_of(su, &name), -EIO);
	EXPECT_NE(log().find("rock: directory entry would overflow storage"), std::string::npos);
	// The signature is printed as a little-endian number: 'P' is 0x50 and 'X' is 0x58, giving
	// 0x5850.
	EXPECT_NE(log().find("rock: sig=0x5850, size=36, remaining=20"), std::string::npos);
}

TEST_F(Rock, SpSkipAppliesToLaterAreas)
{
	mount_iso();
	// Undoes the 0 from SetUp(), so the skip has to be learned from the "SP" entry, whose last
	// byte is 2.
	sbi->s_rock_offset = -1;
	std::string name;
	EXPECT_EQ(name_of(su_entry("SP", u8s({0xbe, 0xef, 2})) + nm("root"), &name), 4);
	EXPECT_EQ(sbi->s_rock_offset, 2);
	// Without the skip, the two zero bytes would be taken as a signature and 'N' as a length of
	// 78, far beyond this 12-byte area, and no name would be found.
	EXPECT_EQ(name_of(u8s({0, 0}) + nm("later"), &name), 5);
	EXPECT_EQ(name, "later");
}

TEST_F(Rock, ErSwitchesTheMountToRockRidge)
{
	// The body starts with the lengths of the identifier (10), description (0) and source (0) and
	// the version, then the identifier's 10 characters.
	bytes er = su_entry("ER", u8s({10, 0, 0, 1}) + str_bytes("RRIP_1991A"));
	put(20, 0, iso_record(u8s({0}), ISOFS_FLAG_DIR, 20, 2048, su_entry("SP", u8s({0xbe, 0xef, 0})) + er));
	mount_iso();
	struct inode *inode = parsed(20, 0, S_IFDIR | 0555);
	// The mount started as ISOFS_ROCK_ALLOWED; parsing this one record changes the state for the
	// whole mount.
	EXPECT_EQ(sbi->s_rock, (unsigned)ISOFS_ROCK_SEEN);
	EXPECT_EQ(sbi->s_rock_offset, 0);
	EXPECT_NE(log().find("ISO 9660 Extensions: RRIP_1991A"), std::string::npos);
	iput(inode);
}

TEST_F(Rock, EntriesFourteenBytesIn)
{
	// No "SP" seen yet: an area whose entries start 14 bytes in is found
	// on the second walk.
	put(20, 0, iso_record(file_name("A"), 0, 30, 0, bytes(14, 0xff) + px(S_IFREG | 0640, 1, 7, 7)));
	mount_iso();
	// With the 0 from SetUp() the 14-byte attempt would not be made, and the filler would hide the
	// "PX".
	sbi->s_rock_offset = -1;
	struct inode *inode = parsed(20, 0, S_IFREG | 0555);
	EXPECT_EQ(inode->i_mode, S_IFREG | 0640);
	EXPECT_EQ(inode->i_uid, 7u);
	iput(inode);
}

TEST_F(Rock, NothingOnHighSierraOrWithRockOff)
{
	mount_iso();
	std::string name;
	sbi->s_rock = ISOFS_ROCK_OFF;
	EXPECT_EQ(name_of(nm("x"), &name), 0);
	// Rock Ridge is allowed again here, so the second zero can only come from the High Sierra
	// flag.
	sbi->s_rock = ISOFS_ROCK_ALLOWED;
	sbi->s_high_sierra = 1;
	EXPECT_EQ(name_of(nm("x"), &name), 0);
}

TEST_F(Rock, ContinuationAreas)
{
	// The name goes on in block 5 at offset 100, and from there in block 6.
	bytes second = nm("cont", 1) + ce(6, 0, (uint32_t)nm("inued").size());
	put(5, 100, second);
	put(6, 0, nm("inued"));
	// A chain that comes back to itself.
	bytes loop = nm("x", 1) + ce(7, 0, 34);
	// The loop's "CE" has to state its own area's length before that area exists, so 34 is written
	// by hand: 6 for the name entry and 28 for the "CE".
	ASSERT_EQ(loop.size(), 34u);
	put(7, 0, loop);
	mount_iso();
	std::string name;
	bytes first = nm("be", 1) + ce(5, 100, (uint32_t)second.size());
	// 2 + 4 + 5 characters, gathered from the record and two continuation areas.
	EXPECT_EQ(name_of(first, &name), 11);
	EXPECT_EQ(name, "becontinued");

	struct bad_case {
		const char *what;
		bytes su;
		const char *notice;
	};
	// The limits are those of a 2048-byte block and a 64-block volume: 2000 + 100 ends at 2100,
	// and block 64 is one past the last. The loop has valid numbers throughout, so only a bound on
	// the number of areas can end it.
	const bad_case cases[] = {
		{"loop", ce(7, 0, 34), "continuation areas"},
		{"offset near the block end", ce(5, 2046, 2), "rock: corrupted directory entry. extent=5, offset=2046, size=2"},
		{"longer than a block", ce(5, 0, 2049), "rock: corrupted directory entry"},
		{"runs past the block", ce(5, 2000, 100), "rock: corrupted directory entry"},
		{"past the volume", ce(64, 0, 10), "rock: corrupted directory entry. extent=64"},
	};
	for (const auto &c : cases) {
		// Cleared for each case, since several notices share their text and an earlier one would
		// satisfy the search.
		fake_printk_clear();
		EXPECT_EQ(name_of(c.su, &name), -EIO) << c.what;
		EXPECT_NE(log().find(c.notice), std::string::npos) << c.what << ": " << log();
	}
}

TEST_F(Rock, SymlinkText)
{
	struct link_case {
		const char *what;
		bytes su;
		const char *text;
	};
	// A slash goes between finished components, also across entries. None follows a continued
	// component, so "us" and "r" join as "usr", and none is added after root, which is already
	// "/".
	const link_case cases[] = {
		{"relative", sl(0, {{0, "usr"}, {0, "lib"}}), "usr/lib"},
		{"absolute", sl(0, {{8, ""}, {0, "etc"}}), "/etc"},
		{"parent and current", sl(0, {{4, ""}, {2, ""}, {0, "x"}}), ".././x"},
		{"split component", sl(0, {{1, "ab"}, {0, "cd"}}), "abcd"},
		{"two entries", sl(1, {{0, "usr"}}) + sl(0, {{0, "lib"}}), "usr/lib"},
		{"entry ends in a continued component", sl(1, {{1, "us"}}) + sl(0, {{0, "r"}}), "usr"},
		{"root then a continued entry", sl(1, {{8, ""}}) + sl(0, {{0, "etc"}}), "/etc"},
		{"with RR", rr(0x04) + sl(0, {{0, "a"}}), "a"},
	};
	unsigned block = 20;
	// Each record opens a block of its own. The eight cases take 20 to 27, which leaves block at
	// 28 for the continued link.
	for (const auto &c : cases)
		put(block++, 0, iso_record(file_name("L"), 0, 0, 0, px(S_IFLNK | 0777, 1, 0, 0) + c.su));
	// Continued in block 40 (the record's area ends with the "CE").
	put(40, 0, sl(0, {{0, "lib"}}));
	put(block, 0, iso_record(file_name("L"), 0, 0, 0, sl(1, {{0, "usr"}}) + ce(40, 0, (uint32_t)sl(0, {{0, "lib"}}).size())));
	mount_iso();
	block = 20;
	for (const auto &c : cases) {
		std::string text;
		loff_t size = -1;
		EXPECT_EQ(link_text(block++, 0, &text, &size), 0) << c.what;
		EXPECT_EQ(text, c.text) << c.what;
		// The size comes from the attribute walk and the text from the page read, so the two have
		// to count slashes and continued components alike.
		EXPECT_EQ(size, (loff_t)strlen(c.text)) << c.what;
	}
	std::string text;
	EXPECT_EQ(link_text(block, 0, &text), 0);
	EXPECT_EQ(text, "usr/lib");
}

TEST_F(Rock, SymlinkFailures)
{
	struct bad_case {
		const char *what;
		bytes su;
	};
	// A quiet stop that merely yields no name for a file is an error here, as a link has no other
	// text to fall back on. In the second case "RR" flag 0x08 promises only "NM", so the "SL" is
	// not looked at.
	const bad_case cases[] = {
		{"no SL", px(S_IFLNK | 0777, 1, 0, 0)},
		{"RR without SL", rr(0x08) + sl(0, {{0, "a"}})},
		// The component says 9 bytes; the entry holds 2.
		{"component past the entry", su_entry("SL", u8s({0, 0, 9, 'a', 'b'})) + nm("x")},
		{"quiet stop", sl(0, {{0, "a"}}) + u8s({'S', 'L', 1, 1})},
		{"overflow", u8s({'S', 'L', 6, 1, 0, 0})},
	};
	unsigned block = 20;
	for (const auto &c : cases)
		put(block++, 0, iso_record(file_name("L"), 0, 0, 0, c.su));
	// A record that runs past its block.
	bytes spans = iso_record(file_name("L"), 0, 0, 0, sl(0, {{0, "abc"}}) + bytes(40, 0));
	// The record is 84 bytes long (34 + 10 + 40) and starts at 2008, so it would end at 2092. Only
	// its first 40 bytes are laid down; the rest stays zero in the next block.
	put(block, BLOCK - 40, bytes(spans.begin(), spans.begin() + 40));
	mount_iso();
	block = 20;
	for (const auto &c : cases) {
		std::string text;
		EXPECT_EQ(link_text(block++, 0, &text), -EIO) << c.what;
	}
	std::string text;
	fake_printk_clear();
	EXPECT_EQ(link_text(block, BLOCK - 40, &text), -EIO);
	EXPECT_NE(log().find("symlink spans iso9660 blocks"), std::string::npos);
}

TEST_F(Rock, SymlinkTextFillsAtMostAPage)
{
	// Continuation areas of seven 240-byte components each: two make
	// 3373 bytes of text, three would pass the page.
	std::string big(240, 'q');
	bytes seven;
	for (int i = 0; i < 7; i++)
		seven = seven + sl(1, {{0, big}});
	bytes last;
	for (int i = 0; i < 6; i++)
		last = last + sl(1, {{0, big}});
	last = last + sl(0, {{0, big}});
	// Writes the areas into consecutive blocks and returns a record whose "CE" leads to the first.
	// Each area's "CE" has to give the length of the one after it: 7 * 247 + 28 = 1757 bytes for a
	// middle area, 1729 for the last, which has no "CE".
	auto chain = [&](unsigned at, unsigned areas) {
		for (unsigned i = 0; i + 1 < areas; i++)
			put(at + i, 0, seven + ce(at + i + 1, 0, (uint32_t)(i + 2 < areas ? seven.size() + 28 : last.size())));
		put(at + areas - 1, 0, last);
		return iso_record(file_name("L"), 0, 0, 0, ce(at, 0, (uint32_t)(areas > 1 ? seven.size() + 28 : last.size())));
	};
	put(20, 0, chain(30, 2));
	put(21, 0, chain(40, 3));
	mount_iso();
	std::string text;
	loff_t size = 0;
	ASSERT_EQ(link_text(20, 0, &text, &size), 0);
	// Fourteen components of 240 characters, each with a slash except the final one: 3373. With 21
	// components it would be 5060, beyond a 4096-byte page.
	EXPECT_EQ(text.size(), 14u * 241 - 1);
	EXPECT_EQ(size, (loff_t)text.size());
	EXPECT_EQ(link_text(21, 0, &text), -EIO);
}

TEST_F(Rock, SymlinkComponentPastEntryFailsAttributes)
{
	put(20, 0, iso_record(file_name("L"), 0, 0, 0, su_entry("SL", u8s({0, 0, 9, 'a', 'b'})) + px(S_IFLNK | 0777, 1, 0, 0)));
	mount_iso();
	int ret = 0;
	struct inode *inode = parsed(20, 0, S_IFREG | 0555, &ret);
	// The attribute walk measures the link's text for the inode's size, so it meets the bad
	// component before any page is read.
	EXPECT_EQ(ret, -EIO);
	iput(inode);
}

TEST_F(Rock, RelocatedDirectory)
{
	// The placeholder, a file in its parent, points at block 30, whose
	// "." record carries the directory's attributes.
	put(20, 0, iso_record(file_name("DEEP"), 0, 0, 0, px(S_IFREG | 0644, 1, 0, 0) + su_entry("CL", both32(30))));
	// Mode, link count and owner differ from the placeholder's, so the checks show which record
	// they came from.
	put(30, 0, iso_record(u8s({0}), ISOFS_FLAG_DIR, 30, 2048, px(S_IFDIR | 0750, 2, 11, 12)));
	// A "." record that claims a relocation of its own, and a target
	// that is not a directory's "." record.
	put(31, 0, iso_record(file_name("LOOP"), 0, 0, 0, su_entry("CL", both32(32))));
	put(32, 0, iso_record(u8s({0}), ISOFS_FLAG_DIR, 32, 2048, px(S_IFDIR | 0700, 2, 0, 0) + su_entry("CL", both32(32))));
	put(33, 0, iso_record(file_name("BAD"), 0, 0, 0, su_entry("CL", both32(34))));
	// This target's own "CL" points back to block 33, so following it would go round in a circle.
	put(34, 0, iso_record(file_name("F"), 0, 0, 0, su_entry("CL", both32(33))));
	mount_iso();

	struct inode *inode = parsed(20, 0, S_IFREG | 0555);
	EXPECT_EQ(inode->i_mode, S_IFDIR | 0750);
	EXPECT_EQ(inode->i_nlink, 2u);
	EXPECT_EQ(inode->i_uid, 11u);
	EXPECT_EQ(inode->i_size, 2048);
	// The data location has to move as well, or the inode would have a directory's mode and the
	// placeholder's empty extent.
	EXPECT_EQ(ISOFS_I(inode)->i_first_extent, 30u);
	EXPECT_EQ(fake_iget_reads, 1u);
	iput(inode);

	// The target's own relocation is refused, so one read and no more.
	fake_iget_reads = 0;
	inode = parsed(31, 0, S_IFREG | 0555);
	EXPECT_EQ(inode->i_mode, S_IFDIR | 0700);
	EXPECT_EQ(fake_iget_reads, 1u);
	iput(inode);

	fake_iget_reads = 0;
	int ret = 0;
	inode = parsed(33, 0, S_IFREG | 0555, &ret);
	EXPECT_EQ(ret, -EIO);
	// The target is turned down from its record alone, before an inode is read for it, and the
	// placeholder keeps the mode it came with.
	EXPECT_EQ(fake_iget_reads, 0u);
	EXPECT_EQ(inode->i_mode, S_IFREG | 0555);
	iput(inode);
}

TEST_F(Rock, RelocatedDirectoryPlaceholderStops)
{
	put(20, 0, iso_record(file_name("D"), ISOFS_FLAG_DIR, 30, 2048, su_entry("RE", {}) + px(S_IFDIR | 0700, 2, 0, 0)));
	mount_iso();
	struct inode *inode = parsed(20, 0, S_IFDIR | 0555);
	// The "RE" comes before the "PX", so an unchanged 0555 instead of 0700 shows that the walk
	// ended there.
	EXPECT_EQ(inode->i_mode, S_IFDIR | 0555);
	EXPECT_NE(log().find("Attempt to read inode for relocated directory"), std::string::npos);
	iput(inode);
}

TEST_F(Rock, CompressedFileEntry)
{
	auto zf = [](char a, char b, int header, int shift, uint32_t size) {
		return su_entry("ZF", u8s({a, b, header, shift}) + both32(size));
	};
	// The record itself says 100 bytes, the stored length, and the entry says 99999, so i_size
	// tells which of the two was used.
	put(20, 0, iso_record(file_name("Z"), 0, 30, 100, zf('p', 'z', 4, 15, 99999)));
	put(21, 0, iso_record(file_name("Z"), 0, 30, 100, zf('p', 'z', 4, 18, 99999)));
	put(22, 0, iso_record(file_name("Z"), 0, 30, 100, zf('p', 'z', 4, 11, 99999)));
	put(23, 0, iso_record(file_name("Z"), 0, 30, 100, zf('x', 'y', 4, 15, 99999)));
	mount_iso();
	struct inode *inode = parsed(20, 0, S_IFREG | 0555);
	EXPECT_EQ(ISOFS_I(inode)->i_file_format, isofs_file_compressed);
	// The header size is counted in 4-byte words: 4 stands for the 16-byte header.
	EXPECT_EQ(ISOFS_I(inode)->i_format_parm[0], 4);
	EXPECT_EQ(ISOFS_I(inode)->i_format_parm[1], 15);
	EXPECT_EQ(inode->i_size, 99999);
	iput(inode);
	struct plain_case {
		unsigned block;
		const char *warning;
	};
	// 2^18 is one step above the 128 KiB blocks (2^17) that are accepted, and 2^11 is smaller than
	// a 4096-byte page. Each of these files falls back to a plain one with its stored size.
	const plain_case cases[] = {
		{21, "isofs: Can't handle ZF block size of 2^18"},
		{22, "isofs: Can't handle ZF block size of 2^11"},
		{23, "isofs: Unknown ZF compression algorithm: xy"},
	};
	for (const auto &c : cases) {
		inode = parsed(c.block, 0, S_IFREG | 0555);
		EXPECT_EQ(ISOFS_I(inode)->i_file_format, isofs_file_normal) << c.warning;
		EXPECT_EQ(inode->i_size, 100) << c.warning;
		EXPECT_NE(log().find(c.warning), std::string::npos) << c.warning;
		iput(inode);
	}
	// The record in block 20 was accepted as compressed above, so the mount's setting alone makes
	// the difference now.
	sbi->s_nocompress = 1;
	inode = parsed(20, 0, S_IFREG | 0555);
	EXPECT_EQ(ISOFS_I(inode)->i_file_format, isofs_file_normal);
	EXPECT_EQ(inode->i_size, 100);
	iput(inode);
}

} // namespace
