// lib/parser.cpp: option strings against pattern tables. Arguments are
// located in place; only match_strdup and the number helpers allocate.
#include <orvane/parser.h>
#include <orvane/kstrtox.h>
#include <orvane/kernel.h>
#include <orvane/errno.h>
#include <orvane/slab.h>
#include <orvane/export.h>
#include "chars.h"
#include "parse_int.h"

namespace {

size_t length(const char *s)
{
	size_t n = 0;
	while (s[n])
		n++;
	return n;
}

bool same(const char *a, const char *b, size_t n)
{
	for (size_t i = 0; i < n; i++)
		if (a[i] != b[i])
			return false;
	return true;
}

// Walks s and the pattern together and records where each argument begins and ends, as pointers
// into s: "size=%u" against "size=42" records "42". A failed match can leave args partly filled.
bool match_one(char *s, const char *p, struct match_substring args[])
{
	int argc = 0;
	for (;;) {
		const char *meta = p;
		while (*meta && *meta != '%')
			meta++;
		size_t lit = (size_t)(meta - p);
		if (!*meta)
			return length(s) == lit && same(s, p, lit);
		// A shorter s differs at its terminator, inside the literal.
		for (size_t i = 0; i < lit; i++)
			if (s[i] != p[i])
				return false;
		s += lit;
		p = meta + 1;

		if (*p == '%') {
			if (*s++ != '%')
				return false;
			p++;
			continue;
		}
		if (argc >= MAX_OPT_ARGS)
			return false;
		args[argc].from = s;
		long width = -1;
		if (chars::digit(*p)) {
			char *after;
			width = (long)simple_strtoul(p, &after, 10);
			p = after;
		}
		switch (*p++) {
		case 's': {
			size_t rest = length(s);
			if (!rest)
				return false;
			// "%3s" on "abcd" takes "abc" and leaves "d" to the rest of the pattern. Without a
			// width it takes everything up to the terminator.
			if (width < 0 || (size_t)width > rest)
				width = (long)rest;
			args[argc].to = s + width;
			break;
		}
		case 'd':
			// The value is dropped; the call only finds where the number ends. Base 0 lets "0x1f"
			// and "017" through as well as decimal.
			simple_strtol(s, &args[argc].to, 0);
			goto number;
		case 'u':
			simple_strtoul(s, &args[argc].to, 0);
			goto number;
		case 'o':
			simple_strtoul(s, &args[argc].to, 8);
			goto number;
		case 'x':
			simple_strtoul(s, &args[argc].to, 16);
		number:
			if (args[argc].to == args[argc].from)
				return false;
			break;
		default:
			return false;
		}
		s = args[argc].to;
		argc++;
	}
}

// Parses a copy of the argument (it is not terminated in place). A value
// that does not fit an int is refused rather than wrapped.
int match_parse_number(struct match_substring *s, int *result, unsigned base)
{
	char *buf = match_strdup(s);
	if (!buf)
		return -ENOMEM;
	const char *p = buf;
	bool neg = *p == '-';
	p += neg;
	const char *digits = parse_base_prefix(p, &base);
	u64 v;
	bool overflow;
	const char *end = parse_digits(digits, base, &v, &overflow);
	int err = 0;
	if (end == p) {
		*result = 0;
		err = -EINVAL;
	} else if (overflow || v > (u64)INT_MAX + neg) {
		// "2147483648" ends here, while "-2147483648" has the same magnitude and passes because
		// neg raises the limit by one. *result is left unwritten.
		err = -ERANGE;
	} else {
		*result = neg ? (int)(0 - (u32)v) : (int)v;
	}
	kfree(buf);
	return err;
}

} // namespace

extern "C" {

// The first matching row wins, so a specific pattern has to come before a general one such as
// "%s". The table must end with a null pattern, whose token is the answer when nothing matches.
int match_token(char *s, const struct match_pattern_table *table, struct match_substring args[])
{
	const struct match_pattern_table *p = table;
	for (; p->pattern; p++)
		if (match_one(s, p->pattern, args))
			break;
	return p->token;
}
EXPORT_SYMBOL(match_token);

int match_int(struct match_substring *s, int *result) { return match_parse_number(s, result, 0); }
EXPORT_SYMBOL(match_int);
int match_octal(struct match_substring *s, int *result) { return match_parse_number(s, result, 8); }
EXPORT_SYMBOL(match_octal);
int match_hex(struct match_substring *s, int *result) { return match_parse_number(s, result, 16); }
EXPORT_SYMBOL(match_hex);

// Returns the full argument length even when the copy is cut, so a result of size or more means
// truncation. With size 0 nothing is written.
size_t match_strlcpy(char *dest, const struct match_substring *src, size_t size)
{
	size_t len = (size_t)(src->to - src->from);
	if (size) {
		size_t n = min(len, size - 1);
		for (size_t i = 0; i < n; i++)
			dest[i] = src->from[i];
		dest[n] = 0;
	}
	return len;
}
EXPORT_SYMBOL(match_strlcpy);

// The caller owns the copy and frees it with kfree; null means the allocation failed.
char *match_strdup(const struct match_substring *s)
{
	size_t len = (size_t)(s->to - s->from);
	char *p = (char *)kmalloc(len + 1, GFP_KERNEL);
	if (p)
		match_strlcpy(p, s, len + 1);
	return p;
}
EXPORT_SYMBOL(match_strdup);
}
