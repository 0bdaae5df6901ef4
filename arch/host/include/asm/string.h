// asm/string.h (host): the whole-line clear is a plain fill of the same
// bytes, so the slab code that picks it runs unchanged in the tests.
#pragma once
#include <orvane/types.h>

constexpr size_t HOST_CACHE_LINE = 32;
static inline void *clear_lines(void *d, size_t lines) { return __builtin_memset(d, 0, lines * HOST_CACHE_LINE); }
