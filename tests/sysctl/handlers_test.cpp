// The sysctl value handlers as /proc/sys and the binary call drive them:
// text formats, positions, limits, tick conversions and user faults.
#include <gtest/gtest.h>
#include <string>
#include <vector>
#include "user_buffer.h"
#include "kheaders_prep.h"
#include <orvane/sysctl.h>
#include <orvane/errno.h>

namespace {

struct HandlerTest : ::testing::Test {
	user_buffer ub;
	void SetUp() override { ub.map(); }
	void TearDown() override { ub.unmap(); }

	// What a handler left behind: len goes in as the bytes offered and comes out as the bytes
	// consumed, and pos comes out advanced.
	struct result {
		int rc;
		size_t len;
		loff_t pos;
	};
	// Passes exactly the text's size with no terminator counted, so a handler has to stop at len
	// by itself. The 1 given to the handler means write; read() below gives 0.
	result write(sysctl_handler_t *h, sysctl_table *e, const std::string &text, loff_t pos = 0)
	{
		size_t len = text.size();
		int rc = h(e, 1, io_buf::user(ub.put(text)), &len, &pos);
		return {rc, len, pos};
	}
	// The text produced, or "E<errno>".
	std::string read(sysctl_handler_t *h, sysctl_table *e, size_t room = 256, loff_t pos = 0)
	{
		size_t len = room;
		loff_t p = pos;
		int rc = h(e, 0, io_buf::user(ub.room()), &len, &p);
		if (rc)
			return "E" + std::to_string(-rc);
		// Checked for every successful read in the file: the position must move by just the bytes
		// produced, or a reader looping until end of file would skip or repeat text.
		EXPECT_EQ(p, pos + (loff_t)len);
		return std::string(ub.room(), len);
	}
};

// Describes n 32-bit elements, so n = 3 gives a maxlen of 12 and n = 0 an empty vector. The limits
// are arrays with one bound per element, and null leaves that side open.
sysctl_table int_entry(void *data, int n, void *lo = nullptr, void *hi = nullptr)
{
	return sysctl_table{.name = "x", .data = data, .maxlen = 4 * n, .mode = 0644, .extra1 = lo, .extra2 = hi};
}

struct intvec_case {
	const char *text;
	int rc;
	size_t consumed;
	std::vector<s32> after;
};

TEST_F(HandlerTest, IntvecWrites)
{
	// A bad token is an error only when no value came before it: "x" fails, while "1 x" succeeds,
	// stores 1 and consumes the 2 bytes before the x. A number has to end at white space, so
	// "12abc" stores nothing. Prefixes choose the base: "0x10 010" is 16 and 8. When the vector is
	// full the rest is left unconsumed, so "1 2 3 4 5" stops after 8 bytes, before the 5. Elements
	// the text does not reach keep their starting values.
	const intvec_case cases[] = {
		{"4 5\n", 0, 4, {4, 5, 1, 7}},
		{"", 0, 0, {7, 4, 1, 7}},
		{"x", -EINVAL, 0, {7, 4, 1, 7}},
		{"-5", 0, 2, {-5, 4, 1, 7}},
		{"-", -EINVAL, 0, {7, 4, 1, 7}},
		{"0x10 010", 0, 8, {16, 8, 1, 7}},
		{"12abc", -EINVAL, 0, {7, 4, 1, 7}},
		{"   ", -EINVAL, 0, {7, 4, 1, 7}},
		{"1 x", 0, 2, {1, 4, 1, 7}},
		{"1 2 3 4 5", 0, 8, {1, 2, 3, 4}},
		{"\t9\n\n", 0, 4, {9, 4, 1, 7}},
		// Values an element cannot hold are refused, not wrapped.
		{"4294967297", -EINVAL, 0, {7, 4, 1, 7}},
		{"2147483648", -EINVAL, 0, {7, 4, 1, 7}},
		{"-2147483648 2147483647", 0, 22, {INT32_MIN, INT32_MAX, 1, 7}},
		// The 20-byte window: a longer digit run is read as two numbers.
		{"0000000000000000000012", 0, 22, {0, 12, 1, 7}},
	};
	for (const auto &c : cases) {
		s32 v[4] = {7, 4, 1, 7};
		sysctl_table e = int_entry(v, 4);
		// Starting at 3 shows that the position does not affect parsing and is advanced, not set:
		// "4 5\n" consumes 4 and ends at 7.
		result r = write(proc_dointvec, &e, c.text, 3);
		EXPECT_EQ(r.rc, c.rc) << c.text;
		if (!c.rc) {
			EXPECT_EQ(r.len, c.consumed) << c.text;
			EXPECT_EQ(r.pos, 3 + (loff_t)c.consumed) << c.text;
		}
		EXPECT_EQ(std::vector<s32>(v, v + 4), c.after) << c.text;
	}
}

TEST_F(HandlerTest, IntvecReadsInOnePieceFromPositionZero)
{
	s32 v[4] = {7, -4, 1, 7};
	sysctl_table e = int_entry(v, 4);
	EXPECT_EQ(read(proc_dointvec, &e), "7\t-4\t1\t7\n");
	EXPECT_EQ(read(proc_dointvec, &e, 256, 1), "") << "any later position is end of file";
	EXPECT_EQ(read(proc_dointvec, &e, 4), "7\t-4") << "no room left for the newline";
	EXPECT_EQ(read(proc_dointvec, &e, 2), "7\t");
	EXPECT_EQ(read(proc_dointvec, &e, 0), "");
	// A missing data pointer or a zero maxlen reads as end of file, not as an error.
	sysctl_table none = int_entry(nullptr, 4);
	EXPECT_EQ(read(proc_dointvec, &none), "");
	sysctl_table empty = int_entry(v, 0);
	EXPECT_EQ(read(proc_dointvec, &empty), "");
}

TEST_F(HandlerTest, MinmaxRefusesTheWholeWriteOnAnyRefusedValue)
{
	s32 lo[3] = {0, 0, -5}, hi[3] = {10, 10, 5};
	s32 v[3] = {1, 2, 3};
	sysctl_table e = int_entry(v, 3, lo, hi);
	// "5 11 3" breaks the second bound and "5 6 9" only the third, whose maximum is 5. The good
	// values in front must therefore be held back until the whole text has passed.
	for (const char *text : {"5 11 3", "5 6 9", "-1", "11"}) {
		EXPECT_EQ(write(proc_dointvec_minmax, &e, text).rc, -EINVAL) << text;
		EXPECT_EQ(std::vector<s32>(v, v + 3), (std::vector<s32>{1, 2, 3})) << text << " changed nothing";
	}
	EXPECT_EQ(write(proc_dointvec_minmax, &e, "0 10 -5").rc, 0);
	EXPECT_EQ(std::vector<s32>(v, v + 3), (std::vector<s32>{0, 10, -5}));
	// Only a maximum: no lower bound.
	sysctl_table upper = int_entry(v, 1, nullptr, hi);
	EXPECT_EQ(write(proc_dointvec_minmax, &upper, "-100").rc, 0);
	EXPECT_EQ(v[0], -100);
	// A refused conversion behind a good value refuses the write too.
	s32 j[2] = {1000, 2000};
	sysctl_table secs = int_entry(j, 2);
	// 3 would convert to 3000, but 2147484 seconds make 2147484000 ticks, above the 2147483647 an
	// element can hold, so neither is stored.
	EXPECT_EQ(write(proc_dointvec_jiffies, &secs, "3 2147484").rc, -EINVAL);
	EXPECT_EQ(std::vector<s32>(j, j + 2), (std::vector<s32>{1000, 2000}));
}

TEST_F(HandlerTest, TickConversions)
{
	// These expectations hold at 1000 ticks a second: 5000 ticks read as 5 seconds. With another
	// tick rate the numbers in this test change.
	s32 j = 5000;
	sysctl_table e = int_entry(&j, 1);
	EXPECT_EQ(read(proc_dointvec_jiffies, &e), "5\n");
	EXPECT_EQ(write(proc_dointvec_jiffies, &e, "3").rc, 0);
	EXPECT_EQ(j, 3000);
	EXPECT_EQ(write(proc_dointvec_jiffies, &e, "2147484").rc, -EINVAL);
	EXPECT_EQ(j, 3000);
	EXPECT_EQ(write(proc_dointvec_jiffies, &e, "-2").rc, 0);
	EXPECT_EQ(j, -2000);
	EXPECT_EQ(read(proc_dointvec_jiffies, &e), "-2\n");
	// Reading divides and drops the remainder, so 1999 ticks show as 1 second.
	j = 1999;
	EXPECT_EQ(read(proc_dointvec_jiffies, &e), "1\n");

	// One user tick is ten kernel ticks here, so 5 is stored as 50 and read back as 5.
	EXPECT_EQ(write(proc_dointvec_userhz_jiffies, &e, "5").rc, 0);
	EXPECT_EQ(j, 50) << "user ticks are 100 Hz";
	EXPECT_EQ(read(proc_dointvec_userhz_jiffies, &e), "5\n");
	EXPECT_EQ(write(proc_dointvec_userhz_jiffies, &e, "214748301").rc, -EINVAL);

	EXPECT_EQ(write(proc_dointvec_ms_jiffies, &e, "250").rc, 0);
	EXPECT_EQ(j, 250);
	EXPECT_EQ(read(proc_dointvec_ms_jiffies, &e), "250\n");
}

TEST_F(HandlerTest, UlongvecRefusesTheWholeWriteOnAnyBadElement)
{
	u32 lo[3] = {0, 0, 0}, hi[3] = {100, 100, 100};
	u32 v[3] = {1, 2, 3};
	sysctl_table e = int_entry(v, 3, lo, hi);
	// The refused element is the first, the second and the last in turn, so a handler that stored
	// values as it went would be caught by the later two.
	for (const char *text : {"-5 200 7\n", "7 200", "7 8 -1"}) {
		EXPECT_EQ(write(proc_doulongvec_minmax, &e, text).rc, -EINVAL) << text;
		EXPECT_EQ(std::vector<u32>(v, v + 3), (std::vector<u32>{1, 2, 3})) << text << " changed nothing";
	}
	result r = write(proc_doulongvec_minmax, &e, "5 6 7\n");
	EXPECT_EQ(r.rc, 0);
	EXPECT_EQ(r.len, 6u);
	EXPECT_EQ(read(proc_doulongvec_minmax, &e), "5\t6\t7\n");
	EXPECT_EQ(write(proc_doulongvec_minmax, &e, "z").rc, -EINVAL);

	// Unlimited: the full 32-bit range, and nothing wider.
	sysctl_table wide = int_entry(v, 2);
	EXPECT_EQ(write(proc_doulongvec_minmax, &wide, "4294967295 4294967296").rc, -EINVAL);
	EXPECT_EQ(write(proc_doulongvec_minmax, &wide, "4294967295").rc, 0);
	EXPECT_EQ(v[0], 0xffffffffu);
	// Left from the "5 6 7" write above: a text with fewer values than elements does not clear the
	// others.
	EXPECT_EQ(v[1], 6u);
	EXPECT_EQ(read(proc_doulongvec_minmax, &wide), "4294967295\t6\n");

	// The scaled variant must not wrap in 32 bits on the way.
	EXPECT_EQ(write(proc_doulongvec_ms_jiffies_minmax, &wide, "5000000").rc, 0);
	// A 32-bit product of 5000000 and 1000 would wrap to 705032704 and end up as 705032 after the
	// division.
	EXPECT_EQ(v[0], 5000000u);
	EXPECT_EQ(read(proc_doulongvec_ms_jiffies_minmax, &wide), "5000000\t6\n");
}

TEST_F(HandlerTest, StringWritesCutAndReadsAtPositions)
{
	char s[8] = "old";
	sysctl_table e = {.name = "s", .data = s, .maxlen = sizeof s, .mode = 0644};
	result r = write(proc_dostring, &e, "hello\nworld", 5);
	EXPECT_EQ(r.rc, 0);
	// All 11 bytes count as consumed although the value ends at the newline, so a writer does not
	// send "world" again as a second value. The position goes from 5 to 16.
	EXPECT_EQ(r.len, 11u);
	EXPECT_EQ(r.pos, 16) << "a write consumes everything offered";
	EXPECT_STREQ(s, "hello");
	EXPECT_EQ(write(proc_dostring, &e, "abcdefghijk").rc, 0);
	EXPECT_STREQ(s, "abcdefg") << "cut to the buffer less its terminator";
	EXPECT_EQ(read(proc_dostring, &e), "abcdefg\n");
	EXPECT_EQ(read(proc_dostring, &e, 256, 2), "cdefg\n");
	// The seven characters fill positions 0 to 6 and the added newline is position 7, which makes
	// 8 the end of file.
	EXPECT_EQ(read(proc_dostring, &e, 256, 7), "\n");
	EXPECT_EQ(read(proc_dostring, &e, 256, 8), "");
	EXPECT_EQ(read(proc_dostring, &e, 3), "abc");
	// The explicit length keeps the embedded NUL in the std::string; the stored value ends there.
	EXPECT_EQ(write(proc_dostring, &e, std::string("ab\0cd", 5)).rc, 0);
	EXPECT_STREQ(s, "ab");
}

TEST_F(HandlerTest, UserFaultsAreEFAULT)
{
	s32 v[2] = {1, 2};
	sysctl_table e = int_entry(v, 2);
	char s[8] = "keep";
	sysctl_table str = {.name = "s", .data = s, .maxlen = sizeof s, .mode = 0644};
	ub.put("");
	for (sysctl_handler_t *h : {proc_dointvec, proc_doulongvec_minmax, proc_dostring}) {
		sysctl_table *t = h == proc_dostring ? &str : &e;
		size_t len = 4;
		// Both calls share pos. If the failed write moved it, the integer read could answer end of
		// file instead of -EFAULT.
		loff_t pos = 0;
		EXPECT_EQ(h(t, 1, io_buf::user(ub.faulting()), &len, &pos), -EFAULT);
		len = 16;
		EXPECT_EQ(h(t, 0, io_buf::user(ub.faulting()), &len, &pos), -EFAULT);
	}
	// Offered bytes that run into the faulting page.
	char *p = ub.put("12");
	size_t len = 4;
	loff_t pos = 0;
	EXPECT_EQ(proc_dointvec(&e, 1, io_buf::user(p), &len, &pos), -EFAULT);
	// Handlers write through len, so it is set again before each call.
	len = 4;
	EXPECT_EQ(proc_dostring(&str, 1, io_buf::user(p), &len, &pos), -EFAULT);
	EXPECT_EQ(v[0], 1);
	EXPECT_STREQ(s, "keep");
	// Exactly what was offered is fine.
	len = 2;
	EXPECT_EQ(proc_dointvec(&e, 1, io_buf::user(p), &len, &pos), 0);
	EXPECT_EQ(v[0], 12);
}

TEST_F(HandlerTest, BinaryStrategies)
{
	// The length, the integers and the string get separate areas of the user buffer, so one result
	// cannot overwrite another.
	u32 *olen = (u32 *)(ub.base + 512);
	s32 *uval = (s32 *)(ub.base + 1024);
	char *ustr = ub.base + 1536;
	ub.put("");

	s32 lo[2] = {0, 0}, hi[2] = {10, 10}, v[2] = {1, 2};
	sysctl_table e = int_entry(v, 2, lo, hi);
	uval[0] = 3;
	uval[1] = 11;
	// 6 bytes is not a whole number of elements; 8 bytes bring in 11, above the limit of 10; 4
	// bytes cover only the valid 3.
	EXPECT_EQ(sysctl_intvec(&e, nullptr, nullptr, uval, 6), -EINVAL);
	EXPECT_EQ(sysctl_intvec(&e, nullptr, nullptr, uval, 8), -EINVAL);
	EXPECT_EQ(sysctl_intvec(&e, nullptr, nullptr, uval, 4), 0);
	EXPECT_EQ(sysctl_intvec(&e, nullptr, nullptr, ub.faulting(), 4), -EFAULT);

	s32 j = 5000;
	sysctl_table je = int_entry(&j, 1);
	*olen = 2;
	EXPECT_EQ(sysctl_jiffies(&je, uval, olen, nullptr, 0), -EINVAL);
	*olen = 16;
	// The return value 1 means the strategy has done the transfer itself, while sysctl_intvec
	// above answers 0. The length comes back as the 4 bytes written, not the 16 offered.
	EXPECT_EQ(sysctl_jiffies(&je, uval, olen, nullptr, 0), 1);
	EXPECT_EQ(uval[0], 5);
	EXPECT_EQ(*olen, 4u);
	uval[0] = 3;
	EXPECT_EQ(sysctl_jiffies(&je, nullptr, nullptr, uval, 2), -EINVAL);
	EXPECT_EQ(sysctl_jiffies(&je, nullptr, nullptr, uval, 4), 1);
	EXPECT_EQ(j, 3000);
	uval[0] = 2147484;
	EXPECT_EQ(sysctl_jiffies(&je, nullptr, nullptr, uval, 4), -EINVAL) << "would overflow the element";
	EXPECT_EQ(j, 3000);
	EXPECT_EQ(sysctl_jiffies(&je, nullptr, nullptr, ub.faulting(), 4), -EFAULT);
	uval[0] = 70;
	EXPECT_EQ(sysctl_ms_jiffies(&je, nullptr, nullptr, uval, 4), 1);
	EXPECT_EQ(j, 70);

	char s[8] = "hello";
	sysctl_table se = {.name = "s", .data = s, .maxlen = sizeof s, .mode = 0644};
	*olen = 4;
	// Room for 4 gives three characters and a terminator.
	EXPECT_EQ(sysctl_string(&se, ustr, olen, nullptr, 0), 1);
	EXPECT_STREQ(ustr, "hel");
	EXPECT_EQ(*olen, 5u) << "the string's length, not the bytes copied";
	std::memcpy(ustr, "abcdefghij", 10);
	EXPECT_EQ(sysctl_string(&se, nullptr, nullptr, ustr, 10), 1);
	EXPECT_STREQ(s, "abcdefg");
	// The new value needs no terminator from the caller: 2 bytes replace the longer string and the
	// handler ends it.
	EXPECT_EQ(sysctl_string(&se, nullptr, nullptr, ustr, 2), 1);
	EXPECT_STREQ(s, "ab");
	EXPECT_EQ(sysctl_string(&se, nullptr, nullptr, ub.faulting(), 2), -EFAULT);
	*olen = 4;
	EXPECT_EQ(sysctl_string(&se, ub.faulting(), olen, nullptr, 0), -EFAULT);
	sysctl_table nodata = {.name = "n", .maxlen = 8};
	EXPECT_EQ(sysctl_string(&nodata, ustr, olen, nullptr, 0), -ENOTDIR);
}

} // namespace
