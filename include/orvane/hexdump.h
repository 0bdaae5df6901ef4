// include/orvane/hexdump.h: memory shown as hexadecimal rows.
#pragma once
#include <orvane/types.h>

enum {
	DUMP_PREFIX_NONE,
	DUMP_PREFIX_ADDRESS,
	DUMP_PREFIX_OFFSET,
};

extern "C" {
extern const char hex_asc[]; // "0123456789abcdef"

// Formats at most one row (16 or 32 bytes) of buf into linebuf, in groups
// of 1, 2, 4 or 8 bytes (native order) and optionally as ASCII; always
// terminated when linebuflen > 0.
void hex_dump_to_buffer(const void *buf, size_t len, int rowsize, int groupsize, char *linebuf, size_t linebuflen,
			bool ascii);
// One printk line per row, prefixed by nothing, the row's address or its
// offset.
void print_hex_dump(const char *level, const char *prefix_str, int prefix_type, int rowsize, int groupsize,
		    const void *buf, size_t len, bool ascii);
void print_hex_dump_bytes(const char *prefix_str, int prefix_type, const void *buf, size_t len);
}

static inline char hex_asc_lo(u8 x) { return hex_asc[x & 0x0f]; }
static inline char hex_asc_hi(u8 x) { return hex_asc[(x & 0xf0) >> 4]; }
