// Buffer heads for whole pages: the buffers of one page, and freeing
// memory when they cannot be had.
#include <orvane/buffer_head.h>
#include <orvane/fs.h>
#include <orvane/mm.h>
#include <orvane/mmzone.h>
#include <orvane/pagemap.h>
#include <orvane/writeback.h>
#include <orvane/swap.h>
#include <orvane/slab.h>
#include <orvane/sched.h>
#include <orvane/string.h>
#include <orvane/spinlock.h>
#include <orvane/bug.h>
#include <orvane/export.h>

extern "C" {

// Builds the buffer heads that cover one page and hangs them on it. alloc_page_buffers returns a
// null-terminated list, which create_empty_buffers closes into a ring before attaching, because
// the state walk stops only on coming back to the head. When buffer heads run out, a retrying
// caller loops through buffers_reclaim_retry, which wakes the flushers, yields, then reclaims
// directly.
void buffers_reclaim_retry(void)
{
	flushers_wake_all(1024);
	yield();
	struct zonelist *zonelist = &NODE_DATA(0)->node_zonelists[0];
	struct zone *zone;
	zonelist_skip_zones(zonelist->_zonerefs, gfp_zone(GFP_NOFS), nullptr, &zone);
	if (zone)
		direct_reclaim_pages(zonelist, 0, GFP_NOFS, nullptr);
}

struct buffer_head *alloc_page_buffers(struct page *page, unsigned long size, int retry)
{
	for (;;) {
		struct buffer_head *head = nullptr;
		bool failed = false;
		// Runs from the page's end down and pushes on the front, so the list comes out ascending:
		// 1024-byte buffers in a 4096-byte page are made at 3072, 2048, 1024, 0. The offset is
		// signed so that -1024 ends the loop.
		for (long offset = (long)PAGE_SIZE - (long)size; offset >= 0; offset -= (long)size) {
			struct buffer_head *bh = alloc_buffer_head(GFP_NOFS);
			if (!bh) {
				failed = true;
				break;
			}
			bh->b_bdev = nullptr;
			bh->b_page_next = head;
			bh->b_blocknr = ~0ull;
			bh->b_state = 0;
			atomic_set(&bh->b_count, 0);
			bh->b_private = nullptr;
			bh->b_size = (u32)size;
			set_bh_page(bh, page, (unsigned long)offset);
			init_buffer(bh, nullptr, nullptr);
			head = bh;
		}
		if (!failed)
			return head;
		// The partial list goes back before any reclaim, and the next round starts empty.
		while (head) {
			struct buffer_head *next = head->b_page_next;
			free_buffer_head(head);
			head = next;
		}
		if (!retry)
			return nullptr;
		buffers_reclaim_retry();
	}
}
EXPORT_SYMBOL(alloc_page_buffers);

// The ring takes the page's dirty and up-to-date state, then the page.
static void attach_with_page_state(struct page *page, struct buffer_head *head)
{
	struct buffer_head *bh = head;
	do {
		if (PageDirty(page))
			set_buffer_dirty(bh);
		if (PageUptodate(page))
			set_buffer_uptodate(bh);
		bh = bh->b_page_next;
	} while (bh != head);
	attach_page_buffers(page, head);
}

void create_empty_buffers(struct page *page, unsigned long blocksize, unsigned long b_state)
{
	// Retry is on: a shortage loops in the allocator instead of returning null, which the walk
	// below would dereference.
	struct buffer_head *head = alloc_page_buffers(page, blocksize, 1), *bh = head, *tail = head;
	do {
		bh->b_state |= b_state;
		tail = bh;
		bh = bh->b_page_next;
	} while (bh);
	tail->b_page_next = head;
	struct address_space *mapping = page->mapping;
	if (mapping) {
		spin_lock(&mapping->private_lock);
		attach_with_page_state(page, head);
		spin_unlock(&mapping->private_lock);
	} else {
		attach_with_page_state(page, head);
	}
}
EXPORT_SYMBOL(create_empty_buffers);

}
