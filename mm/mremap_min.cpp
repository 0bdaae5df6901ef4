// Moving page-table entries between ranges of an address space, as far as
// exec's shift of the argument area needs it, until mremap lands.
#include <orvane/mm.h>
#include <orvane/mm_types.h>
#include <orvane/memory.h>
#include <orvane/spinlock.h>
#include <asm/pgtable.h>
#include "memory_internal.h"

extern "C" unsigned long page_tables_relocate(struct vm_area_struct *vma, unsigned long old_addr,
					      struct vm_area_struct *new_vma, unsigned long new_addr,
					      unsigned long len)
{
	struct mm_struct *mm = vma->vm_mm;
	// Upward walk: a move down never lands on an entry not yet moved.
	for (unsigned long off = 0; off < len; off += PAGE_SIZE) {
		pgd_t *opgd = pgd_offset(mm, old_addr + off);
		if (pgd_none(*opgd) || pgd_bad(*opgd))
			continue;
		pte_t *opte = pte_offset(opgd, old_addr + off);
		if (pte_none(*opte))
			continue;
		pgd_t *npgd = pgd_offset(mm, new_addr + off);
		if (pgd_none(*npgd) && pte_table_alloc(mm, npgd))
			return off;
		spin_lock(&mm->page_table_lock);
		pte_t e = pte_clear_flush(vma, old_addr + off, opte);
		pte_store_filtered(mm, new_addr + off, pte_offset(npgd, new_addr + off), e);
		spin_unlock(&mm->page_table_lock);
	}
	(void)new_vma;
	return len;
}
