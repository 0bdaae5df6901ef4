// mm/anon_page.h: the bookkeeping of a fresh anonymous page, in line for
// the first-write fault and out of line (rmap.cpp, swap.cpp) for the rest.
#pragma once
#include <orvane/mm.h>
#include <orvane/mm_types.h>
#include <orvane/mmzone.h>
#include <orvane/page-flags.h>
#include <orvane/pagevec.h>
#include <orvane/swap.h>
#include <orvane/bug.h>

// The per-CPU batches of pages on their way to each LRU list (swap.cpp).
extern "C" struct pagevec lru_add_pvecs[NR_LRU_LISTS];

// A page fresh from the allocator that no one else can see yet joins the
// batch of list lru: the caller holds the only references, so nothing can
// change the count between the load and the store.
static __always_inline void lru_cache_add_new_inline(struct page *page, int lru)
{
	atomic_set(&page->_count, atomic_read(&page->_count) + 1);
	if (!pagevec_add(&lru_add_pvecs[lru], page))
		____pagevec_lru_add(&lru_add_pvecs[lru], lru);
}

// The page offset address has in vma's mapping.
static inline unsigned long linear_index(const struct vm_area_struct *vma, unsigned long address)
{
	return vma->vm_pgoff + ((address - vma->vm_start) >> PAGE_SHIFT);
}

static __always_inline void page_set_anon(struct page *page, struct vm_area_struct *vma, unsigned long address)
{
	page->mapping = (struct address_space *)((unsigned long)vma->anon_vma + 1);
	page->index = (u32)linear_index(vma, address);
}

static __always_inline void rmap_add_new_anon_inline(struct page *page, struct vm_area_struct *vma,
						     unsigned long address)
{
	BUG_ON(address < vma->vm_start || address >= vma->vm_end);
	// Fresh from the allocator and not on a list yet: nobody else reads
	// its flags, and it has no list flags to clear.
	__SetPageSwapBacked(page);
	atomic_set(&page->_mapcount, 0);
	page_set_anon(page, vma, address);
	zone_page_state_add(1, page_zone(page), NR_ANON_PAGES);
	// An anonymous page has no mapping and a fresh one no mlock, so only
	// a locked area can keep it off the lists reclaim scans.
	if (likely(!(vma->vm_flags & AREA_LOCKED)) || page_evictable_check(page, vma))
		lru_cache_add_new_inline(page, LRU_ACTIVE_ANON);
	else
		lru_add_unevictable(page);
}
