// include/orvane/zlib.h: zlib as the image builds it, with no C library
// behind it (work areas come from the caller).
#pragma once
#define Z_SOLO 1
#include <zlib/zlib.h>

// What inflateInit takes from a work area: its state record and the 32 KB
// window, with slack for the record's size on either build.
constexpr unsigned long zlib_inflate_workspacesize(void) { return (1ul << MAX_WBITS) + 16384; }

// A caller's work area that a stream takes its records from, front to
// back. zlib frees nothing before the stream ends, so each attach starts
// the area over.
struct zlib_work {
	unsigned char *area;
	unsigned long size;
	unsigned long used;
};

extern "C" void zlib_work_attach(z_stream *s, struct zlib_work *w);
