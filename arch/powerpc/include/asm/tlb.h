// asm/tlb.h (powerpc): the gather of an unmap: entries are cleared first,
// the TLB flushed once, and only then are the pages freed, so no stale
// translation can reach a page that went back to the allocator.
#pragma once
#include <orvane/types.h>

extern "C" {
struct mm_struct;
struct page;

#define MMU_GATHER_PAGES 16

struct mmu_gather {
	struct mm_struct *mm;
	u32 fullmm;
	u32 need_flush;
	u32 nr;
	struct page *pages[MMU_GATHER_PAGES];
};

void tlb_gather_mmu(struct mmu_gather *tlb, struct mm_struct *mm, int fullmm);
// Queues a page whose last mapping went; flushes and frees when full.
void tlb_remove_page(struct mmu_gather *tlb, struct page *page);
// Frees a page-table page after the flush.
void tlb_remove_table(struct mmu_gather *tlb, void *table);
void tlb_flush_and_free(struct mmu_gather *tlb);
void tlb_finish_mmu(struct mmu_gather *tlb, unsigned long start, unsigned long end);
}
