/*
 * Pins down the kernel's string helpers and its character class table. Where a helper means the
 * same as its C library namesake, the host's function gives the expected value; otherwise the
 * results are written out, including return values, untouched bytes and the edges at size 0.
 * Helpers that edit in place get local writable arrays, often filled with a marker byte so that a
 * stray write shows.
 */
#include <gtest/gtest.h>
#include <cctype>
#include <cstring>
#include <string>
#include <vector>
#include "kstring.h"

namespace {
// Reduces a result to -1, 0 or 1, so the table below checks only the direction of a difference and
// not its size.
int sign(int v) { return (v > 0) - (v < 0); }
}

TEST(string_compare, case_insensitive_table)
{
	// n limits strnicmp and k_strncasecmp only. In the first row, n = 2 stops both before 'C'
	// meets 'd' and they give 0, while k_strcasecmp reads on and gives a negative result.
	struct c {
		const char *a, *b;
		size_t n;
		int nicmp, casecmp, ncasecmp;
	} cases[] = {
		{"ABC", "abd", 2, 0, -1, 0},
		{"ABC", "abd", 3, -1, -1, -1},
		{"abc", "ABC", 10, 0, 0, 0},
		{"a", "b", 0, 0, -1, 0},
		{"ab", "abc", 10, -'c', -'c', -'c'},  // s1 ends first: -c2
		{"abC", "ab", 10, 'C', 'c', 'c'},     // s2 ends first: c1 as it was
		{"\xc4", "\xe4", 1, 0, 0, 0},         // Latin-1 capital A with diaeresis
		{"\xd7", "\xf7", 1, -0x20, -0x20, -0x20}, // multiply and divide signs are not letters
		{"a\xff", "a\x01", 2, 0xfe, 0xfe, 0xfe},  // bytes compare unsigned
	};
	for (const auto &t : cases) {
		EXPECT_EQ(sign(strnicmp(t.a, t.b, t.n)), sign(t.nicmp)) << t.a << " " << t.b;
		EXPECT_EQ(sign(k_strcasecmp(t.a, t.b)), sign(t.casecmp)) << t.a << " " << t.b;
		EXPECT_EQ(sign(k_strncasecmp(t.a, t.b, t.n)), sign(t.ncasecmp)) << t.a << " " << t.b;
	}
	// Here the exact value counts: when one string ends first, strnicmp returns the other's next
	// byte, negated if the first string is the shorter, and 'C' is not folded to 'c'.
	EXPECT_EQ(strnicmp("ab", "abc", 10), -'c');
	EXPECT_EQ(strnicmp("abC", "ab", 10), 'C');
}

TEST(string_search, chr_family_and_spans)
{
	const char *s = "hello, world";
	EXPECT_EQ(k_strchr(s, 'o'), s + 4);
	// The terminator belongs to the string for k_strchr and k_strrchr, so a search for 0 gives its
	// end. strnchr below differs: it stops at the terminator and returns null.
	EXPECT_EQ(k_strchr(s, 0), s + strlen(s));
	EXPECT_EQ(k_strchr(s, 'z'), nullptr);
	EXPECT_EQ(k_strrchr(s, 'o'), s + 8);
	EXPECT_EQ(k_strrchr(s, 0), s + strlen(s));
	EXPECT_EQ(k_strrchr(s, 'z'), nullptr);
	// The first 'o' is at index 4; a count of 4 covers indexes 0 to 3 and misses it, a count of 5
	// reaches it.
	EXPECT_EQ(strnchr(s, 4, 'o'), nullptr);
	EXPECT_EQ(strnchr(s, 5, 'o'), s + 4);
	EXPECT_EQ(strnchr(s, 100, 0), nullptr);
	EXPECT_EQ(strnchr(s, 100, 'd'), s + 11);
	EXPECT_EQ(k_strnlen(s, 3), 3u);
	EXPECT_EQ(k_strnlen(s, 100), strlen(s));
	EXPECT_EQ(k_strnlen("", 0), 0u);

	const char *spans[][2] = {{"abcabcx", "abc"}, {"", "abc"}, {"abc", ""}, {"xyz", "abc"}, {"aaa", "a"}};
	for (auto &p : spans) {
		EXPECT_EQ(k_strspn(p[0], p[1]), strspn(p[0], p[1])) << p[0] << "/" << p[1];
		EXPECT_EQ(k_strcspn(p[0], p[1]), strcspn(p[0], p[1])) << p[0] << "/" << p[1];
		EXPECT_EQ(k_strpbrk(p[0], p[1]), strpbrk(p[0], p[1])) << p[0] << "/" << p[1];
	}
	const char *hay[][2] = {{"abcabd", "abd"}, {"abc", ""}, {"", ""}, {"ab", "abc"}, {"aaab", "aab"}, {"abc", "c"},
				{"abc", "x"}};
	for (auto &p : hay)
		EXPECT_EQ(k_strstr(p[0], p[1]), strstr(p[0], p[1])) << p[0] << "/" << p[1];

	unsigned char area[4] = {1, 2, 3, 4};
	EXPECT_EQ(memscan(area, 3, 4), area + 2);
	// A miss gives the address just past the area, not null, so a caller must compare with area +
	// size.
	EXPECT_EQ(memscan(area, 9, 4), area + 4);
	EXPECT_EQ(memscan(area, 0x103, 4), area + 2) << "c is compared as a byte";
	EXPECT_EQ(memscan(area, 1, 0), area);
}

TEST(string_edit, strsep_walks_tokens_including_empty_ones)
{
	char buf[] = "a,,b";
	char *cur = buf;
	std::vector<std::string> got;
	// Each call ends a token by writing into buf and moves cur past the separator. The third call
	// finds no further comma, returns "b" and sets cur to null, which makes the fourth return null
	// and ends the loop.
	while (char *t = k_strsep(&cur, ","))
		got.push_back(t);
	EXPECT_EQ(got, (std::vector<std::string>{"a", "", "b"}));
	EXPECT_EQ(cur, nullptr);
	EXPECT_EQ(k_strsep(&cur, ","), nullptr);
	char buf2[] = "x;y z";
	cur = buf2;
	EXPECT_STREQ(k_strsep(&cur, " ;"), "x");
	EXPECT_STREQ(cur, "y z");
}

TEST(string_edit, strstrip_and_sysfs_streq)
{
	struct {
		const char *in, *out;
	} strips[] = {{"  a b \n\t", "a b"}, {"    ", ""}, {"", ""}, {"x", "x"}, {"\xa0y\xa0", "y"}};
	for (auto &t : strips) {
		char buf[32];
		strcpy(buf, t.in);
		// Trailing white space is cut off inside buf, while leading white space is skipped by
		// returning a later pointer. The caller must use r, because buf still begins with the
		// blanks.
		char *r = strstrip(buf);
		EXPECT_STREQ(r, t.out) << '"' << t.in << '"';
		EXPECT_GE(r, buf);
		EXPECT_LT(r, buf + sizeof(buf));
	}
	char empty[1] = "";
	// The array holds nothing but the terminator, so there is no last character before it to look
	// at.
	EXPECT_EQ(strstrip(empty), empty);

	// One newline at the end of either string is ignored. A second newline, or text after the
	// newline, makes the strings differ.
	struct {
		const char *a, *b;
		bool eq;
	} streq[] = {{"on", "on\n", true}, {"on\n", "on", true}, {"on\n", "on\n", true}, {"on", "on\n\n", false},
		     {"o", "on", false}, {"on", "on", true}, {"", "\n", true}, {"on", "of", false}, {"on\nx", "on", false}};
	for (auto &t : streq)
		EXPECT_EQ(sysfs_streq(t.a, t.b), t.eq) << '"' << t.a << "\" \"" << t.b << '"';
}

TEST(string_copy, strlcpy_strlcat_strncat)
{
	char buf[8];
	memset(buf, 'x', sizeof(buf));
	// The result is the full source length, so 6 against a size of 4 tells the caller that the
	// text was cut.
	EXPECT_EQ(strlcpy(buf, "abcdef", 4), 6u);
	EXPECT_STREQ(buf, "abc");
	memset(buf, 'x', sizeof(buf));
	EXPECT_EQ(strlcpy(buf, "abcdef", 0), 6u);
	EXPECT_EQ(buf[0], 'x');
	EXPECT_EQ(strlcpy(buf, "ab", sizeof(buf)), 2u);
	EXPECT_STREQ(buf, "ab");

	char cat[5] = "abc";
	// The result is the length the joined text would need, 3 + 2 = 5. Five bytes hold four
	// characters and the terminator, so the "e" is dropped.
	EXPECT_EQ(strlcat(cat, "de", sizeof(cat)), 5u);
	EXPECT_STREQ(cat, "abcd");
	char cat2[8] = "ab";
	EXPECT_EQ(strlcat(cat2, "cd", sizeof(cat2)), 4u);
	EXPECT_STREQ(cat2, "abcd");

	char n[8] = "ab";
	// Bytes 3 to 7 are no longer zero, so "abcd" compares equal below only if k_strncat writes its
	// own terminator at index 4.
	memset(n + 3, 'x', 5);
	EXPECT_EQ(k_strncat(n, "cdef", 2), n);
	EXPECT_STREQ(n, "abcd");
	EXPECT_EQ(k_strncat(n, "", 3), n);
	EXPECT_STREQ(n, "abcd");
	char z[4] = {'a', 0, 'x', 'x'};
	k_strncat(z, "b", 0);
	EXPECT_EQ(z[1], 0) << "count 0 appends nothing";
	EXPECT_EQ(z[2], 'x') << "count 0 writes no terminator";
}

TEST(string_copy_death, strlcat_onto_overfull_destination_is_a_bug)
{
	char buf[8] = "abcd";
	// The size of 4 covers just "abcd" without its terminator, so no string end lies within the
	// stated bounds. The death test runs the call in a child process, so the rest of the suite
	// goes on.
	EXPECT_DEATH(strlcat(buf, "x", 4), "kernel BUG");
}

TEST(ctype, table_classes_follow_latin1)
{
	// ASCII agrees with the C library in the "C" locale.
	for (int c = 0; c < 128; c++) {
		unsigned char m = _ctype[c];
		EXPECT_EQ(!!(m & 0x01), !!isupper(c)) << c;
		EXPECT_EQ(!!(m & 0x02), !!islower(c)) << c;
		EXPECT_EQ(!!(m & 0x04), !!isdigit(c)) << c;
		EXPECT_EQ(!!(m & 0x08), !!iscntrl(c)) << c;
		EXPECT_EQ(!!(m & 0x10), !!ispunct(c)) << c;
		EXPECT_EQ(!!(m & 0x20), !!isspace(c)) << c;
		// Digits are found by 0x04. The letters A to F and a to f lack that bit, so they must
		// carry 0x40.
		EXPECT_EQ(!!(m & (0x04 | 0x40)), !!isxdigit(c)) << c;
	}
	// From here the whole entry is compared, so an extra class bit fails as well. 0xd7 and 0xf7
	// differ by 0x20 like a letter pair, but are punctuation and must not be folded together.
	EXPECT_EQ(_ctype[0xa0], 0x20 | 0x80);
	EXPECT_EQ(_ctype[0xc4], 0x01);
	EXPECT_EQ(_ctype[0xdf], 0x02);
	EXPECT_EQ(_ctype[0xd7], 0x10);
	EXPECT_EQ(_ctype[0xf7], 0x10);
	EXPECT_EQ(_ctype[0x80], 0);
	EXPECT_EQ(_ctype[0xbf], 0x10);
}
