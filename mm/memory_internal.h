// mm/memory_internal.h: what the fault paths and the page-table range
// walkers of mm/memory*.cpp share.
#pragma once
#include <orvane/types.h>
#include <orvane/mm.h>
#include <orvane/mm_types.h>
#include <orvane/memory.h>
#include <orvane/page-flags.h>
#include <orvane/pagemap.h>
#include <orvane/highmem.h>
#include <orvane/spinlock.h>
#include <orvane/errno.h>
#include <orvane/bug.h>
#include <orvane/kernel.h>
#include <asm/pgtable.h>
#include <asm/highmem.h>

static inline pgd_t *pgd_offset(struct mm_struct *mm, unsigned long addr)
{
	return (pgd_t *)mm->pgd + pgd_index(addr);
}
// No page-table page: the frame part is empty. Corrupt: low-bit garbage.
static inline bool pgd_none(pgd_t e) { return !(e & PAGE_MASK); }
static inline bool pgd_bad(pgd_t e) { return e & ~PAGE_MASK; }
// Page-table pages live in low memory: the entry is their kernel address.
static inline pte_t *pte_offset(pgd_t *pgd, unsigned long addr) { return (pte_t *)*pgd + pte_index(addr); }

static inline unsigned long linear_page_index(struct vm_area_struct *vma, unsigned long addr)
{
	return ((addr - vma->vm_start) >> PAGE_SHIFT) + vma->vm_pgoff;
}

// A page for user memory, with the user allocation flags.
struct page *user_page_alloc(void);
