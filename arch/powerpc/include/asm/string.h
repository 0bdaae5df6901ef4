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
}
