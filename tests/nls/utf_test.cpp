/*
 * Exercises the kernel's conversions between UTF-8, UTF-32 and UTF-16, one character or one string
 * at a time. Tables of named cases drive the single-character tests and the UTF-16 to UTF-8 test,
 * while separate tests cover round trips, strings and byte order. Output buffers in the table
 * tests are first filled with a marker byte, so a write beyond the allowed space shows up. The two
 * string directions treat bad input differently: UTF-8 to UTF-16 fails the whole call, and UTF-16
 * to UTF-8 skips what it cannot write.
 */
#include <gtest/gtest.h>
#include <cstring>
#include <string>
#include <vector>
#include <orvane/nls.h>
#include <orvane/errno.h>

namespace {

struct utf8_case {
	const char *name;
	std::string bytes;
	int ret;
	// Compared only when ret is positive, so the failing rows put 0 here as a filler.
	unicode_t u;
};

// A lead byte gives the high bits and each continuation byte six more: C3 A9 is 0x03 << 6 | 0x29 =
// 0xE9. Over-long rows spell a value in more bytes than it needs, as C0 AF does for 0x2F.
const utf8_case utf8_cases[] = {
	{"ascii", "A", 1, 'A'},
	{"two bytes", "\xC3\xA9", 2, 0xE9},
	{"three bytes", "\xE2\x82\xAC", 3, 0x20AC},
	{"four bytes", "\xF0\x9F\x98\x80", 4, 0x1F600},
	{"largest code point", "\xF4\x8F\xBF\xBF", 4, 0x10FFFF},
	{"over-long slash", "\xC0\xAF", -1, 0},
	{"over-long three", "\xE0\x80\xAF", -1, 0},
	{"over-long four", "\xF0\x8F\xBF\xBF", -1, 0},
	{"surrogate", "\xED\xA0\x80", -1, 0},
	{"low surrogate", "\xED\xBF\xBF", -1, 0},
	{"past U+10FFFF", "\xF4\x90\x80\x80", -1, 0},
	{"five bytes", "\xF8\x88\x80\x80\x80", -1, 0},
	{"six bytes", "\xFC\x84\x80\x80\x80\x80", -1, 0},
	{"cut short", "\xE2\x82", -1, 0},
	{"bad continuation", "\xE2\x28\xAC", -1, 0},
	{"lone continuation", "\x80\x80\x80\x80\x80\x80\x80", -1, 0},
	{"no lead byte", "\xFE\x80\x80\x80\x80\x80\x80", -1, 0},
	{"empty", "", -1, 0},
};

TEST(utf8_to_utf32, table)
{
	for (const auto &c : utf8_cases) {
		unicode_t u = 0xDEAD;
		// The size comes from the std::string and not from strlen, so the cut-short row passes
		// exactly two bytes.
		int r = utf8_to_utf32((const u8 *)c.bytes.data(), (int)c.bytes.size(), &u);
		EXPECT_EQ(r, c.ret) << c.name;
		if (c.ret > 0) {
			EXPECT_EQ(u, c.u) << c.name;
		}
	}
	// The length given is the limit, whatever follows in memory.
	unicode_t u;
	EXPECT_EQ(utf8_to_utf32((const u8 *)"\xF0\x9F\x98\x80", 3, &u), -1);
	EXPECT_EQ(utf8_to_utf32((const u8 *)"x", 0, &u), -1);
}

struct utf32_case {
	unicode_t u;
	// Bytes the converter may write; zero and negative values are cases of their own.
	int room;
	int ret;
	const char *bytes;
};

const utf32_case utf32_cases[] = {
	{'A', 1, 1, "A"},
	{0x7FF, 2, 2, "\xDF\xBF"},
	{0x800, 3, 3, "\xE0\xA0\x80"},
	{0x1F600, 6, 4, "\xF0\x9F\x98\x80"},
	{0x10FFFF, 4, 4, "\xF4\x8F\xBF\xBF"},
	{0x110000, 6, -1, ""},
	{0xD800, 6, -1, ""},
	{0xDFFF, 6, -1, ""},
	{0x20AC, 2, -1, ""},   // needs three bytes
	{'A', 0, -1, ""},
	{'A', -1, -1, ""},
};

TEST(utf32_to_utf8, table)
{
	for (const auto &c : utf32_cases) {
		u8 buf[8];
		memset(buf, 0xAA, sizeof(buf));
		int r = utf32_to_utf8(c.u, buf, c.room);
		EXPECT_EQ(r, c.ret) << std::hex << c.u;
		if (r > 0) {
			EXPECT_EQ(0, memcmp(buf, c.bytes, r)) << std::hex << c.u;
		}
		// After a failure the check starts at 0, so a refused character must leave the buffer
		// untouched.
		for (int i = r > 0 ? r : 0; i < 8; i++)
			EXPECT_EQ(buf[i], 0xAA) << "write past the result for " << std::hex << c.u;
	}
	EXPECT_EQ(utf32_to_utf8('A', nullptr, 4), 0);
}

// Every code point survives the trip out and back.
TEST(utf8_utf32, round_trip)
{
	// Steps by one below 0x3000, which covers the one- and two-byte forms and the change to three
	// bytes at 0x800, then by 97 to keep the run short.
	for (unicode_t u = 1; u <= 0x10FFFF; u += (u < 0x3000 ? 1 : 97)) {
		if (u >= 0xD800 && u <= 0xDFFF)
			continue;
		u8 buf[6];
		int n = utf32_to_utf8(u, buf, sizeof(buf));
		ASSERT_GT(n, 0) << std::hex << u;
		unicode_t back;
		ASSERT_EQ(utf8_to_utf32(buf, n, &back), n) << std::hex << u;
		ASSERT_EQ(back, u);
	}
}

TEST(utf8s_to_utf16s, strings)
{
	u16 out[16];
	const char *s = "a\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80z";
	ASSERT_EQ(utf8s_to_utf16s((const u8 *)s, (int)strlen(s), out), 6);
	// U+1F600 becomes a pair: less 0x10000 it is 0xF600, whose top ten bits 0x3D give 0xD83D and
	// low ten bits 0x200 give 0xDE00. Four characters outside ASCII or in it plus that pair make
	// six units.
	const u16 want[] = {'a', 0xE9, 0x20AC, 0xD83D, 0xDE00, 'z'};
	EXPECT_EQ(0, memcmp(out, want, sizeof(want)));

	// The length and a NUL both end the string.
	EXPECT_EQ(utf8s_to_utf16s((const u8 *)"abc", 2, out), 2);
	EXPECT_EQ(utf8s_to_utf16s((const u8 *)"ab\0cd", 5, out), 2);
	// One bad sequence anywhere fails the whole call.
	EXPECT_EQ(utf8s_to_utf16s((const u8 *)"ab\xC0\xAF", 4, out), -EINVAL);
	EXPECT_EQ(utf8s_to_utf16s((const u8 *)"ab\xED\xA0\x80", 5, out), -EINVAL);
	// A sequence cut by the length is bad, not read past.
	EXPECT_EQ(utf8s_to_utf16s((const u8 *)"\xF0\x9F\x98\x80", 3, out), -EINVAL);
}

struct utf16_case {
	const char *name;
	std::vector<u16> units;
	int room;
	std::string want;
};

// In the first row the euro needs three bytes and finds room for two, so it is passed over and the
// later A still goes in.
const utf16_case utf16_cases[] = {
	{"euro skipped, A fits", {0x20AC, 0x0041}, 2, "A"},
	{"lone low surrogate", {0xDC00, 0x0042}, 8, "B"},
	{"high then not low", {0xD800, 0x0041}, 8, "A"},
	{"pair", {0xD83D, 0xDE00, 'x'}, 8, "\xF0\x9F\x98\x80x"},
	{"high last ends", {'a', 0xD83D}, 8, "a"},
	{"zero unit ends", {'a', 0, 'b'}, 8, "a"},
	{"room bounds bytes", {'a', 'b', 'c'}, 2, "ab"},
	{"two-byte char", {0xE9, 0x20AC}, 8, "\xC3\xA9\xE2\x82\xAC"},
	{"no room", {'a'}, 0, ""},
};

TEST(utf16s_to_utf8s, table)
{
	for (const auto &c : utf16_cases) {
		u8 buf[16];
		memset(buf, 0xAA, sizeof(buf));
		int r = utf16s_to_utf8s(c.units.data(), (int)c.units.size(), UTF16_HOST_ENDIAN, buf, c.room);
		EXPECT_EQ(r, (int)c.want.size()) << c.name;
		EXPECT_EQ(std::string((char *)buf, r > 0 ? r : 0), c.want) << c.name;
		// Starts at the room, not at the result, so bytes between the two are not checked.
		for (int i = c.room; i < 16; i++)
			EXPECT_EQ(buf[i], 0xAA) << c.name << ": wrote past the room";
	}
	const u16 one = 'a';
	u8 b;
	EXPECT_EQ(utf16s_to_utf8s(&one, 0, UTF16_HOST_ENDIAN, &b, 1), 0);
}

TEST(utf16s_to_utf8s, byte_orders)
{
	// U+20AC then U+1F600 as bytes on the wire in each order.
	const u8 le[] = {0xAC, 0x20, 0x3D, 0xD8, 0x00, 0xDE};
	const u8 be[] = {0x20, 0xAC, 0xD8, 0x3D, 0xDE, 0x00};
	const std::string want = "\xE2\x82\xAC\xF0\x9F\x98\x80";
	u16 units[3];
	u8 buf[16];

	// Copying the bytes keeps their wire order in memory, so the expected text is the same
	// whatever the host's own order.
	memcpy(units, le, sizeof(le));
	int r = utf16s_to_utf8s(units, 3, UTF16_LITTLE_ENDIAN, buf, sizeof(buf));
	EXPECT_EQ(std::string((char *)buf, r > 0 ? r : 0), want);
	memcpy(units, be, sizeof(be));
	r = utf16s_to_utf8s(units, 3, UTF16_BIG_ENDIAN, buf, sizeof(buf));
	EXPECT_EQ(std::string((char *)buf, r > 0 ? r : 0), want);

	const u16 host[] = {0x20AC, 0xD83D, 0xDE00};
	r = utf16s_to_utf8s(host, 3, UTF16_HOST_ENDIAN, buf, sizeof(buf));
	EXPECT_EQ(std::string((char *)buf, r > 0 ? r : 0), want);
}

} // namespace
