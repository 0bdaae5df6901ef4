// Short-name generation and long-name encoding, called on directories of
// a mounted volume: the aliases "in use" are real short entries there.
#include <cstring>
#include <vector>
#include "fat_volume.h"
#include "kheaders_prep.h"
#include "../../fs/fat/fat.h"
#include <orvane/namei.h>
#include <orvane/jiffies.h>

namespace {

// A FAT16 volume mounted with the default options; each case gets a
// directory of its own holding its short names, made through the VFS in
// upper case so that only short entries are written.
struct VfatNames : FatVolume {
	struct inode *root = nullptr;
	struct fat_super_info *sbi = nullptr;
	int dirs = 0;

	void SetUp() override
	{
		FatVolume::SetUp();
		if (IsSkipped() || HasFatalFailure())
			return;
		ASSERT_TRUE(mkfs(16, 16384));
		ASSERT_EQ(mount(), 0) << log();
		struct path p;
		ASSERT_EQ(kern_path("/mnt", 0, &p), 0);
		root = p.dentry->d_inode;
		path_put(&p);
		sbi = MSDOS_SB(root->i_sb);
	}
	// A fresh directory holding the 11-byte names given.
	struct inode *dir_with(const std::vector<std::string> &used)
	{
		std::string d = "/mnt/d" + std::to_string(++dirs);
		EXPECT_EQ(kernel_mkdir(d.c_str(), 0755), 0);
		for (const std::string &n : used) {
			std::string base = n.substr(0, 8), ext = n.substr(8, 3);
			base.erase(base.find_last_not_of(' ') + 1);
			ext.erase(ext.find_last_not_of(' ') + 1);
			std::string file = d + "/" + base + (ext.empty() ? "" : "." + ext);
			EXPECT_EQ(write_file(file, ""), 0) << file;
		}
		struct path p;
		EXPECT_EQ(kern_path(d.c_str(), 0, &p), 0);
		struct inode *i = p.dentry->d_inode;
		path_put(&p);
		return i;
	}
	int make(struct inode *dir, const std::vector<u16> &u, unsigned char *res, unsigned char *lcase,
		 struct nls_charset *nls = nullptr)
	{
		lock_super(dir->i_sb);
		int r = vfat_make_short_name(dir, nls ? nls : sbi->nls_disk, u.data(), (int)u.size(), res, lcase);
		unlock_super(dir->i_sb);
		return r;
	}
};

constexpr u16 MIXED = VFAT_SFN_DISPLAY_WINNT | VFAT_SFN_CREATE_WIN95;
constexpr u16 LOWER = VFAT_SFN_DISPLAY_LOWER | VFAT_SFN_CREATE_WIN95;
constexpr u16 WIN95 = VFAT_SFN_DISPLAY_WIN95 | VFAT_SFN_CREATE_WIN95;
constexpr u16 WINNT = VFAT_SFN_DISPLAY_WINNT | VFAT_SFN_CREATE_WINNT;

std::vector<u16> units(const std::string &utf8)
{
	std::vector<u16> u(utf8.size() + 1);
	int n = utf8s_to_utf16s((const u8 *)utf8.data(), (int)utf8.size(), u.data());
	EXPECT_GE(n, 0) << utf8;
	u.resize(n < 0 ? 0 : (size_t)n);
	return u;
}

struct short_case {
	const char *name; // UTF-8
	u16 policy;
	bool numtail;
	std::vector<std::string> used; // 11-byte names already in the directory
	int result;
	const char *alias; // 11 bytes
	unsigned char lcase;
};

const short_case short_cases[] = {
	// Case and the four policies.
	{"readme.txt", MIXED, true, {}, 0, "README  TXT", 0},
	{"readme.txt", LOWER, true, {}, 0, "README  TXT", 0},
	{"readme.txt", WIN95, true, {}, 0, "README  TXT", 0},
	{"readme.txt", WINNT, true, {}, 1, "README  TXT", CASE_LOWER_BASE | CASE_LOWER_EXT},
	{"README.TXT", MIXED, true, {}, 1, "README  TXT", 0},
	{"README.TXT", WINNT, true, {}, 1, "README  TXT", 0},
	{"README.txt", WINNT, true, {}, 1, "README  TXT", CASE_LOWER_EXT},
	{"readme.TXT", WINNT, true, {}, 1, "README  TXT", CASE_LOWER_BASE},
	{"ReadMe.txt", WINNT, true, {}, 0, "README  TXT", 0},
	{"Makefile", MIXED, true, {}, 0, "MAKEFILE   ", 0},
	{"Makefile", WINNT, true, {}, 0, "MAKEFILE   ", 0},
	{"123.456", WINNT, true, {}, 1, "123     456", 0},
	// An exact alias already taken is refused, not given a tail.
	{"README.TXT", MIXED, true, {"README  TXT"}, -EEXIST, "README  TXT", 0},
	{"readme.txt", WINNT, true, {"README  TXT"}, -EEXIST, "README  TXT", 0},
	// Too long, cut, dropped and replaced characters get a numeric tail.
	{"long file name 1.txt", MIXED, true, {}, 0, "LONGFI~1TXT", 0},
	{"long file name 2.txt", MIXED, true, {"LONGFI~1TXT"}, 0, "LONGFI~2TXT", 0},
	{"longfilename.text", MIXED, true, {}, 0, "LONGFI~1TEX", 0},
	{"abcdefg", MIXED, true, {}, 0, "ABCDEFG    ", 0},
	{"abcdefghi", MIXED, true, {}, 0, "ABCDEF~1   ", 0},
	{"a b.c", MIXED, true, {}, 0, "AB~1    C  ", 0},
	{"[x]+y=z;,", MIXED, true, {}, 0, "_X__Y_~1   ", 0},
	{"a.b.c", MIXED, true, {}, 0, "AB~1    C  ", 0},
	// Leading dots: an extension alone is the base.
	{".bashrc", MIXED, true, {}, 0, "BASHRC~1   ", 0},
	{"...test", MIXED, true, {}, 0, "TEST~1     ", 0},
	{". .x", MIXED, true, {}, 0, "X~1        ", 0},
	{" lead", MIXED, true, {}, 0, "LEAD~1     ", 0},
	{"x.", MIXED, true, {}, 0, "X~1        ", 0},
	// nonumtail: the plain alias while it is free, a tail once it is not.
	{"long file name 1.txt", MIXED, false, {}, 0, "LONGFILETXT", 0},
	{"long file name 1.txt", MIXED, false, {"LONGFILETXT"}, 0, "LONGFI~1TXT", 0},
	{"readme.txt", MIXED, false, {"README  TXT"}, -EEXIST, "README  TXT", 0},
	// Outside ASCII: cp437 has é (0x82, upper 0x90), not the CJK ones.
	{"caf\xc3\xa9.txt", MIXED, true, {}, 0, "CAF\x90    TXT", 0},
	{"caf\xc3\xa9.txt", WINNT, true, {}, 0, "CAF\x90    TXT", 0},
	{"\xe6\x97\xa5\xe6\x9c\xac.txt", MIXED, true, {}, 0, "__~1    TXT", 0},
	// Nothing left of the base.
	{"...", MIXED, true, {}, -EINVAL, nullptr, 0},
	{"  .txt", MIXED, true, {}, 0, "TXT~1      ", 0},
};

TEST_F(VfatNames, short_name_table)
{
	for (const auto &c : short_cases) {
		struct inode *dir = dir_with(c.used);
		sbi->options.shortname = c.policy;
		sbi->options.numtail = c.numtail;
		std::vector<u16> u = units(c.name);
		unsigned char res[MSDOS_NAME + 1] = {}, lcase = 0xff;
		int r = make(dir, u, res, &lcase);
		EXPECT_EQ(r, c.result) << c.name << " policy " << std::hex << c.policy;
		if (c.alias) {
			EXPECT_EQ(std::string((char *)res, MSDOS_NAME), std::string(c.alias, MSDOS_NAME))
				<< c.name << " policy " << std::hex << c.policy;
		}
		if (r >= 0) {
			EXPECT_EQ(lcase, c.lcase) << c.name;
		}
	}
}

TEST_F(VfatNames, numeric_tail_runs_out_into_hex_tail)
{
	std::vector<std::string> used;
	for (int i = 1; i <= 9; i++)
		used.push_back("LONGFI~" + std::to_string(i) + "TXT");
	for (int i = 1; i <= 9; i++)
		used.push_back("A~" + std::to_string(i) + "     B  ");
	used.push_back("LOBEEF~4TXT");
	used.push_back("LOBEE4~4TXT");
	struct inode *dir = dir_with(used);
	u32 saved = jiffies;
	jiffies = 0x0003beefu; // low 16 bits 0xBEEF, bits 16-18: 3
	std::vector<u16> u = units("long file name 10.txt");
	unsigned char res[MSDOS_NAME], lcase;
	// Taken hex names step down by 11.
	EXPECT_EQ(make(dir, u, res, &lcase), 0);
	EXPECT_EQ(std::string((char *)res, MSDOS_NAME), "LOBED9~4TXT");
	// A short base keeps its length before the hex digits.
	u = units("a .b");
	EXPECT_EQ(make(dir, u, res, &lcase), 0);
	EXPECT_EQ(std::string((char *)res, MSDOS_NAME), "ABEEF~4 B  ");
	jiffies = saved;
}

// A base whose first byte is 0xe5 starts with 0x05 so it does not read as
// deleted: a code page of our own maps U+00E5 there with no upper case.
int e5_uni2char(u16 uni, unsigned char *out, int boundlen)
{
	if (boundlen < 1)
		return -ENAMETOOLONG;
	if (uni == 0xe5) {
		*out = 0xe5;
		return 1;
	}
	if (uni < 0x80) {
		*out = (unsigned char)(uni >= 'a' && uni <= 'z' ? uni - 32 : uni);
		return 1;
	}
	return -EINVAL;
}

TEST_F(VfatNames, leading_e5_becomes_05)
{
	struct nls_charset e5 = {};
	e5.charset = "e5test";
	e5.uni2char = e5_uni2char;
	std::vector<u16> u = units("\xc3\xa5x.txt");
	unsigned char res[MSDOS_NAME], lcase;
	EXPECT_EQ(make(root, u, res, &lcase, &e5), 0);
	EXPECT_EQ(std::string((char *)res, MSDOS_NAME), "\x05X      TXT");
}

// ---- long names ----

std::vector<u16> slot_units(const struct msdos_dir_slot *s)
{
	std::vector<u16> u;
	auto take = [&](const u8 *p, int n) {
		for (int i = 0; i < n; i++)
			u.push_back((u16)(p[2 * i] | p[2 * i + 1] << 8));
	};
	take(s->name0_4, 5);
	take(s->name5_10, 6);
	take(s->name11_12, 2);
	return u;
}

struct VfatSlots : VfatNames {
	struct msdos_dir_slot slots[MSDOS_SLOTS];
	int nr = -1;
	struct timespec ts = {1700000123, 0};

	int build(const std::string &name, int is_dir = 0, int cluster = 0)
	{
		memset(slots, 0xaa, sizeof(slots));
		lock_super(root->i_sb);
		int r = vfat_build_slots(root, (const unsigned char *)name.data(), (int)name.size(), is_dir, cluster,
					 &ts, slots, &nr);
		unlock_super(root->i_sb);
		return r;
	}
	const struct msdos_dir_entry *short_entry() { return (const struct msdos_dir_entry *)&slots[nr - 1]; }
	// The units of the long name, in order, padding included.
	std::vector<u16> long_units()
	{
		std::vector<u16> all;
		for (int k = nr - 2; k >= 0; k--) {
			std::vector<u16> s = slot_units(&slots[k]);
			all.insert(all.end(), s.begin(), s.end());
		}
		return all;
	}
};

TEST_F(VfatSlots, readme_with_mixed_gets_one_slot_and_padding)
{
	ASSERT_EQ(build("readme.txt"), 0);
	ASSERT_EQ(nr, 2);
	const struct msdos_dir_slot *s = &slots[0];
	EXPECT_EQ(s->id, 0x41);
	EXPECT_EQ(s->attr, 0x0f);
	EXPECT_EQ(s->reserved, 0);
	EXPECT_EQ(le16_to_cpu(s->start), 0);
	const struct msdos_dir_entry *de = short_entry();
	EXPECT_EQ(std::string((const char *)de->name, 11), "README  TXT");
	EXPECT_EQ(s->alias_checksum, fat_checksum(de->name));
	std::vector<u16> want = {'r', 'e', 'a', 'd', 'm', 'e', '.', 't', 'x', 't', 0x0000, 0xffff, 0xffff};
	EXPECT_EQ(slot_units(s), want);
	EXPECT_EQ(de->attr, ATTR_ARCH);
	EXPECT_EQ(de->lcase, 0);
	EXPECT_EQ(le32_to_cpu(de->size), 0u);
	__le16 t, dt;
	u8 cs;
	fat_time_unix2fat(sbi, &ts, &t, &dt, &cs);
	EXPECT_EQ(de->time, t);
	EXPECT_EQ(de->date, dt);
	EXPECT_EQ(de->ctime_cs, cs);
	EXPECT_EQ(de->ctime, de->time);
	EXPECT_EQ(de->cdate, de->date);
	EXPECT_EQ(de->adate, de->date);
}

TEST_F(VfatSlots, winnt_stores_readme_as_one_short_entry)
{
	sbi->options.shortname = WINNT;
	ASSERT_EQ(build("readme.txt", 1, 0x12345), 0);
	ASSERT_EQ(nr, 1);
	const struct msdos_dir_entry *de = short_entry();
	EXPECT_EQ(std::string((const char *)de->name, 11), "README  TXT");
	EXPECT_EQ(de->lcase, 0x18);
	EXPECT_EQ(de->attr, ATTR_DIR);
	EXPECT_EQ(le16_to_cpu(de->start), 0x2345);
	EXPECT_EQ(le16_to_cpu(de->starthi), 0x1);
}

TEST_F(VfatSlots, names_of_whole_slots_have_no_padding)
{
	std::string n26 = "abcdefghijklmnopqrstuvwxyz";
	ASSERT_EQ(build(n26), 0);
	ASSERT_EQ(nr, 3);
	EXPECT_EQ(slots[0].id, 0x42);
	EXPECT_EQ(slots[1].id, 0x01);
	std::vector<u16> got = long_units();
	EXPECT_EQ(got, std::vector<u16>(n26.begin(), n26.end()));
	EXPECT_EQ(slots[0].alias_checksum, slots[1].alias_checksum);
	// One more character: one unit, the terminator and 11 fillers.
	ASSERT_EQ(build(n26 + "0"), 0);
	ASSERT_EQ(nr, 4);
	got = long_units();
	ASSERT_EQ(got.size(), 39u);
	EXPECT_EQ(got[26], '0');
	EXPECT_EQ(got[27], 0x0000);
	for (size_t i = 28; i < 39; i++)
		EXPECT_EQ(got[i], 0xffff) << i;
}

struct encode_case {
	const char *name;
	bool utf8, uni_xlate;
	int err;
	std::vector<u16> want; // the name's units without padding (checked when given)
};

const encode_case encode_cases[] = {
	{"a:b", false, false, -EINVAL, {}},
	{"a*b", false, false, -EINVAL, {}},
	{"a?b", false, false, -EINVAL, {}},
	{"a<b", false, false, -EINVAL, {}},
	{"a>b", false, false, -EINVAL, {}},
	{"a|b", false, false, -EINVAL, {}},
	{"a\"b", false, false, -EINVAL, {}},
	{"a\\b", false, false, -EINVAL, {}},
	{"a\x01" "b", false, false, -EINVAL, {}},
	{"a\x1f", false, false, -EINVAL, {}},
	{"trailing ", false, false, -EINVAL, {}},
	{" leading", false, false, 0, {' ', 'l', 'e', 'a', 'd', 'i', 'n', 'g'}},
	// uni_xlate escapes: four hex digits of either case.
	{"x:0041y", false, true, 0, {'x', 'A', 'y'}},
	{"x:00e9", false, true, 0, {'x', 0xe9}},
	{":4E2D:6587", false, true, 0, {0x4e2d, 0x6587}},
	{"x:004", false, true, -EINVAL, {}},
	{"x:00g1", false, true, -EINVAL, {}},
	{"x:003A", false, true, -EINVAL, {}}, // an escaped colon is still a colon
	{"x:0000", false, true, -EINVAL, {}},
	// iso8859-1 bytes are their own code points; UTF-8 decodes.
	{"caf\xe9", false, false, 0, {'c', 'a', 'f', 0xe9}},
	{"caf\xc3\xa9", true, false, 0, {'c', 'a', 'f', 0xe9}},
	{"\xf0\x9f\x98\x80", true, false, 0, {0xd83d, 0xde00}},
	{"bad\xc3", true, false, -EINVAL, {}},
	{"bad\xff", true, false, -EINVAL, {}},
};

TEST_F(VfatSlots, encoding_table)
{
	for (const auto &c : encode_cases) {
		sbi->options.utf8 = c.utf8;
		sbi->options.uni_xlate = c.uni_xlate;
		int r = build(c.name);
		EXPECT_EQ(r, c.err) << c.name;
		if (r || c.want.empty())
			continue;
		ASSERT_GE(nr, 2) << c.name;
		std::vector<u16> got = long_units();
		got.resize(c.want.size());
		EXPECT_EQ(got, c.want) << c.name;
		EXPECT_EQ(long_units()[c.want.size()], 0x0000) << c.name;
	}
}

TEST_F(VfatSlots, length_limits)
{
	// 256 characters fill 20 slots in an 8-bit set; through UTF-8 the
	// limit is 255 units.
	std::string n256(256, 'x'), n255(255, 'x'), n257(257, 'x');
	ASSERT_EQ(build(n256), 0);
	EXPECT_EQ(nr, 21);
	EXPECT_EQ(slots[0].id, 0x40 | 20);
	EXPECT_EQ(build(n257), -ENAMETOOLONG);
	sbi->options.utf8 = 1;
	EXPECT_EQ(build(n256), -ENAMETOOLONG);
	ASSERT_EQ(build(n255), 0);
	EXPECT_EQ(nr, 21);
	// Far longer input must not run past the work area.
	EXPECT_EQ(build(std::string(4000, 'y')), -ENAMETOOLONG);
	std::string wide;
	for (int i = 0; i < 128; i++)
		wide += "\xc3\xa9";
	EXPECT_EQ(build(wide), 0);
	EXPECT_EQ(nr, 11);
	sbi->options.utf8 = 0;
	EXPECT_EQ(build(std::string(4000, 'y')), -ENAMETOOLONG);
}

} // namespace
