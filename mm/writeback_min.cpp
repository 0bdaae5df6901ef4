// No dirty-page accounting: nothing is written back.
#include <orvane/writeback.h>
#include <orvane/pagemap.h>
#include <orvane/mm_types.h>

extern "C" void writeback_accounting_init(void) {}

extern "C" void balance_dirty_pages_ratelimited_nr(struct address_space *, unsigned long) {}

extern "C" void page_dirty_and_balance(struct page *page, int page_mkwrite)
{
	if ((set_page_dirty(page) || page_mkwrite) && page->mapping)
		balance_dirty_pages_ratelimited_nr(page->mapping, 1);
}
