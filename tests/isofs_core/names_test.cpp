// Recording dates, the name forms of a record (normal, acorn, off, Joliet
// in a character set and in UTF-8) and the four hash and compare rules.
#include <gtest/gtest.h>
#include <string>
#include "kheaders_prep.h"
#include "../../fs/isofs/isofs.h"
#include "../../fs/nls/nls_table.h"
#include <orvane/errno.h>
#include "iso_fixture.h"

namespace {

struct date_case {
	uint8_t d[7];
	int flag;
	int64_t want; // -1: from the host's timegm, offset applied
};

// Days from 1970-01-01 by the proleptic Gregorian calendar, counted
// independently of the code under test.
int64_t civil_days(int y, unsigned m, unsigned d)
{
	y -= m <= 2;
	const int era = (y >= 0 ? y : y - 399) / 400;
	const unsigned yoe = (unsigned)(y - era * 400);
	const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
	const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
	return (int64_t)era * 146097 + (int64_t)doe - 719468;
}

int64_t host_time(const uint8_t *d)
{
	return civil_days(1900 + d[0], d[1], d[2]) * 86400 + d[3] * 3600 + d[4] * 60 + d[5];
}

TEST(IsoDate, Table)
{
	const date_case cases[] = {
		{{70, 1, 1, 0, 0, 0, 0}, 0, 0},
		{{70, 1, 1, 0, 0, 0, 4}, 0, -3600},        // one hour east of GMT
		{{70, 1, 1, 0, 0, 0, (uint8_t)-20}, 0, 18000},
		{{70, 1, 1, 0, 0, 0, 53}, 0, 0},           // offset out of range: ignored
		{{70, 1, 1, 0, 0, 0, 4}, 1, 0},            // High Sierra: no offset byte
		{{69, 12, 31, 23, 59, 59, 0}, 0, 0},        // before 1970
		// Month 0 adds no month lengths: a day in January.
		{{99, 0, 1, 0, 0, 0, 0}, 0, 915148800},     // 1999-01-01
		{{96, 0, 15, 0, 0, 0, 0}, 0, 821664000},    // 1996-01-15, no leap day yet
		// Months past 12 add the twelve lengths only: January of the next year.
		{{99, 13, 1, 0, 0, 0, 0}, 0, 946684800},    // 2000-01-01
		{{96, 13, 1, 0, 0, 0, 0}, 0, 852076800},    // 1997-01-01, after a leap year
		{{99, 255, 1, 0, 0, 0, 0}, 0, 946684800},
		{{72, 3, 1, 0, 0, 0, 0}, 0, -1},            // after the first leap day
		{{100, 2, 29, 12, 0, 0, 0}, 0, -1},
		{{120, 12, 31, 23, 59, 59, 0}, 0, -1},
		{{137, 1, 19, 3, 14, 7, 0}, 0, -1},         // the last second of signed 32 bits
	};
	for (const auto &c : cases) {
		int64_t want = c.want == -1 ? host_time(c.d) : c.want;
		EXPECT_EQ(iso_date(c.d, c.flag), (int)want)
			<< (int)c.d[0] << "-" << (int)c.d[1] << "-" << (int)c.d[2] << " tz " << (int)(int8_t)c.d[6];
	}
}

// A record in a buffer with room for the system-use area after it.
struct Rec {
	uint8_t buf[256] {};
	struct iso_directory_record *de() { return (struct iso_directory_record *)buf; }
	Rec(const std::string &name, uint8_t flags = 0, const std::string &su = "")
	{
		IsoImage::record(buf, 40, 100, flags, name, su);
	}
};

struct Mount {
	struct superblock sb {};
	struct isofs_super_info sbi {};
	struct inode inode {};
	Mount()
	{
		sb.s_fs_info = &sbi;
		inode.i_sb = &sb;
		sbi.s_rock_offset = -1;
	}
};

TEST(IsoNames, NormalTranslation)
{
	const std::pair<std::string, std::string> cases[] = {
		{"FILE.TXT;1", "file.txt"}, {"A;B", "a.b"},     {"README.;1", "readme"}, {"README.;2", "readme..2"},
		{"ABC;2", "abc.2"},         {"X/Y", "x.y"},     {"MIXed", "mixed"},     {std::string("AB\0CD", 5), "ab"},
		{"NOVERSION", "noversion"}, {";1", ""},
	};
	Mount m;
	for (const auto &c : cases) {
		Rec r(c.first);
		char out[300];
		int n = isofs_name_translate(r.de(), out, &m.inode);
		EXPECT_EQ(std::string(out, (size_t)n), c.second) << c.first;
	}
}

TEST(IsoNames, AcornAttributes)
{
	Mount m;
	std::string area(32, '\0');
	memcpy(&area[0], "ARCHIMEDES", 10);
	area[11] = (char)0x23;
	area[12] = (char)0xf1;
	area[13] = (char)0xff;
	area[19] = 1;
	Rec r("_RUN;1", 0, area);
	char out[300];
	int n = get_acorn_filename(r.de(), out, &m.inode);
	EXPECT_EQ(std::string(out, (size_t)n), "!run,123");
	// The same as a directory: no file type; an area of another size: plain.
	Rec d("_RUN", ISOFS_FLAG_DIR, area);
	n = get_acorn_filename(d.de(), out, &m.inode);
	EXPECT_EQ(std::string(out, (size_t)n), "!run");
	Rec s("_RUN;1", 0, area + "XX");
	n = get_acorn_filename(s.de(), out, &m.inode);
	EXPECT_EQ(std::string(out, (size_t)n), "_run");
}

std::string ucs2(const std::u16string &s)
{
	std::string out;
	for (char16_t c : s) {
		out += (char)(c >> 8);
		out += (char)(c & 0xff);
	}
	return out;
}

TEST(IsoNames, Joliet)
{
	static bool nls;
	if (!nls) {
		nls = true;
		int r = init_nls_iso8859_1();
		ASSERT_TRUE(r == 0 || r == -EBUSY) << r; // the volume tests may have registered it
	}
	struct case_ {
		std::u16string in;
		std::string charset, utf8;
	};
	const case_ cases[] = {
		{u"README.TXT;1", "README.TXT", "README.TXT"},
		{u"NAME..", "NAME", "NAME"},
		{u"Caf\u00e9", "Caf\xe9", "Caf\xc3\xa9"},
		{u"\u4e2d.txt", "?.txt", "\xe4\xb8\xad.txt"},
		{u"A;1", "A", "A"},
		{u";1", ";1", ";1"}, // too short to carry a version
		{u"..", ".", "."},
		{std::u16string(u"AB\0CD", 5), "AB", "AB"}, // a 0 unit ends the name
	};
	struct nls_charset *cs = load_nls("iso8859-1");
	ASSERT_NE(cs, nullptr);
	for (const auto &c : cases) {
		Rec r(ucs2(c.in));
		unsigned char out[ISOFS_NAME_ROOM];
		Mount m;
		m.sbi.s_nls_iocharset = cs;
		int n = get_joliet_filename(r.de(), out, &m.inode);
		EXPECT_EQ(std::string((char *)out, (size_t)n), c.charset) << c.charset;
		m.sbi.s_nls_iocharset = nullptr;
		m.sbi.s_utf8 = 1;
		n = get_joliet_filename(r.de(), out, &m.inode);
		EXPECT_EQ(std::string((char *)out, (size_t)n), c.utf8) << c.utf8;
	}
	unload_nls(cs);
}

u32 hash_of(int set, const char *s)
{
	struct hashed_name q = {0, (u32)strlen(s), (const unsigned char *)s};
	isofs_dentry_ops[set].d_hash(nullptr, &q);
	return q.hash;
}

bool same(int set, const char *a, const char *b)
{
	struct hashed_name x = {0, (u32)strlen(a), (const unsigned char *)a};
	struct hashed_name y = {0, (u32)strlen(b), (const unsigned char *)b};
	return isofs_dentry_ops[set].d_compare(nullptr, &x, &y) == 0;
}

TEST(IsoNames, HashAndCompare)
{
	// h = (h + (c << 4) + (c >> 4)) * 11 over "ab".
	u32 h = ((0 + ('a' << 4) + ('a' >> 4)) * 11u);
	h = (h + ('b' << 4) + ('b' >> 4)) * 11u;
	EXPECT_EQ(hash_of(0, "ab"), h);
	EXPECT_EQ(hash_of(1, "readme.txt"), hash_of(1, "README.TXT"));
	EXPECT_NE(hash_of(0, "readme.txt"), hash_of(0, "README.TXT"));
	EXPECT_EQ(hash_of(1, "\xc9t\xe9"), hash_of(1, "\xe9t\xe9")); // Latin-1 capitals fold too
	EXPECT_EQ(hash_of(2, "abc.."), hash_of(2, "abc"));
	EXPECT_EQ(hash_of(3, "ABC."), hash_of(3, "abc"));
	EXPECT_EQ(hash_of(2, "..."), 0u);
	EXPECT_NE(hash_of(0, "abc.."), hash_of(0, "abc"));

	const struct {
		int set;
		const char *a, *b;
		bool match;
	} cmps[] = {
		{0, "readme.txt", "readme.txt", true}, {0, "readme.txt", "README.TXT", false},
		{1, "readme.txt", "README.TXT", true}, {1, "readme.txt", "README.TX", false},
		{2, "abc..", "abc", true},             {2, "ABC", "abc", false},
		{3, "ABC.", "abc..", true},            {0, "abc.", "abc", false},
	};
	for (const auto &c : cmps)
		EXPECT_EQ(same(c.set, c.a, c.b), c.match) << c.set << " " << c.a << " " << c.b;
}

} // namespace
