// There is no vmalloc allocator yet, so no address is in its range and
// /dev/kmem finds nothing beyond low memory (the range's reads are the
// area list's, arch/powerpc/mm/vm_areas_min.cpp).
#include <orvane/vmalloc.h>

extern "C" {
bool addr_in_vmalloc_space(unsigned long) { return false; }
long vmalloc_space_write(char *, char *, unsigned long count) { return (long)count; }
}
