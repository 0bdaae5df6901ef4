// asm/cacheflush.h: cache maintenance. The L1 caches are not coherent
// between data stores and instruction fetch, and device-visible memory
// needs explicit write-back or invalidation. All routines work on 32-byte
// lines; an empty range issues no cache instruction.
#pragma once
#include <orvane/types.h>

extern "C" {
// Makes [start, end) coherent for instruction fetch; a no-op on cores whose
// instruction cache is coherent.
void __flush_icache_range(unsigned long start, unsigned long end);
// Flash-invalidates the whole instruction cache.
void flush_instruction_cache(void);
// Write back (dcbst), write back and invalidate (dcbf), or discard (dcbi).
void clean_dcache_range(unsigned long start, unsigned long end);
void flush_dcache_range(unsigned long start, unsigned long end);
void invalidate_dcache_range(unsigned long start, unsigned long end);
// Instruction-fetch coherence for the 4 KB page holding addr.
void flush_dcache_icache_page(void *addr);
void flush_dcache_icache_phys(unsigned long physaddr);
// Zeroes 4096 << order bytes with dcbz.
void clear_pages(void *page, int order);
void copy_page(void *to, const void *from);
void atomic_mask_clear(unsigned long mask, unsigned long *addr);
void atomic_mask_set(unsigned long mask, unsigned long *addr);
void mask_and_or_msr(unsigned long clear, unsigned long set);
// High 64 bits of the 128-bit product.
u64 mulhdu(u64 a, u64 b);
}

static inline void flush_icache_range(unsigned long start, unsigned long end)
{
	__flush_icache_range(start, end);
}
