// There is no vmalloc allocator yet, so no address is in its range and
// /dev/kmem finds nothing beyond low memory.
#include <orvane/vmalloc.h>

extern "C" {
bool addr_in_vmalloc_space(unsigned long) { return false; }
long vmalloc_space_read(char *, char *, unsigned long) { return 0; }
long vmalloc_space_write(char *, char *, unsigned long count) { return (long)count; }
}
