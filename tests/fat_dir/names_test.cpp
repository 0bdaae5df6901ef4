// Listing and searching FAT directories: long names from the host's mtools
// and crafted slot runs (good, broken checksum or sequence, orphans, too
// many slots), short-name display under the case flags and the character
// sets, readdir positions and inode numbers.
#include "fat_dir_fixture.h"
#include "kheaders_prep.h"
#include <algorithm>
#include <orvane/file.h>
#include <orvane/fcntl.h>
#include <orvane/dirent.h>
#include <orvane/err.h>
#include <orvane/errno.h>
#include "../../fs/fat/fat.h"

namespace {

// Keeps the listing's order, so a test either expects directory order or sorts both sides itself.
std::vector<std::string> names_of(const std::vector<Listed> &l)
{
	std::vector<std::string> out;
	for (auto &e : l)
		if (e.name != "." && e.name != "..")
			out.push_back(e.name);
	return out;
}

// Widens each byte without decoding it, so it suits ASCII names only.
std::u16string to_u16(const std::string &s) { return std::u16string(s.begin(), s.end()); }

class FatNames : public FatVolume {
protected:
	// A FAT16 volume whose root holds the records given, one 32-byte
	// entry each, from byte 0 of the root.
	void craft_root(const std::vector<std::vector<uint8_t>> &ents)
	{
		// Formatting anew on each call leaves no records from an earlier case; the root has room
		// for 512 entries.
		ASSERT_TRUE(mkfs("-F 16 -f 1 -s 1 -r 512", 16384));
		size_t at = root_off();
		for (auto &e : ents) {
			memcpy(&image[at], e.data(), 32);
			at += 32;
		}
	}
};

TEST_F(FatNames, HostLongNamesListAndLookUp)
{
	ASSERT_TRUE(mkfs("-F 12 -f 1 -s 2", 2048));
	// Names of 1 to 20 slots: the last exactly fills 20 slots less one.
	std::vector<std::string> names = {"a", "Mixed Case.Name", std::string(13, 'b'), std::string(14, 'c'),
					  "with space and.dots.txt", std::string(100, 'd') + ".e", std::string(255, 'f')};
	// Starting with a command that succeeds lets each name add its own "&&" part, and the first
	// failure stops the chain.
	std::string cmd = "true";
	for (auto &n : names)
		cmd += " && touch '" + n + "' && mcopy -i IMG '" + n + "' ::";
	std::string out;
	ASSERT_EQ(host(cmd, &out), 0) << out;
	ASSERT_EQ(mount(), 0);

	auto l = list("/mnt");
	ASSERT_GE(l.size(), 2u);
	EXPECT_EQ(l[0].name, ".");
	EXPECT_EQ(l[0].off, 0);
	EXPECT_EQ(l[0].ino, 1u);
	EXPECT_EQ(l[1].name, "..");
	// The fixed root has no dot entries on disk, so "." and ".." take the made-up positions 0 and
	// 1.
	EXPECT_EQ(l[1].off, 1);
	EXPECT_EQ(l[1].ino, 1u);
	EXPECT_EQ(l[0].type, (unsigned)DT_DIR);
	auto got = names_of(l);
	auto want = names;
	std::sort(got.begin(), got.end());
	std::sort(want.begin(), want.end());
	EXPECT_EQ(got, want);
	// The first real entry reports 2, not byte 0.
	EXPECT_EQ(l[2].off, 2);

	// Lookups go through the search; the listing's inode numbers are the
	// in-memory inodes' (built by the listing itself).
	for (auto &e : l) {
		if (e.name == "." || e.name == "..")
			continue;
		struct inode *inode = inode_of("mnt/" + e.name);
		ASSERT_NE(inode, nullptr) << e.name;
		EXPECT_EQ((u64)inode->i_ino, e.ino) << e.name;
	}
	// Case-insensitive by default, for long and short forms.
	EXPECT_NE(inode_of("mnt/MIXED CASE.NAME"), nullptr);
	// The short alias drops the space, keeps six letters before ~1 and cuts the extension to
	// three.
	EXPECT_NE(inode_of("mnt/MIXEDC~1.NAM"), nullptr);
	EXPECT_NE(inode_of("mnt/mixedc~1.nam"), nullptr);
	// This matches neither form: the long name ends in .Name and the alias is MIXEDC~1.NAM.
	EXPECT_EQ(inode_of("mnt/Mixed Case.Nam"), nullptr);
}

TEST_F(FatNames, StrictCheckComparesExactly)
{
	ASSERT_TRUE(mkfs("-F 12 -f 1", 1024));
	std::string out;
	ASSERT_EQ(host("touch 'Mixed Case.Name' && mcopy -i IMG 'Mixed Case.Name' ::", &out), 0) << out;
	ASSERT_EQ(mount("check=s"), 0);
	EXPECT_NE(inode_of("mnt/Mixed Case.Name"), nullptr);
	// Differs from the stored name in case alone, so a match would mean that check=s still folds
	// case.
	EXPECT_EQ(inode_of("mnt/mixed case.name"), nullptr);
}

TEST_F(FatNames, Fat32RootListsDotsFirst)
{
	// 40000 KB at one sector per cluster gives over 65525 clusters, the count at which FAT32
	// begins.
	ASSERT_TRUE(mkfs("-F 32 -f 1 -s 1", 40000));
	std::string out;
	ASSERT_EQ(host("touch 'Long File Name.txt' && mcopy -i IMG 'Long File Name.txt' :: && mmd -i IMG ::/Sub", &out),
		  0)
		<< out;
	ASSERT_EQ(mount(), 0);
	auto l = list("/mnt");
	ASSERT_EQ(l.size(), 4u);
	EXPECT_EQ(l[0].name, ".");
	EXPECT_EQ(l[1].name, "..");
	EXPECT_EQ(l[1].ino, 1u);
	auto got = names_of(l);
	std::sort(got.begin(), got.end());
	EXPECT_EQ(got, (std::vector<std::string>{"Long File Name.txt", "Sub"}));

	// A subdirectory's own "." and ".." come from its entries: "." is the
	// directory, ".." the parent (the root).
	auto s = list("/mnt/Sub");
	ASSERT_EQ(s.size(), 2u);
	struct inode *sub = inode_of("mnt/Sub");
	ASSERT_NE(sub, nullptr);
	EXPECT_EQ(s[0].name, ".");
	EXPECT_EQ(s[0].ino, (u64)sub->i_ino);
	EXPECT_EQ(s[0].off, 0);
	EXPECT_EQ(s[1].name, "..");
	EXPECT_EQ(s[1].ino, 1u);
	// In a subdirectory the positions are byte offsets, so the second 32-byte record is at 32, not
	// at 1 as in the root.
	EXPECT_EQ(s[1].off, 32);
}

// One crafted root and the listing it must give. A null options mounts with the defaults, and want
// is in directory order.
struct SlotCase {
	const char *what;
	std::vector<std::vector<uint8_t>> ents;
	const char *options;
	std::vector<std::string> want;
};

// Each part is a list of records, so a single record has to be wrapped in its own braces.
std::vector<std::vector<uint8_t>> join(std::initializer_list<std::vector<std::vector<uint8_t>>> parts)
{
	std::vector<std::vector<uint8_t>> out;
	for (auto &p : parts)
		out.insert(out.end(), p.begin(), p.end());
	return out;
}

// Gives the slots in disk order with the short entry last. For the 15-character "Hello World.txt",
// e[0] is the marked slot 2, e[1] is slot 1 and e[2] is the short entry.
std::vector<std::vector<uint8_t>> named(const std::string &name, const char *sfn)
{
	auto s = long_slots(to_u16(name), sfn);
	s.push_back(short_entry(sfn));
	return s;
}

std::vector<SlotCase> slot_cases()
{
	std::vector<SlotCase> cases;
	cases.push_back({"good", named("Hello World.txt", "HELLOW~1TXT"), nullptr, {"Hello World.txt"}});
	{
		auto e = named("Hello World.txt", "HELLOW~1TXT");
		// Both slots get the same wrong checksum, so they agree with each other but not with the
		// short entry, and the short name is listed.
		e[0][13] ^= 1;
		e[1][13] ^= 1;
		cases.push_back({"bad checksum", e, nullptr, {"HELLOW~1.TXT"}});
	}
	{
		auto e = named("Hello World.txt", "HELLOW~1TXT");
		e[1][0] = 3; // sequence 1 expected
		cases.push_back({"wrong sequence", e, nullptr, {"HELLOW~1.TXT"}});
	}
	{
		// 30 characters take three slots; without the first, the run begins at sequence 2 with no
		// 0x40 mark.
		auto e = named(std::string(30, 'x'), "XXXXXX~1   ");
		e.erase(e.begin()); // the slot carrying the end mark is gone
		cases.push_back({"missing last slot", e, nullptr, {"XXXXXX~1"}});
	}
	{
		auto e = named("Hello World.txt", "HELLOW~1TXT");
		// With the short entry gone the slots belong to nothing, and they must not attach to the
		// next name.
		e.pop_back();
		cases.push_back({"orphan slots", join({e, {std::vector<uint8_t>(32, 0)}, named("next one", "NEXTON~1   ")}),
				 nullptr, {"next one"}});
	}
	{
		auto a = named("Alpha Name Long.doc", "ALPHAN~1DOC");
		auto b = named("Beta File.txt", "BETAFI~1TXT");
		// a's first slot, then b's whole run: decoding restarts at b.
		cases.push_back({"interrupted run", join({{a[0]}, b}), nullptr, {"Beta File.txt"}});
	}
	{
		auto e = named("Hello World.txt", "HELLOW~1TXT");
		// 0xe5 as first byte marks a deleted record, which leaves the two intact slots before it
		// without an owner.
		e[2][0] = 0xe5;
		cases.push_back({"deleted short entry", join({e, named("kept", "KEPT       ")}), nullptr, {"kept"}});
	}
	{
		// 260 is 20 * 13, so all 20 slots are full and there is no terminator.
		auto e = named(std::string(260, 'y'), "YYYYYY~1   ");
		cases.push_back({"20 slots", e, nullptr, {std::string(260, 'y')}});
		auto f = e;
		// Doubles the first slot, then renumbers so the run counts 21, 20, 19 down to 1. Sequence
		// and checksum stay consistent, so the length alone makes the name fall back to the short
		// one.
		f.insert(f.begin() + 1, f[0]);
		f[0][0] = 0x40 | 21;
		f[1][0] = 20;
		cases.push_back({"21 slots", f, nullptr, {"YYYYYY~1"}});
	}
	{
		// Padding after the terminator is not part of the name.
		auto e = named("ab", "AB         ");
		// The slot holds two letters, one zero unit and ten 0xffff units.
		cases.push_back({"0xffff padding", e, nullptr, {"ab"}});
	}
	{
		// A zeroed record is expected to be passed over, not to end the listing.
		auto free0 = std::vector<uint8_t>(32, 0);
		cases.push_back(
			{"free entry before more", join({{free0}, named("after", "AFTER      ")}), nullptr, {"after"}});
	}
	{
		// Attribute 0x08 alone marks the volume label, which is not a file and must not be listed.
		auto vol = short_entry("VOLUMELABEL", 0x08);
		cases.push_back({"volume label", join({{vol}, {short_entry("FILE    TXT")}}), nullptr, {"FILE.TXT"}});
	}
	// In the case byte, 0x08 lowers the base name and 0x10 the extension, so 0x18 lowers both.
	cases.push_back({"case flags", {short_entry("README  TXT", 0x20, 0x08), short_entry("NOTES   TXT", 0x20, 0x18),
					short_entry("UPPER   TXT", 0x20, 0x10), short_entry("NOEXT      ", 0x20, 0x08)},
			 nullptr, {"readme.TXT", "notes.txt", "UPPER.txt", "noext"}});
	cases.push_back({"shortname=win95 ignores flags", {short_entry("README  TXT", 0x20, 0x18)}, "shortname=win95",
			 {"README.TXT"}});
	cases.push_back({"shortname=lower", {short_entry("README  TXT", 0x20, 0)}, "shortname=lower", {"readme.txt"}});
	cases.push_back({"spaces only", {short_entry("           "), short_entry("X       TXT")}, nullptr, {"X.TXT"}});
	// A stored 0x05 stands for a real first byte of 0xe5, which would otherwise read as deleted;
	// in cp437 that is a Greek sigma, and 0x82 is an accented e. The literal is split because A
	// and B would be taken as hex digits.
	cases.push_back({"0x05 first byte, cp437 high bytes", {short_entry("\x05" "AB\x82    TXT")}, "utf8",
			 {"\xcf\x83" "AB\xc3\xa9.TXT"}});
	// ISO 8859-1 has no sigma, hence the question mark, but it has the accented e at 0xe9.
	cases.push_back({"cp437 to iso8859-1", {short_entry("\x05" "AB\x82    TXT")}, nullptr, {"?AB\xe9.TXT"}});
	// 0x80 is a capital C with cedilla in cp437; lowered and converted to ISO 8859-1 it is 0xe7.
	cases.push_back({"cp437 lower case", {short_entry("\x80" "B      TXT")}, "shortname=lower", {"\xe7" "b.txt"}});
	{
		std::u16string n = u"x\u4e2dy";
		auto s = long_slots(n, "X_Y        ");
		s.push_back(short_entry("X_Y        "));
		// The same records give three names: uni_xlate writes the character as a colon and four
		// hex digits, the default set cannot hold it, and utf8 encodes it in three bytes.
		cases.push_back({"uni_xlate", s, "uni_xlate", {"x:4e2dy"}});
		cases.push_back({"unmapped", s, nullptr, {"x?y"}});
		cases.push_back({"utf8 long name", s, "utf8", {"x\xe4\xb8\xad" "y"}});
	}
	return cases;
}

TEST_F(FatNames, CraftedSlotRuns)
{
	for (auto &c : slot_cases()) {
		SCOPED_TRACE(c.what);
		craft_root(c.ents);
		ASSERT_EQ(mount(c.options), 0);
		auto l = list("/mnt");
		EXPECT_EQ(names_of(l), c.want);
		// Whatever lists can be looked up (the search agrees with the
		// listing).
		for (auto &n : c.want)
			if (n.size() <= 255)
				EXPECT_NE(inode_of("mnt/" + n), nullptr) << n;
		// The next case replaces the image, so the volume must be unmounted first; a failure here
		// ends the whole test.
		ASSERT_EQ(umount(), 0);
	}
}

TEST_F(FatNames, MsdosShortNames)
{
	// 0x22 is hidden (0x02) plus archive (0x20); the hidden bit is what the dots option acts on.
	auto hidden = short_entry("SECRET  TXT", 0x22);
	craft_root(join({named("Long Name.txt", "LONGNA~1TXT"), {hidden}, {short_entry("\x82" "T      DOC")}}));
	ASSERT_EQ(mount("msdos"), 0);
	// The msdos type ignores the long slots, lowers ASCII letters and passes byte 0x82 through
	// unchanged.
	EXPECT_EQ(names_of(list("/mnt")), (std::vector<std::string>{"longna~1.txt", "secret.txt", "\x82t.doc"}));
	ASSERT_EQ(umount(), 0);
	ASSERT_EQ(mount("msdos,dots,nocase"), 0);
	// nocase keeps the stored capitals, and dots puts a leading dot on the hidden file.
	EXPECT_EQ(names_of(list("/mnt")), (std::vector<std::string>{"LONGNA~1.TXT", ".SECRET.TXT", "\x82T.DOC"}));
}

TEST_F(FatNames, UnreadableBlockIsSkipped)
{
	std::vector<std::vector<uint8_t>> ents;
	ents.push_back(short_entry("FIRST      "));
	// A 512-byte sector holds 16 records, so zeroed ones pad FIRST to a full sector and put LOST
	// at the start of the next.
	for (int i = 1; i < 16; i++)
		ents.push_back(std::vector<uint8_t>(32, 0));
	ents.push_back(short_entry("LOST       "));
	for (int i = 17; i < 32; i++)
		ents.push_back(std::vector<uint8_t>(32, 0));
	for (auto &e : named("Third Block Name", "THIRDB~1   "))
		ents.push_back(e);
	craft_root(ents);
	// Bad sectors are counted from the start of the disk; this is the root's second sector, the
	// one holding LOST.
	bad_sectors.push_back(root_off() / 512 + 1);
	ASSERT_EQ(mount(), 0);
	auto l = list("/mnt");
	EXPECT_EQ(names_of(l), (std::vector<std::string>{"FIRST", "Third Block Name"}));
	// The entry's offset is its first slot's position.
	EXPECT_EQ(l.back().off, 32 * 32);
}

// A listing that takes one entry per call resumes where it stopped.
int take_one(void *state, const char *name, int len, loff_t, u64, unsigned int)
{
	auto *v = (std::vector<std::string> *)state;
	// The "#" left by the first entry makes the second one be refused, which stops the listing
	// after one name.
	if (!v->empty() && v->back() == "#")
		return -EINVAL;
	v->push_back(std::string(name, (size_t)len));
	v->push_back("#");
	return 0;
}

TEST_F(FatNames, RefusedEntryIsListedNextTime)
{
	// The record filled with 0xe5 counts as deleted, so resuming after TWO has to step over it.
	craft_root(join({named("One Long Name", "ONELON~1   "), {short_entry("TWO        ")},
			 {std::vector<uint8_t>(32, 0xe5)}, named("Three Long", "THREEL~1   ")}));
	ASSERT_EQ(mount(), 0);
	struct file *f = filp_open("/mnt", O_RDONLY | O_DIRECTORY, 0);
	ASSERT_FALSE(IS_ERR(f));
	std::vector<std::string> seen;
	// Five names and one empty call are expected; the limit ends the loop if the position never
	// moves on.
	for (int i = 0; i < 10; i++) {
		std::vector<std::string> one;
		ASSERT_EQ(vfs_readdir(f, take_one, &one), 0);
		if (one.empty())
			break;
		seen.push_back(one[0]);
	}
	EXPECT_EQ(seen, (std::vector<std::string>{".", "..", "One Long Name", "TWO", "Three Long"}));

	// A position inside an entry is refused.
	f->f_pos = 33;
	std::vector<std::string> none;
	// Records start at multiples of 32, so 33 cannot be the start of one.
	EXPECT_EQ(vfs_readdir(f, take_one, &none), -ENOENT);
	filp_close(f, nullptr);
}

TEST_F(FatNames, UnbuildableInodeGetsFreshNumber)
{
	craft_root({short_entry("A          "), short_entry("B          ")});
	ASSERT_EQ(mount(), 0);
	// Where builds cannot be forced to fail the helper returns false and the test is skipped.
	if (!fat_test_fail_builds(2))
		GTEST_SKIP() << "inode builds cannot be made to fail here";
	auto l = list("/mnt");
	ASSERT_EQ(l.size(), 4u);
	// 1 is the root's inode number, so a made-up number must be above it and differ from the other
	// entry's.
	EXPECT_GT(l[2].ino, 1u);
	EXPECT_GT(l[3].ino, 1u);
	EXPECT_NE(l[2].ino, l[3].ino);
}

} // namespace
