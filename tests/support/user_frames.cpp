// Page frames for the host's pinned user pages (asm/host-user.h), from the
// page allocator the test links.
#include <asm/host-user.h>
#include <orvane/gfp.h>
#include <orvane/mm.h>
#include <orvane/page-flags.h>
#include <orvane/pagemap.h>

extern "C" {

struct page *host_user_frame_get(void **frame)
{
	struct page *pg = alloc_page(GFP_KERNEL);
	if (pg)
		*frame = page_address(pg);
	return pg;
}

void host_user_frame_ref(struct page *page) { get_page(page); }

// The user mapping's reference; what the pins marked stays with the page.
void host_user_frame_put(struct page *page)
{
	ClearPageDirty(page);
	put_page(page);
}
}
