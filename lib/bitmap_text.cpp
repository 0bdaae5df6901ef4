// lib/bitmap_text.cpp: the text forms of bitmaps, as proc and sysfs files
// and the command line show them: hexadecimal 32-bit chunks
// ("ffff,00000001") and lists of bits and ranges ("0-3,8,10-11").
#include <orvane/bitmap.h>
#include <orvane/ctype.h>
#include <orvane/errno.h>
#include <orvane/export.h>
#include <orvane/vsprintf.h>
#include <orvane/uaccess.h>

// Text chunks are 32 bits whatever the word size.
static constexpr int CHUNKSZ = 32;

static int hex_value(int c) { return isdigit(c) ? c - '0' : __tolower((unsigned char)c) - 'a' + 10; }

// Reads a decimal number, saturating instead of wrapping: a wrapped value
// could land inside the bitmap and set bits nobody asked for.
static unsigned long read_decimal(const char **p)
{
	unsigned long v = 0;
	for (const char *s = *p; isdigit(*s); s++, *p = s) {
		unsigned d = *s - '0';
		v = v > (ULONG_MAX - d) / 10 ? ULONG_MAX : v * 10 + d;
	}
	return v;
}

extern "C" {

int __bitmap_parse(const char *buf, unsigned int buflen, int is_user, unsigned long *maskp, int nmaskbits)
{
	int c = 0, old_c, totaldigits = 0, nchunks = 0, nbits = 0;
	bitmap_zero(maskp, nmaskbits);
	do {
		u32 chunk = 0;
		int ndigits = 0;
		while (buflen) {
			old_c = c;
			if (is_user) {
				char ch;
				if (get_user(ch, (const char __user *)buf))
					return -EFAULT;
				c = (unsigned char)ch;
			} else {
				c = (unsigned char)*buf;
			}
			buf++;
			buflen--;
			if (isspace(c))
				continue;
			// White space between digits and more text is embedded.
			if (totaldigits && c && isspace(old_c))
				return -EINVAL;
			if (c == '\0' || c == ',')
				break;
			if (!isxdigit(c))
				return -EINVAL;
			if (ndigits == CHUNKSZ / 4)
				return -EOVERFLOW;
			chunk = (chunk << 4) | hex_value(c);
			ndigits++;
			totaldigits++;
		}
		if (ndigits == 0)
			return -EINVAL;
		if (nchunks == 0 && chunk == 0)
			continue;
		// Counted before the chunk goes in, so a chunk that does not fit
		// is never written (a bitmap of fewer than 32 bits has no room).
		nchunks++;
		nbits += nchunks == 1 ? fls(chunk) : CHUNKSZ;
		if (nbits > nmaskbits)
			return -EOVERFLOW;
		__bitmap_shift_left(maskp, maskp, CHUNKSZ, nmaskbits);
		*maskp |= chunk;
	} while (buflen && c == ',');
	return 0;
}
EXPORT_SYMBOL(__bitmap_parse);

int bitmap_parse_user(const char __user *ubuf, unsigned int ulen, unsigned long *maskp, int nmaskbits)
{
	if (!access_ok(ubuf, ulen))
		return -EFAULT;
	return __bitmap_parse((const char *)ubuf, ulen, 1, maskp, nmaskbits);
}
EXPORT_SYMBOL(bitmap_parse_user);

int bitmap_parselist(const char *bp, unsigned long *maskp, int nmaskbits)
{
	bitmap_zero(maskp, nmaskbits);
	do {
		if (!isdigit(*bp))
			return -EINVAL;
		unsigned long a = read_decimal(&bp), b = a;
		if (*bp == '-') {
			bp++;
			if (!isdigit(*bp))
				return -EINVAL;
			b = read_decimal(&bp);
		}
		if (a > b)
			return -EINVAL;
		if (b >= (unsigned long)nmaskbits)
			return -ERANGE;
		for (; a <= b; a++)
			__set_bit(a, maskp);
		if (*bp == ',')
			bp++;
	} while (*bp != '\0' && *bp != '\n');
	return 0;
}
EXPORT_SYMBOL(bitmap_parselist);

int bitmap_scnprintf(char *buf, unsigned int buflen, const unsigned long *maskp, int nmaskbits)
{
	int len = 0;
	if (buflen)
		buf[0] = '\0';
	// The most significant chunk holds what is left over from whole chunks.
	int chunksz = nmaskbits % CHUNKSZ;
	if (chunksz == 0)
		chunksz = CHUNKSZ;
	const char *sep = "";
	for (int i = ALIGN(nmaskbits, CHUNKSZ) - CHUNKSZ; i >= 0; i -= CHUNKSZ) {
		u32 chunkmask = (u32)((1ULL << chunksz) - 1);
		u32 val = (u32)(maskp[i / BITS_PER_LONG] >> (i % BITS_PER_LONG)) & chunkmask;
		len += scnprintf(buf + len, buflen - len, "%s%0*lx", sep, (chunksz + 3) / 4, (unsigned long)val);
		chunksz = CHUNKSZ;
		sep = ",";
	}
	return len;
}
EXPORT_SYMBOL(bitmap_scnprintf);

static int emit_range(char *buf, unsigned int buflen, int rbot, int rtop, int len)
{
	if (len > 0)
		len += scnprintf(buf + len, buflen - len, ",");
	if (rbot == rtop)
		return len + scnprintf(buf + len, buflen - len, "%d", rbot);
	return len + scnprintf(buf + len, buflen - len, "%d-%d", rbot, rtop);
}

int bitmap_scnlistprintf(char *buf, unsigned int buflen, const unsigned long *maskp, int nmaskbits)
{
	if (buflen == 0)
		return 0;
	buf[0] = '\0';
	int len = 0;
	unsigned long n = nmaskbits, rbot, cur;
	rbot = cur = find_first_bit(maskp, n);
	while (cur < n) {
		unsigned long rtop = cur;
		cur = find_next_bit(maskp, n, cur + 1);
		if (cur >= n || cur > rtop + 1) {
			len = emit_range(buf, buflen, (int)rbot, (int)rtop, len);
			rbot = cur;
		}
	}
	return len;
}
EXPORT_SYMBOL(bitmap_scnlistprintf);

}
