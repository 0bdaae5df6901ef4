// asm/highmem.h (powerpc): atomic mappings of pages through the fixed
// slots, and the place of the persistent mappings (0xffc00000, 512 slots).
#pragma once
#include <orvane/types.h>
#include <asm/fixmap.h>

#define KM_TYPE_NR 15
#define KM_PTE0 7       // page-table walkers
#define KM_BOUNCE_READ 6 // bounced reads copied back, interrupts off
#define KM_PPC_SYNC_ICACHE 14

extern "C" {
struct page;
void *kmap_atomic_prot(struct page *page, int type, u32 prot);
void kunmap_atomic(void *addr, int type);
}
