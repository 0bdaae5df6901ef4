// A page waiter's kick: the device behind the page starts its queued I/O.
// It needs nothing of the buffer layer, so programs without block I/O
// link it too.
#include <orvane/buffer_head.h>
#include <orvane/backing-dev.h>
#include <orvane/fs.h>
#include <orvane/swap.h>
#include <orvane/page-flags.h>
#include <orvane/bug.h>
#include <orvane/export.h>

extern "C" {

void block_sync_page(struct page *page)
{
	BUG_ON(PageSlab(page));
	// A swap-cache page's device is its swap area's, reached through the
	// swap cache's space.
	struct address_space *mapping = page_mapping(page);
	struct backing_dev_info *bdi = mapping ? mapping->backing_dev_info : nullptr;
	if (bdi && bdi->unplug_io_fn)
		bdi->unplug_io_fn(bdi, page);
}
EXPORT_SYMBOL(block_sync_page);

}
