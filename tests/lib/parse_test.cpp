// Number parsing: the lenient, strict and whole-string families and the
// boot-option helpers, over tables of valid, malformed, signed, based and
// overflowing text.
#include <gtest/gtest.h>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <vector>
#include <asm/host-user.h>
#include "kfmt.h"

namespace {

// The decimal text of v + 1 for a v whose last digit is below 9.
std::string one_more(unsigned long long v)
{
	// Working on the text lets the result exceed the widest integer: ULLONG_MAX,
	// 18446744073709551615, becomes 18446744073709551616 without wrapping. There is no carry, so a
	// final 9 would turn into a colon. The limits passed in end in 5, 7 or 8.
	std::string s = std::to_string(v);
	s.back()++;
	return s;
}

// The lenient parsers have no error return. They convert the digits valid for the base and leave
// the end pointer on the first character they did not use. In base 0 the prefix picks the base, so
// "09" is octal and stops after the 0. "0x" with no hex digit behind it counts as a plain 0 in
// base 0 (one character used), while an explicit base 16 skips both characters.
TEST(simple_strtox, stops_where_digits_stop)
{
	// A used count of 0 means nothing was parsed, which is how a lenient caller tells "x" from a
	// real zero.
	struct {
		const char *text;
		unsigned base;
		unsigned long long value;
		int used;
	} const cases[] = {
		{"0x1f", 0, 31, 4},   {"0X1F", 0, 31, 4},   {"0x", 16, 0, 2},   {"0x", 0, 0, 1},
		{"0xg", 16, 0, 2},    {"0x1g", 16, 1, 3},   {"1f", 16, 31, 2},  {"017", 0, 15, 3},
		{"09", 0, 0, 1},      {"0", 0, 0, 1},       {"123abc", 10, 123, 3}, {"777", 8, 511, 3},
		{"789", 8, 7, 1},     {"101", 2, 5, 3},     {" 5", 10, 0, 0},   {"+5", 10, 0, 0},
		{"", 10, 0, 0},       {"x", 0, 0, 0},       {"12\n", 0, 12, 2},
	};
	for (const auto &c : cases) {
		char *end;
		EXPECT_EQ(simple_strtoull(c.text, &end, c.base), c.value) << c.text;
		EXPECT_EQ(end - c.text, c.used) << c.text;
		// The cast cuts the expected value down to the width of unsigned long, so the same rows
		// serve hosts where that is 32 bits.
		EXPECT_EQ(simple_strtoul(c.text, &end, c.base), (unsigned long)c.value) << c.text;
		EXPECT_EQ(end - c.text, c.used) << c.text;
	}
	// A null end pointer is allowed for callers that do not need the stop position.
	EXPECT_EQ(simple_strtoul("42", nullptr, 10), 42UL);
	// No overflow check here: the value wraps.
	EXPECT_EQ(simple_strtoull("18446744073709551617", nullptr, 10), 1ULL);
}

// A minus counts as used only if a digit follows: for "-" and "-x" the end pointer goes back to
// the start of the text. The sign comes before the prefix, so "-0x10" in base 0 is -16 with five
// characters used.
TEST(simple_strtox, signs)
{
	struct {
		const char *text;
		unsigned base;
		long long value;
		int used;
	} const cases[] = {
		{"-12", 10, -12, 3}, {"-0x10", 0, -16, 5}, {"-", 10, 0, 0},  {"-x", 0, 0, 0},
		{"--1", 10, 0, 0},   {"7-", 10, 7, 1},     {"-077", 0, -63, 4},
		{"-9223372036854775808", 10, LLONG_MIN, 20},
	};
	for (const auto &c : cases) {
		char *end;
		EXPECT_EQ(parse_signed_long_long(c.text, &end, c.base), c.value) << c.text;
		EXPECT_EQ(end - c.text, c.used) << c.text;
		// LLONG_MIN does not fit a 32-bit long, so that row is left out for simple_strtol on such
		// hosts.
		if (c.value >= LONG_MIN) {
			EXPECT_EQ(simple_strtol(c.text, &end, c.base), (long)c.value) << c.text;
			EXPECT_EQ(end - c.text, c.used) << c.text;
		}
	}
}

// The strict parsers accept a text only as a whole, with at most one newline after the number.
// Spaces, a second newline, trailing letters and an empty text give -EINVAL. A leading plus is
// refused too, whereas the kstrto family takes it.
TEST(strict_strtox, whole_string_rules)
{
	struct {
		const char *text;
		unsigned base;
		int err;
		unsigned long value;
	} const cases[] = {
		{"5", 10, 0, 5},       {"5\n", 10, 0, 5},     {"0x10", 16, 0, 16}, {"0x10", 0, 0, 16},
		{"017", 0, 0, 15},     {"", 10, -EINVAL, 0},  {"-1", 10, -EINVAL, 0}, {"5\n\n", 10, -EINVAL, 0},
		{"5 ", 10, -EINVAL, 0}, {" 5", 10, -EINVAL, 0}, {"12a", 10, -EINVAL, 0}, {"\n", 10, -EINVAL, 0},
		{"+5", 10, -EINVAL, 0},
	};
	for (const auto &c : cases) {
		// Starting from 77 makes the clearing visible: a parser that left its output alone on
		// failure would still show 77 instead of 0.
		unsigned long v = 77;
		unsigned long long vv = 77;
		EXPECT_EQ(strict_strtoul(c.text, c.base, &v), c.err) << c.text;
		EXPECT_EQ(v, c.value) << c.text; // cleared to 0 on failure
		EXPECT_EQ(strict_strtoull(c.text, c.base, &vv), c.err) << c.text;
		EXPECT_EQ(vv, c.value) << c.text;
	}

	long l = 77;
	long long ll = 77;
	EXPECT_EQ(strict_strtol("-5\n", 10, &l), 0);
	EXPECT_EQ(l, -5);
	// One minus is stripped and the rest must be an unsigned number, so a bare "-" and the second
	// minus of "--5" both fail.
	EXPECT_EQ(strict_strtol("-", 10, &l), -EINVAL);
	EXPECT_EQ(strict_strtol("--5", 10, &l), -EINVAL);
	EXPECT_EQ(strict_strtoll("-0x20", 0, &ll), 0);
	EXPECT_EQ(ll, -32);
	EXPECT_EQ(strict_strtoll("-9223372036854775808", 10, &ll), 0);
	EXPECT_EQ(ll, LLONG_MIN);
}

// A value that does not fit is reported instead of wrapping.
TEST(strict_strtox, overflow_is_erange)
{
	// Limits are built from ULONG_MAX and LONG_MAX, not written out, so the test sits on the exact
	// edge whether long has 32 or 64 bits.
	unsigned long v = 77;
	EXPECT_EQ(strict_strtoul(std::to_string(ULONG_MAX).c_str(), 10, &v), 0);
	EXPECT_EQ(v, ULONG_MAX);
	EXPECT_EQ(strict_strtoul(one_more(ULONG_MAX).c_str(), 10, &v), -ERANGE);
	EXPECT_EQ(v, 0UL);
	unsigned long long vv;
	// Both texts are 2 to the power 64, one past the largest value, in decimal and as a 1 with
	// sixteen hex zeros.
	EXPECT_EQ(strict_strtoull("18446744073709551616", 10, &vv), -ERANGE);
	EXPECT_EQ(strict_strtoull("0x10000000000000000", 0, &vv), -ERANGE);

	long l;
	EXPECT_EQ(strict_strtol(one_more(LONG_MAX).c_str(), 10, &l), -ERANGE);
	EXPECT_EQ(strict_strtol(("-" + std::to_string(LONG_MAX)).c_str(), 10, &l), 0);
	// The negative side reaches one further than the positive: LONG_MAX + 1 is refused without a
	// sign but is exactly LONG_MIN with one.
	EXPECT_EQ(strict_strtol(("-" + one_more(LONG_MAX)).c_str(), 10, &l), 0);
	EXPECT_EQ(l, LONG_MIN);
	// This is the magnitude LONG_MAX + 2. The cast comes before the addition because LONG_MAX + 1
	// would overflow as a signed long.
	EXPECT_EQ(strict_strtol(("-" + one_more((unsigned long)LONG_MAX + 1)).c_str(), 10, &l), -ERANGE);
	long long ll;
	EXPECT_EQ(strict_strtoll("9223372036854775808", 10, &ll), -ERANGE);
	EXPECT_EQ(strict_strtoll("-9223372036854775809", 10, &ll), -ERANGE);
}

// One parser of the kstrto family, by name, widened for the table.
enum kfn { U8, S8, U16, S16, UINT, INT, ULONG, LONG, ULL, LL };

// Each case fills its variable with a marker, 0xa5 or 0x25, and copies it to out whatever the
// result, so the caller can see whether a failing parser wrote to it. s8 cannot hold 0xa5 as a
// positive number, hence the smaller marker for it. Unsigned values above LLONG_MAX come out
// negative: ULLONG_MAX arrives as -1.
int kcall(kfn f, const char *s, unsigned base, long long *out)
{
	int err = 0;
	switch (f) {
	case U8: { u8 v = 0xa5; err = kstrtou8(s, base, &v); *out = v; break; }
	case S8: { s8 v = 0x25; err = kstrtos8(s, base, &v); *out = v; break; }
	case U16: { u16 v = 0xa5; err = kstrtou16(s, base, &v); *out = v; break; }
	case S16: { s16 v = 0x25; err = kstrtos16(s, base, &v); *out = v; break; }
	case UINT: { unsigned v = 0xa5; err = kstrtouint(s, base, &v); *out = v; break; }
	case INT: { int v = 0xa5; err = kstrtoint(s, base, &v); *out = v; break; }
	case ULONG: { unsigned long v = 0xa5; err = _kstrtoul(s, base, &v); *out = (long long)v; break; }
	case LONG: { long v = 0xa5; err = _kstrtol(s, base, &v); *out = v; break; }
	case ULL: { unsigned long long v = 0xa5; err = kstrtoull(s, base, &v); *out = (long long)v; break; }
	case LL: { long long v = 0xa5; err = kstrtoll(s, base, &v); *out = v; break; }
	}
	return err;
}

// Most rows come in pairs around a type's limit, the last value that fits and the first that does
// not. In rows with an error the value column is not looked at. Malformed text gives -EINVAL and a
// well-formed number that is too large gives -ERANGE.
TEST(kstrtox, table)
{
	struct {
		kfn f;
		const char *text;
		unsigned base;
		int err;
		long long value;
	} const cases[] = {
		{UINT, "4294967295", 10, 0, 4294967295LL}, {UINT, "4294967296", 10, -ERANGE, 0},
		{U8, "255", 10, 0, 255},                   {U8, "256", 10, -ERANGE, 0},
		{S8, "-128", 10, 0, -128},                 {S8, "-129", 10, -ERANGE, 0},
		{S8, "127", 10, 0, 127},                   {S8, "128", 10, -ERANGE, 0},
		{U16, "65535", 10, 0, 65535},              {U16, "65536", 10, -ERANGE, 0},
		{S16, "-32768", 10, 0, -32768},            {S16, "-32769", 10, -ERANGE, 0},
		{S16, "32768", 10, -ERANGE, 0},            {INT, "-2147483648", 10, 0, INT_MIN},
		{INT, "2147483648", 10, -ERANGE, 0},       {INT, "-2147483649", 10, -ERANGE, 0},
		{ULL, "18446744073709551615", 10, 0, -1},  {ULL, "18446744073709551616", 10, -ERANGE, 0},
		{ULL, "99999999999999999999", 10, -ERANGE, 0}, {ULL, "0xffffffffffffffff", 0, 0, -1},
		{ULL, "0x10000000000000000", 0, -ERANGE, 0}, {ULL, "1777777777777777777777", 8, 0, -1},
		{ULL, "2000000000000000000000", 8, -ERANGE, 0},
		{LL, "-9223372036854775808", 10, 0, LLONG_MIN}, {LL, "-9223372036854775809", 10, -ERANGE, 0},
		{LL, "9223372036854775807", 10, 0, LLONG_MAX},  {LL, "9223372036854775808", 10, -ERANGE, 0},
		{INT, "12\n", 10, 0, 12},     {INT, "12\n\n", 10, -EINVAL, 0}, {INT, "12 ", 10, -EINVAL, 0},
		{INT, " 12", 10, -EINVAL, 0}, {INT, "", 10, -EINVAL, 0},       {INT, "\n", 10, -EINVAL, 0},
		{INT, "+12", 10, 0, 12},      {INT, "-+12", 10, -EINVAL, 0},   {INT, "++1", 10, -EINVAL, 0},
		{INT, "-0", 10, 0, 0},        {INT, "-", 10, -EINVAL, 0},      {INT, "1 2", 10, -EINVAL, 0},
		{UINT, "0x1f", 0, 0, 31},     {UINT, "017", 0, 0, 15},         {UINT, "0x", 0, -EINVAL, 0},
		{UINT, "08", 0, -EINVAL, 0},  {UINT, "0", 0, 0, 0},            {UINT, "0x", 16, -EINVAL, 0},
		{UINT, "0x\n", 16, -EINVAL, 0}, {UINT, "1F", 16, 0, 31},       {UINT, "g", 16, -EINVAL, 0},
		{UINT, "-1", 10, -EINVAL, 0}, {UINT, "102", 2, -EINVAL, 0},    {UINT, "0X1f", 16, 0, 31},
	};
	for (const auto &c : cases) {
		long long got = 0;
		int err = kcall(c.f, c.text, c.base, &got);
		EXPECT_EQ(err, c.err) << c.text << " base " << c.base << " fn " << c.f;
		if (!err) {
			EXPECT_EQ(got, c.value) << c.text;
		} else {
			// On failure the output must still hold the marker set by kcall, unlike the strict
			// family, which clears it to 0.
			EXPECT_TRUE(got == 0xa5 || got == 0x25) << "written on failure: " << c.text;
		}
	}
}

// The limits of long depend on the host, so they are tested here from the macros and not as fixed
// text in the table.
TEST(kstrtox, long_forms_follow_the_type)
{
	long long got;
	EXPECT_EQ(kcall(ULONG, std::to_string(ULONG_MAX).c_str(), 10, &got), 0);
	// Casting back undoes the widening in kcall: with a 64-bit long, got is -1 here and becomes
	// ULONG_MAX again.
	EXPECT_EQ((unsigned long)got, ULONG_MAX);
	EXPECT_EQ(kcall(ULONG, one_more(ULONG_MAX).c_str(), 10, &got), -ERANGE);
	EXPECT_EQ(kcall(LONG, std::to_string(LONG_MIN).c_str(), 10, &got), 0);
	EXPECT_EQ(got, LONG_MIN);
	EXPECT_EQ(kcall(LONG, one_more(LONG_MAX).c_str(), 10, &got), -ERANGE);
}

// Random digit strings against the host's strtoull, overflow included.
TEST(kstrtox, matches_host_strtoull)
{
	// A fixed seed gives the same strings on each run, so a failure can be repeated.
	std::mt19937_64 rng(1234);
	for (int i = 0; i < 3000; i++) {
		unsigned base = (unsigned[]){8, 10, 16}[i % 3];
		// Lengths run from 1 to 24 digits, enough to pass 64 bits in all three bases: 17 hex, 20
		// decimal or 22 octal digits can already overflow. Leading zeros also occur, so a long
		// string may still fit.
		int len = 1 + (int)(rng() % 24);
		std::string s;
		for (int k = 0; k < len; k++)
			s += "0123456789abcdef"[rng() % base];
		// strtoull sets errno on overflow but does not reset it on success. Without this line one
		// overflow would mark the following strings as out of range too.
		errno = 0;
		unsigned long long want = std::strtoull(s.c_str(), nullptr, (int)base);
		bool range = errno == ERANGE;
		unsigned long long got = 0;
		int err = kstrtoull(s.c_str(), base, &got);
		EXPECT_EQ(err, range ? -ERANGE : 0) << s << " base " << base;
		if (!range) {
			EXPECT_EQ(got, want) << s << " base " << base;
		}
	}
}

// Texts in the host's simulated user memory: two pages, the second made
// to fault when a text is placed so that its byte fault_at is the first
// byte of that page.
struct user_texts {
	// The mapping lives as long as the struct, so pointers returned by put are invalid after it is
	// destroyed.
	char *base = (char *)host_user_map(2 * HOST_USER_PAGE);
	~user_texts() { host_user_unmap(); }
	// No terminator is written, so users of the text must pass its length; bytes of an earlier
	// text may follow it. With fault_at 2, "123\n" starts two bytes before the second page: '1'
	// and '2' can be read, '3' faults.
	char *put(const char *s, long fault_at = -1)
	{
		unsigned long second = (unsigned long)base + HOST_USER_PAGE;
		// The fault is lifted before the copy, which may run into the second page, and is set
		// again only once the bytes are in place.
		host_user_set_fault(second, HOST_USER_PAGE, 0);
		char *p = fault_at < 0 ? base : (char *)second - fault_at;
		memcpy(p, s, strlen(s));
		if (fault_at >= 0)
			host_user_set_fault(second, HOST_USER_PAGE, 1);
		return p;
	}
};

TEST(kstrtox_from_user, copies_then_parses)
{
	user_texts u;
	char *text = u.put("123\n");
	unsigned v = 0;
	EXPECT_EQ(kstrtouint_from_user(text, 4, 10, &v), 0);
	EXPECT_EQ(v, 123u);
	EXPECT_EQ(kstrtouint_from_user(text, 2, 10, &v), 0); // only the count is read
	EXPECT_EQ(v, 12u);

	// The two readable digits do not count as a number: a fault inside the requested range fails
	// the whole call.
	text = u.put("123\n", 2);
	EXPECT_EQ(kstrtouint_from_user(text, 4, 10, &v), -EFAULT);

	// At most the type's bits + 2 bytes are read: the fault beyond is never hit.
	const char longer_text[] = "0000000012xyz";
	// For 8 bits the limit is 10 bytes, just the ten digits before the page boundary. Reading one
	// more would give -EFAULT, and getting as far as "xyz" would make the text malformed.
	char *longer = u.put(longer_text, 10);
	u8 b = 0;
	EXPECT_EQ(kstrtou8_from_user(longer, sizeof(longer_text) - 1, 10, &b), 0);
	EXPECT_EQ(b, 12);
	s8 sb = 0;
	EXPECT_EQ(kstrtos8_from_user(longer, sizeof(longer_text) - 1, 10, &sb), 0);
	EXPECT_EQ(sb, 12);

	char *neg = u.put("-300");
	long long ll;
	s16 h;
	long l;
	int i;
	unsigned long ul;
	unsigned long long ull;
	u16 uh;
	EXPECT_EQ(kstrtoll_from_user(neg, 4, 10, &ll), 0);
	EXPECT_EQ(ll, -300);
	EXPECT_EQ(kstrtos16_from_user(neg, 4, 10, &h), 0);
	EXPECT_EQ(h, -300);
	EXPECT_EQ(kstrtol_from_user(neg, 4, 10, &l), 0);
	EXPECT_EQ(l, -300);
	EXPECT_EQ(kstrtoint_from_user(neg, 4, 10, &i), 0);
	EXPECT_EQ(i, -300);
	// The same text fits s16 and the wider types, but -300 is below the s8 minimum of -128.
	EXPECT_EQ(kstrtos8_from_user(neg, 4, 10, &sb), -ERANGE);
	// Unsigned parsers refuse a minus, so they start one byte later and read the three bytes
	// "300".
	EXPECT_EQ(kstrtoul_from_user(neg + 1, 3, 10, &ul), 0);
	EXPECT_EQ(ul, 300UL);
	EXPECT_EQ(kstrtoull_from_user(neg + 1, 3, 10, &ull), 0);
	EXPECT_EQ(kstrtou16_from_user(neg + 1, 3, 10, &uh), 0);
	EXPECT_EQ(uh, 300);
}

// The number is read as in base 0 and then scaled by one suffix letter: "010k" is octal 8 times
// 1024, 8192. A letter that is no known suffix is left unread, so "3T" is 3 with one character
// used.
TEST(memparse, suffixes)
{
	struct {
		const char *text;
		unsigned long long value;
		int used;
	} const cases[] = {
		{"64K", 65536, 3},  {"64k", 65536, 3}, {"1g", 1ULL << 30, 2}, {"2G", 2ULL << 30, 2},
		{"0x10M", 16ULL << 20, 5}, {"3m", 3ULL << 20, 2}, {"3T", 3, 1}, {"12", 12, 2},
		{"", 0, 0}, {"010k", 8192, 4},
	};
	for (const auto &c : cases) {
		char *end;
		EXPECT_EQ(memparse(c.text, &end), c.value) << c.text;
		EXPECT_EQ(end - c.text, c.used) << c.text;
	}
	EXPECT_EQ(memparse("1M", nullptr), 1ULL << 20);
}

// The result tells what followed the number: 0 no number, 1 nothing special, 2 a comma, 3 a
// hyphen. The comma is consumed but the hyphen stays, so "5-7" leaves "-7" for the code that
// expands ranges.
TEST(get_option, results_and_cursor)
{
	struct {
		const char *text;
		int ret;
		int value;
		const char *rest;
	} const cases[] = {
		{"12", 1, 12, ""},     {"12,3", 2, 12, "3"}, {"5-7", 3, 5, "-7"}, {"-3,1", 2, -3, "1"},
		{"0x10 x", 1, 16, " x"}, {"x", 0, 0, "x"},  {"", 0, -1, ""},     {",1", 0, 0, ",1"},
	};
	for (const auto &c : cases) {
		// get_option moves a char pointer, so the text is copied to a writable buffer; rows must
		// fit in 15 characters.
		char buf[16];
		std::strcpy(buf, c.text);
		char *cur = buf;
		int v = -1;
		EXPECT_EQ(get_option(&cur, &v), c.ret) << c.text;
		EXPECT_STREQ(cur, c.rest) << c.text;
		// Without a number the value column means nothing and is skipped.
		if (c.ret) {
			EXPECT_EQ(v, c.value) << c.text;
		}
	}
	char *none = nullptr;
	int v;
	EXPECT_EQ(get_option(&none, &v), 0);
}

// Slot 0 of the array receives the count, so nints slots hold at most nints - 1 numbers: "1-20"
// with 5 slots stores 1 to 4. A falling range such as "5-3" stores nothing and ends the parse
// after its hyphen. In "-2--1" the second hyphen marks the range and the third is a sign.
TEST(get_options, lists_and_ranges)
{
	struct {
		const char *text;
		int nints;
		std::vector<int> values;
		const char *rest;
	} const cases[] = {
		{"1,3-6,10", 10, {1, 3, 4, 5, 6, 10}, ""},
		{"5-3", 10, {}, "3"},
		{"1-20", 5, {1, 2, 3, 4}, "20"},   // a range stops at the array's end
		{"1,2,3", 3, {1, 2}, "3"},
		{"3-3", 4, {3}, ""},
		{"7 rest", 4, {7}, " rest"},
		{"2,x", 4, {2}, "x"},
		{"-2--1", 4, {-2, -1}, ""},
		{"", 4, {}, ""},
	};
	for (const auto &c : cases) {
		// The array is larger than the biggest nints, 10, and filled with a pattern, so a write
		// past the stated size lands in memory the test owns and shows up below.
		int ints[16];
		std::fill(std::begin(ints), std::end(ints), 0x5a5a);
		const char *rest = get_options(c.text, c.nints, ints);
		// A wrong count ends the test here, since the loop below relies on that many slots being
		// filled.
		ASSERT_EQ(ints[0], (int)c.values.size()) << c.text;
		for (size_t i = 0; i < c.values.size(); i++)
			EXPECT_EQ(ints[1 + i], c.values[i]) << c.text << " slot " << i + 1;
		EXPECT_EQ(ints[c.nints], 0x5a5a) << "past the array: " << c.text;
		EXPECT_STREQ(rest, c.rest) << c.text;
	}
}

} // namespace
