// The scanner against the host's sscanf where the two agree, and against
// written-out results where the kernel's rules differ.
#include <gtest/gtest.h>
#include <climits>
#include <cstdio>
#include <cstring>
#include "kfmt.h"

namespace {

// Count and stored value of one conversion, kernel beside host.
template <typename T> void expect_like_host(const char *input, const char *fmt)
{
	T got = (T)0x5a, want = (T)0x5a;
	int n = k_sscanf(input, fmt, &got);
	int m = std::sscanf(input, fmt, &want);
	EXPECT_EQ(n, m) << "\"" << input << "\" by \"" << fmt << "\"";
	EXPECT_EQ(got, want) << "\"" << input << "\" by \"" << fmt << "\"";
}

TEST(sscanf, integers_match_host)
{
	const char *const inputs[] = {"42", "-42", "0", "-0", "0x1f", "0X1F", "017", "  7", "\t\n9 z", "ff",
				      "123abc", "2147483647", "-2147483648", "4294967295", "65535", "-129", "z1"};
	for (const char *in : inputs) {
		expect_like_host<int>(in, "%d");
		expect_like_host<int>(in, "%i");
		expect_like_host<short>(in, "%hd");
		expect_like_host<signed char>(in, "%hhd");
		expect_like_host<long long>(in, "%lld");
		expect_like_host<long long>(in, "%Ld");
		expect_like_host<long>(in, "%ld");
		if (strchr(in, '-')) // the host's unsigned conversions take a sign
			continue;
		expect_like_host<unsigned>(in, "%x");
		expect_like_host<unsigned>(in, "%X");
		expect_like_host<unsigned>(in, "%o");
		expect_like_host<unsigned short>(in, "%hx");
		expect_like_host<unsigned char>(in, "%hhx");
		expect_like_host<unsigned long long>(in, "%llx");
		expect_like_host<unsigned>(in, "%u");
		expect_like_host<unsigned long>(in, "%lu");
		expect_like_host<size_t>(in, "%zu");
		expect_like_host<unsigned long long>(in, "%llu");
	}
	// Full 64-bit values, in the conversions whose range holds them.
	for (const char *in : {"9223372036854775807", "-9223372036854775808", "-1"}) {
		expect_like_host<long long>(in, "%lld");
		expect_like_host<long long>(in, "%Li");
		expect_like_host<long>(in, "%ld");
	}
	expect_like_host<unsigned long long>("18446744073709551615", "%llu");
	expect_like_host<unsigned long long>("0xffffffffffffffff", "%llx");
	expect_like_host<unsigned long long>("ffffffffffffffff", "%llx");
}

TEST(sscanf, mixed_formats)
{
	int a = 0, b = 0, n = -1;
	char word[16] = "";
	EXPECT_EQ(k_sscanf("12 abc", "%d %s", &a, word), 2);
	EXPECT_EQ(a, 12);
	EXPECT_STREQ(word, "abc");
	EXPECT_EQ(k_sscanf("x", "%d", &a), 0);
	EXPECT_EQ(k_sscanf("eth0:  up 1500", "eth%d: %s %d", &a, word, &b), 3);
	EXPECT_EQ(a, 0);
	EXPECT_STREQ(word, "up");
	EXPECT_EQ(b, 1500);
	EXPECT_EQ(k_sscanf("1-2", "%d+%d", &a, &b), 1); // a literal that differs ends the scan
	EXPECT_EQ(k_sscanf("50%", "%d%%", &a), 1);
	EXPECT_EQ(a, 50);
	EXPECT_EQ(k_sscanf("50x", "%d%%%d", &a, &b), 1);
	EXPECT_EQ(k_sscanf("ab 7", "ab%n %d", &n, &a), 1);
	EXPECT_EQ(n, 2);
	n = -1;
	EXPECT_EQ(k_sscanf("abc", "abc%n", &n), 0); // the input ran out at "%n": still stored
	EXPECT_EQ(n, 3);
	EXPECT_EQ(k_sscanf("1 2", "%d %q", &a, &b), 1); // an unknown conversion ends it
	EXPECT_EQ(k_sscanf("1\xa0" "2", "%d %d", &a, &b), 2); // the no-break space is white space
	EXPECT_EQ(b, 2);
}

TEST(sscanf, strings_and_characters)
{
	char buf[8];
	memset(buf, 'z', sizeof(buf));
	EXPECT_EQ(k_sscanf("abcdef", "%2s", buf), 1);
	EXPECT_STREQ(buf, "ab");
	memset(buf, 'z', sizeof(buf));
	EXPECT_EQ(k_sscanf("q", "%c", buf), 1);
	EXPECT_EQ(buf[0], 'q');
	EXPECT_EQ(buf[1], 'z'); // no terminator for %c
	memset(buf, 'z', sizeof(buf));
	EXPECT_EQ(k_sscanf("ab", "%4c", buf), 1); // stops early at the input's end
	EXPECT_EQ(memcmp(buf, "abzz", 4), 0);
	memset(buf, 'z', sizeof(buf));
	EXPECT_EQ(k_sscanf(" x y", "%c", buf), 1); // %c takes white space too
	EXPECT_EQ(buf[0], ' ');
	char a[8], b[8];
	EXPECT_EQ(k_sscanf("  one\ttwo", "%s%s", a, b), 2);
	EXPECT_STREQ(a, "one");
	EXPECT_STREQ(b, "two");
}

TEST(sscanf, kernel_rules)
{
	int a = 0, b = 0;
	unsigned u = 7;
	EXPECT_EQ(k_sscanf("12345", "%2d", &a), 1); // widths do not cut numbers
	EXPECT_EQ(a, 12345);
	EXPECT_EQ(k_sscanf("-1", "%u", &u), 0); // no sign for unsigned conversions
	EXPECT_EQ(k_sscanf("+5", "%d", &a), 0);
	EXPECT_EQ(k_sscanf("9", "%o", &u), 0); // the first digit must suit the base
	EXPECT_EQ(k_sscanf("0x", "%x", &u), 1);
	EXPECT_EQ(u, 0u);
	EXPECT_EQ(k_sscanf("skip 2", "%*s %d", &a), 1);
	EXPECT_EQ(a, 2);
	EXPECT_EQ(k_sscanf("1 2 3", "%d %*d %d", &a, &b), 2);
	EXPECT_EQ(b, 3);
	size_t z = 0;
	EXPECT_EQ(k_sscanf("4096", "%zd", &z), 1); // sizes are unsigned under %d as well
	EXPECT_EQ(z, 4096u);
	EXPECT_EQ(k_sscanf("-5", "%zd", &z), 0);
	EXPECT_EQ(k_sscanf("", "%d", &a), 0); // a count, never an end-of-input marker
}

} // namespace
