// asm/pgalloc.h (powerpc): page-table and page-directory pages.
#pragma once
#include <orvane/types.h>
#include <orvane/gfp.h>
#include <asm/pgtable.h>

extern "C" {
// A zeroed page-table page for the kernel's directory; boot memory until
// memory initialisation is done.
pte_t *kernel_pte_page_alloc(void);
pte_t *user_pte_page_alloc(void);
// Page directories are two zeroed pages; one is freed with every entry
// clear (the tables of its space freed first).
pgd_t *pgd_table_alloc(void);
void pgd_table_free(pgd_t *pgd);
}
