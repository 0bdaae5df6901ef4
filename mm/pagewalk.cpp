// The page-table walker: one directory entry (2 MB) at a time, a mapped
// page-table page's entries one page at a time.
#include <orvane/pagewalk.h>
#include <orvane/mm.h>
#include <orvane/mm_types.h>
#include <orvane/memory.h>
#include <orvane/highmem.h>
#include <orvane/export.h>
#include <orvane/errno.h>
#include <asm/highmem.h>

static int walk_pte_table(pgd_t *entry, unsigned long start, unsigned long end, struct page_table_walk *walk)
{
	// Every page that [start, end) touches, counted rather than compared
	// so a range ending at the top of the address space cannot wrap.
	unsigned long addr = start & PAGE_MASK;
	unsigned long pages = ((end - 1) >> PAGE_SHIFT) - (start >> PAGE_SHIFT) + 1;
	auto *table = (pte_t *)kmap_atomic(virt_to_page((void *)*entry), KM_PTE0);
	int err = 0;
	for (; pages; pages--, addr += PAGE_SIZE) {
		err = walk->on_pte(&table[pte_index(addr)], addr, addr + PAGE_SIZE, walk);
		if (err)
			break;
	}
	kunmap_atomic(table, KM_PTE0);
	return err;
}

extern "C" int page_table_walk_range(unsigned long start, unsigned long end, struct page_table_walk *walk)
{
	if (start >= end)
		return 0;
	if (!walk->space)
		return -EINVAL;
	pgd_t *entry = (pgd_t *)walk->space->pgd + pgd_index(start);
	for (;; entry++) {
		unsigned long next = (start + PGDIR_SIZE) & ~(PGDIR_SIZE - 1);
		// The last directory entry's boundary wraps to 0.
		if (next - 1 >= end - 1)
			next = end;
		int err = 0;
		if (walk->on_top)
			err = walk->on_top(entry, start, next, walk);
		if (!err && walk->on_upper)
			err = walk->on_upper(entry, start, next, walk);
		if (!err && (walk->on_middle || walk->on_pte)) {
			bool bad = *entry & ~PAGE_MASK;
			if (bad)
				top_entry_clear_bad(entry);
			if (bad || !(*entry & PAGE_MASK)) {
				if (walk->on_hole)
					err = walk->on_hole(start, next, walk);
			} else {
				if (walk->on_middle)
					err = walk->on_middle(entry, start, next, walk);
				if (!err && walk->on_pte)
					err = walk_pte_table(entry, start, next, walk);
			}
		}
		if (err)
			return err;
		if (next == end)
			return 0;
		start = next;
	}
}
EXPORT_SYMBOL(page_table_walk_range);
