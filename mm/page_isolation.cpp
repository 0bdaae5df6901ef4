// Page-block isolation over frame ranges: the allocator stops handing out
// the blocks' free pages, and a test tells when every page of the range is
// free, the basis for taking a physical range away from the allocator.
#include <orvane/mmzone.h>
#include <orvane/pageblock-flags.h>
#include <orvane/mm.h>
#include <orvane/errno.h>
#include <orvane/bug.h>
#include <orvane/spinlock.h>
#include "internal.h"

namespace {

void check_range(unsigned long start_pfn, unsigned long end_pfn)
{
	// ORing the bounds tests both with one mask, which relies on the block size being a power of
	// two. With 1024-page blocks, 2048 and 4096 pass, while an end of 4100 leaves bit 4 and stops.
	BUG_ON((start_pfn | end_pfn) & (pageblock_nr_pages - 1));
}

} // namespace

extern "C" {

int page_range_isolate(unsigned long start_pfn, unsigned long end_pfn)
{
	check_range(start_pfn, end_pfn);
	for (unsigned long pfn = start_pfn; pfn < end_pfn; pfn += pageblock_nr_pages) {
		if (!pfn_valid(pfn))
			continue;
		if (pageblock_isolate(pfn_to_page(pfn)) == 0)
			continue;
		// All or nothing: the blocks before the failing one are handed back.
		for (unsigned long undo = start_pfn; undo < pfn; undo += pageblock_nr_pages)
			if (pfn_valid(undo))
				pageblock_unisolate(pfn_to_page(undo));
		return -EBUSY;
	}
	return 0;
}

int page_range_unisolate(unsigned long start_pfn, unsigned long end_pfn)
{
	check_range(start_pfn, end_pfn);
	for (unsigned long pfn = start_pfn; pfn < end_pfn; pfn += pageblock_nr_pages) {
		if (!pfn_valid(pfn))
			continue;
		struct page *page = pfn_to_page(pfn);
		// Blocks that are not isolated are left alone, so a partly isolated range is accepted.
		if (get_pageblock_migratetype(page) == MIGRATE_ISOLATE)
			pageblock_unisolate(page);
	}
	return 0;
}

int page_range_isolated_test(unsigned long start_pfn, unsigned long end_pfn)
{
	unsigned long first = end_pfn;
	for (unsigned long pfn = start_pfn; pfn < end_pfn; pfn += pageblock_nr_pages) {
		if (!pfn_valid(pfn))
			continue;
		if (get_pageblock_migratetype(pfn_to_page(pfn)) != MIGRATE_ISOLATE)
			return -EBUSY;
		first = min(first, pfn);
	}
	// A range without a single valid block is reported busy, not free.
	if (first == end_pfn)
		return -EBUSY;

	// One zone's lock covers the whole scan, so the range must lie within one zone.
	struct zone *zone = page_zone(pfn_to_page(first));
	unsigned long flags, pfn = start_pfn;
	spin_lock_irqsave(&zone->lock, flags);
	while (pfn < end_pfn) {
		if (!pfn_valid(pfn)) {
			pfn++;
			continue;
		}
		struct page *page = pfn_to_page(pfn);
		// A free buddy block is skipped whole: order 3 advances 8 frames. Any other page passes
		// only with no references and the isolate mark in its private word.
		if (PageBuddy(page))
			pfn += 1ul << page_order(page);
		else if (page_count(page) == 0 && page_private(page) == MIGRATE_ISOLATE)
			pfn++;
		else
			break;
	}
	spin_unlock_irqrestore(&zone->lock, flags);
	return pfn < end_pfn ? -EBUSY : 0;
}

}
