// include/orvane/decompress.h: the boot decompressors and the table that
// picks one by an image's first bytes (initramfs and RAM-disk loading).
#pragma once
#include <orvane/types.h>

extern "C" {

// fill reads up to len bytes into buf and returns the count (0 at the end,
// negative on error); flush takes len produced bytes and returns how many
// it kept; error reports a message.
typedef long (*decompress_fill_t)(void *buf, unsigned long len);
typedef long (*decompress_flush_t)(void *buf, unsigned long len);
typedef void (*decompress_error_t)(const char *msg);

typedef int (*decompress_fn)(unsigned char *input, long len, decompress_fill_t fill, decompress_flush_t flush,
			     unsigned char *output, long *consumed, decompress_error_t error);

// The decompressor for the method the buffer starts with (none when the
// method is unknown or not built in); *name gets the method's name, or
// nullptr when no method matched. Fewer than 2 bytes: none, *name as it was.
decompress_fn decompress_method_lookup(const unsigned char *buf, long len, const char **name);

// gzip (deflate, method 8): 0, or -1 after a message through error. The
// trailer's CRC-32 and length are checked against what was inflated.
int gunzip_stream(unsigned char *input, long len, decompress_fill_t fill, decompress_flush_t flush,
		  unsigned char *output, long *consumed, decompress_error_t error);

// The fill used when the caller gives none: there is never more input.
long gunzip_no_fill(void *buf, unsigned long len);

}
