// Host stand-in for the boot-capable allocator of the e500 memory code:
// memory is always initialised, so allocations come from kmalloc.
#include "kheaders_prep.h"
#include <orvane/slab.h>
#include <asm/pgtable.h>

extern "C" {
int mem_init_done = 1;
void *zalloc_maybe_boot(size_t size, gfp_t flags) { return kzalloc(size, flags); }
void *alloc_maybe_boot(size_t size, gfp_t flags) { return kmalloc(size, flags); }
}
