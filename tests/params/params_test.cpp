// The command-line word parser and the typed setters, against small tables.
#include <gtest/gtest.h>
#include <cstring>
#include <string>
#include <vector>
#include "fake_printk.h"
#include <orvane/moduleparam.h>
#include <orvane/errno.h>

namespace {

// These variables outlive each test. SetUp resets p_int, p_debug and p_time; the others keep what
// the previous test left, so a test that reads one must set it first.
int p_int, p_debug;
bool p_time = true;
unsigned char p_byte;
short p_short;
const char *p_charp;
char p_str_buf[6];
// The size counts the terminator, so 6 bytes hold at most five characters: "abcde" fits and
// "abcdef" is refused with -ENOSPC.
param_string_desc p_str{sizeof(p_str_buf), p_str_buf};
int p_arr[3];
unsigned int p_arr_n;
// Elements go through the int setter and getter, sizeof(int) apart in p_arr. The number of
// elements taken lands in p_arr_n, and 3 is the most that is accepted.
param_array_desc p_arr_desc{3, &p_arr_n, param_set_int, param_get_int, sizeof(int), p_arr};

// Tests address entries by position (table[2], table[3], table[7]), so a new entry belongs at the
// end. KPARAM_ISBOOL marks an entry whose variable is a bool; initcall_debug uses the same setter
// without the flag because p_debug is an int.
const module_param_entry table[] = {
	{"count", 0644, 0, param_set_int, param_get_int, &p_int},
	{"initcall_debug", 0644, 0, param_set_bool, param_get_bool, &p_debug},
	{"printk.time", 0644, KPARAM_ISBOOL, param_set_bool, param_get_bool, &p_time},
	{"b", 0644, 0, param_set_byte, param_get_byte, &p_byte},
	{"s", 0644, 0, param_set_short, param_get_short, &p_short},
	{"name", 0644, 0, param_set_charp, param_get_charp, &p_charp},
	{"str", 0644, 0, param_set_copystring, param_get_string, &p_str},
	{"arr", 0644, 0, param_array_set, param_array_get, &p_arr_desc},
};

std::vector<std::pair<std::string, std::string>> unknowns;
// A null value is recorded as "<null>" so that a bare word stays distinct from "c=", whose value
// is an empty string. Returning 0 lets the parse go on to the next word.
int collect(char *param, char *val)
{
	unknowns.emplace_back(param, val ? val : "<null>");
	return 0;
}

int parse(const char *text, int (*unknown)(char *, char *) = collect)
{
	// parse_args takes a writable string, so the literal is copied first. The buffer is static, so
	// a pointer kept into it stays valid after the return, but the next call overwrites the text
	// it points to.
	static char buf[4096];
	snprintf(buf, sizeof(buf), "%s", text);
	return parse_args("Booting kernel", buf, table, sizeof(table) / sizeof(table[0]), unknown);
}

class Params : public ::testing::Test {
protected:
	void SetUp() override
	{
		unknowns.clear();
		fake_printk_clear();
		p_int = p_debug = 0;
		p_time = true;
	}
	std::string log() const { return std::string(fake_printk_log, fake_printk_len); }
};

TEST_F(Params, words_split_into_names_and_values)
{
	// The first '=' splits a word, so "k=v=w" gives the value "v=w". A word that begins with '='
	// has no name before it and is passed on whole as a name without a value.
	struct {
		const char *text;
		std::vector<std::pair<std::string, std::string>> want;
	} cases[] = {
		{"  a=1   bare c=", {{"a", "1"}, {"bare", "<null>"}, {"c", ""}}},
		{"x=\"two words\" y", {{"x", "two words"}, {"y", "<null>"}}},
		{"\"q=in quotes\"", {{"q", "in quotes"}}},
		{"=5", {{"=5", "<null>"}}},
		{"k=v=w --", {{"k", "v=w"}, {"--", "<null>"}}},
	};
	for (auto &c : cases) {
		// SetUp runs once per test, not per row, so the words of the previous row have to be
		// dropped here.
		unknowns.clear();
		EXPECT_EQ(parse(c.text), 0) << c.text;
		EXPECT_EQ(unknowns, c.want) << c.text;
	}
}

TEST_F(Params, dash_matches_underscore_one_way)
{
	EXPECT_EQ(parse("initcall-debug count=0x10"), 0);
	EXPECT_EQ(p_debug, 1);
	EXPECT_EQ(p_int, 16);
	p_debug = 0;
	EXPECT_EQ(parse("initcall_debug"), 0);
	EXPECT_EQ(p_debug, 1);
	// An underscore inside a known name is not skipped: "cou_nt" is not "count" and goes to
	// collect. The size of 1 also shows that the earlier words of this test were all recognised.
	EXPECT_EQ(parse("cou_nt=1"), 0);
	EXPECT_EQ(unknowns.size(), 1u);
	// With no handler to take it, an unknown name ends the parse with an error and a log line.
	EXPECT_EQ(parse("nobody", nullptr), -ENOENT);
	EXPECT_NE(log().find("Booting kernel: Unknown parameter `nobody'"), std::string::npos);
}

TEST_F(Params, setter_error_stops_the_parse_and_keeps_earlier_words)
{
	// The words act in order: time becomes false, count becomes 3, "maybe" is refused, and
	// "count=4" is never reached, so p_int stays 3.
	EXPECT_EQ(parse("printk.time=N count=3 printk.time=maybe count=4"), -EINVAL);
	EXPECT_EQ(p_time, false);
	EXPECT_EQ(p_int, 3);
	EXPECT_NE(log().find("Booting kernel: `maybe' invalid for parameter `printk.time'"), std::string::npos);
	EXPECT_EQ(parse("count"), -EINVAL) << "a number needs a value";
	EXPECT_NE(log().find("`' invalid for parameter `count'"), std::string::npos);
	EXPECT_EQ(parse("b=256"), -EINVAL);
	EXPECT_EQ(parse("s=-32769"), -EINVAL);
	// -32768 is the lowest short. The leading 0 makes 0101 octal: 64 + 1 = 65, which the byte
	// getter below prints as the character 'A' rather than as digits, hence its length of 1.
	EXPECT_EQ(parse("s=-32768 b=0101"), 0);
	EXPECT_EQ(p_short, -32768);
	EXPECT_EQ(p_byte, 65);
	char out[16];
	EXPECT_EQ(param_get_byte(out, &table[3]), 1);
	EXPECT_STREQ(out, "A");
	// Trailing letters refuse the whole number instead of storing 12, so p_int still holds the 3
	// from the first parse.
	EXPECT_EQ(parse("count=12abc"), -EINVAL);
	EXPECT_EQ(p_int, 3);
}

TEST_F(Params, strings_and_their_limits)
{
	EXPECT_EQ(parse("name=\"a b\" str=abcde"), 0);
	EXPECT_STREQ(p_charp, "a b");
	EXPECT_STREQ(p_str_buf, "abcde");
	// -ENOSPC has its own wording in the log, "too large", where other setter errors say
	// "invalid". The earlier text stays in the buffer.
	EXPECT_EQ(parse("str=abcdef"), -ENOSPC);
	EXPECT_NE(log().find("str: string doesn't fit in 5 chars."), std::string::npos);
	EXPECT_NE(log().find("`abcdef' too large for parameter `str'"), std::string::npos);
	EXPECT_STREQ(p_str_buf, "abcde");
	EXPECT_EQ(parse("name"), -EINVAL);
	EXPECT_NE(log().find("name: string parameter expected"), std::string::npos);
	// The value is too long for a string parameter, yet the whole line still fits the 4096 bytes
	// in parse, so the refusal comes from the setter's limit and not from a cut copy.
	std::string huge = "name=" + std::string(1025, 'x');
	EXPECT_EQ(parse(huge.c_str()), -ENOSPC);
}

TEST_F(Params, arrays_take_at_most_their_maximum)
{
	EXPECT_EQ(parse("arr=1,2"), 0);
	EXPECT_EQ(p_arr_n, 2u);
	char out[64];
	// The length is two digits and one comma, without the terminator.
	EXPECT_EQ(param_array_get(out, &table[7]), 3);
	EXPECT_STREQ(out, "1,2");
	EXPECT_EQ(parse("arr=5,6,7,8"), -EINVAL);
	EXPECT_NE(log().find("arr: can only take 3 arguments"), std::string::npos);
	// Elements are stored as they are read, so 5, 6 and 7 are already in place when the fourth is
	// refused. A failed array parse can therefore leave the array changed, unlike a failed number.
	EXPECT_EQ(p_arr[2], 7);
	EXPECT_EQ(parse("arr=1,,2"), -EINVAL) << "an empty element is no number";
	EXPECT_EQ(parse("arr"), -EINVAL);
	EXPECT_NE(log().find("arr: expects arguments"), std::string::npos);
}

// Every numeric type: its width's edges, a refused value leaving the
// variable, and the getter's text.
TEST_F(Params, numeric_types_take_their_width_and_read_back)
{
	// The members share one address, so &v serves each setter and getter whatever its width.
	union {
		u16 us;
		int i;
		unsigned int ui;
		long l;
		unsigned long ul;
	} v;
	struct {
		param_set_fn set;
		param_get_fn get;
		const char *text;
		int err;
		const char *shown; // after the call, from a variable set to 7 before
	} cases[] = {
		{param_set_ushort, param_get_ushort, "65535", 0, "65535"},
		{param_set_ushort, param_get_ushort, "65536", -EINVAL, "7"},
		{param_set_ushort, param_get_ushort, "-1", -EINVAL, "7"},
		{param_set_int, param_get_int, "-2147483648", 0, "-2147483648"},
		{param_set_int, param_get_int, "2147483648", -EINVAL, "7"},
		{param_set_int, param_get_int, "010", 0, "8"},
		{param_set_uint, param_get_uint, "0xffffffff", 0, "4294967295"},
		{param_set_uint, param_get_uint, "0x100000000", -EINVAL, "7"},
		{param_set_long, param_get_long, "-5", 0, "-5"},
		{param_set_long, param_get_long, "5x", -EINVAL, "7"},
		{param_set_ulong, param_get_ulong, "0x10", 0, "16"},
		{param_set_ulong, param_get_ulong, nullptr, -EINVAL, "7"},
	};
	for (auto &c : cases) {
		std::memset(&v, 0, sizeof(v));
		module_param_entry e{"n", 0644, 0, c.set, c.get, &v};
		// Seed through the setter so the variable's own width holds the 7.
		ASSERT_EQ(c.set("7", &e), 0);
		// A refused row must still show the seeded 7, which proves the setter did not write before
		// it failed.
		EXPECT_EQ(c.set(c.text, &e), c.err) << (c.text ? c.text : "no value");
		char out[32];
		c.get(out, &e);
		EXPECT_STREQ(out, c.shown) << (c.text ? c.text : "no value");
	}
}

TEST_F(Params, booleans_read_back_as_letters)
{
	char out[8];
	EXPECT_EQ(parse("printk.time=0"), 0);
	param_get_bool(out, &table[2]);
	EXPECT_STREQ(out, "N");
	// A bare boolean word means true, whereas a bare number such as "count" is an error.
	EXPECT_EQ(parse("printk.time"), 0);
	param_get_bool(out, &table[2]);
	EXPECT_STREQ(out, "Y");
	bool inv = false;
	module_param_entry e{"inv", 0, KPARAM_ISBOOL, param_set_invbool, param_get_invbool, &inv};
	// The setter stores the opposite of the word, so "n" gives true. The getter inverts again and
	// shows "N", the word as it was written.
	EXPECT_EQ(param_set_invbool("n", &e), 0);
	EXPECT_TRUE(inv);
	param_get_invbool(out, &e);
	EXPECT_STREQ(out, "N");
}

} // namespace
