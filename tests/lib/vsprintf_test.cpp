// The formatter against the host C library where the two agree, and against
// written-out texts for the kernel's own behaviour and pointer extensions.
#include <gtest/gtest.h>
#include <cstdio>
#include <cstring>
#include <string>
#include <sys/mman.h>
#include "kfmt.h"
#include <orvane/module.h>
#include <orvane/elf.h>

namespace {

// Kernel result and the host's for one format and one argument.
template <typename T> void expect_like_host(const std::string &fmt, T v)
{
	char got[256], want[256];
	int n = k_snprintf(got, sizeof(got), fmt.c_str(), v);
	int m = std::snprintf(want, sizeof(want), fmt.c_str(), v);
	EXPECT_STREQ(got, want) << "format \"" << fmt << "\"";
	EXPECT_EQ(n, m) << "format \"" << fmt << "\"";
}

const char *const flag_sets[] = {"", "-", "+", " ", "#", "0", "-+", "+0", " 0", "#0", "-#"};
const char *const widths[] = {"", "1", "7", "25"};
const char *const precisions[] = {"", ".0", ".1", ".5", ".22"};

// Every integer length and conversion over flags, widths and precisions.
// Left out are the corners where the kernel deliberately differs (tested by
// text below): a zero value with "#" or precision 0, zero-pad with a
// precision, octal "#" beside a precision, and %zd.
template <typename T>
void integer_sweep(const char *length, const char *convs, std::initializer_list<T> values)
{
	for (const char *c = convs; *c; c++)
		for (const char *f : flag_sets)
			for (const char *w : widths)
				for (const char *p : precisions)
					for (T v : values) {
						bool zero_corner = v == 0 && (strchr(f, '#') || !strcmp(p, ".0"));
						bool octal_prefix = *c == 'o' && strchr(f, '#') && *p;
						if (zero_corner || octal_prefix || (strchr(f, '0') && *p))
							continue;
						expect_like_host(std::string("<%") + f + w + p + length + *c + ">", v);
					}
}

TEST(vsnprintf, integers_match_host)
{
	integer_sweep<int>("", "diuxXo", {0, 1, -1, 7, 42, -42, 255, 100000, 99999, 123456789, INT32_MAX, INT32_MIN});
	integer_sweep<long>("l", "diuxXo", {0L, -1L, 1234567890123L, LONG_MAX, LONG_MIN});
	integer_sweep<long long>("ll", "diuxXo",
				 {0LL, -1LL, 100000LL, 4294967296LL, 9999999999LL, 10000000000LL,
				  123456789012345678LL, LLONG_MAX, LLONG_MIN});
	integer_sweep<unsigned long long>("ll", "ux", {18446744073709551615ULL, 18446744073709551516ULL});
	integer_sweep<int>("h", "diuxo", {0, 65535, -1, 32768, 70000});
	integer_sweep<int>("hh", "diux", {0, 257, -1, 128, 200});
	integer_sweep<size_t>("z", "uxX", {0, 1, 4096, SIZE_MAX});
	integer_sweep<ptrdiff_t>("t", "dix", {0, 5, -5, PTRDIFF_MIN});
}

TEST(vsnprintf, chars_and_strings_match_host)
{
	for (const char *f : {"", "-"})
		for (const char *w : widths) {
			expect_like_host(std::string("[%") + f + w + "c]", 'q');
			for (const char *p : precisions)
				for (const char *s : {"", "a", "ab", "hello, world", "a string longer than twenty-five"})
					expect_like_host(std::string("[%") + f + w + p + "s]", s);
		}
}

#define EXPECT_FMT(want, ...)                                                  \
	do {                                                                   \
		char b_[256];                                                  \
		int n_ = k_snprintf(b_, sizeof(b_), __VA_ARGS__);              \
		EXPECT_STREQ(b_, want) << #__VA_ARGS__;                        \
		EXPECT_EQ(n_, (int)strlen(want)) << #__VA_ARGS__;              \
	} while (0)

TEST(vsnprintf, kernel_integer_rules)
{
	EXPECT_FMT("-0042", "%05d", -42);
	EXPECT_FMT("+5", "%+d", 5);
	EXPECT_FMT(" 5", "% d", 5);
	EXPECT_FMT("7    ", "%-05d", 7);
	EXPECT_FMT("0xff 0XFF 010 00", "%#x %#X %#o %#o", 255, 255, 8, 0);
	EXPECT_FMT("0x0", "%#x", 0);
	EXPECT_FMT("0", "%.0d", 0); // a zero always shows one digit
	EXPECT_FMT("007", "%.3d", 7);
	EXPECT_FMT("00000007", "%08.3d", 7);
	EXPECT_FMT("0010", "%#.3o", 8); // the octal "0" comes before the precision's zeros // zero-pad still applies beside a precision
	EXPECT_FMT("1   |", "%*d|", -4, 1);
	EXPECT_FMT("   1|", "%*d|", 4, 1);
	EXPECT_FMT("[12]", "[%.*d]", -3, 12); // a negative precision counts as 0
	EXPECT_FMT("1 -1", "%hhu %hd", 257, 65535);
	EXPECT_FMT("18446744073709551615", "%llu", 18446744073709551615ULL);
	EXPECT_FMT("100", "%2d", 100);
	// Sizes print unsigned even under %d.
	char want[32];
	std::snprintf(want, sizeof(want), "%zu", (size_t)-1);
	EXPECT_FMT(want, "%zd", (size_t)-1);
	EXPECT_FMT("+5", "%+zd", (size_t)5);
}

TEST(vsnprintf, odd_conversions_print_as_written)
{
	EXPECT_FMT("%q", "%q");
	EXPECT_FMT("50%", "50%");
	EXPECT_FMT("%q", "%5q");
	EXPECT_FMT("a%q", "a%hq");
	EXPECT_FMT("%q 5", "%q %d", 5); // nothing consumed for %q
	EXPECT_FMT("100%", "100%%");
	EXPECT_FMT("x|y", "%c|%c", 'x', 'y');
	EXPECT_FMT("  x|x  |", "%3c|%-3c|", 'x', 'x');
	EXPECT_FMT("<NULL>|<NULL>", "%s|%s", (const char *)nullptr, (const char *)100);
}

TEST(vsnprintf, truncation_and_return_values)
{
	char buf[8];
	memset(buf, 'z', sizeof(buf));
	EXPECT_EQ(k_snprintf(buf, 4, "%d", 12345), 5);
	EXPECT_STREQ(buf, "123");
	EXPECT_EQ(buf[4], 'z');
	EXPECT_EQ(scnprintf(buf, 4, "%d", 12345), 3);
	EXPECT_EQ(scnprintf(buf, 8, "%d", 12345), 5);

	memset(buf, 'z', sizeof(buf));
	EXPECT_EQ(k_snprintf(buf, 0, "%s", "hello"), 5);
	EXPECT_EQ(buf[0], 'z');
	EXPECT_EQ(scnprintf(buf, 0, "%s", "hello"), 0);
	EXPECT_EQ(k_snprintf(nullptr, 0, "%d-%s", 42, "abc"), 6);
	EXPECT_EQ(k_snprintf(buf, 1, "hello"), 5);
	EXPECT_EQ(buf[0], 0);
	EXPECT_EQ(buf[1], 'z');
	EXPECT_EQ(scnprintf(buf, 1, "hello"), 0);

	// Every cut of a mixed format, beside the host's, with a guard after it.
	const char *fmt = "ab%5d|%-4s|%#x%%%c.";
	char want[64];
	int full = std::snprintf(want, sizeof(want), fmt, -12, "xy", 0xbeef, 'Q');
	for (int size = 0; size <= full + 2; size++) {
		char got[64], host[64];
		memset(got, 'z', sizeof(got));
		memset(host, 'z', sizeof(host));
		EXPECT_EQ(k_snprintf(got, size, fmt, -12, "xy", 0xbeef, 'Q'), full) << size;
		std::snprintf(host, size, fmt, -12, "xy", 0xbeef, 'Q');
		EXPECT_EQ(memcmp(got, host, sizeof(got)), 0) << size;
		EXPECT_EQ(scnprintf(got, size, fmt, -12, "xy", 0xbeef, 'Q'),
			  size == 0 ? 0 : std::min(full, size - 1)) << size;
	}
}

TEST(vsnprintf, literal_text_at_every_alignment)
{
	// Literal runs are scanned a word at a time: a '%' or the end at each
	// place in a word, from each starting offset, short and long runs
	// (long ones are copied as a block), cut by small buffers too.
	alignas(8) char fmt[80];
	for (int off = 0; off < 8; off++)
		for (int len = 0; len < 40; len++)
			for (int tail : {0, 1, 5, 23}) {
				std::string f = std::string(len, 'a') + (len % 3 ? "%d" : "%%") + std::string(tail, 'b');
				if (len % 2)
					f = std::string(len, 'c'); // no conversion at all
				memcpy(fmt + off, f.c_str(), f.size() + 1);
				for (size_t size : {(size_t)64, (size_t)(len / 2 + 1)}) {
					char got[80], want[80];
					memset(got, 'z', sizeof(got));
					memset(want, 'z', sizeof(want));
					int n = k_snprintf(got, size, fmt + off, 7);
					int m = std::snprintf(want, size, f.c_str(), 7);
					ASSERT_EQ(n, m) << off << " " << f;
					ASSERT_EQ(memcmp(got, want, sizeof(got)), 0) << off << " " << f << " " << size;
				}
			}
}

TEST(vsnprintf, huge_size_is_refused_once)
{
	char buf[4] = "abc";
	unsigned before = host_warn_count;
	EXPECT_EQ(k_snprintf(buf, (size_t)-1, "%d", 5), 0);
	EXPECT_EQ(k_snprintf(buf, (size_t)INT32_MAX + 1, "%d", 5), 0);
	EXPECT_STREQ(buf, "abc");
	EXPECT_EQ(host_warn_count, before + 1);
}

TEST(vsprintf, formats_without_bound)
{
	char buf[64];
	EXPECT_EQ(k_sprintf(buf, "%s=%04x", "reg", 0x2a), 8);
	EXPECT_STREQ(buf, "reg=002a");
}

TEST(vsnprintf, count_written_stores_at_the_qualified_width)
{
	int n = -1;
	long ln = -1;
	struct {
		signed char c;
		char guard[7];
	} small = {-1, "guard!"};
	short sh = -1;
	char buf[32];
	k_snprintf(buf, 4, "abcdef%n%ln%hhn%hn", &n, &ln, &small.c, &sh);
	EXPECT_EQ(n, 6); // counts the text that did not fit as well
	EXPECT_EQ(ln, 6);
	EXPECT_EQ(small.c, 6);
	EXPECT_STREQ(small.guard, "guard!"); // %hhn writes one byte only
	EXPECT_EQ(sh, 6);
}

TEST(vsnprintf, plain_pointers)
{
	char want[32];
	std::snprintf(want, sizeof(want), "%0*lx", (int)(2 * sizeof(void *)), 0x1234UL);
	EXPECT_FMT(want, "%p", (void *)0x1234);
	EXPECT_FMT("(null)", "%p", (void *)nullptr);
	EXPECT_FMT("  (null)", "%8pM", (void *)nullptr);
	EXPECT_FMT("1234", "%4p", (void *)0x1234); // a given width drops the zero-pad
	std::snprintf(want, sizeof(want), "%0*lx!", (int)(2 * sizeof(void *)), 0xabcdUL);
	EXPECT_FMT(want, "%pI%s", (void *)0xabcd, "!"); // I without 4 or 6
	EXPECT_FMT("1234-", "%4pxyz9-", (void *)0x1234); // letters and digits after p are skipped
}

TEST(vsnprintf, address_extensions)
{
	const unsigned char mac[6] = {0x00, 0x1b, 0x2c, 0xa0, 0xff, 0x09};
	const unsigned char ip4[4] = {192, 168, 1, 2};
	EXPECT_FMT("00:1b:2c:a0:ff:09", "%pM", mac);
	EXPECT_FMT("001b2ca0ff09", "%pm", mac);
	EXPECT_FMT("[00:1b:2c:a0:ff:09   ]", "[%-20pM]", mac);
	EXPECT_FMT("[00:1b]", "[%.5pM]", mac);
	EXPECT_FMT("192.168.1.2", "%pI4", ip4);
	EXPECT_FMT("192.168.001.002", "%pi4", ip4);
	EXPECT_FMT("    192.168.1.2", "%15pI4", ip4);

	const unsigned char ip6[16] = {0x20, 0x01, 0x0d, 0xb8, 0, 0, 0, 1, 0, 0, 0, 0, 0xab, 0xcd, 0, 0x0e};
	EXPECT_FMT("2001:0db8:0000:0001:0000:0000:abcd:000e", "%pI6", ip6);
	EXPECT_FMT("20010db80000000100000000abcd000e", "%pi6", ip6);
	EXPECT_FMT("2001:db8:0:1::abcd:e", "%pI6c", ip6);
}

TEST(vsnprintf, compressed_ipv6)
{
	struct {
		unsigned short w[8];
		const char *text;
	} const cases[] = {
		{{0, 0, 0, 0, 0, 0, 0, 1}, "::1"},
		{{0, 0, 0, 0, 0, 0, 0, 0}, "::"},
		{{1, 0, 0, 1, 0, 0, 0, 1}, "1:0:0:1::1"},   // the longer run wins
		{{1, 0, 0, 2, 0, 0, 3, 4}, "1::2:0:0:3:4"}, // the first of equal runs wins
		{{1, 2, 3, 4, 5, 6, 7, 8}, "1:2:3:4:5:6:7:8"},
		{{0xfe80, 0, 1, 2, 3, 4, 5, 0}, "fe80:0:1:2:3:4:5:0"}, // single zero groups stay
		{{0x2001, 0xdb8, 0, 0, 0, 0, 0, 0}, "2001:db8::"},
		{{0, 0, 0, 0, 0, 0xffff, 0xc000, 0x0201}, "::ffff:192.0.2.1"},
		{{0xfe80, 0, 0, 0, 0, 0x5efe, 0x0a00, 0x0001}, "fe80::5efe:10.0.0.1"},
		{{0xfe80, 0, 0, 0, 0x0200, 0x5efe, 0x0a00, 0x0001}, "fe80::200:5efe:10.0.0.1"},
		{{1, 2, 3, 4, 0, 0x5efe, 0x0a00, 0x0001}, "1:2:3:4:0:5efe:10.0.0.1"},
	};
	for (const auto &c : cases) {
		unsigned char a[16];
		for (int i = 0; i < 8; i++) {
			a[2 * i] = (unsigned char)(c.w[i] >> 8);
			a[2 * i + 1] = (unsigned char)c.w[i];
		}
		char got[64];
		EXPECT_EQ(k_snprintf(got, sizeof(got), "%pI6c", a), (int)strlen(c.text)) << c.text;
		EXPECT_STREQ(got, c.text);
	}
}

struct test_resource {
	unsigned long long start, end;
	const char *name;
	unsigned flags;
	void *parent, *sibling, *child;
};

TEST(vsnprintf, resources)
{
	const test_resource mem = {0x1000, 0x1fff, "mem", 0x200, nullptr, nullptr, nullptr};
	const test_resource io = {0x3f8, 0x3ff, "io", 0x100, nullptr, nullptr, nullptr};
	const test_resource big = {0xc00000000ULL, 0xc1fffffffULL, "win", 0x200, nullptr, nullptr, nullptr};
	const test_resource other = {0x10, 0x1f, "irq", 0x400, nullptr, nullptr, nullptr};
	EXPECT_FMT("[0x001000-0x001fff]", "%pR", &mem);
	EXPECT_FMT("[0x3f8-0x3ff]", "%pR", &io);
	EXPECT_FMT("[0xc00000000-0xc1fffffff]", "%pR", &big);
	EXPECT_FMT("[0x10-0x1f]", "%pR", &other);
	EXPECT_FMT("  [0x3f8-0x3ff]|", "%15pR|", &io);
}

// Outside text (device-tree strings) prints with every byte outside
// printable ASCII escaped, so nothing raw reaches a terminal.
TEST(vsnprintf, escaped_text)
{
	static const struct {
		const char *text, *want;
	} cases[] = {
		{"console=ttyS0,115200", "console=ttyS0,115200"},
		{"", ""},
		{"\x1b[2J", "\\x1b[2J"},
		{"a\tb\nc\rd", "a\\x09b\\x0ac\\x0dd"},
		{"\x7f\x80\xe9\xff", "\\x7f\\x80\\xe9\\xff"},
		{"back\\slash ~", "back\\slash ~"},
	};
	for (const auto &c : cases)
		EXPECT_FMT(c.want, "%pE", c.text);
	// A precision bounds the bytes read, as for %s; a cut buffer ends mid-escape.
	EXPECT_FMT("<ab\\x01>", "<%.3pE>", "ab\x01" "cd");
	char small[6];
	EXPECT_EQ(k_snprintf(small, sizeof(small), "%pE", "ab\x1b"), 6);
	EXPECT_STREQ(small, "ab\\x1");
}

// The symbols come from a module record of the test's own: the host
// image has no symbol table, so the kernel's lookup answers from modules.
TEST(vsnprintf, symbols)
{
	u8 *area = (u8 *)mmap(nullptr, 4096, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_32BIT, -1, 0);
	ASSERT_NE(area, MAP_FAILED);
	auto at = [area](u32 off) { return (u32)(unsigned long)(area + off); };
	static module mod;
	mod = {};
	strcpy(mod.name, "vesk_eth");
	mod.core_area = area;
	mod.core_area_size = 0x400;
	mod.core_text_length = 0x300;
	char names[] = "\0probe_one\0eth_poll";
	elf32_sym syms[3] = {};
	syms[1] = { 1, at(0x100), 0, 't', 0, 1 };
	syms[2] = { 11, at(0x200), 0, 't', 0, 1 };
	mod.symbols = syms;
	mod.symbol_count = 3;
	mod.symbol_names = names;
	module_area_note(area, mod.core_area_size);
	list_add(&mod.list_link, &module_list);

	void *const inner = (void *)(unsigned long)at(0x108), *const unknown = (void *)0xc0ffee00UL;
	EXPECT_FMT("probe_one+0x8/0x100 [vesk_eth]", "%pS", inner);
	EXPECT_FMT("probe_one+0x8/0x100 [vesk_eth]", "%pF", inner);
	EXPECT_FMT("eth_poll+0x0/0x100 [vesk_eth]", "%pS", (void *)(unsigned long)at(0x200));
	EXPECT_FMT("0xc0ffee00", "%pS", unknown);
	EXPECT_FMT("probe_one", "%ps", inner);
	EXPECT_FMT("<probe_one>", "<%pf>", inner);
	EXPECT_FMT("<>", "<%ps>", unknown);
	EXPECT_FMT("probe   |", "%-8.5ps|", inner);

	list_del(&mod.list_link);
	munmap(area, 4096);
}

} // namespace

namespace {

TEST(kasprintf, allocates_exactly_the_text)
{
	char *p = kasprintf(0, "%s-%05d-%pM", "eth", 42, "\x00\x11\x22\x33\x44\x55");
	ASSERT_NE(p, nullptr);
	EXPECT_STREQ(p, "eth-00042-00:11:22:33:44:55");
	kfree(p);

	// A long text: the measuring pass and the formatting pass see the same
	// arguments, and the allocation has no byte to spare (ASan watches).
	std::string big(300, 'x');
	p = kasprintf(0, "[%s|%d]", big.c_str(), -7);
	ASSERT_NE(p, nullptr);
	EXPECT_EQ(std::string(p), "[" + big + "|-7]");
	kfree(p);

	p = kasprintf(0, "%s", "");
	ASSERT_NE(p, nullptr);
	EXPECT_STREQ(p, "");
	kfree(p);
}

TEST(kasprintf, allocation_failure_gives_null)
{
	fake_slab_fail_after = 0;
	EXPECT_EQ(kasprintf(0, "%d", 1), nullptr);
	fake_slab_fail_after = -1;
}

} // namespace
