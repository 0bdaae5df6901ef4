// asm/highmem.h (powerpc): atomic mappings of pages through the fixed
// slots, and the place of the persistent mappings (0xffc00000, 512 slots).
#pragma once
#include <orvane/types.h>
#include <asm/fixmap.h>

// The per-processor atomic mapping slots, one table for every user: two
// mappings held at once, or one taken where another may be interrupted,
// must use different slots.
enum km_type {
	KM_IO0 = 0,             // pipe buffers, splice, aio rings, a bio's page
	KM_IO1 = 1,             // the second page of a copy at slot 0
	KM_USER0 = 3,           // general slots and page copies
	KM_USER1 = 4,
	KM_BIO_SRC_IRQ = 5,     // bio copies and scatterlist walks, any context
	KM_BOUNCE_READ = 6,     // bounced reads copied back, interrupts off
	KM_PTE0 = 7,            // page-table walkers
	KM_PTE1 = 8,            // a second table walked at the same time
	KM_SKB_DATA = 9,        // socket-buffer page fragments, any context
	KM_PPC_SYNC_ICACHE = 14,
	KM_TYPE_NR = 15,
};

extern "C" {
struct page;
void *kmap_atomic_prot(struct page *page, int type, u32 prot);
void kunmap_atomic(void *addr, int type);
}
