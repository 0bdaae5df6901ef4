// Option strings against a pattern table, and the argument helpers.
#include <gtest/gtest.h>
#include <cstring>
#include <string>
#include "kfmt.h"

namespace {

enum { opt_uid, opt_gid, opt_mode, opt_name, opt_tag, opt_ro, opt_size, opt_triple, opt_four, opt_pct, opt_err };

// The entry with a null pattern ends the table, and its token is the result when no pattern
// matches.
const match_pattern_table table[] = {
	{opt_uid, "uid=%u"},         {opt_gid, "gid=%d"},         {opt_mode, "mode=%o"},
	{opt_name, "name=%s"},       {opt_tag, "tag=%3s"},        {opt_ro, "ro"},
	{opt_size, "size=%x%%"},     {opt_triple, "t=%d:%d:%d"},  {opt_four, "q=%d:%d:%d:%d"},
	{opt_pct, "%%p"},            {opt_err, nullptr},
};

// The range runs from a.from up to but not including a.to and has no terminator, so it can't be
// used as a C string.
std::string arg(const match_substring &a) { return std::string(a.from, a.to); }

TEST(match_token, table)
{
	// Arguments that aren't listed are null, which ends the comparison loop below.
	struct {
		const char *option;
		int token;
		const char *args[3];
	} const cases[] = {
		{"uid=0x10", opt_uid, {"0x10"}},
		{"uid=", opt_err, {}},
		{"uid=12x", opt_err, {}}, // text after the number must match the pattern's rest
		{"gid=-5", opt_gid, {"-5"}},
		{"mode=755", opt_mode, {"755"}},
		{"mode=9", opt_err, {}},
		{"name=abc", opt_name, {"abc"}},
		{"name=", opt_err, {}},
		{"tag=ab", opt_tag, {"ab"}},
		{"tag=abcd", opt_err, {}}, // the width leaves "d" unmatched
		{"ro", opt_ro, {}},
		{"rox", opt_err, {}},
		{"r", opt_err, {}},
		{"size=ff%", opt_size, {"ff"}},
		{"size=ff", opt_err, {}},
		{"t=1:-2:0x3", opt_triple, {"1", "-2", "0x3"}},
		{"q=1:2:3:4", opt_err, {}}, // a fourth argument fails the pattern
		{"%p", opt_pct, {}},
		{"", opt_err, {}},
	};
	for (const auto &c : cases) {
		char s[32];
		strcpy(s, c.option);
		match_substring args[MAX_OPT_ARGS] = {};
		EXPECT_EQ(match_token(s, table, args), c.token) << c.option;
		// Without a match only the token is checked; nothing is expected of args.
		if (c.token == opt_err)
			continue;
		for (int i = 0; i < 3 && c.args[i]; i++)
			EXPECT_EQ(arg(args[i]), c.args[i]) << c.option << " argument " << i;
	}
}

// Parses the text as the argument of a matched option.
int parse_as(int (*fn)(match_substring *, int *), const char *text, int *out)
{
	// Holds one text at a time: each call overwrites the last one, and a text must fit 64 bytes
	// with its terminator.
	static char buf[64];
	strcpy(buf, text);
	match_substring s = {buf, buf + strlen(buf)};
	return fn(&s, out);
}

TEST(match_int, numbers_by_base)
{
	// v starts at 77, so 77 as the value means the output was left alone, as on -ERANGE. On
	// -EINVAL it is expected to become 0. match_int picks the base from the prefix ("010" is 8)
	// and stops at the first character that isn't a digit ("12abc" is 12). Hex 100000000 is 2^32,
	// one more than 32 bits can hold.
	struct {
		int (*fn)(match_substring *, int *);
		const char *text;
		int err;
		int value;
	} const cases[] = {
		{match_int, "0x10", 0, 16},     {match_int, "-5", 0, -5},          {match_int, "010", 0, 8},
		{match_int, "12abc", 0, 12},    {match_octal, "755", 0, 493},      {match_hex, "ff", 0, 255},
		{match_hex, "0xff", 0, 255},    {match_int, "-2147483648", 0, INT_MIN},
		{match_int, "2147483647", 0, INT_MAX},
		{match_int, "abc", -EINVAL, 0}, {match_octal, "9", -EINVAL, 0},    {match_int, "-", -EINVAL, 0},
		// Values that do not fit an int are refused, not wrapped.
		{match_int, "2147483648", -ERANGE, 77}, {match_int, "-2147483649", -ERANGE, 77},
		{match_hex, "100000000", -ERANGE, 77},  {match_int, "99999999999999999999999", -ERANGE, 77},
	};
	for (const auto &c : cases) {
		int v = 77;
		EXPECT_EQ(parse_as(c.fn, c.text, &v), c.err) << c.text;
		EXPECT_EQ(v, c.value) << c.text;
	}
}

TEST(match_int, the_argument_is_not_terminated_in_place)
{
	char s[] = "uid=42,gid=7";
	// Covers just "42". The comma behind it must survive, because the rest of the option string is
	// still to be parsed.
	match_substring a = {s + 4, s + 6};
	int v = 0;
	EXPECT_EQ(match_int(&a, &v), 0);
	EXPECT_EQ(v, 42);
	EXPECT_STREQ(s, "uid=42,gid=7");
}

TEST(match_int, allocation_failure)
{
	int v = 77;
	// Zero makes the next allocation fail. match_int needs one even for "5", so it can return
	// -ENOMEM. The setting is global: it is armed again for match_strdup and set back to -1 so
	// that later tests can allocate.
	fake_slab_fail_after = 0;
	EXPECT_EQ(parse_as(match_int, "5", &v), -ENOMEM);
	fake_slab_fail_after = 0;
	char s[] = "abc";
	match_substring a = {s, s + 3};
	EXPECT_EQ(match_strdup(&a), nullptr);
	fake_slab_fail_after = -1;
	EXPECT_EQ(v, 77);
}

TEST(match_strlcpy, copies_what_fits)
{
	char s[] = "name=vesk0,ro";
	// The five bytes of "vesk0", followed by a comma and not by a terminator.
	match_substring a = {s + 5, s + 10};
	char buf[8];
	memset(buf, 'z', sizeof(buf));
	// The result is the argument's full length whatever the size, so a result not below the size
	// means the text was cut. Size 0 writes nothing, size 1 only the terminator, and size 4 three
	// characters and the terminator.
	EXPECT_EQ(match_strlcpy(buf, &a, 0), 5u);
	EXPECT_EQ(buf[0], 'z');
	EXPECT_EQ(match_strlcpy(buf, &a, 1), 5u);
	EXPECT_STREQ(buf, "");
	EXPECT_EQ(match_strlcpy(buf, &a, 4), 5u);
	EXPECT_STREQ(buf, "ves");
	EXPECT_EQ(match_strlcpy(buf, &a, sizeof(buf)), 5u);
	EXPECT_STREQ(buf, "vesk0");

	// The copy is terminated and belongs to the caller, who frees it with kfree.
	char *d = match_strdup(&a);
	ASSERT_NE(d, nullptr);
	EXPECT_STREQ(d, "vesk0");
	kfree(d);
}

} // namespace
