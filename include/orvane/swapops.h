// include/orvane/swapops.h: swap entries in page-table entries. The PTE
// keeps the platform's own layout (24 bits of offset); the entry itself has
// the type on top.
#pragma once
#include <orvane/swap.h>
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
