// What reclaim needs of dirty-page accounting before it exists: laptop
// mode is off, there is no writeback count to throttle on, and clearing a
// page for writeout only cleans its user entries and its dirty bit.
#include <orvane/writeback.h>
#include <orvane/pagemap.h>
#include <orvane/page-flags.h>
#include <orvane/rmap.h>
#include <orvane/bug.h>

extern "C" {
int laptop_mode;

int clear_page_dirty_for_io(struct page *page)
{
	BUG_ON(!PageLocked(page));
	ClearPageReclaim(page);
	// Stores through a user entry would be lost once the bit is clear.
	if (!PageAnon(page) && page->mapping && page_mkclean(page))
		set_page_dirty(page);
	return TestClearPageDirty(page);
}

void writeout_throttle(gfp_t) {}
}
