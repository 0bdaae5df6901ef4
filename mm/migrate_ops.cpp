// The address-space migration operations: a page's cache slot moves to
// the new frame with its count frozen, then its contents and state follow.
// They use nothing of the engine, so every space's table can name them.
#include <orvane/migrate.h>
#include <orvane/swap.h>
#include <orvane/mm.h>
#include <orvane/mm_types.h>
#include <orvane/mmzone.h>
#include <orvane/page-flags.h>
#include <orvane/pagemap.h>
#include <orvane/writeback.h>
#include <orvane/buffer_head.h>
#include <orvane/highmem.h>
#include <orvane/radix-tree.h>
#include <orvane/fs.h>
#include <orvane/irqflags.h>
#include <orvane/spinlock.h>
#include <orvane/string.h>
#include <orvane/bug.h>
#include <orvane/errno.h>
#include <orvane/export.h>

namespace {

// Moves a cached page to a new frame in two stages. migration_slot_switch replaces the page in its
// mapping's tree under tree_lock and is the stage that can refuse, with -EAGAIN and nothing
// changed; migration_copy_page then carries contents, flags and counters over and has no failure
// path. migrate_page runs the two in that order, while buffer_migrate_page also locks the page's
// buffer heads and points them at the new frame between the stages.
bool page_has_private_data(const struct page *page) { return PagePrivate(page) || PagePrivate2(page); }

} // namespace

extern "C" {

int migration_slot_switch(struct address_space *mapping, struct page *newpage, struct page *page)
{
	// Without a mapping there is no slot to switch; a count of 1, the caller's own reference,
	// shows that nobody else holds the page.
	if (!mapping)
		return page_count(page) == 1 ? 0 : -EAGAIN;

	unsigned long flags;
	spin_lock_irqsave(&mapping->tree_lock, flags);
	// The swap cache keys its pages by the whole entry.
	u32 index = PageSwapCache(page) ? (u32)page_private(page) : page->index;
	void **slot = radix_tree_lookup_slot(&mapping->page_tree, index);
	// The caller holds one reference, the slot one, and private data one more, so a page with
	// buffers must count exactly 3. One extra user makes the switch fail.
	int expected = 2 + (page_has_private_data(page) ? 1 : 0);
	// A zero count stops lookups from taking new references while the slot changes.
	if (!slot || *slot != page || page_count(page) != expected ||
	    atomic_cmpxchg(&page->_count, expected, 0) != expected) {
		spin_unlock_irqrestore(&mapping->tree_lock, flags);
		return -EAGAIN;
	}
	// This reference belongs to the slot, so it is taken before the slot can hand newpage to a
	// lookup.
	get_page(newpage);
	if (PageSwapCache(page)) {
		SetPageSwapCache(newpage);
		set_page_private(newpage, page_private(page));
	}
	radix_tree_replace_slot(slot, newpage);
	// The old count comes back after the slot has changed: a lookup refused by the zero count
	// finds newpage when it looks again.
	set_page_count(page, expected);
	atomic_dec(&page->_count); // the slot's reference
	zone_page_state_add(-1, page_zone(page), NR_FILE_PAGES);
	zone_page_state_add(1, page_zone(newpage), NR_FILE_PAGES);
	if (PageSwapBacked(page) && !PageSwapCache(page)) {
		zone_page_state_add(-1, page_zone(page), NR_SHMEM);
		zone_page_state_add(1, page_zone(newpage), NR_SHMEM);
	}
	spin_unlock_irqrestore(&mapping->tree_lock, flags);
	return 0;
}
EXPORT_SYMBOL(migration_slot_switch);

void migration_copy_page(struct page *newpage, struct page *page)
{
	void *dst = kmap_atomic(newpage, KM_USER0);
	void *src = kmap_atomic(page, KM_USER1);
	memcpy(dst, src, PAGE_SIZE);
	kunmap_atomic(src, KM_USER1);
	kunmap_atomic(dst, KM_USER0);

	static constexpr unsigned copied[] = {PG_error, PG_referenced, PG_uptodate, PG_owner_priv_1, PG_mappedtodisk};
	for (unsigned bit : copied)
		if (page_flag_test(page, bit))
			page_flag_set(newpage, bit);
	// Active and unevictable exclude each other. Both are cleared on the old page as they are
	// carried over.
	if (page_flag_test_clear(page, PG_active)) {
		BUG_ON(PageUnevictable(page));
		page_flag_set(newpage, PG_active);
	} else if (page_flag_test_clear(page, PG_unevictable)) {
		page_flag_set(newpage, PG_unevictable);
	}
	if (PageDirty(page)) {
		clear_page_dirty_for_io(page);
		__set_page_dirty_nobuffers(newpage);
	}
	{
		irqsave_scope irq;
		if (page_flag_test_clear(page, PG_mlocked)) {
			zone_page_state_add(-1, page_zone(page), NR_MLOCK);
			page_flag_set(newpage, PG_mlocked);
			zone_page_state_add(1, page_zone(newpage), NR_MLOCK);
		}
	}
	// The old page loses its cache identity last, since the slot switch needed page_private as the
	// swap key.
	ClearPageSwapCache(page);
	ClearPagePrivate(page);
	set_page_private(page, 0);
	page->mapping = nullptr;
	if (PageWriteback(newpage))
		end_page_writeback(newpage);
}
EXPORT_SYMBOL(migration_copy_page);

int migrate_page(struct address_space *mapping, struct page *newpage, struct page *page)
{
	BUG_ON(PageWriteback(page));
	int rc = migration_slot_switch(mapping, newpage, page);
	if (rc)
		return rc;
	migration_copy_page(newpage, page);
	return 0;
}
EXPORT_SYMBOL(migrate_page);

int buffer_migrate_page(struct address_space *mapping, struct page *newpage, struct page *page)
{
	if (!page_has_buffers(page))
		return migrate_page(mapping, newpage, page);
	int rc = migration_slot_switch(mapping, newpage, page);
	if (rc)
		return rc;
	struct buffer_head *head = page_buffers(page), *bh = head;
	// The locks keep other users of the buffers out until the data has been copied, and the
	// references keep the heads in place meanwhile.
	do {
		get_bh(bh);
		lock_buffer(bh);
		bh = bh->b_page_next;
	} while (bh != head);

	ClearPagePrivate(page);
	set_page_private(newpage, page_private(page));
	set_page_private(page, 0);
	// The reference that stood for the private data moves with the buffers, from the old page to
	// the new one.
	put_page(page);
	get_page(newpage);
	// The ring walk above ended at head, so bh needs no reset here or in the last loop.
	do {
		set_bh_page(bh, newpage, bh_offset(bh));
		bh = bh->b_page_next;
	} while (bh != head);
	SetPagePrivate(newpage);

	migration_copy_page(newpage, page);
	do {
		unlock_buffer(bh);
		put_bh(bh);
		bh = bh->b_page_next;
	} while (bh != head);
	return 0;
}
EXPORT_SYMBOL(buffer_migrate_page);

int fail_migrate_page(struct address_space *, struct page *, struct page *) { return -EIO; }
EXPORT_SYMBOL(fail_migrate_page);

}
