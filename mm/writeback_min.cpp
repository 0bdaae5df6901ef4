// No dirty-page accounting and no writeback threads: pages are dirtied in
// place, a writeback pass goes to the mapping's own writepages operation
// (nothing here walks dirty pages for writepage), and writers are never
// throttled.
#include <orvane/writeback.h>
#include <orvane/pagemap.h>
#include <orvane/page-flags.h>
#include <orvane/mmzone.h>
#include <orvane/radix-tree.h>
#include <orvane/spinlock.h>
#include <orvane/export.h>

extern "C" {
// Marks pages dirty and ends their writeback, working on page flags, the mapping's tag tree and
// one zone counter. set_page_dirty is the central step: it hands the page to its mapping's own
// operation or falls back to setting the flag, and the locking and balancing variants wrap it.
// Writeback passes go straight to the mapping's writepages.
void writeback_accounting_init(void) {}

int __set_page_dirty_no_writeback(struct page *page)
{
	// The old bit is inverted: a clean page gives 1, one already dirty gives 0.
	return !TestSetPageDirty(page);
}
EXPORT_SYMBOL(__set_page_dirty_no_writeback);

int __set_page_dirty_nobuffers(struct page *page)
{
	return __set_page_dirty_no_writeback(page);
}
EXPORT_SYMBOL(__set_page_dirty_nobuffers);

int set_page_dirty(struct page *page)
{
	struct address_space *mapping = PageAnon(page) ? nullptr : page->mapping;
	if (mapping && mapping->a_ops && mapping->a_ops->set_page_dirty)
		return mapping->a_ops->set_page_dirty(page);
	return __set_page_dirty_nobuffers(page);
}
EXPORT_SYMBOL(set_page_dirty);

int test_clear_page_writeback(struct page *page)
{
	struct address_space *mapping = PageAnon(page) ? nullptr : page->mapping;
	int was;
	if (mapping) {
		// Flag and tree tag change under one lock, so a tag walk holding it never sees them
		// disagree.
		spin_lock_irq(&mapping->tree_lock);
		was = TestClearPageWriteback(page);
		if (was)
			radix_tree_tag_clear(&mapping->page_tree, page->index, PAGECACHE_TAG_WRITEBACK);
		spin_unlock_irq(&mapping->tree_lock);
	} else {
		was = TestClearPageWriteback(page);
	}
	// Only the call that really cleared the bit lowers the count; a second call returns 0 and
	// leaves it alone.
	if (was)
		zone_page_state_add(-1, page_zone(page), NR_WRITEBACK);
	return was;
}
EXPORT_SYMBOL(test_clear_page_writeback);

int mapping_writepages_dispatch(struct address_space *mapping, struct writeback_ctl *wbc)
{
	if (wbc->nr_to_write <= 0)
		return 0;
	if (mapping->a_ops && mapping->a_ops->writepages)
		return mapping->a_ops->writepages(mapping, wbc);
	return 0;
}
EXPORT_SYMBOL(mapping_writepages_dispatch);

void balance_dirty_pages_ratelimited_nr(struct address_space *, unsigned long) {}
EXPORT_SYMBOL(balance_dirty_pages_ratelimited_nr);

int set_page_dirty_lock(struct page *page)
{
	lock_page(page);
	int r = set_page_dirty(page);
	unlock_page(page);
	return r;
}
EXPORT_SYMBOL(set_page_dirty_lock);

void page_dirty_and_balance(struct page *page, int page_mkwrite)
{
	// set_page_dirty stands first so that it runs whatever page_mkwrite says.
	if ((set_page_dirty(page) || page_mkwrite) && page->mapping)
		balance_dirty_pages_ratelimited_nr(page->mapping, 1);
}
}
