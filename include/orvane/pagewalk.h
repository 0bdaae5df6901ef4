// include/orvane/pagewalk.h: a walk over the page tables of one address
// space, calling the caller's routines at each level and for each range
// without a page table.
#pragma once
#include <orvane/types.h>
#include <asm/pgtable.h>

extern "C" {
struct mm_struct;

// Each routine returns 0 to go on, or a non-zero value that ends the walk
// and is its result. The two middle levels of the generic model are folded
// into the directory entry: on_top, on_upper and on_middle see the same one.
struct page_table_walk {
	int (*on_top)(pgd_t *entry, unsigned long start, unsigned long end, struct page_table_walk *walk);
	int (*on_upper)(pgd_t *entry, unsigned long start, unsigned long end, struct page_table_walk *walk);
	// Only for an entry that points at a page-table page.
	int (*on_middle)(pgd_t *entry, unsigned long start, unsigned long end, struct page_table_walk *walk);
	int (*on_pte)(pte_t *pte, unsigned long addr, unsigned long end, struct page_table_walk *walk);
	// A range of at most one directory entry whose entry is empty or bad.
	int (*on_hole)(unsigned long start, unsigned long end, struct page_table_walk *walk);
	// No huge pages here: never called.
	int (*on_huge)(pte_t *pte, unsigned long addr, unsigned long end, struct page_table_walk *walk);
	struct mm_struct *space;
	void *data;
};

// Walks [start, end) of walk->space: 0, the first non-zero result of a
// routine, or -EINVAL without an address space. The caller holds the
// space's mmap_sem; the walk takes no page-table lock itself.
int page_table_walk_range(unsigned long start, unsigned long end, struct page_table_walk *walk);
}
