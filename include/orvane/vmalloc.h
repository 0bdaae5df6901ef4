// include/orvane/vmalloc.h: virtually contiguous kernel memory, for
// allocations too large for allocation by size.
#pragma once
#include <orvane/types.h>

extern "C" {
// Null when no memory is left.
void *vmalloc(unsigned long size);
// Ignores null.
void vfree(const void *addr);
}
