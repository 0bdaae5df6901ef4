// orvane:host-build
// The user-entry stores the fault paths use, and the unmap gather.
#include <asm/pgtable.h>
#include <asm/tlb.h>
#include <asm/tlbflush.h>
#include <asm/pte-install.h>
#include <orvane/mm.h>
#include <orvane/mm_types.h>
#include <orvane/pagemap.h>
#include <orvane/swap.h>
#include <orvane/string.h>
#include <orvane/export.h>

// Changes a live user entry first and then flushes that one page, so a miss in between cannot
// reload the old translation. For an unmap, pages collect in the gather from tlb_gather_mmu to
// tlb_finish_mmu, and a batch is freed only after the space's translations are flushed.
extern "C" void pte_set(struct mm_struct *, unsigned long, pte_t *ptep, pte_t pte) { pte_set_inline(ptep, pte); }

extern "C" void pte_flush_one(struct vm_area_struct *vma, unsigned long addr)
{
	local_flush_tlb_page(&vma->vm_mm->context, addr & PAGE_MASK);
}

extern "C" int pte_update_access_flags(struct vm_area_struct *vma, unsigned long addr, pte_t *ptep, pte_t entry,
				       int dirty)
{
	constexpr pte_t bits = _PAGE_DIRTY | _PAGE_ACCESSED | _PAGE_RW;
	pte_t old = *ptep;
	// Bits are only ever added: the frame and other permissions stay as in the old entry, whatever
	// entry holds.
	pte_t want = old | (entry & bits);
	if (want == old)
		return 0;
	pte_set(vma->vm_mm, addr, ptep, want);
	pte_flush_one(vma, addr);
	return 1;
}

extern "C" pte_t pte_clear_flush(struct vm_area_struct *vma, unsigned long addr, pte_t *ptep)
{
	pte_t old = *ptep;
	pte_clear(ptep);
	pte_flush_one(vma, addr);
	return old;
}

extern "C" void user_page_copy(void *to, const void *from, unsigned long, struct page *)
{
	memcpy(to, from, PAGE_SIZE);
}

extern "C" void tlb_gather_mmu(struct mmu_gather *tlb, struct mm_struct *mm, int fullmm)
{
	tlb->mm = mm;
	tlb->fullmm = fullmm;
	tlb->need_flush = 0;
	tlb->nr = 0;
}

extern "C" void tlb_flush_and_free(struct mmu_gather *tlb)
{
	// Flush before free, or a stale translation could still reach a page already reused.
	if (tlb->need_flush) {
		tlb->need_flush = 0;
		mmu_gather_tlb_flush(&tlb->mm->context);
	}
	free_pages_and_swap_cache(tlb->pages, (int)tlb->nr);
	tlb->nr = 0;
}

extern "C" void tlb_remove_page(struct mmu_gather *tlb, struct page *page)
{
	tlb->need_flush = 1;
	tlb->pages[tlb->nr++] = page;
	// Emptying at the limit keeps nr a valid index for the next store.
	if (tlb->nr == MMU_GATHER_PAGES)
		tlb_flush_and_free(tlb);
}

extern "C" void tlb_remove_table(struct mmu_gather *tlb, void *table)
{
	// Forces a flush even with no pages gathered, since the table is freed right after.
	tlb->need_flush = 1;
	tlb_flush_and_free(tlb);
	free_page((unsigned long)table);
}

extern "C" void tlb_finish_mmu(struct mmu_gather *tlb, unsigned long, unsigned long)
{
	tlb_flush_and_free(tlb);
}
