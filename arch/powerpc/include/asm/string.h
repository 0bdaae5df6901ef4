// asm/string.h: the e500 copy routines beyond the common string interface.
#pragma once
#include <orvane/types.h>

extern "C" {
// Copies from the end down; memmove's path when the destination lies above.
void *memmove_backward(void *d, const void *s, size_t n);
// For cacheable memory only (dcbz establishes destination lines);
// overlapping ranges fall back to memcpy.
void *cacheable_memcpy(void *d, const void *s, size_t n);
void cacheable_memzero(void *d, size_t n);
// Clears lines (at least 1) whole cache lines from a line-aligned address
// of cacheable memory; returns d.
__attribute__((returns_nonnull)) void *clear_lines(void *d, size_t lines);
}
