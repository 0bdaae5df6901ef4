// include/orvane/splice.h: moving data between files through a pipe's
// pages, without a copy through user memory.
#pragma once
#include <orvane/types.h>

extern "C" {
struct file;

// Moves up to len bytes from in at *ppos to out at out's own position;
// *ppos is advanced past what was taken. Bytes moved or a negative error.
long splice_file_to_file(struct file *in, loff_t *ppos, struct file *out, size_t len, unsigned int flags);
}
