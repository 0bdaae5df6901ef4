// lib/kstrtox.cpp: text to numbers. The lenient family stops at the first
// non-digit; the strict and whole-string families reject anything but one
// number and a final newline, and report values that do not fit.
#include <orvane/kstrtox.h>
#include <orvane/kernel.h>
#include <orvane/errno.h>
#include <orvane/export.h>
#include <orvane/uaccess.h>
#include "chars.h"
#include "parse_int.h"

// Turns text into integers for three families of callers, all built on the same base-prefix rules
// and on a test that spots a digit which would overflow 64 bits before it is added. The simple_
// calls and parse_signed_long_long take the leading digits and let a large value wrap. The strict_
// calls run the same scan, check where it stopped, and set the result to 0 before parsing. The
// kstrto calls go through parse_u64_whole, narrow by range and store a result only on success. The
// _from_user calls copy the text to the stack and hand it to the matching kstrto parser.
const char *parse_base_prefix(const char *s, unsigned *base)
{
	bool hex_prefix = s[0] == '0' && (s[1] | 0x20) == 'x';
	if (*base == 0) {
		if (hex_prefix && chars::xdigit(s[2])) {
			*base = 16;
			s += 2;
		} else {
			*base = s[0] == '0' ? 8 : 10;
		}
	} else if (*base == 16 && hex_prefix) {
		s += 2;
	}
	return s;
}

// base must be settled and nonzero by now, since it divides U64_MAX; parse_base_prefix has
// replaced a 0. With no digit at all the value is 0 and s comes back unmoved.
const char *parse_digits(const char *s, unsigned base, u64 *value, bool *overflow)
{
	// For base 10, q is 1844674407370955161 and r is 5, so an accumulator equal to q accepts a
	// last digit of 5 and refuses 6.
	const u64 q = U64_MAX / base;
	const unsigned r = (unsigned)(U64_MAX - q * base);
	u64 acc = 0;
	bool of = false;
	for (unsigned d; (d = chars::value(*s)) < base; s++) {
		// The scan goes on after an overflow so that the returned pointer still lies past the
		// whole number. The flag is never cleared, because a wrapped acc can pass the test again.
		if (!digit_fits(acc, d, q, r))
			of = true;
		acc = acc * base + d;
	}
	*value = acc;
	*overflow = of;
	return s;
}

namespace {

// The lenient parse: *endp is the first character not used.
u64 lenient(const char *cp, char **endp, unsigned base, bool *overflow)
{
	const char *s = parse_base_prefix(cp, &base);
	u64 v;
	bool of;
	const char *end = parse_digits(s, base, &v, &of);
	if (overflow)
		*overflow = of;
	if (endp)
		*endp = const_cast<char *>(end);
	return v;
}

// A sign with no digits after it is not part of a number.
u64 lenient_signed(const char *cp, char **endp, unsigned base, bool *negative, bool *overflow)
{
	*negative = *cp == '-';
	if (!*negative)
		return lenient(cp, endp, base, overflow);
	char *end;
	u64 v = lenient(cp + 1, &end, base, overflow);
	// For "-abc" in base 10 the scan stops at cp + 1, so *endp goes back to the '-' and the caller
	// sees that nothing was used.
	if (endp)
		*endp = end == cp + 1 ? const_cast<char *>(cp) : end;
	return v;
}

// The strict rule: something used, then the end or one final newline.
int strict_parse(const char *cp, unsigned base, u64 *v)
{
	if (!*cp)
		return -EINVAL;
	char *end;
	bool of;
	*v = lenient(cp, &end, base, &of);
	if (end == cp)
		return -EINVAL;
	// "12\n" passes, "12\n\n" and "12 " do not. end[1] is read only when *end is a newline, so
	// never past the terminator.
	if (*end && !(*end == '\n' && !end[1]))
		return -EINVAL;
	// Malformed text is reported ahead of a value too large: text that is both gives -EINVAL.
	return of ? -ERANGE : 0;
}

template <typename T> int strict_unsigned(const char *cp, unsigned base, T *res, u64 max)
{
	*res = 0;
	u64 v;
	int err = strict_parse(cp, base, &v);
	if (err)
		return err;
	// Matters where T is narrower than 64 bits: with a 32-bit unsigned long, 4294967296 passes
	// strict_parse and is refused here rather than cut to 0.
	if (v > max)
		return -ERANGE;
	*res = (T)v;
	return 0;
}

template <typename T> int strict_signed(const char *cp, unsigned base, T *res, u64 max)
{
	*res = 0;
	// neg also serves as a number: it skips the sign in cp + neg and later raises the limit by
	// one. "--5" fails because the second '-' reaches strict_parse.
	bool neg = *cp == '-';
	u64 v;
	int err = strict_parse(cp + neg, base, &v);
	if (err)
		return err;
	// With max 2^63 - 1, "-9223372036854775808" gives v = 2^63, which passes, and 0 - v is the bit
	// pattern of the minimum.
	if (v > max + neg)
		return -ERANGE;
	*res = neg ? (T)(0 - v) : (T)v;
	return 0;
}

template <typename T> int kstrto_unsigned(const char *s, unsigned base, T *res, u64 max)
{
	// The full-width value is checked before the cast: "256" for a u8 gives -ERANGE, where a bare
	// cast would store 0.
	unsigned long long v;
	int err = kstrtoull(s, base, &v);
	if (err)
		return err;
	if (v > max)
		return -ERANGE;
	*res = (T)v;
	return 0;
}

template <typename T> int kstrto_signed(const char *s, unsigned base, T *res, s64 lo, s64 hi)
{
	long long v;
	int err = kstrtoll(s, base, &v);
	if (err)
		return err;
	if (v < lo || v > hi)
		return -ERANGE;
	*res = (T)v;
	return 0;
}

// Copies at most limit bytes of user text, terminates it and parses it.
template <size_t limit, typename T>
int from_user(const char __user *s, size_t count, unsigned base, T *res, int (*parse)(const char *, unsigned, T *))
{
	char buf[limit + 1];
	count = min(count, limit);
	// copy_from_user returns the number of bytes it could not copy, so any nonzero result means
	// the text is incomplete.
	if (copy_from_user(buf, s, count))
		return -EFAULT;
	buf[count] = 0;
	return parse(buf, base, res);
}

} // namespace

extern "C" {

unsigned long simple_strtoul(const char *cp, char **endp, unsigned int base)
{
	return (unsigned long)lenient(cp, endp, base, nullptr);
}
EXPORT_SYMBOL(simple_strtoul);

long simple_strtol(const char *cp, char **endp, unsigned int base)
{
	bool neg;
	unsigned long v = (unsigned long)lenient_signed(cp, endp, base, &neg, nullptr);
	// The negation is done on the unsigned type, where 0 - v is defined for every v.
	return (long)(neg ? 0 - v : v);
}
EXPORT_SYMBOL(simple_strtol);

unsigned long long simple_strtoull(const char *cp, char **endp, unsigned int base)
{
	return lenient(cp, endp, base, nullptr);
}
EXPORT_SYMBOL(simple_strtoull);

long long parse_signed_long_long(const char *cp, char **endp, unsigned int base)
{
	bool neg;
	u64 v = lenient_signed(cp, endp, base, &neg, nullptr);
	return (long long)(neg ? 0 - v : v);
}
EXPORT_SYMBOL(parse_signed_long_long);

int strict_strtoul(const char *cp, unsigned int base, unsigned long *res)
{
	return strict_unsigned(cp, base, res, ULONG_MAX);
}
EXPORT_SYMBOL(strict_strtoul);

int strict_strtol(const char *cp, unsigned int base, long *res)
{
	return strict_signed(cp, base, res, LONG_MAX);
}
EXPORT_SYMBOL(strict_strtol);

int strict_strtoull(const char *cp, unsigned int base, unsigned long long *res)
{
	return strict_unsigned(cp, base, res, ULLONG_MAX);
}
EXPORT_SYMBOL(strict_strtoull);

int strict_strtoll(const char *cp, unsigned int base, long long *res)
{
	return strict_signed(cp, base, res, LLONG_MAX);
}
EXPORT_SYMBOL(strict_strtoll);

// Unlike strict_parse, this stops at the first digit that overflows, so a malformed tail after
// that digit still gives -ERANGE.
int parse_u64_whole(const char *s, unsigned int base, unsigned long long *res)
{
	s = parse_base_prefix(s, &base);
	// Catches empty text and also a bare "0x" in base 16, whose prefix has been skipped by now.
	if (!*s)
		return -EINVAL;
	const u64 q = U64_MAX / base;
	const unsigned r = (unsigned)(U64_MAX - q * base);
	u64 acc = 0;
	for (const char *p = s; *p; p++) {
		unsigned d = chars::value(*p);
		if (d >= base) {
			// p > s asks for at least one digit before the newline, so "\n" alone is refused.
			if (*p == '\n' && !p[1] && p > s)
				break;
			return -EINVAL;
		}
		if (!digit_fits(acc, d, q, r))
			return -ERANGE;
		acc = acc * base + d;
	}
	*res = acc;
	return 0;
}
EXPORT_SYMBOL(parse_u64_whole);

int kstrtoull(const char *s, unsigned int base, unsigned long long *res)
{
	if (*s == '+')
		s++;
	return parse_u64_whole(s, base, res);
}
EXPORT_SYMBOL(kstrtoull);

int kstrtoll(const char *s, unsigned int base, long long *res)
{
	unsigned long long v;
	int err;
	if (*s == '-') {
		// Goes straight to parse_u64_whole, not kstrtoull, so that "-+5" is refused instead of
		// having its second sign skipped.
		err = parse_u64_whole(s + 1, base, &v);
		if (err)
			return err;
		if (v > (u64)LLONG_MAX + 1)
			return -ERANGE;
		*res = (long long)(0 - v);
		return 0;
	}
	err = kstrtoull(s, base, &v);
	if (err)
		return err;
	if (v > (u64)LLONG_MAX)
		return -ERANGE;
	*res = (long long)v;
	return 0;
}
EXPORT_SYMBOL(kstrtoll);

int kstrtou8(const char *s, unsigned int base, u8 *res) { return kstrto_unsigned(s, base, res, 0xff); }
EXPORT_SYMBOL(kstrtou8);
int kstrtou16(const char *s, unsigned int base, u16 *res) { return kstrto_unsigned(s, base, res, 0xffff); }
EXPORT_SYMBOL(kstrtou16);
int kstrtouint(const char *s, unsigned int base, unsigned int *res) { return kstrto_unsigned(s, base, res, UINT_MAX); }
EXPORT_SYMBOL(kstrtouint);
int _kstrtoul(const char *s, unsigned int base, unsigned long *res) { return kstrto_unsigned(s, base, res, ULONG_MAX); }
EXPORT_SYMBOL(_kstrtoul);
int kstrtos8(const char *s, unsigned int base, s8 *res) { return kstrto_signed(s, base, res, -128, 127); }
EXPORT_SYMBOL(kstrtos8);
int kstrtos16(const char *s, unsigned int base, s16 *res) { return kstrto_signed(s, base, res, -32768, 32767); }
EXPORT_SYMBOL(kstrtos16);
int kstrtoint(const char *s, unsigned int base, int *res) { return kstrto_signed(s, base, res, INT_MIN, INT_MAX); }
EXPORT_SYMBOL(kstrtoint);
int _kstrtol(const char *s, unsigned int base, long *res) { return kstrto_signed(s, base, res, LONG_MIN, LONG_MAX); }
EXPORT_SYMBOL(_kstrtol);

// Room for a sign, one digit per bit and a newline.
int kstrtoull_from_user(const char __user *s, size_t count, unsigned int base, unsigned long long *res)
{
	// 66 is 1 + 64 + 1, enough for a 64-bit value in base 2. The narrower versions below use 2
	// plus their own width, such as 10 for 8 bits.
	return from_user<66>(s, count, base, res, kstrtoull);
}
int kstrtoll_from_user(const char __user *s, size_t count, unsigned int base, long long *res)
{
	return from_user<66>(s, count, base, res, kstrtoll);
}
int kstrtoul_from_user(const char __user *s, size_t count, unsigned int base, unsigned long *res)
{
	return from_user<2 + BITS_PER_LONG>(s, count, base, res, _kstrtoul);
}
int kstrtol_from_user(const char __user *s, size_t count, unsigned int base, long *res)
{
	return from_user<2 + BITS_PER_LONG>(s, count, base, res, _kstrtol);
}
int kstrtouint_from_user(const char __user *s, size_t count, unsigned int base, unsigned int *res)
{
	return from_user<34>(s, count, base, res, kstrtouint);
}
int kstrtoint_from_user(const char __user *s, size_t count, unsigned int base, int *res)
{
	return from_user<34>(s, count, base, res, kstrtoint);
}
int kstrtou16_from_user(const char __user *s, size_t count, unsigned int base, u16 *res)
{
	return from_user<18>(s, count, base, res, kstrtou16);
}
int kstrtos16_from_user(const char __user *s, size_t count, unsigned int base, s16 *res)
{
	return from_user<18>(s, count, base, res, kstrtos16);
}
int kstrtou8_from_user(const char __user *s, size_t count, unsigned int base, u8 *res)
{
	return from_user<10>(s, count, base, res, kstrtou8);
}
int kstrtos8_from_user(const char __user *s, size_t count, unsigned int base, s8 *res)
{
	return from_user<10>(s, count, base, res, kstrtos8);
}

} // extern "C"
