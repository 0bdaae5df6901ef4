// No page carries buffers yet: dirtying a buffer-backed page is dirtying
// the page itself, tagged and accounted like any other.
#include <orvane/buffer_head.h>
#include <orvane/writeback.h>
#include <orvane/export.h>

extern "C" int __set_page_dirty_buffers(struct page *page)
{
	return __set_page_dirty_nobuffers(page);
}
EXPORT_SYMBOL(__set_page_dirty_buffers);
