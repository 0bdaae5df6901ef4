// asm/lowmem.h: low memory is mapped linearly at PAGE_OFFSET.
#pragma once
#include <orvane/types.h>
#include <asm/page.h>

static inline void *lowmem_virt(phys_addr_t phys) { return __va(phys); }
static inline phys_addr_t lowmem_phys(const void *virt) { return __pa(virt); }
