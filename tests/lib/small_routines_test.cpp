/*
 * Tests small library routines mostly against fixed tables of results: rate limiting, word
 * splitting, BCD, 64-bit division, gcd and lcm, hex dumps and size formatting. Time is a plain
 * jiffies variable that the tests set by hand, and log output is collected in a buffer that is
 * cleared before it is compared. The division tests use the compiler's own operators as the
 * reference.
 */
#include <gtest/gtest.h>
#include <random>
#include <string>
#include <vector>
#include "ktypes.h"
#include <orvane/bcd.h>
#include <orvane/div64.h>
#include <orvane/gcd.h>
#include <orvane/hexdump.h>
#include <orvane/string_helpers.h>
#include <orvane/ratelimit.h>
#include "fake_printk.h"
#include "fake_services.h"
#include "kstring.h"
#include "kfmt.h"

TEST(ratelimit, burst_per_window_then_reports_suppressed)
{
	DEFINE_RATELIMIT_WINDOW(rs, 5000, 10);
	fake_printk_clear();
	jiffies = 1000;
	for (int i = 0; i < 10; i++)
		EXPECT_EQ(__ratelimit(&rs), 1) << i;
	EXPECT_EQ(__ratelimit(&rs), 0) << "the 11th call in the window";
	jiffies = 3000;
	EXPECT_EQ(__ratelimit(&rs), 0);
	// Suppressed calls are only counted while the window lasts; the message comes with the first
	// call after its end.
	EXPECT_STREQ(fake_printk_log, "");
	jiffies = 6000; // begin + interval - jiffies = 0: not ended yet
	EXPECT_EQ(__ratelimit(&rs), 0);
	jiffies = 6001;
	EXPECT_EQ(__ratelimit(&rs), 1);
	// The three are the 11th call at 1000 and the calls at 3000 and 6000.
	EXPECT_STREQ(fake_printk_log, "<7>__ratelimit: 3 callbacks suppressed\n");
	EXPECT_EQ(rs.begin, 0u) << "the next call starts the new window";
	jiffies = 6100;
	EXPECT_EQ(__ratelimit(&rs), 1);
	EXPECT_EQ(rs.begin, 6100u);
	EXPECT_FALSE(irqs_disabled());

	// Across the wrap of the tick counter the window still ends on time.
	DEFINE_RATELIMIT_WINDOW(wrap, 100, 1);
	// From 0xffffffc0 to 0x30 is 0x40 ticks up to the 32-bit wrap and 0x30 after it, 112 in total
	// and so past the interval of 100.
	jiffies = 0xffffffc0;
	EXPECT_EQ(__ratelimit(&wrap), 1);
	EXPECT_EQ(__ratelimit(&wrap), 0);
	jiffies = 0x30;
	EXPECT_EQ(__ratelimit(&wrap), 1);
}

TEST(ratelimit, no_interval_busy_lock_and_zero_burst)
{
	DEFINE_RATELIMIT_WINDOW(off, 0, 0);
	for (int i = 0; i < 100; i++)
		EXPECT_EQ(__ratelimit(&off), 1);
	EXPECT_EQ(off.printed, 0) << "interval 0 touches nothing";

	DEFINE_RATELIMIT_WINDOW(busy, 100, 5);
	jiffies = 50;
	// With the lock held by this same thread, a call that waited for it would never return; it has
	// to give up and answer 0.
	spin_lock(&busy.lock);
	EXPECT_EQ(__ratelimit(&busy), 0);
	EXPECT_EQ(busy.missed, 0) << "a busy lock is not counted as missed";
	spin_unlock(&busy.lock);
	EXPECT_EQ(__ratelimit(&busy), 1);

	DEFINE_RATELIMIT_WINDOW(none, 100, 0);
	EXPECT_EQ(__ratelimit(&none), 0);
	EXPECT_EQ(none.missed, 1);
}

TEST(argv_split, words_at_white_space)
{
	// The last case has 0xa0, the Latin-1 no-break space, which counts as white space here.
	struct {
		const char *in;
		std::vector<std::string> words;
	} cases[] = {
		{"  a  bc ", {"a", "bc"}},
		{"", {}},
		{" \t\n", {}},
		{"one", {"one"}},
		{"x\ty\nz\xa0w", {"x", "y", "z", "w"}},
	};
	for (auto &c : cases) {
		// Starts at -1 so that a count of 0 for an empty input is seen to have been written.
		int argc = -1;
		char **argv = argv_split(0, c.in, &argc);
		ASSERT_NE(argv, nullptr) << c.in;
		EXPECT_EQ(argc, (int)c.words.size()) << '"' << c.in << '"';
		std::vector<std::string> got;
		// Relies on the null pointer that ends the array, and so tests it along with the words.
		for (char **p = argv; *p; p++)
			got.push_back(*p);
		EXPECT_EQ(got, c.words) << '"' << c.in << '"';
		argv_free(argv);
	}
	char **argv = argv_split(0, "a b", nullptr);
	ASSERT_NE(argv, nullptr);
	argv_free(argv);
}

TEST(argv_split, allocation_failure_frees_everything)
{
	// The array, then each word: fail at every step in turn. The leak
	// checker sees anything left behind.
	for (int n = 0; n < 4; n++) {
		fake_slab_fail_after = n;
		int argc = 77;
		EXPECT_EQ(argv_split(0, "a bb ccc", &argc), nullptr) << n;
		EXPECT_EQ(argc, 77) << "count untouched on failure";
	}
	// There is no fixture here to restore the shared countdown, so the test does it itself.
	fake_slab_fail_after = -1;
}

TEST(bcd, both_directions)
{
	for (unsigned v = 0; v < 100; v++) {
		unsigned char b = bin2bcd(v);
		// The tens go into the high four bits and the units into the low four: 42 becomes 0x42.
		EXPECT_EQ(b, (v / 10) << 4 | v % 10);
		EXPECT_EQ(bcd2bin(b), v);
	}
	// Digits above 9 are not rejected: 15 * 10 + 15 = 165.
	EXPECT_EQ(bcd2bin(0xff), 165u);
	EXPECT_EQ(bin2bcd(123), 0xc3) << "truncated to 8 bits";
}

TEST(div64, unsigned_and_signed_divisions_match_native)
{
	std::mt19937_64 rng(6);
	std::vector<u64> vals = {0, 1, 2, 9, 0xffffffffULL, 0x100000000ULL, 0x100000001ULL, ~0ULL, 1ULL << 63,
				 (1ULL << 63) - 1, 1000000007ULL, 0xfffffffe00000001ULL};
	// The random shift spreads the values over different bit widths; unshifted ones would nearly
	// always use the upper half.
	for (int i = 0; i < 60; i++)
		vals.push_back(rng() >> (rng() % 64));
	for (u64 n : vals)
		for (u64 d : vals) {
			if (!d)
				continue;
			u64 rem = 1;
			ASSERT_EQ(div64_u64_rem(n, d, &rem), n / d) << n << " / " << d;
			ASSERT_EQ(rem, n % d) << n << " % " << d;
			s64 sn = (s64)n, sd = (s64)d;
			// INT64_MIN / -1 does not fit in 64 bits, and the native division used as the
			// reference is undefined for it.
			if (!(sn == INT64_MIN && sd == -1)) {
				ASSERT_EQ(div64_s64(sn, sd), sn / sd) << sn << " / " << sd;
			}
			u32 d32 = (u32)d;
			// Cutting to 32 bits can turn a nonzero divisor into 0, as with 0x100000000.
			if (d32) {
				// The call overwrites its dividend with the quotient and returns the remainder, so
				// it works on a copy of n.
				u64 q = n;
				ASSERT_EQ(div64_32_generic(&q, d32), n % d32) << n << " % " << d32;
				ASSERT_EQ(q, n / d32) << n << " / " << d32;
				s32 sd32 = (s32)d32;
				s32 r32 = 0;
				// The overflow test is repeated because a divisor such as 0xffffffff becomes -1
				// only after the cut to 32 bits.
				if (!(sn == INT64_MIN && sd32 == -1)) {
					ASSERT_EQ(div_s64_rem(sn, sd32, &r32), sn / sd32) << sn << " / " << sd32;
					ASSERT_EQ(r32, sn % sd32) << sn << " % " << sd32;
				}
			}
		}
	u64 rem = 1;
	// 2^64 - 1 is (2^32 + 1) * (2^32 - 1), so a divisor just over 32 bits divides it exactly.
	EXPECT_EQ(div64_u64_rem(~0ULL, (1ULL << 32) + 1, &rem), 0xffffffffULL);
	EXPECT_EQ(rem, 0u);
	s32 r;
	// Quotients round towards zero and the remainder takes the dividend's sign: -7 = 2 * -3 - 1.
	EXPECT_EQ(div_s64_rem(-7, 2, &r), -3);
	EXPECT_EQ(r, -1);
	EXPECT_EQ(div_s64_rem(7, -2, &r), -3);
	EXPECT_EQ(r, 1);
	EXPECT_EQ(div_s64_rem(INT64_MIN, INT32_MIN, &r), 1LL << 32);
	EXPECT_EQ(r, 0);
	u64 r64;
	EXPECT_EQ(iter_div_u64_rem(1000000123ULL + 3 * 1000000000ULL, 1000000000u, &r64), 4u);
	EXPECT_EQ(r64, 123u);
	EXPECT_EQ(iter_div_u64_rem(5, 7, &r64), 0u);
	EXPECT_EQ(r64, 5u);
	u64 n = 0x123456789abcdefULL;
	// do_div is a macro that leaves the quotient in n itself and yields the remainder.
	u32 rm = do_div(n, 1000u);
	EXPECT_EQ(n, 0x123456789abcdefULL / 1000);
	EXPECT_EQ(rm, 0x123456789abcdefULL % 1000);
}

TEST(gcd_lcm, values)
{
	EXPECT_EQ(gcd(12, 18), 6u);
	EXPECT_EQ(gcd(18, 12), 6u);
	EXPECT_EQ(gcd(0, 5), 5u);
	EXPECT_EQ(gcd(5, 0), 5u);
	EXPECT_EQ(gcd(0, 0), 0u);
	EXPECT_EQ(gcd(17, 5), 1u);
	// A zero operand gives the other operand, not the 0 of the mathematical definition.
	EXPECT_EQ(lcm(0, 7), 7u);
	EXPECT_EQ(lcm(7, 0), 7u);
	EXPECT_EQ(lcm(0, 0), 0u);
	EXPECT_EQ(lcm(4, 6), 12u);
	// The product overflows a word but the lcm fits.
	unsigned long big = 1UL << (BITS_PER_LONG - 4);
	// Dividing by the gcd before multiplying keeps the intermediate value within a word.
	EXPECT_EQ(lcm(big, big), big);
	EXPECT_EQ(lcm(big, big / 2 * 3), big * 3);
}

TEST(hexdump, rows_groups_and_ascii)
{
	// 18 bytes are two more than a row of 16, and they include a space and the unprintable values
	// 00, 7f and ff.
	const unsigned char data[] = {0x41, 0x42, 0x00, 0x7f, 0x20, 0xff, 0x61, 0x62, 0x30, 0x31, 0x32, 0x33,
				      0x34, 0x35, 0x36, 0x37, 0x38, 0x39};
	char line[200];
	hex_dump_to_buffer(data, 5, 16, 4, line, sizeof(line), false);
	EXPECT_STREQ(line, "41 42 00 7f 20") << "5 bytes do not split into groups of 4";
	hex_dump_to_buffer(data, 5, 16, 1, line, sizeof(line), true);
	// The hex part is 14 characters, and padding brings the text to the place it has after a full
	// row of 16. Unprintable bytes show as dots, while the space stays a space.
	EXPECT_EQ(std::string(line), std::string("41 42 00 7f 20") + std::string(50 - 14 - 1, ' ') + "AB.. ");
	hex_dump_to_buffer(data, 0, 16, 1, line, sizeof(line), true);
	EXPECT_STREQ(line, "");
	hex_dump_to_buffer(data, 18, 16, 1, line, sizeof(line), false);
	EXPECT_STREQ(line, "41 42 00 7f 20 ff 61 62 30 31 32 33 34 35 36 37") << "one row at most";
	hex_dump_to_buffer(data, 18, 7, 1, line, sizeof(line), false);
	// 16 bytes take 32 digits and 15 separators.
	EXPECT_EQ(strlen(line), 47u) << "a row size other than 16 or 32 is 16";
	hex_dump_to_buffer(data, 6, 16, 0, line, sizeof(line), false);
	EXPECT_STREQ(line, "41 42 00 7f 20 ff") << "group size 0 is bytes, not a division by zero";

	// Groups are native-order values.
	uint32_t w[2] = {0x11223344, 0xdeadbeef};
	hex_dump_to_buffer(w, 8, 16, 4, line, sizeof(line), true);
	// The ASCII column shows the bytes in memory order (the host's is
	// little-endian): 44 33 22 11 ef be ad de.
	EXPECT_STREQ(line, "11223344 deadbeef  D3\".....");
	uint64_t q = 0x0123456789abcdefULL;
	hex_dump_to_buffer(&q, 8, 16, 8, line, sizeof(line), false);
	EXPECT_STREQ(line, "0123456789abcdef");
	uint16_t h[2] = {0xbeef, 0x1};
	hex_dump_to_buffer(h, 4, 32, 2, line, sizeof(line), false);
	EXPECT_STREQ(line, "beef 0001");

	// Small buffers truncate and stay terminated.
	for (size_t sz = 1; sz < 60; sz++) {
		// The buffer has one byte more than the function is told, and that byte must keep its '#'.
		// Single bytes and 4-byte groups are both tried at each size.
		std::vector<char> small(sz + 1, '#');
		hex_dump_to_buffer(data, 16, 16, 1, small.data(), sz, true);
		ASSERT_LT(strlen(small.data()), sz) << sz;
		ASSERT_EQ(small[sz], '#') << "wrote past a buffer of " << sz;
		std::vector<char> grp(sz + 1, '#');
		hex_dump_to_buffer(data, 16, 16, 4, grp.data(), sz, true);
		ASSERT_LT(strlen(grp.data()), sz) << sz;
		ASSERT_EQ(grp[sz], '#') << "wrote past a buffer of " << sz;
	}
	char none = '#';
	hex_dump_to_buffer(data, 16, 16, 1, &none, 0, true);
	EXPECT_EQ(none, '#') << "a zero-length buffer is not written";
}

TEST(hexdump, print_lines_with_prefixes)
{
	unsigned char data[20];
	for (int i = 0; i < 20; i++)
		data[i] = 'a' + i;
	fake_printk_clear();
	print_hex_dump("<3>", "pfx ", DUMP_PREFIX_OFFSET, 16, 1, data, 20, false);
	EXPECT_STREQ(fake_printk_log, "<3>pfx 00000000: 61 62 63 64 65 66 67 68 69 6a 6b 6c 6d 6e 6f 70\n"
				      "<3>pfx 00000010: 71 72 73 74\n");
	fake_printk_clear();
	print_hex_dump_bytes("", DUMP_PREFIX_NONE, data, 3);
	// Without a level argument the line gets <7>, and the ASCII column is on.
	EXPECT_EQ(std::string(fake_printk_log), "<7>61 62 63" + std::string(50 - 8 - 1, ' ') + "abc\n");
	fake_printk_clear();
	print_hex_dump("", "", DUMP_PREFIX_ADDRESS, 32, 1, data, 20, false);
	char want[64];
	// No level given: the log stores the default level's prefix.
	k_snprintf(want, sizeof(want), "<4>%*p: ", (int)(2 * sizeof(void *)), (void *)data);
	// The expected prefix is built at run time because the address of data differs between runs.
	EXPECT_EQ(std::string(fake_printk_log).substr(0, strlen(want)), want);
	// The first newline is also the last character, so 20 bytes made a single row.
	EXPECT_EQ(std::string(fake_printk_log).find('\n'), strlen(fake_printk_log) - 1) << "one row of 32";
}

TEST(string_get_size, three_significant_digits)
{
	// Digits beyond the third are cut off, not rounded: 2^64 - 1 bytes is just under 16 EiB and
	// prints as 15.9. Below one unit step the plain byte count is printed, which can have four
	// digits, as in 1023 B.
	struct {
		uint64_t size;
		enum string_size_units units;
		const char *text;
	} cases[] = {
		{1234567, STRING_UNITS_10, "1.23 MB"},
		{1023, STRING_UNITS_2, "1023 B"},
		{0, STRING_UNITS_10, "0 B"},
		{999, STRING_UNITS_10, "999 B"},
		{1000, STRING_UNITS_10, "1.00 kB"},
		{1024, STRING_UNITS_2, "1.00 KiB"},
		{12345, STRING_UNITS_10, "12.3 kB"},
		{123456, STRING_UNITS_10, "123 kB"},
		{1536, STRING_UNITS_2, "1.50 KiB"},
		{~0ULL, STRING_UNITS_10, "18.4 EB"},
		{~0ULL, STRING_UNITS_2, "15.9 EiB"},
	};
	for (auto &c : cases) {
		char buf[32];
		EXPECT_EQ(string_get_size(c.size, c.units, buf, sizeof(buf)), 0);
		EXPECT_STREQ(buf, c.text) << c.size;
	}
	// Four bytes hold three characters and the terminator, so the text is cut short.
	char small[4];
	string_get_size(1234567, STRING_UNITS_10, small, sizeof(small));
	EXPECT_STREQ(small, "1.2");
}
