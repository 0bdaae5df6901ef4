// include/orvane/nls.h: named 8-bit character sets and the UTF-8, UTF-16
// and UTF-32 conversions that names stored in Unicode need.
#pragma once
#include <orvane/types.h>

extern "C" {

struct module;

typedef u32 unicode_t;

// The byte order of UTF-16 input to utf16s_to_utf8s.
enum utf16_endian {
	UTF16_HOST_ENDIAN = 0,
	UTF16_LITTLE_ENDIAN = 1,
	UTF16_BIG_ENDIAN = 2,
};

// One static record per character set; the registry links it, never copies it.
struct nls_charset {
	const char *charset;
	const char *alias;
	// Byte sequence for a code unit: bytes written, -ENAMETOOLONG when
	// boundlen < 1, -EINVAL when unmapped.
	int (*uni2char)(u16 uni, unsigned char *out, int boundlen);
	// One character: bytes consumed, or -EINVAL (and *uni = 0) when unmapped.
	int (*char2uni)(const unsigned char *rawstring, int boundlen, u16 *uni);
	// 0 means "no counterpart": callers keep the byte as it is.
	const unsigned char *lower_map;
	const unsigned char *upper_map;
	struct module *owner;
	struct nls_charset *next;
};

// Room a caller leaves per character when converting a string.
constexpr int NLS_MAX_CHARSET_SIZE = 6;

int register_nls(struct nls_charset *nls);
int unregister_nls(struct nls_charset *nls);
// The table named name (or aliased so) with its module held, asking the
// module loader for "nls_<name>" once when it is missing; null if none.
struct nls_charset *load_nls(const char *name);
void unload_nls(struct nls_charset *nls);
// "iso8859-1" when it can be had, else the built-in "default": never null.
struct nls_charset *load_nls_default(void);

int utf8_to_utf32(const u8 *s, int len, unicode_t *pu);
int utf32_to_utf8(unicode_t u, u8 *s, int maxlen);
int utf8s_to_utf16s(const u8 *s, int len, u16 *pwcs);
int utf16s_to_utf8s(const u16 *pwcs, int len, enum utf16_endian endian, u8 *s, int maxlen);

}
