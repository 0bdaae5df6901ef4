// In-kernel check of the e500 string, copy, checksum, division and cache
// routines against the same cases as the host tests. Faults are provoked
// on string_copy_fault_addr, an address with no mapping; when
// string_copy_boundary is set, the byte before it is mapped and the byte at
// it is not, which checks partial copies.
#include <orvane/types.h>
#include <orvane/string.h>
#include <orvane/uaccess.h>
#include <orvane/printk.h>
#include <orvane/ktest.h>
#include <orvane/mm.h>
#include <asm/string.h>
#include <asm/checksum.h>
#include <asm/div64.h>
#include <asm/cacheflush.h>
#include <asm/processor.h>
#include <asm/cputable.h>
#include <asm/reg.h>
#include "string_copy_cases.h"
#include "user_scratch.h"

extern "C" {
unsigned long string_copy_fault_addr = 0x1000;
unsigned long string_copy_boundary;
int string_copy_check(void);
// r14-r31 going into and coming out of copy_keeping_registers.
u32 string_copy_nv_regs[18];
}

namespace {
int failures;

void check(bool ok, const char *what, long a, long b)
{
	if (ok)
		return;
	failures++;
	printk("string_copy_check: FAIL %s (%ld, %ld)\n", what, a, b);
}

int sign(int v)
{
	return v < 0 ? -1 : v > 0;
}

// The copy called with r14-r31 loaded from string_copy_nv_regs, which
// gets them back afterwards: a copy that uses them must put them back, on
// its fault paths too.
unsigned long copy_keeping_registers(void *to, const void *from, unsigned long n)
{
	register unsigned long a0 __asm__("r3") = (unsigned long)to;
	register unsigned long a1 __asm__("r4") = (unsigned long)from;
	register unsigned long a2 __asm__("r5") = n;
	__asm__ __volatile__("lis 9, string_copy_nv_regs@ha\n\t"
			     "addi 9, 9, string_copy_nv_regs@l\n\t"
			     "lmw 14, 0(9)\n\t"
			     "bl __copy_tofrom_user\n\t"
			     "lis 9, string_copy_nv_regs@ha\n\t"
			     "addi 9, 9, string_copy_nv_regs@l\n\t"
			     "stmw 14, 0(9)"
			     : "+r"(a0), "+r"(a1), "+r"(a2)
			     :
			     : "r0", "r6", "r7", "r8", "r9", "r10", "r11", "r12", "r14", "r15", "r16", "r17", "r18",
			       "r19", "r20", "r21", "r22", "r23", "r24", "r25", "r26", "r27", "r28", "r29", "r30",
			       "r31", "lr", "ctr", "xer", "cr0", "cr1", "cr5", "cr6", "cr7", "memory");
	return a0;
}

bool registers_kept(unsigned long *left, void *to, const void *from, unsigned long n)
{
	for (unsigned i = 0; i < 18; i++)
		string_copy_nv_regs[i] = 0x5a000000u + i * 0x10101u;
	*left = copy_keeping_registers(to, from, n);
	bool ok = true;
	for (unsigned i = 0; i < 18; i++)
		ok = ok && string_copy_nv_regs[i] == 0x5a000000u + i * 0x10101u;
	return ok;
}

alignas(32) u8 src_buf[4096 + 64];
alignas(4096) u8 page_a[4 * 4096];
alignas(4096) u8 page_b[4096];

void fill(u8 *p, unsigned n, unsigned seed)
{
	for (unsigned i = 0; i < n; i++)
		p[i] = pattern_byte(i + seed);
}

void check_strings()
{
	for (const auto &c : cmp_cases) {
		check(sign(strcmp(c.a, c.b)) == c.sign, "strcmp", c.sign, sign(strcmp(c.a, c.b)));
		check(sign(strncmp(c.a, c.b, c.n)) == c.nsign, "strncmp", c.nsign, c.n);
		check(sign(memcmp(c.a, c.b, c.n)) == c.nsign, "memcmp", c.nsign, c.n);
	}
	check(strncmp("abc", "xyz", 0) == 0 && memcmp("a", "b", 0) == 0, "zero-length compare", 0, 0);

	char d[16];
	memset(d, 'q', sizeof(d));
	check(strcpy(d, "abc") == d && !memcmp(d, "abc\0q", 5), "strcpy", 0, 0);
	check(strlen(d) == 3 && strlen("") == 0, "strlen", strlen(d), 0);
	check(strcat(d, "de") == d && !strcmp(d, "abcde"), "strcat", 0, 0);
	memset(d, 'q', sizeof(d));
	check(strncpy(d, "ab", 8) == d && !memcmp(d, "ab\0\0\0\0\0\0q", 9), "strncpy pads to n", 0, 0);
	memset(d, 'q', sizeof(d));
	strncpy(d, "abcdef", 3);
	check(!memcmp(d, "abcq", 4), "strncpy stops at n", 0, 0);
	const char *s = "hello";
	check(memchr(s, 'l', 5) == s + 2 && !memchr(s, 'l', 2) && !memchr(s, 'z', 5), "memchr", 0, 0);
	check(memchr("\xff", 0xff, 1) != nullptr, "memchr high byte", 0, 0);
}

// Every length and alignment, with guard bytes around the destination.
void check_copies()
{
	fill(src_buf, sizeof(src_buf), 0);
	static u8 dst[200 + 8];
	for (unsigned doff = 0; doff < 4; doff++)
		for (unsigned soff = 0; soff < 4; soff++)
			for (unsigned n = 0; n < 200; n += (n < 40 ? 1 : 13)) {
				memset(dst, 0xee, sizeof(dst));
				memcpy(dst + 4 + doff, src_buf + soff, n);
				bool ok = !memcmp(dst + 4 + doff, src_buf + soff, n) && dst[3 + doff] == 0xee &&
					  dst[4 + doff + n] == 0xee;
				check(ok, "memcpy", n, doff * 4 + soff);

				memset(dst, 0xee, sizeof(dst));
				cacheable_memcpy(dst + 4 + doff, src_buf + soff, n);
				ok = !memcmp(dst + 4 + doff, src_buf + soff, n) && dst[3 + doff] == 0xee &&
				     dst[4 + doff + n] == 0xee;
				check(ok, "cacheable_memcpy", n, doff * 4 + soff);

				memset(dst, 0xee, sizeof(dst));
				unsigned long left = __copy_tofrom_user(dst + 4 + doff, src_buf + soff, n);
				ok = !left && !memcmp(dst + 4 + doff, src_buf + soff, n) && dst[3 + doff] == 0xee &&
				     dst[4 + doff + n] == 0xee;
				check(ok, "__copy_tofrom_user", n, doff * 4 + soff);

				// Zero takes the line-clearing path from two lines on.
				static const u8 fills[] = {0x5a, 0x00};
				for (u8 v : fills) {
					memset(dst, 0xee, sizeof(dst));
					check(memset(dst + 4 + doff, v, n) == dst + 4 + doff, "memset result", n, doff);
					ok = dst[3 + doff] == 0xee && dst[4 + doff + n] == 0xee;
					for (unsigned i = 0; i < n; i++)
						ok = ok && dst[4 + doff + i] == v;
					check(ok, "memset", n, v);
				}

				memset(dst, 0xee, sizeof(dst));
				cacheable_memzero(dst + 4 + doff, n);
				ok = dst[3 + doff] == 0xee && dst[4 + doff + n] == 0xee;
				for (unsigned i = 0; i < n; i++)
					ok = ok && dst[4 + doff + i] == 0;
				check(ok, "cacheable_memzero", n, doff);

				memset(dst, 0xee, sizeof(dst));
				check(!__clear_user(dst + 4 + doff, n), "__clear_user result", n, doff);
				ok = dst[3 + doff] == 0xee && dst[4 + doff + n] == 0xee;
				for (unsigned i = 0; i < n; i++)
					ok = ok && dst[4 + doff + i] == 0;
				check(ok, "__clear_user", n, doff);
			}

	// Every destination offset in a line against source offsets of both
	// word alignments, over the lengths of the head, the lines, the
	// eight-line steps and the tail.
	static u8 far_dst[320 + 48];
	for (unsigned doff = 0; doff < 32; doff++)
		for (unsigned soff = 0; soff < 8; soff++)
			for (unsigned n = 0; n <= 300; n++) {
				memset(far_dst, 0xee, sizeof(far_dst));
				u8 *to = far_dst + 8 + doff;
				unsigned long left = __copy_tofrom_user(to, src_buf + soff, n);
				bool ok = !left && !memcmp(to, src_buf + soff, n) && to[-1] == 0xee && to[n] == 0xee;
				check(ok, "__copy_tofrom_user at line offsets", n, doff * 8 + soff);
			}
	// A destination just below its source, as a read into a shared
	// mapping of the same page gives: the result is what a forward copy
	// leaves, every source byte read before a store reaches it.
	static const unsigned lap_lengths[] = {64, 100, 300, 1000};
	for (unsigned gap = 4; gap <= 36; gap += 4)
		for (unsigned n : lap_lengths) {
			alignas(32) static u8 lap[1100], want[1100];
			fill(lap, sizeof(lap), gap + n);
			memcpy(want, lap, sizeof(want));
			for (unsigned i = 0; i < n; i++)
				want[8 + i] = want[8 + gap + i];
			unsigned long left = __copy_tofrom_user(lap + 8, lap + 8 + gap, n);
			check(!left && !memcmp(lap, want, sizeof(lap)), "__copy_tofrom_user down a few bytes", n, gap);
		}
	unsigned long kept_left;
	memset(page_a, 0xee, 8192);
	check(registers_kept(&kept_left, page_a, src_buf, 4096 + 33) && !kept_left &&
		      !memcmp(page_a, src_buf, 4096 + 33),
	      "__copy_tofrom_user keeps r14-r31", (long)kept_left, 0);

	// memset from every offset in a line, over the lengths where the word
	// steps before the line boundary, the lines and the tail meet.
	static const u8 set_fills[] = {0x00, 0xa5};
	for (unsigned off = 0; off < 36; off++)
		for (unsigned n = 0; n < 160; n += (n < 72 ? 1 : 9))
			for (u8 v : set_fills) {
				memset(page_b, 0xee, 256);
				check(memset(page_b + 4 + off, v, n) == page_b + 4 + off, "aligned memset result", n, off);
				bool ok = page_b[3 + off] == 0xee && page_b[4 + off + n] == 0xee;
				for (unsigned i = 0; i < n; i++)
					ok = ok && page_b[4 + off + i] == v;
				check(ok, "memset at line offset", n, off * 256 + v);
			}

	// Long copies through the line loops.
	for (unsigned off = 0; off < 4; off++) {
		memset(page_a, 0xee, 8192);
		check(!__copy_tofrom_user(page_a + off, src_buf + 3, 4096 + 37), "long __copy_tofrom_user", off, 0);
		check(!memcmp(page_a + off, src_buf + 3, 4096 + 37) && page_a[off + 4096 + 37] == 0xee,
		      "long __copy_tofrom_user data", off, 0);
		// A user clear of lines with a head and a tail around them.
		memset(page_a, 0xee, 8192);
		check(!__clear_user(page_a + off + 5, 4096 + 37), "long __clear_user result", off, 0);
		bool cleared = page_a[off + 4] == 0xee && page_a[off + 5 + 4096 + 37] == 0xee;
		for (unsigned i = 0; i < 4096 + 37; i++)
			cleared = cleared && page_a[off + 5 + i] == 0;
		check(cleared, "long __clear_user", off, 0);
		// Zeroing clears lines four at a time, then the one to three left.
		static const unsigned extras[] = {0, 32, 64, 96, 37};
		for (unsigned extra : extras) {
			memset(page_a, 0xee, 8192);
			memset(page_a + off, 0, 4096 + extra);
			bool ok = page_a[off + 4096 + extra] == 0xee && (!off || page_a[off - 1] == 0xee);
			for (unsigned i = 0; i < 4096 + extra; i++)
				ok = ok && page_a[off + i] == 0;
			check(ok, "long memset zero", off, extra);
		}
		memset(page_a, 0xee, 8192);
		cacheable_memcpy(page_a + off, src_buf + 1, 4096 + 21);
		check(!memcmp(page_a + off, src_buf + 1, 4096 + 21) && page_a[off + 4096 + 21] == 0xee,
		      "long cacheable_memcpy", off, 0);
	}

	// Whole lines from a line boundary: four a step and the one to three
	// left, and not a byte either side.
	static const unsigned line_counts[] = {1, 2, 3, 4, 5, 7, 8, 11};
	for (unsigned lines : line_counts) {
		memset(page_b, 0xee, sizeof(page_b));
		u8 *at = page_b + 64;
		check(clear_lines(at, lines) == at, "clear_lines result", lines, 0);
		bool ok = at[-1] == 0xee && at[lines * 32] == 0xee;
		for (unsigned i = 0; i < lines * 32; i++)
			ok = ok && at[i] == 0;
		check(ok, "clear_lines", lines, 0);
	}

	// Overlapping moves in both directions.
	static u8 buf[128], ref[128];
	for (unsigned shift = 1; shift < 12; shift++)
		for (unsigned n = 0; n < 100; n += 7) {
			fill(buf, sizeof(buf), shift);
			fill(ref, sizeof(ref), shift);
			memmove(buf + shift, buf, n);
			for (unsigned i = n; i-- > 0;)
				ref[shift + i] = ref[i];
			check(!memcmp(buf, ref, sizeof(buf)), "memmove up", n, shift);
			fill(buf, sizeof(buf), shift);
			fill(ref, sizeof(ref), shift);
			memmove(buf, buf + shift, n);
			for (unsigned i = 0; i < n; i++)
				ref[i] = ref[shift + i];
			check(!memcmp(buf, ref, sizeof(buf)), "memmove down", n, shift);
		}
	fill(buf, sizeof(buf), 3);
	fill(ref, sizeof(ref), 3);
	cacheable_memcpy(buf + 8, buf, 100);
	for (unsigned i = 0; i < 100; i++)
		ref[8 + i] = ref[i % 8];
	check(!memcmp(buf, ref, sizeof(buf)), "cacheable_memcpy overlap copies forward", 100, 8);
}

void check_user_faults()
{
	char *bad = (char *)string_copy_fault_addr;
	u8 dst[64];
	memset(dst, 0xee, sizeof(dst));
	check(__copy_tofrom_user(dst, bad, 64) == 64, "copy from unmapped", 64, 0);
	check(__copy_tofrom_user(bad + 3, src_buf, 61) == 61, "copy to unmapped", 61, 0);
	check(__clear_user(bad + 1, 40) == 40, "clear unmapped", 40, 0);
	check(__strncpy_from_user((char *)dst, bad, 10) == -EFAULT, "strncpy_from_user fault", 0, 0);
	check(__strnlen_user(bad, 10, 0xbfffffff) == 0, "strnlen_user fault", 0, 0);

	const char *s = "four";
	check(__strncpy_from_user((char *)dst, s, 16) == 4 && !strcmp((char *)dst, s), "strncpy_from_user", 4, 0);
	check(__strncpy_from_user((char *)dst, s, 2) == 2, "strncpy_from_user n", 2, 0);
	unsigned long a = (unsigned long)s;
	check(__strnlen_user(s, 10, a + 10) == 5, "strnlen_user", 5, 0);
	check(__strnlen_user(s, 3, a + 10) == 4, "strnlen_user n + 1", 4, 0);
	check(__strnlen_user(s, 10, a + 2) == 0, "strnlen_user top", 0, 0);
	check(__strnlen_user(s, 10, a - 1) == 0, "strnlen_user start above top", 0, 0);

	int serr = 0, derr = 0;
	memset(dst, 0xee, sizeof(dst));
	csum_partial_copy_generic(bad, dst, 20, 0, &serr, &derr);
	bool zero = true;
	for (int i = 0; i < 20; i++)
		zero = zero && !dst[i];
	check(serr == -EFAULT && derr == 0 && zero && dst[20] == 0xee, "csum copy source fault", serr, derr);
	serr = derr = 0;
	csum_partial_copy_generic(src_buf, bad, 20, 0, &serr, &derr);
	check(serr == 0 && derr == -EFAULT, "csum copy destination fault", serr, derr);

}

void check_boundary_edges()
{
	if (!string_copy_boundary)
		return;
	u8 dst[64];
	// The last 100 mapped bytes before the boundary.
	u8 *edge = (u8 *)string_copy_boundary - 100;
	static const unsigned offsets[] = {0, 1, 3};
	for (unsigned off : offsets) {
		static u8 big[300];
		memset(big, 0xee, sizeof(big));
		fill(edge, 100, 5);
		unsigned long left = __copy_tofrom_user(big + off, edge, 250);
		check(left == 150 && !memcmp(big + off, edge, 100), "partial copy from", left, off);
		fill(big, sizeof(big), 9);
		left = __copy_tofrom_user(edge, big + off, 250);
		check(left == 150 && !memcmp(edge, big + off, 100), "partial copy to", left, off);
		left = __clear_user(edge + off, 250);
		check(left == 150 + off, "partial clear", left, off);
	}
	memcpy(edge + 95, "abcde", 5);
	check(__strncpy_from_user((char *)dst, (char *)edge + 95, 20) == -EFAULT, "strncpy_from_user edge", 0, 0);
	check(__strnlen_user((char *)edge + 95, 20, 0xbfffffff) == 0, "strnlen_user edge", 0, 0);
}

// strncpy_from_user against a byte-by-byte reference: every start
// alignment, string length and limit, strings that end on the last byte
// before an unmapped page (no fault) and strings that run into it (a
// fault). Bytes of the destination past what it copied stay untouched.
void check_strncpy_positions(u8 *end)
{
	static char kbuf[64];
	static const unsigned limits[] = {0, 1, 3, 4, 5, 7, 8, 9, 16, 17, 40};
	for (unsigned len = 0; len <= 24; len++)
		for (unsigned off = 0; off < 8; off++) {
			// In the middle of the mapping, then ending right at its end.
			u8 *places[] = {end - 200 + off, end - len - 1};
			for (u8 *at : places) {
				for (unsigned i = 0; i < len; i++)
					at[i] = (u8)('a' + (i + off) % 26);
				at[len] = 0;
				for (unsigned n : limits) {
					memset(kbuf, 0xee, sizeof(kbuf));
					long got = __strncpy_from_user(kbuf, (const char *)at, (long)n);
					long want = len < n ? (long)len : (long)n;
					unsigned copied = len < n ? len + 1 : n;
					bool ok = got == want && !memcmp(kbuf, at, copied);
					for (unsigned i = copied; i < sizeof(kbuf); i++)
						ok = ok && (u8)kbuf[i] == 0xee;
					check(ok, "strncpy_from_user", got, (long)(len * 100 + off * 10 + (n % 10)));
				}
			}
			// No NUL before the unmapped page: a fault once the limit passes it.
			u8 *at = end - len;
			for (unsigned i = 0; i < len; i++)
				at[i] = 'x';
			for (unsigned n : limits) {
				long got = __strncpy_from_user(kbuf, (const char *)at, (long)n);
				long want = n <= len ? (long)n : -EFAULT;
				check(got == want, "strncpy_from_user into a fault", got, (long)(len * 100 + n));
			}
		}
}

// Faults at every place a copy or clear can meet one: the head bytes and
// words, a line, any word of an eight-line step, the tail. Two pages of
// user memory with no mapping after them; k bytes before that end are
// there, the request asks for extra more, and only the bytes it could not
// move are reported, with none past them touched.
void check_fault_positions()
{
	user_scratch mem(2 * PAGE_SIZE);
	check(!mem.error(), "user memory for faults", mem.error(), 0);
	if (mem.error())
		return;
	u8 *end = (u8 *)(user_scratch::base + mem.size());
	static u8 kbuf[8 + 300 + 300 + 8];
	static const unsigned extras[] = {1, 3, 32, 33, 256, 300};
	enum { GUARD = 320 };
	for (unsigned k = 0; k <= 300; k++)
		for (unsigned off = 0; off < 8; off++)
			for (unsigned extra : extras) {
				unsigned n = k + extra;
				u8 *at = end - k;
				fill(kbuf, sizeof(kbuf), k + off);
				memset(end - GUARD, 0xee, GUARD);
				unsigned long left = __copy_tofrom_user(at, kbuf + off, n);
				bool ok = left == extra && !memcmp(at, kbuf + off, k) && (end - k)[-1] == 0xee;
				check(ok, "copy to user up to a fault", (long)left, (long)(k * 8 + off));

				fill(end - GUARD, GUARD, k + off);
				memset(kbuf, 0xee, sizeof(kbuf));
				left = __copy_tofrom_user(kbuf + off, at, n);
				ok = left == extra && !memcmp(kbuf + off, at, k) && (!off || kbuf[off - 1] == 0xee);
				for (unsigned i = off + k; i < sizeof(kbuf); i++)
					ok = ok && kbuf[i] == 0xee;
				check(ok, "copy from user up to a fault", (long)left, (long)(k * 8 + off));

				memset(end - GUARD, 0xee, GUARD);
				left = __clear_user(at, n);
				ok = left == extra && at[-1] == 0xee;
				for (unsigned i = 0; i < k; i++)
					ok = ok && at[i] == 0;
				check(ok, "clear user up to a fault", (long)left, (long)(k * 8 + off));
			}

	// Across the page boundary inside the mapping, no fault.
	u8 *mid = (u8 *)user_scratch::base + PAGE_SIZE;
	for (unsigned off = 0; off < 8; off++) {
		memset(page_a, 0xee, 8192);
		check(!__copy_tofrom_user(mid - 1000 - off, src_buf + off, 4000) &&
			      !__copy_tofrom_user(page_a + 3, mid - 1000 - off, 4000) && !memcmp(page_a + 3, src_buf + off, 4000),
		      "copies across a user page boundary", off, 0);
	}

	// The multiple-word loop's fault path gives r14-r31 back as well.
	unsigned long left;
	check(registers_kept(&left, end - 700, src_buf, 4096) && left == 4096 - 700, "registers kept over a fault",
	      (long)left, 0);

	string_copy_boundary = (unsigned long)end;
	check_boundary_edges();
	string_copy_boundary = 0;

	check_strncpy_positions(end);
}

// The single-access forms, on user memory of the check's own.
void check_get_put_user()
{
	user_scratch mem(PAGE_SIZE);
	check(!mem.error(), "user memory", mem.error(), 0);
	if (mem.error())
		return;
	auto *b = mem.put((u8)0xab);
	auto *h = mem.put((u16)0xbeef);
	auto *w = mem.put((u32)0xdeadbeef);
	auto *d = mem.put((u64)0x0123456789abcdefull);
	u8 b2 = 0;
	u16 h2 = 0;
	u32 w2 = 0;
	u64 d2 = 0;
	long e = get_user(b2, b) | get_user(h2, h) | get_user(w2, w) | get_user(d2, d);
	check(!e && b2 == 0xab && h2 == 0xbeef && w2 == 0xdeadbeef && d2 == 0x0123456789abcdefull, "get_user", e, 0);
	e = put_user((u8)1, b) | put_user((u16)2, h) | put_user(3u, w) | put_user(4ull, d);
	check(!e && mem.get(b) == 1 && mem.get(h) == 2 && mem.get(w) == 3 && mem.get(d) == 4, "put_user", e, 0);
	w2 = 5;
	e = get_user(w2, (u32 __user *)string_copy_fault_addr);
	check(e == -EFAULT && w2 == 0, "get_user fault", e, w2);
	d2 = 5;
	e = get_user(d2, (u64 __user *)string_copy_fault_addr);
	check(e == -EFAULT && d2 == 0, "get_user 8 fault", e, 0);
	e = put_user((u16)1, (u16 __user *)string_copy_fault_addr);
	check(e == -EFAULT, "put_user fault", e, 0);
	e = get_user(w2, (u32 __user *)(USER_LIMIT_DEFAULT + 1ul));
	check(e == -EFAULT, "get_user above the limit", e, 0);
	e = get_user(w2, (u32 __user *)(USER_LIMIT_DEFAULT - 2ul));
	check(e == -EFAULT, "get_user across the limit", e, 0);
}

void check_checksums()
{
	fill(src_buf, 200, 1);
	for (unsigned start = 0; start < 4; start++)
		for (unsigned len = 0; len < 120; len++) {
			u32 got = csum_partial(src_buf + start, (int)len, 0);
			check(same_bytes(fold16(got), ref_csum_be(src_buf + start, len, 0)), "csum_partial", len, start);
			u32 with = csum_partial(src_buf + start, (int)len, 0x10001);
			check(same_bytes(fold16(with), ref_csum_be(src_buf + start, len, 0x0002)), "csum_partial sum", len,
			      start);
			static u8 copy[128];
			int serr = 0, derr = 0;
			u32 c = csum_partial_copy_generic(src_buf + start, copy, (int)len, 0, &serr, &derr);
			check(!serr && !derr && !memcmp(copy, src_buf + start, len) && fold16(c) == fold16(got),
			      "csum_partial_copy_generic", len, start);
		}
	const u8 three[3] = {0x12, 0x34, 0x56};
	check(same_bytes(fold16(csum_partial(three, 3, 0)), 0x6834), "csum_partial 3 bytes", 0, 0);

	alignas(4) u8 h[20];
	memcpy(h, ipv4_header, 20);
	check(ip_fast_csum(h, 5) == 0, "ip_fast_csum verify", ip_fast_csum(h, 5), 0);
	h[10] = h[11] = 0;
	check(same_bytes(ip_fast_csum(h, 5), 0xb861), "ip_fast_csum", ip_fast_csum(h, 5), 0xb861);

	udp_case c = make_udp_case();
	u16 got = csum_tcpudp_magic(c.saddr, c.daddr, 12, 17, csum_partial(c.datagram, 12, 0));
	check(same_bytes(got, c.expected), "csum_tcpudp_magic", got, c.expected);
}

void check_division_and_pages()
{
	for (const auto &c : div64_cases) {
		u64 n = c.dividend;
		u32 r = __div64_32(&n, c.divisor);
		check(n == c.quotient && r == c.remainder, "__div64_32", (long)c.divisor, (long)r);
	}
	check(mulhdu(0xffffffffffffffffull, 0xffffffffffffffffull) == 0xfffffffffffffffeull, "mulhdu max", 0, 0);
	check(mulhdu(1ull << 63, 4) == 2 && mulhdu(0x123456789ull, 0x1000000000ull) == 0x12, "mulhdu", 0, 0);

	memset(page_a, 0xee, sizeof(page_a));
	clear_pages(page_a, 2);
	bool zero = true;
	for (unsigned i = 0; i < sizeof(page_a); i++)
		zero = zero && !page_a[i];
	check(zero, "clear_pages order 2", 0, 0);
	fill(page_a, 4096, 11);
	flush_dcache_range((unsigned long)page_b, (unsigned long)page_b + 4096);
	copy_page(page_b, page_a);
	check(!memcmp(page_a, page_b, 4096), "copy_page", 0, 0);
	clean_dcache_range((unsigned long)page_b, (unsigned long)page_b + 4096);
	__flush_icache_range((unsigned long)page_b + 0x1f, (unsigned long)page_b + 0x20);
	__flush_icache_range((unsigned long)page_b, (unsigned long)page_b);
	// A reversed range is empty too: it must not sweep the address space.
	unsigned long hi = (unsigned long)page_b + 64, lo = (unsigned long)page_b;
	clean_dcache_range(hi, lo);
	flush_dcache_range(hi, lo);
	invalidate_dcache_range(hi, lo);
	__flush_icache_range(hi, lo);
	flush_dcache_icache_page(page_b);

	// Caches already on stay on, and are not invalidated a second time.
	unsigned long csr0 = mfspr(SPRN_L1CSR0), csr1 = mfspr(SPRN_L1CSR1);
	check(l1_icache_enable() == (csr1 & L1CSR1_ICE) && l1_dcache_enable() == (csr0 & L1CSR0_DCE),
	      "cache enables report the previous bit", (long)csr0, (long)csr1);
	check(l1_icache_enable() == 1 && l1_dcache_enable() == 1, "caches on", 0, 0);
	csr0 = mfspr(SPRN_L1CSR0);
	csr1 = mfspr(SPRN_L1CSR1);
	check(l1_dcache_enable() == 1 && mfspr(SPRN_L1CSR0) == csr0, "second data-cache enable is a no-op", 0, 0);
	flush_instruction_cache();
	check(mfspr(SPRN_L1CSR1) & L1CSR1_ICE, "instruction cache still on after the flash invalidate",
	      (long)mfspr(SPRN_L1CSR1), (long)csr1);

	unsigned long word = 0xf0;
	atomic_mask_set(0x0f, &word);
	atomic_mask_clear(0x81, &word);
	check(word == 0x7e, "atomic masks", (long)word, 0x7e);
}
} // namespace

int string_copy_check(void)
{
	failures = 0;
	check_strings();
	check_copies();
	check_user_faults();
	check_fault_positions();
	check_get_put_user();
	check_checksums();
	check_division_and_pages();
	printk("string_copy_check: %d failures\n", failures);
	return failures;
}
KTEST(string_copy_check);
