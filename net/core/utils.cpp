// Small routines of the network core: addresses from text, the checksum
// fix-up after a rewritten 32-bit field, and the network message rate
// limit (10 messages per 5000 ticks unless the net.core settings change the
// window).
#include <orvane/net.h>
#include <orvane/inet.h>
#include <orvane/skbuff.h>
#include <orvane/string.h>
#include <orvane/byteorder.h>
#include <orvane/export.h>
#include <net/checksum.h>

namespace {

// What a character is to the address parsers.
enum class addr_char { end, colon, dot, digit, other };

addr_char classify(char c, int delim, bool hex, unsigned *value)
{
	if ((unsigned char)c == delim || c == '\0')
		return addr_char::end;
	if (c == ':')
		return addr_char::colon;
	if (c == '.')
		return addr_char::dot;
	if (c >= '0' && c <= '9') {
		*value = (unsigned)(c - '0');
		return addr_char::digit;
	}
	char l = (char)(c | 0x20);
	if (hex && l >= 'a' && l <= 'f') {
		*value = (unsigned)(l - 'a' + 10);
		return addr_char::digit;
	}
	// Without a delimiter the address ends wherever it stops looking like one.
	return delim == -1 ? addr_char::end : addr_char::other;
}

constexpr int IN6_BYTES = 16;

enum class in6_last { start, group, colon, leading_colon, double_colon };

} // namespace

extern "C" {

DEFINE_RATELIMIT_WINDOW(net_ratelimit_state, 5000, 10);
// net.core "warnings": the protocols' optional messages print only while set.
int net_msg_warn = 1;

int net_ratelimit(void) { return __ratelimit(&net_ratelimit_state); }
EXPORT_SYMBOL(net_ratelimit);

__be32 in_aton(const char *str)
{
	u32 l = 0;
	for (int i = 0; i < 4; i++) {
		l <<= 8;
		if (*str == '\0')
			continue;
		u32 val = 0;
		while (*str != '\0' && *str != '.' && *str != '\n') {
			val = val * 10 + (u32)(*str - '0');
			str++;
		}
		l |= val;
		if (*str != '\0')
			str++;
	}
	return cpu_to_be32(l);
}
EXPORT_SYMBOL(in_aton);

int in4_pton(const char *src, int srclen, u8 *dst, int delim, const char **end)
{
	if (srclen < 0)
		srclen = (int)strlen(src);
	const char *s = src;
	u8 buf[4];
	int parts = 0, digits = 0, ret = 0;
	unsigned w = 0;
	for (;; s++, srclen--) {
		unsigned v = 0;
		addr_char k = classify(srclen > 0 ? *s : '\0', delim, false, &v);
		if (k == addr_char::other)
			break;
		if (k == addr_char::digit) {
			w = w * 10 + v;
			digits++;
			if (w > 255)
				break;
			continue;
		}
		// A separator or the end closes a part; a full stop after the
		// fourth starts a fifth.
		if (!digits)
			break;
		buf[parts++] = (u8)w;
		w = 0;
		digits = 0;
		if (k == addr_char::dot) {
			if (parts == 4)
				break;
			continue;
		}
		if (parts == 4) {
			memcpy(dst, buf, sizeof(buf));
			ret = 1;
		}
		break;
	}
	if (end)
		*end = s;
	return ret;
}
EXPORT_SYMBOL(in4_pton);

int in6_pton(const char *src, int srclen, u8 *dst, int delim, const char **end)
{
	if (srclen < 0)
		srclen = (int)strlen(src);
	const char *s = src, *group = src;
	u8 buf[IN6_BYTES];
	int n = 0;      // bytes of finished groups
	int gap = -1;   // where the "::" stands
	int digits = 0; // of the current group
	unsigned w = 0;
	// What came last; a leading colon must begin "::".
	in6_last prev = in6_last::start;
	int ret = 0;
	for (;; s++, srclen--) {
		unsigned v = 0;
		addr_char k = classify(srclen > 0 ? *s : '\0', delim, true, &v);
		// "::" stands for one zero group at least.
		int room = gap < 0 ? IN6_BYTES : IN6_BYTES - 2;
		if (k == addr_char::other)
			break;
		if (k == addr_char::digit) {
			if (prev == in6_last::leading_colon)
				break;
			if (!digits) {
				if (n + 2 > room)
					break;
				group = s;
			}
			if (w & 0xf000)
				break;
			w = (w << 4) | v;
			digits++;
			prev = in6_last::group;
			continue;
		}
		if (k == addr_char::dot) {
			// An IPv4 tail: four bytes exactly where they are missing.
			bool fits = gap < 0 ? n == IN6_BYTES - 4 : n + 4 <= room;
			if (!digits || !fits)
				break;
			ret = in4_pton(group, srclen + (int)(s - group), buf + n, delim, &s);
			n += 4;
			break;
		}
		if (digits) {
			buf[n++] = (u8)(w >> 8);
			buf[n++] = (u8)w;
			w = 0;
			digits = 0;
		}
		if (k == addr_char::colon) {
			if (prev == in6_last::group) {
				prev = in6_last::colon;
			} else if (prev == in6_last::start) {
				prev = in6_last::leading_colon;
			} else if ((prev == in6_last::colon || prev == in6_last::leading_colon) && gap < 0 && n <= IN6_BYTES - 2) {
				gap = n;
				prev = in6_last::double_colon;
			} else {
				break;
			}
			continue;
		}
		// The end: not after a single colon nor on an empty text, and with
		// all 16 bytes unless "::" makes them up.
		if (prev == in6_last::group || prev == in6_last::double_colon)
			ret = gap >= 0 || n == IN6_BYTES;
		break;
	}
	if (ret) {
		if (gap < 0) {
			memcpy(dst, buf, IN6_BYTES);
		} else {
			int tail = n - gap;
			memcpy(dst, buf, gap);
			memset(dst + gap, 0, IN6_BYTES - n);
			memcpy(dst + IN6_BYTES - tail, buf + gap, tail);
		}
	}
	if (end)
		*end = s;
	return ret;
}
EXPORT_SYMBOL(in6_pton);

void inet_proto_csum_replace4(__sum16 *sum, struct skbuff *skb, __be32 from, __be32 to, int pseudohdr)
{
	if (skb->ip_summed != CHECKSUM_PARTIAL) {
		csum_replace4(sum, from, to);
		if (skb->ip_summed == CHECKSUM_COMPLETE && pseudohdr)
			skb->csum = ~csum_add(csum_add(~skb->csum, ~from), to);
	} else if (pseudohdr) {
		// The device finishes the sum: it holds the pseudo-header's
		// partial sum, uncomplemented.
		*sum = (__sum16)~csum_fold(csum_add(csum_add((__wsum)*sum, ~from), to));
	}
}
EXPORT_SYMBOL(inet_proto_csum_replace4);
}
