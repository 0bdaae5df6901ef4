// Host stand-in for virtually contiguous memory: the process's own heap,
// so the address sanitizer watches every block.
#include <cstdlib>
#include "kheaders_prep.h"
#include <orvane/vmalloc.h>

extern "C" {
__attribute__((weak)) void *vmalloc(unsigned long size) { return std::malloc(size ? size : 1); }
__attribute__((weak)) void vfree(const void *addr) { std::free(const_cast<void *>(addr)); }
}
