// fs/nls/nls_utf.cpp: UTF-8 to and from UTF-32, and UTF-8 to and from
// UTF-16 strings (surrogate pairs for the planes above the first).
#include <orvane/nls.h>
#include <orvane/byteorder.h>
#include <orvane/errno.h>
#include <orvane/export.h>

namespace {

// One row per sequence length: the lead byte's mask and value, the shift
// of its bits, and the range of values that length may carry (anything
// below the smallest is an over-long form).
struct utf8_row {
	u8 cmask;
	u8 cval;
	int shift;
	u32 lmask;
	u32 lval;
};

constexpr utf8_row utf8_table[] = {
	{0x80, 0x00, 0, 0x7F, 0x0},
	{0xE0, 0xC0, 6, 0x7FF, 0x80},
	{0xF0, 0xE0, 12, 0xFFFF, 0x800},
	{0xF8, 0xF0, 18, 0x1FFFFF, 0x10000},
	{0xFC, 0xF8, 24, 0x3FFFFFF, 0x200000},
	{0xFE, 0xFC, 30, 0x7FFFFFFF, 0x4000000},
};

constexpr unicode_t max_code_point = 0x10FFFF;
constexpr unicode_t plane_size = 0x10000;

constexpr bool is_surrogate(u32 u) { return u >= 0xD800 && u <= 0xDFFF; }
constexpr bool is_high_surrogate(u32 u) { return u >= 0xD800 && u <= 0xDBFF; }
constexpr bool is_low_surrogate(u32 u) { return u >= 0xDC00 && u <= 0xDFFF; }

u16 get_utf16(u16 c, enum utf16_endian endian)
{
	switch (endian) {
	case UTF16_LITTLE_ENDIAN:
		return le16_to_cpu(c);
	case UTF16_BIG_ENDIAN:
		return be16_to_cpu(c);
	default:
		return c;
	}
}

} // namespace

extern "C" {

int utf8_to_utf32(const u8 *s, int len, unicode_t *pu)
{
	// Nothing to read is a sequence cut short, not a licence to read byte 0.
	if (len < 1)
		return -1;
	u8 c0 = *s;
	u64 l = c0;
	int n = 0;
	for (const utf8_row &t : utf8_table) {
		n++;
		if ((c0 & t.cmask) == t.cval) {
			l &= t.lmask;
			if (l < t.lval || l > max_code_point || is_surrogate((u32)l))
				return -1;
			*pu = (unicode_t)l;
			return n;
		}
		if (len <= n)
			return -1;
		s++;
		u8 c = *s ^ 0x80;
		if (c & 0xC0)
			return -1;
		l = (l << 6) | c;
	}
	return -1;
}
EXPORT_SYMBOL(utf8_to_utf32);

int utf32_to_utf8(unicode_t u, u8 *s, int maxlen)
{
	if (!s)
		return 0;
	if (u > max_code_point || is_surrogate(u))
		return -1;
	int n = 0;
	for (const utf8_row &t : utf8_table) {
		n++;
		if (n > maxlen)
			return -1;
		if (u <= t.lmask) {
			int c = t.shift;
			*s = (u8)(t.cval | (u >> c));
			while (c > 0) {
				c -= 6;
				s++;
				*s = (u8)(0x80 | ((u >> c) & 0x3F));
			}
			return n;
		}
	}
	return -1;
}
EXPORT_SYMBOL(utf32_to_utf8);

// The caller leaves room for len units: no sequence yields more units
// than it has bytes.
int utf8s_to_utf16s(const u8 *s, int len, u16 *pwcs)
{
	u16 *op = pwcs;
	while (len > 0 && *s) {
		if (*s < 0x80) {
			*op++ = *s++;
			len--;
			continue;
		}
		unicode_t u;
		int size = utf8_to_utf32(s, len, &u);
		if (size < 0)
			return -EINVAL;
		s += size;
		len -= size;
		if (u >= plane_size) {
			u -= plane_size;
			*op++ = (u16)(0xD800 | ((u >> 10) & 0x3FF));
			*op++ = (u16)(0xDC00 | (u & 0x3FF));
		} else {
			*op++ = (u16)u;
		}
	}
	return (int)(op - pwcs);
}
EXPORT_SYMBOL(utf8s_to_utf16s);

int utf16s_to_utf8s(const u16 *pwcs, int len, enum utf16_endian endian, u8 *s, int maxlen)
{
	u8 *op = s;
	if (len < 1 || maxlen < 1)
		return 0;
	while (len > 0 && maxlen > 0) {
		unicode_t u = get_utf16(*pwcs, endian);
		if (!u)
			break;
		pwcs++;
		len--;
		if (u < 0x80) {
			*op++ = (u8)u;
			maxlen--;
			continue;
		}
		if (is_low_surrogate(u))
			continue;
		if (is_high_surrogate(u)) {
			if (len < 1)
				break;
			unicode_t v = get_utf16(*pwcs, endian);
			// A high half without its low half is dropped; the
			// next unit is taken on its own.
			if (!is_low_surrogate(v))
				continue;
			u = plane_size + ((u & 0x3FF) << 10) + (v & 0x3FF);
			pwcs++;
			len--;
		}
		// A character that does not fit is skipped: a shorter one
		// after it may still.
		int size = utf32_to_utf8(u, op, maxlen);
		if (size > 0) {
			op += size;
			maxlen -= size;
		}
	}
	return (int)(op - s);
}
EXPORT_SYMBOL(utf16s_to_utf8s);

}
