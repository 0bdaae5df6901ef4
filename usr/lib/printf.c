/* Formatted output into a buffer, a descriptor or standard output. */
#include "rt.h"

/* All output passes through vsnprintf, which formats into a struct out by way of put. len counts
   every character the full text needs, even those that no longer fit, so the returned length
   reveals truncation. printf and dprintf format into a fixed stack buffer through vdprintf and
   then write it to the descriptor. */
struct out {
	char *buf;
	size_t size, len;
};

static void put(struct out *o, char c)
{
	/* Leaves room for the terminator; with size 0 nothing is stored. */
	if (o->len + 1 < o->size)
		o->buf[o->len] = c;
	o->len++;
}

/* 64-bit values by halves: no division helpers needed. */
static int digits(uint64_t v, unsigned base, int upper, char *tmp)
{
	const char *dig = upper ? "0123456789ABCDEF" : "0123456789abcdef";
	int n = 0;
	do {
		uint64_t q = 0, r = 0;
		/* Long division bit by bit, with the remainder in r and the quotient in q. For 13 in base
		   10, r runs 1, 3, 6, 13; the last step subtracts 10, leaving digit 3 and quotient 1 for
		   the next round. */
		for (int i = 63; i >= 0; i--) {
			r = r << 1 | ((v >> i) & 1);
			if (r >= base) {
				r -= base;
				q |= (uint64_t)1 << i;
			}
		}
		tmp[n++] = dig[r];
		v = q;
	} while (v);
	return n;
}

int vsnprintf(char *buf, size_t size, const char *fmt, va_list ap)
{
	struct out o = {buf, size, 0};
	for (; *fmt; fmt++) {
		if (*fmt != '%') {
			put(&o, *fmt);
			continue;
		}
		fmt++;
		int left = 0, zero = 0, width = 0, lng = 0;
		for (;; fmt++) {
			if (*fmt == '-')
				left = 1;
			else if (*fmt == '0')
				zero = 1;
			else
				break;
		}
		if (*fmt == '*') {
			width = va_arg(ap, int);
			/* A negative width from '*' means left alignment with its absolute value. */
			if (width < 0) {
				left = 1;
				width = -width;
			}
			fmt++;
		}
		while (*fmt >= '0' && *fmt <= '9')
			width = width * 10 + (*fmt++ - '0');
		/* -1: none given; a negative one from '*' counts as none */
		int prec = -1;
		if (*fmt == '.') {
			fmt++;
			prec = 0;
			if (*fmt == '*') {
				prec = va_arg(ap, int);
				if (prec < 0)
					prec = -1;
				fmt++;
			}
			while (*fmt >= '0' && *fmt <= '9')
				prec = prec * 10 + (*fmt++ - '0');
		}
		while (*fmt == 'l')
			lng++, fmt++;
		/* Room enough for the longest case, a 64-bit value in octal with 22 digits. */
		char tmp[24];
		const char *s = tmp;
		int n = 0, neg = 0;
		uint64_t v;
		switch (*fmt) {
		case 'd':
		case 'i': {
			int64_t x = lng >= 2 ? va_arg(ap, long long) : lng ? va_arg(ap, long) : va_arg(ap, int);
			neg = x < 0;
			v = neg ? (uint64_t)-x : (uint64_t)x;
			n = digits(v, 10, 0, tmp);
			break;
		}
		case 'u':
		case 'x':
		case 'X':
		case 'o':
			v = lng >= 2 ? va_arg(ap, unsigned long long) : lng ? va_arg(ap, unsigned long) : va_arg(ap, unsigned);
			n = digits(v, *fmt == 'u' ? 10 : *fmt == 'o' ? 8 : 16, *fmt == 'X', tmp);
			break;
		case 'p':
			v = (uintptr_t)va_arg(ap, void *);
			put(&o, '0');
			put(&o, 'x');
			n = digits(v, 16, 0, tmp);
			break;
		case 's':
			s = va_arg(ap, const char *);
			if (!s)
				s = "(null)";
			/* a precision bounds the read too: the text need not end */
			while ((prec < 0 || n < prec) && s[n])
				n++;
			break;
		case 'c':
			tmp[0] = (char)va_arg(ap, int);
			n = 1;
			break;
		case '%':
			tmp[0] = '%';
			n = 1;
			break;
		default:
			put(&o, '%');
			/* The format ended right after '%'. Leaving here keeps the loop's fmt++ from stepping
			   past the terminator. */
			if (!*fmt)
				goto done;
			tmp[0] = *fmt;
			n = 1;
			break;
		}
		int numeric = s == tmp && *fmt != 'c' && *fmt != '%';
		if (numeric) {
			/* digits came out backwards */
			for (int i = 0; i < n / 2; i++) {
				char t = tmp[i];
				tmp[i] = tmp[n - 1 - i];
				tmp[n - 1 - i] = t;
			}
		}
		/* a numeric precision is the least number of digits; zero
		 * with precision zero prints none */
		int lead = 0;
		/* "%.3d" of 7 gets lead 2 and prints 007. A precision also switches off the 0 flag, so any
		   padding is spaces. */
		if (numeric && prec >= 0) {
			if (prec == 0 && n == 1 && tmp[0] == '0')
				n = 0;
			if (prec > n)
				lead = prec - n;
			zero = 0;
		}
		/* Spaces go before the sign and zeros after it: "%6.3d" of -7 has pad 2 and gives "
		   -007", while "%05d" of -42 gives "-0042". */
		int pad = width - n - neg - lead;
		if (!left && !(zero && numeric))
			for (; pad > 0; pad--)
				put(&o, ' ');
		if (neg)
			put(&o, '-');
		if (!left && zero && numeric)
			for (; pad > 0; pad--)
				put(&o, '0');
		for (; lead > 0; lead--)
			put(&o, '0');
		for (int i = 0; i < n; i++)
			put(&o, s[i]);
		for (; left && pad > 0; pad--)
			put(&o, ' ');
	}
done:
	/* On truncation the terminator takes the last byte of buf; with size 0 buf is not touched. */
	if (size)
		buf[o.len < size ? o.len : size - 1] = 0;
	return (int)o.len;
}

int snprintf(char *buf, size_t size, const char *fmt, ...)
{
	va_list ap;
	va_start(ap, fmt);
	int n = vsnprintf(buf, size, fmt, ap);
	va_end(ap);
	return n;
}

static int vdprintf(int fd, const char *fmt, va_list ap)
{
	char buf[512];
	int n = vsnprintf(buf, sizeof(buf), fmt, ap);
	/* Text beyond 511 characters is cut, yet the full length is returned: a 600-character result
	   writes 511 and returns 600. */
	size_t len = n < (int)sizeof(buf) ? (size_t)n : sizeof(buf) - 1;
	/* one write per line keeps lines whole on the console */
	for (size_t done = 0; done < len;) {
		/* write may take only part of the text, so the rest is offered again. An error ends the
		   loop without changing the returned length. */
		long w = write(fd, buf + done, len - done);
		if (w <= 0)
			break;
		done += (size_t)w;
	}
	return n;
}

int dprintf(int fd, const char *fmt, ...)
{
	va_list ap;
	va_start(ap, fmt);
	int n = vdprintf(fd, fmt, ap);
	va_end(ap);
	return n;
}

int printf(const char *fmt, ...)
{
	va_list ap;
	va_start(ap, fmt);
	int n = vdprintf(1, fmt, ap);
	va_end(ap);
	return n;
}
