// lib/vsprintf.cpp: the kernel's one text formatter. One pass over the
// format, no allocation, no lock: safe in any context.
#include <orvane/kallsyms.h>
#include <orvane/vsprintf.h>
#include <orvane/kernel.h>
#include <orvane/bug.h>
#include <orvane/ioport.h>
#include <orvane/export.h>
#include <orvane/string.h>
#include "chars.h"


namespace {

constexpr char upper_digits[] = "0123456789ABCDEF";
constexpr char lower_digits[] = "0123456789abcdef";

// Longest text of a symbol: a 127-character name, two 64-bit offsets in hex
// and a module name.
constexpr int symbol_text_len = 128 + 2 * 20 + 64 + 8;

inline char *put(char *buf, char *end, char c)
{
	if (buf < end)
		*buf = c;
	return buf + 1;
}

// Plain text runs are copied as a block, as much as fits.
void copy_bytes(char *d, const char *s, size_t n)
{
	while (n--)
		*d++ = *s++;
}

// The first '%' or NUL at or after p, four characters at a time over the
// aligned words (word_zero_bytes); the host's address checker, which would
// flag the bytes read past the NUL, is kept out.
__attribute__((no_sanitize_address)) const char *literal_end(const char *p)
{
	for (; (unsigned long)p & 3; p++)
		if (!*p || *p == '%')
			return p;
	for (;; p += 4) {
		u32 x;
		__builtin_memcpy(&x, p, 4);
		if (word_zero_bytes(x) | word_zero_bytes(x ^ 0x25252525u))
			break;
	}
	while (*p && *p != '%')
		p++;
	return p;
}

inline bool is_alnum(char c) { return chars::digit(c) || ((c | 0x20) >= 'a' && (c | 0x20) <= 'z'); }

// Reads a decimal number; saturates so a silly width cannot wrap negative.
int read_decimal(const char **s)
{
	int v = 0;
	while (chars::digit(**s)) {
		if (v < INT_MAX / 10)
			v = v * 10 + (*(*s)++ - '0');
		else
			(*s)++, v = INT_MAX;
	}
	return v;
}

// Five decimal digits of q < 100000, least significant first, without a
// division: with q = 4096*n3 + 256*n2 + 16*n1 + n0, each decimal position
// is a weighted sum of the nibbles plus the carry from the position below,
// and (x*205)>>11 and (x*13)>>7 are x/10 over the ranges that occur.
inline char *five_digits(char *out, unsigned q)
{
	unsigned n0 = q & 0xf, n1 = (q >> 4) & 0xf, n2 = (q >> 8) & 0xf, n3 = q >> 12;
	unsigned x, c;

	x = 6 * (n3 + n2 + n1) + n0; // units: at most 339
	c = (x * 205) >> 11;
	*out++ = (char)('0' + x - 10 * c);
	x = c + 9 * n3 + 5 * n2 + n1; // tens: at most 339
	c = (x * 205) >> 11;
	*out++ = (char)('0' + x - 10 * c);
	x = c + 2 * n2; // hundreds: at most 63
	c = (x * 13) >> 7;
	*out++ = (char)('0' + x - 10 * c);
	x = c + 4 * n3; // thousands: at most 102
	c = (x * 205) >> 11;
	*out++ = (char)('0' + x - 10 * c);
	*out++ = (char)('0' + c);
	return out;
}

// The last group below 100000, without its leading zeros.
inline char *decimal_digits_short(char *out, unsigned q)
{
	char *start = out;
	out = five_digits(out, q);
	while (out > start + 1 && out[-1] == '0')
		out--;
	return out;
}

// Decimal digits of v != 0, least significant first: one 64-by-32 division
// per five digits.
char *decimal_digits(char *out, u64 v)
{
	while ((v >> 32) || v > 99999) {
		u64 q = v / 100000u;
		out = five_digits(out, (unsigned)(v - q * 100000u));
		v = q;
	}
	return decimal_digits_short(out, (unsigned)v);
}

// Decimal digits of any 32-bit v (0 too), least significant first, with
// 32-bit arithmetic only.
char *decimal_digits32(char *out, unsigned v)
{
	while (v > 99999) {
		unsigned q = v / 100000u;
		out = five_digits(out, v - q * 100000u);
		v = q;
	}
	// The few digits of a short number one by one (a multiply each).
	do {
		unsigned q = v / 10;
		*out++ = (char)('0' + v - q * 10);
		v = q;
	} while (v);
	return out;
}

// Room for a stack text of a pointer form, handed to emit_string afterwards.
struct text_buf {
	char s[64];
	int n;
	void add(char c) { s[n++] = c; }
	void hex2(u8 b)
	{
		add(lower_digits[b >> 4]);
		add(lower_digits[b & 15]);
	}
	void dec(unsigned v, int min_digits)
	{
		char tmp[4];
		int k = 0;
		do {
			tmp[k++] = (char)('0' + v % 10);
			v /= 10;
		} while (v);
		while (k < min_digits)
			tmp[k++] = '0';
		while (k)
			add(tmp[--k]);
	}
	const char *str()
	{
		s[n] = 0;
		return s;
	}
};

void ipv4_text(text_buf &t, const u8 *a, bool padded)
{
	for (int i = 0; i < 4; i++) {
		if (i)
			t.add('.');
		t.dec(a[i], padded ? 3 : 1);
	}
}

void ipv6_compressed(text_buf &t, const u8 *a)
{
	u16 w[8];
	for (int i = 0; i < 8; i++)
		w[i] = (u16)(a[2 * i] << 8 | a[2 * i + 1]);
	u32 w2 = (u32)w[4] << 16 | w[5];
	bool mapped = !w[0] && !w[1] && !w[2] && !w[3] && w2 == 0x0000ffff;
	bool v4 = mapped || w2 == 0x00005efe || w2 == 0x02005efe;
	int range = v4 ? 6 : 8;

	// The longest run of more than one zero group; the first of equals wins.
	int best = -1, best_len = 1;
	for (int i = 0; i < range; i++) {
		int len = 0;
		while (i + len < range && !w[i + len])
			len++;
		if (len > best_len) {
			best = i;
			best_len = len;
		}
	}

	bool need_colon = false;
	for (int i = 0; i < range; i++) {
		if (i == best) {
			if (need_colon || i == 0)
				t.add(':');
			t.add(':');
			need_colon = false;
			i += best_len - 1;
			continue;
		}
		if (need_colon)
			t.add(':');
		unsigned g = w[i];
		bool started = false;
		for (int sh = 12; sh >= 0; sh -= 4) {
			unsigned nib = (g >> sh) & 15;
			if (nib || started || !sh) {
				t.add(lower_digits[nib]);
				started = true;
			}
		}
		need_colon = true;
	}
	if (v4) {
		if (need_colon)
			t.add(':');
		ipv4_text(t, a + 12, false);
	}
}

char *emit_resource(char *buf, char *end, const struct resource *res, struct format_spec spec)
{
	char text[2 * 24 + 4];
	struct format_spec hex = {FMT_KIND_ULONG, FMT_ZEROPAD | FMT_SPECIAL | FMT_SMALL, -1, 16, -1, -1};
	if (res->flags & IORESOURCE_IO)
		hex.field_width = 4;
	else if (res->flags & IORESOURCE_MEM)
		hex.field_width = 8;
	char *p = text, *e = text + sizeof(text) - 1;
	*p++ = '[';
	p = emit_number(p, e, res->start, hex);
	*p++ = '-';
	p = emit_number(p, e, res->end, hex);
	*p++ = ']';
	*p = 0;
	return emit_string(buf, end, text, spec);
}

} // namespace

extern "C" {

// Everything but the plain case below; out of line, so that the plain
// case saves no registers for it.
static noinline char *emit_number_padded(char *buf, char *end, u64 num, struct format_spec spec)
{
	const char *digits = spec.flags & FMT_SMALL ? lower_digits : upper_digits;
	char tmp[24];
	char sign = 0;
	int width = spec.field_width, precision = spec.precision;

	if (spec.flags & FMT_LEFT)
		spec.flags &= ~FMT_ZEROPAD;
	if (spec.flags & FMT_SIGN) {
		if ((s64)num < 0) {
			sign = '-';
			num = 0 - num;
			width--;
		} else if (spec.flags & FMT_PLUS) {
			sign = '+';
			width--;
		} else if (spec.flags & FMT_SPACE) {
			sign = ' ';
			width--;
		}
	}
	bool prefix = (spec.flags & FMT_SPECIAL) && spec.base != 10;
	if (prefix)
		width -= spec.base == 16 ? 2 : 1;

	int n;
	if (!num) {
		tmp[0] = '0';
		n = 1;
	} else if (spec.base == 10) {
		n = (int)(decimal_digits(tmp, num) - tmp);
	} else {
		int shift = spec.base == 16 ? 4 : 3;
		unsigned mask = (unsigned)spec.base - 1;
		n = 0;
		do {
			tmp[n++] = digits[num & mask];
			num >>= shift;
		} while (num);
	}
	if (n > precision)
		precision = n;
	width -= precision;

	if (!(spec.flags & (FMT_ZEROPAD | FMT_LEFT)))
		while (width-- > 0)
			buf = put(buf, end, ' ');
	if (sign)
		buf = put(buf, end, sign);
	if (prefix) {
		buf = put(buf, end, '0');
		if (spec.base == 16)
			buf = put(buf, end, (char)('X' | (spec.flags & FMT_SMALL)));
	}
	if (!(spec.flags & FMT_LEFT)) {
		char pad = spec.flags & FMT_ZEROPAD ? '0' : ' ';
		while (width-- > 0)
			buf = put(buf, end, pad);
	}
	while (n < precision--)
		buf = put(buf, end, '0');
	while (n-- > 0)
		buf = put(buf, end, tmp[n]);
	while (width-- > 0)
		buf = put(buf, end, ' ');
	return buf;
}

char *emit_number(char *buf, char *end, u64 num, struct format_spec spec)
{
	const char *digits = spec.flags & FMT_SMALL ? lower_digits : upper_digits;
	// Most numbers are plain "%d", "%u" or "%x" of a value that fits 32
	// bits and is not negative: no padding, sign or prefix, and no 64-bit
	// arithmetic.
	if (spec.field_width < 0 && spec.precision < 0 && !(spec.flags & (FMT_PLUS | FMT_SPACE | FMT_SPECIAL)) &&
	    !(u32)(num >> 32)) {
		char t[12];
		int k;
		unsigned v = (unsigned)num;
		if (spec.base == 10) {
			k = (int)(decimal_digits32(t, v) - t);
		} else {
			int shift = spec.base == 16 ? 4 : 3;
			unsigned mask = (unsigned)spec.base - 1;
			k = 0;
			do {
				t[k++] = digits[v & mask];
				v >>= shift;
			} while (v);
		}
		if (buf + k <= end) {
			while (k)
				*buf++ = t[--k];
			return buf;
		}
		while (k)
			buf = put(buf, end, t[--k]);
		return buf;
	}
	return emit_number_padded(buf, end, num, spec);
}

char *put_decimal(char *p, u32 v)
{
	// The length first, so the digits go straight to their places from
	// the last one (most numbers here are a few digits: the tests are few).
	u32 n = 1;
	for (u32 bound = 10; n < 10 && v >= bound; bound *= 10)
		n++;
	char *end = p + n;
	do {
		*--end = (char)('0' + v % 10);
		v /= 10;
	} while (v);
	return p + n;
}

char *emit_string(char *buf, char *end, const char *s, struct format_spec spec)
{
	if ((unsigned long)s < 4096)
		s = "<NULL>";
	int len = 0;
	if (spec.precision < 0)
		len = (int)strlen(s);
	else
		while (len < spec.precision && s[len])
			len++;
	int pad = spec.field_width - len;
	if (pad <= 0 && buf + len <= end) {
		copy_bytes(buf, s, (size_t)len);
		return buf + len;
	}
	if (!(spec.flags & FMT_LEFT))
		for (; pad > 0; pad--)
			buf = put(buf, end, ' ');
	for (int i = 0; i < len; i++)
		buf = put(buf, end, s[i]);
	for (; pad > 0; pad--)
		buf = put(buf, end, ' ');
	return buf;
}

char *emit_symbol(char *buf, char *end, unsigned long addr, struct format_spec spec, char ext)
{
	char text[symbol_text_len];
	text[0] = 0;
	if (ext == 'f' || ext == 's') {
		const char *name = kallsyms_resolve_address(addr, nullptr, nullptr, nullptr, text);
		return emit_string(buf, end, name ? name : "", spec);
	}
	sprint_symbol(text, addr);
	return emit_string(buf, end, text, spec);
}

// Text from outside the kernel (a device tree's names and values): bytes
// outside printable ASCII would reach the console as terminal controls, so
// they print as \xNN. A precision bounds the bytes read.
char *emit_escaped(char *buf, char *end, const u8 *s, struct format_spec spec)
{
	for (int i = 0; spec.precision < 0 || i < spec.precision; i++) {
		u8 c = s[i];
		if (!c)
			break;
		if (c >= 0x20 && c < 0x7f) {
			buf = put(buf, end, (char)c);
			continue;
		}
		buf = put(buf, end, '\\');
		buf = put(buf, end, 'x');
		buf = put(buf, end, lower_digits[c >> 4]);
		buf = put(buf, end, lower_digits[c & 15]);
	}
	return buf;
}

char *emit_pointer(const char *fmt, char *buf, char *end, void *ptr, struct format_spec spec)
{
	if (!ptr)
		return emit_string(buf, end, "(null)", spec);

	const u8 *a = (const u8 *)ptr;
	text_buf t;
	t.n = 0;
	switch (fmt[0]) {
	case 'F':
	case 'f':
	case 'S':
	case 's':
		return emit_symbol(buf, end, (unsigned long)ptr, spec, fmt[0]);
	case 'R':
		return emit_resource(buf, end, (const struct resource *)ptr, spec);
	case 'E':
		return emit_escaped(buf, end, a, spec);
	case 'M':
	case 'm':
		for (int i = 0; i < 6; i++) {
			if (i && fmt[0] == 'M')
				t.add(':');
			t.hex2(a[i]);
		}
		return emit_string(buf, end, t.str(), spec);
	case 'I':
	case 'i':
		if (fmt[1] == '4') {
			ipv4_text(t, a, fmt[0] == 'i');
			return emit_string(buf, end, t.str(), spec);
		}
		if (fmt[1] == '6') {
			if (fmt[0] == 'I' && fmt[2] == 'c') {
				ipv6_compressed(t, a);
			} else {
				for (int i = 0; i < 16; i++) {
					if (i && !(i & 1) && fmt[0] == 'I')
						t.add(':');
					t.hex2(a[i]);
				}
			}
			return emit_string(buf, end, t.str(), spec);
		}
		break;
	}
	spec.flags |= FMT_SMALL;
	if (spec.field_width == -1) {
		spec.field_width = 2 * sizeof(void *);
		spec.flags |= FMT_ZEROPAD;
	}
	spec.base = 16;
	return emit_number(buf, end, (unsigned long)ptr, spec);
}

int vsnprintf(char *buf, size_t size, const char *fmt, va_list args)
{
	// A negative length cast to unsigned: refuse rather than scribble.
	if (WARN_ON_ONCE(size > (size_t)INT_MAX))
		return 0;

	// A buffer that would reach past the top of the address space ends there.
	uintptr_t top = (uintptr_t)buf + size;
	if (top < (uintptr_t)buf)
		top = ~(uintptr_t)0;
	char *const start = buf;
	char *const end = buf + (top - (uintptr_t)buf);
	char *str = buf;

	va_list ap;
	va_copy(ap, args);
	while (*fmt) {
		if (*fmt != '%') {
			const char *run = fmt;
			fmt = literal_end(fmt + 1);
			size_t len = (size_t)(fmt - run);
			if (str < end) {
				size_t n = min(len, (size_t)(end - str));
				if (n >= 16)
					memcpy(str, run, n);
				else
					copy_bytes(str, run, n);
			}
			str += len;
			continue;
		}
		fmt++;
		struct format_spec spec = {FMT_KIND_INVALID, 0, -1, 10, -1, -1};

		// Most conversions are a letter straight after the '%', with no
		// flags, width, precision or size to read.
		if ((unsigned char)(*fmt - 'c') <= 'x' - 'c' && *fmt != 'h' && *fmt != 'l' && *fmt != 't')
			goto conversion;
		for (;; fmt++) {
			if (*fmt == '-')
				spec.flags |= FMT_LEFT;
			else if (*fmt == '+')
				spec.flags |= FMT_PLUS;
			else if (*fmt == ' ')
				spec.flags |= FMT_SPACE;
			else if (*fmt == '#')
				spec.flags |= FMT_SPECIAL;
			else if (*fmt == '0')
				spec.flags |= FMT_ZEROPAD;
			else
				break;
		}
		if (chars::digit(*fmt)) {
			spec.field_width = read_decimal(&fmt);
		} else if (*fmt == '*') {
			fmt++;
			int w = va_arg(ap, int);
			if (w < 0) {
				spec.flags |= FMT_LEFT;
				w = w == INT_MIN ? INT_MAX : -w;
			}
			spec.field_width = w;
		}
		if (*fmt == '.') {
			fmt++;
			if (chars::digit(*fmt)) {
				spec.precision = read_decimal(&fmt);
			} else if (*fmt == '*') {
				fmt++;
				int p = va_arg(ap, int);
				spec.precision = p < 0 ? 0 : p;
			}
		}
		if (*fmt == 'h' || *fmt == 'l' || *fmt == 'L' || *fmt == 'Z' || *fmt == 'z' || *fmt == 't') {
			spec.qualifier = *fmt++;
			if (spec.qualifier == 'h' && *fmt == 'h') {
				spec.qualifier = 'H';
				fmt++;
			} else if (spec.qualifier == 'l' && *fmt == 'l') {
				spec.qualifier = 'L';
				fmt++;
			}
		}

	conversion:
		switch (*fmt) {
		case 'c': {
			spec.kind = FMT_KIND_CHAR;
			int pad = spec.field_width - 1;
			if (!(spec.flags & FMT_LEFT))
				for (; pad > 0; pad--)
					str = put(str, end, ' ');
			str = put(str, end, (char)va_arg(ap, int));
			for (; pad > 0; pad--)
				str = put(str, end, ' ');
			fmt++;
			continue;
		}
		case 's':
			spec.kind = FMT_KIND_STR;
			str = emit_string(str, end, va_arg(ap, const char *), spec);
			fmt++;
			continue;
		case 'p':
			spec.kind = FMT_KIND_PTR;
			fmt++;
			str = emit_pointer(fmt, str, end, va_arg(ap, void *), spec);
			while (is_alnum(*fmt))
				fmt++;
			continue;
		case 'n': {
			// Stored at the width the qualifier names, never wider than the
			// caller's object.
			int count = (int)(str - start);
			void *p = va_arg(ap, void *);
			switch (spec.qualifier) {
			case 'H': *(signed char *)p = (signed char)count; break;
			case 'h': *(short *)p = (short)count; break;
			case 'l': *(long *)p = count; break;
			case 'L': *(long long *)p = count; break;
			case 'Z':
			case 'z': *(size_t *)p = (size_t)count; break;
			case 't': *(ptrdiff_t *)p = count; break;
			default: *(int *)p = count; break;
			}
			fmt++;
			continue;
		}
		case '%':
			str = put(str, end, '%');
			fmt++;
			continue;
		case 'o':
			spec.base = 8;
			break;
		case 'x':
			spec.flags |= FMT_SMALL;
			spec.base = 16;
			break;
		case 'X':
			spec.base = 16;
			break;
		case 'd':
		case 'i':
			spec.flags |= FMT_SIGN;
			break;
		case 'u':
			break;
		default:
			// Print the "%" and let the offending character (if any) come
			// round again as plain text; the argument list is untouched.
			str = put(str, end, '%');
			continue;
		}
		fmt++;

		bool sign = spec.flags & FMT_SIGN;
		u64 num;
		switch (spec.qualifier) {
		case 'L':
			spec.kind = FMT_KIND_LONG_LONG;
			num = va_arg(ap, unsigned long long);
			break;
		case 'l':
			spec.kind = sign ? FMT_KIND_LONG : FMT_KIND_ULONG;
			num = sign ? (u64)(s64)va_arg(ap, long) : (u64)va_arg(ap, unsigned long);
			break;
		case 'H':
			spec.kind = sign ? FMT_KIND_BYTE : FMT_KIND_UBYTE;
			num = sign ? (u64)(s64)(signed char)va_arg(ap, int) : (u64)(unsigned char)va_arg(ap, int);
			break;
		case 'h':
			spec.kind = sign ? FMT_KIND_SHORT : FMT_KIND_USHORT;
			num = sign ? (u64)(s64)(short)va_arg(ap, int) : (u64)(unsigned short)va_arg(ap, int);
			break;
		case 'Z':
		case 'z':
			// Sizes are never negative, whatever the conversion says.
			spec.kind = FMT_KIND_SIZE;
			num = va_arg(ap, size_t);
			if ((s64)num < 0)
				spec.flags &= ~FMT_SIGN;
			break;
		case 't':
			spec.kind = FMT_KIND_PTRDIFF;
			num = (u64)(s64)va_arg(ap, ptrdiff_t);
			break;
		default:
			spec.kind = sign ? FMT_KIND_INT : FMT_KIND_UINT;
			num = sign ? (u64)(s64)va_arg(ap, int) : (u64)va_arg(ap, unsigned int);
			break;
		}
		str = emit_number(str, end, num, spec);
	}
	va_end(ap);

	if (size) {
		if (str < end)
			*str = 0;
		else
			end[-1] = 0;
	}
	return (int)(str - start);
}
EXPORT_SYMBOL(vsnprintf);

int vscnprintf(char *buf, size_t size, const char *fmt, va_list args)
{
	int n = vsnprintf(buf, size, fmt, args);
	if (!size)
		return 0;
	if ((size_t)n >= size)
		n = (int)(size - 1);
	return n;
}
EXPORT_SYMBOL(vscnprintf);

int snprintf(char *buf, size_t size, const char *fmt, ...)
{
	va_list args;
	va_start(args, fmt);
	int n = vsnprintf(buf, size, fmt, args);
	va_end(args);
	return n;
}
EXPORT_SYMBOL(snprintf);

int scnprintf(char *buf, size_t size, const char *fmt, ...)
{
	va_list args;
	va_start(args, fmt);
	int n = vscnprintf(buf, size, fmt, args);
	va_end(args);
	return n;
}
EXPORT_SYMBOL(scnprintf);

int vsprintf(char *buf, const char *fmt, va_list args)
{
	return vsnprintf(buf, INT_MAX, fmt, args);
}
EXPORT_SYMBOL(vsprintf);

int sprintf(char *buf, const char *fmt, ...)
{
	va_list args;
	va_start(args, fmt);
	int n = vsnprintf(buf, INT_MAX, fmt, args);
	va_end(args);
	return n;
}
EXPORT_SYMBOL(sprintf);

} // extern "C"
