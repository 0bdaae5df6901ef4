// lib/sscanf.cpp: reading text by a format, the inverse of the formatter.
#include <orvane/vsprintf.h>
#include <orvane/kstrtox.h>
#include <orvane/export.h>
#include "chars.h"

namespace {
// Walks a format and an input string side by side, storing each converted field through the next
// pointer in the argument list. The loop in vsscanf takes white space, literal characters and
// conversions in turn, and stops at the first mismatch or when either string ends. The result
// counts the fields stored, leaving out %n and suppressed ones.
const char *skip_space(const char *s)
{
	while (chars::space(*s))
		s++;
	return s;
}
} // namespace

extern "C" {

int vsscanf(const char *buf, const char *fmt, va_list args)
{
	const char *str = buf;
	int num = 0;
	va_list ap;
	// The scan reads a copy of the list, so each exit must pass through done, where va_end closes
	// it.
	va_copy(ap, args);

	while (*fmt && *str) {
		if (chars::space(*fmt)) {
			fmt = skip_space(fmt);
			str = skip_space(str);
			continue;
		}
		if (*fmt != '%') {
			if (*fmt++ != *str++)
				goto done;
			continue;
		}
		fmt++;
		// A suppressed conversion takes no argument and is not counted: "%*s %d" on "abc 42" drops
		// "abc", stores 42 and returns 1.
		if (*fmt == '*') {
			while (*fmt && !chars::space(*fmt) && *fmt != '%')
				fmt++;
			while (*str && !chars::space(*str))
				str++;
			continue;
		}

		int width = -1;
		if (chars::digit(*fmt)) {
			width = 0;
			// Once the width reaches 100000000 further digits are skipped, so it cannot overflow
			// an int.
			while (chars::digit(*fmt))
				width = width < 100000000 ? width * 10 + (*fmt++ - '0') : (fmt++, width);
		}
		int qualifier = -1;
		if (*fmt == 'h' || *fmt == 'l' || *fmt == 'L' || *fmt == 'Z' || *fmt == 'z') {
			qualifier = *fmt++;
			if (qualifier == 'h' && *fmt == 'h') {
				qualifier = 'H';
				fmt++;
			} else if (qualifier == 'l' && *fmt == 'l') {
				qualifier = 'L';
				fmt++;
			}
		}
		if (!*fmt || !*str)
			break;

		unsigned base = 10;
		bool is_signed = false;
		switch (*fmt++) {
		case 'c': {
			char *d = va_arg(ap, char *);
			// Unlike %s, this skips no white space and adds no NUL.
			if (width <= 0)
				width = 1;
			while (width-- > 0 && *str)
				*d++ = *str++;
			num++;
			continue;
		}
		case 's': {
			char *d = va_arg(ap, char *);
			str = skip_space(str);
			// A width of -1 never counts down to 0, so it means no limit; otherwise the buffer
			// needs width + 1 bytes.
			while (width != 0 && *str && !chars::space(*str)) {
				*d++ = *str++;
				if (width > 0)
					width--;
			}
			*d = 0;
			num++;
			continue;
		}
		case 'n':
			*va_arg(ap, int *) = (int)(str - buf);
			continue;
		case '%':
			if (*str != '%')
				goto done;
			str++;
			continue;
		case 'o':
			base = 8;
			break;
		case 'x':
		case 'X':
			base = 16;
			break;
		case 'u':
			break;
		case 'd':
			is_signed = true;
			break;
		case 'i':
			is_signed = true;
			base = 0;
			break;
		default:
			goto done;
		}

		// Integers: the first character after any sign must be a digit
		// of the base (a decimal one when the base is guessed).
		str = skip_space(str);
		// The signed switch below has no size_t case, so %zd must take the unsigned path to store
		// the full width.
		if (qualifier == 'Z' || qualifier == 'z')
			is_signed = false;
		{
			const char *d = str + (is_signed && *str == '-');
			if (!*d || chars::value(*d) >= (base ? base : 10))
				goto done;
		}
		char *next;
		if (qualifier == 'L') {
			if (is_signed)
				*va_arg(ap, long long *) = parse_signed_long_long(str, &next, base);
			else
				*va_arg(ap, unsigned long long *) = simple_strtoull(str, &next, base);
		} else if (is_signed) {
			long v = simple_strtol(str, &next, base);
			switch (qualifier) {
			case 'H': *va_arg(ap, signed char *) = (signed char)v; break;
			case 'h': *va_arg(ap, short *) = (short)v; break;
			case 'l': *va_arg(ap, long *) = v; break;
			default: *va_arg(ap, int *) = (int)v; break;
			}
		} else {
			unsigned long v = simple_strtoul(str, &next, base);
			switch (qualifier) {
			case 'H': *va_arg(ap, unsigned char *) = (unsigned char)v; break;
			case 'h': *va_arg(ap, unsigned short *) = (unsigned short)v; break;
			case 'l': *va_arg(ap, unsigned long *) = v; break;
			case 'Z':
			case 'z': *va_arg(ap, size_t *) = (size_t)v; break;
			default: *va_arg(ap, unsigned int *) = (unsigned int)v; break;
			}
		}
		num++;
		// The parser left next just past the number, where the following directive resumes.
		str = next;
	}
	// Input used up with a "%n" next: it still learns how far the scan got.
	if (!*str && fmt[0] == '%' && fmt[1] == 'n')
		*va_arg(ap, int *) = (int)(str - buf);
done:
	va_end(ap);
	return num;
}
EXPORT_SYMBOL(vsscanf);

int sscanf(const char *buf, const char *fmt, ...)
{
	va_list args;
	va_start(args, fmt);
	int n = vsscanf(buf, fmt, args);
	va_end(args);
	return n;
}
EXPORT_SYMBOL(sscanf);
}
