// The page-table side vmalloc space builds on, reduced to what it does for
// kernel addresses: page-table pages from the page allocator, plain entry
// stores, and a record of every TLB flush and user-page insertion.
#include "kernel_tables.h"
#include <orvane/gfp.h>
#include <orvane/mm.h>
#include <orvane/errno.h>
#include <asm/pgtable.h>
#include <orvane/mm_types.h>

std::vector<std::pair<unsigned long, unsigned long>> kernel_flushes;
std::vector<unsigned long> inserted_pages;

extern "C" {
struct mm_struct init_mm;
unsigned long high_memory;
unsigned long early_io_floor = IOREMAP_TOP;

int kernel_pte_table_alloc(pgd_t *pgd)
{
	unsigned long table = __get_free_pages(GFP_KERNEL | __GFP_ZERO, 0);
	if (!table)
		return -ENOMEM;
	*pgd = (pgd_t)table;
	return 0;
}

void top_entry_clear_bad(pgd_t *pgd) { *pgd = 0; }

void pte_store_filtered(struct mm_struct *, unsigned long, pte_t *ptep, pte_t pte) { *ptep = pte; }

void flush_tlb_kernel_range(unsigned long start, unsigned long end) { kernel_flushes.push_back({start, end}); }

int vm_insert_page(struct vm_area_struct *, unsigned long addr, struct page *)
{
	inserted_pages.push_back(addr);
	return 0;
}

int apply_to_page_range(struct mm_struct *, unsigned long addr, unsigned long size, pte_fn_t, void *)
{
	for (unsigned long a = addr; a < addr + size; a += PGDIR_SIZE) {
		pgd_t *pgd = &kernel_page_directory[pgd_index(a)];
		if (!*pgd && kernel_pte_table_alloc(pgd))
			return -ENOMEM;
	}
	return 0;
}
}
