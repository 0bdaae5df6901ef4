// include/orvane/swap.h: swapping of anonymous pages.
#pragma once
#include <orvane/spinlock_types.h>

extern "C" {
struct mm_struct;

// Guards the list of address spaces that have pages out on swap.
extern spinlock_t mm_swaplist_lock;
// The address space gives up the swap token if it holds it.
void swap_token_release(struct mm_struct *mm);
}
