// include/orvane/swapops.h: swap entries in page-table entries. The PTE
// keeps the platform's own layout (24 bits of offset); the entry itself has
// the type on top.
#pragma once
#include <orvane/swap.h>
#include <orvane/mm.h>
#include <asm/pgtable.h>

static inline swp_entry_t pte_to_swp_entry(pte_t pte)
{
	u32 v = pte_swap_value(pte);
	return swp_entry(swap_value_type(v), swap_value_offset(v));
}

static inline pte_t swp_entry_to_pte(swp_entry_t entry)
{
	return swap_value_pte(swap_value_make(swp_type(entry), swp_offset(entry)));
}

// A non-present, non-file entry holds a swap entry.
static inline bool pte_is_swap_entry(pte_t pte) { return !pte_none(pte) && !pte_present(pte) && !pte_file(pte); }

// Migration entries: type 31 for a writable mapping, 30 for a read-only
// one, the old page's frame number as the offset.
static inline swp_entry_t make_migration_entry(const struct page *page, bool write)
{
	return swp_entry(write ? SWP_MIGRATION_WRITE : SWP_MIGRATION_READ, (u32)page_to_pfn(page));
}
static inline bool is_migration_entry(swp_entry_t e)
{
	return swp_type(e) == SWP_MIGRATION_READ || swp_type(e) == SWP_MIGRATION_WRITE;
}
static inline bool is_write_migration_entry(swp_entry_t e) { return swp_type(e) == SWP_MIGRATION_WRITE; }
static inline struct page *migration_entry_to_page(swp_entry_t e) { return pfn_to_page(swp_offset(e)); }

extern "C" {
struct mm_struct;
// Page fault met a non-present entry: waits for the unlock of the page
// behind it when it is a migration entry.
void migration_entry_fault_wait(struct mm_struct *mm, pgd_t *pmd, unsigned long address);
}
