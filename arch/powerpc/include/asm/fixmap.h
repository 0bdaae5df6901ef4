// asm/fixmap.h (powerpc): 16 fixed 4 KB slots below 0xfffff000. Slot 0 is
// never used; slots 1 to 15 carry the atomic mappings of types 0 to 14.
#pragma once
#include <orvane/types.h>
#include <asm/pgtable.h>

#define FIX_KMAP_BEGIN 1
#define FIX_KMAP_END 15
#define NR_FIXMAPS 16
#define FIXADDR_SIZE (NR_FIXMAPS * PAGE_SIZE)
#define FIXADDR_START (FIXADDR_TOP - FIXADDR_SIZE)

static constexpr unsigned long fix_to_virt(unsigned int slot) { return FIXADDR_TOP - slot * PAGE_SIZE; }

extern "C" void fixmap_set(unsigned int slot, phys_addr_t phys, u32 flags);
