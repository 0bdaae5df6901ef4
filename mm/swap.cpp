// The LRU lists: pages enter through per-list batches of 8, move to the
// active list on their second use, go to the reclaim end when their
// writeback ends, and leave when their last reference goes. Pages reclaim
// must not take sit on the unevictable list.
#include <orvane/swap.h>
#include "anon_page.h"
#include <orvane/pagevec.h>
#include <orvane/pagemap.h>
#include <orvane/mmzone.h>
#include <orvane/mm.h>
#include <orvane/mm_types.h>
#include <orvane/page-flags.h>
#include <orvane/vmstat.h>
#include <orvane/workqueue.h>
#include <orvane/irqflags.h>
#include <orvane/spinlock.h>
#include <orvane/sched.h>
#include <orvane/fs.h>
#include <orvane/bug.h>
#include <orvane/sysctl.h>
#include <orvane/errno.h>
#include <orvane/export.h>

extern "C" {

// One processor: one set of batches, used without a lock (the rotate
// batch with interrupts off, writeback completion fills it).
struct pagevec lru_add_pvecs[NR_LRU_LISTS];
static struct pagevec lru_rotate_pvec;

static inline bool lru_is_file(int lru) { return lru == LRU_INACTIVE_FILE || lru == LRU_ACTIVE_FILE; }
static inline bool lru_is_active(int lru) { return lru == LRU_ACTIVE_ANON || lru == LRU_ACTIVE_FILE; }
static inline int page_is_file_cache(const struct page *page) { return !PageSwapBacked(page); }
static inline int page_lru_base(const struct page *page) { return page_is_file_cache(page) ? LRU_INACTIVE_FILE : LRU_INACTIVE_ANON; }
// The list the page's flags name.
static inline int page_lru(const struct page *page)
{
	if (PageUnevictable(page))
		return LRU_UNEVICTABLE;
	return page_lru_base(page) + (PageActive(page) ? 1 : 0);
}
static inline enum zone_stat_item lru_stat(int lru) { return (enum zone_stat_item)(NR_INACTIVE_ANON + lru); }

static void lru_list_add(struct zone *zone, struct page *page, int lru)
{
	list_add(&page->lru, &zone->lru[lru]);
	zone_page_state_add(1, zone, lru_stat(lru));
}

static void lru_list_del(struct zone *zone, struct page *page, int lru)
{
	list_del(&page->lru);
	zone_page_state_add(-1, zone, lru_stat(lru));
}

// The page's last reference went while it was on a list (LRU lock held).
static void lru_page_remove_last(struct zone *zone, struct page *page)
{
	BUG_ON(!PageLRU(page));
	__ClearPageLRU(page);
	int lru;
	if (PageUnevictable(page)) {
		__ClearPageUnevictable(page);
		lru = LRU_UNEVICTABLE;
	} else {
		lru = page_lru_base(page);
		if (PageActive(page)) {
			__ClearPageActive(page);
			lru++;
		}
	}
	lru_list_del(zone, page, lru);
}

void lru_cache_add_to(struct page *page, int lru)
{
	get_page(page);
	if (!pagevec_add(&lru_add_pvecs[lru], page))
		____pagevec_lru_add(&lru_add_pvecs[lru], lru);
}
EXPORT_SYMBOL(lru_cache_add_to);

void lru_cache_add_new(struct page *page, int lru) { lru_cache_add_new_inline(page, lru); }
EXPORT_SYMBOL(lru_cache_add_new);

void lru_cache_add_list(struct page *page, int lru)
{
	if (PageActive(page)) {
		BUG_ON(PageUnevictable(page));
		ClearPageActive(page);
	} else if (PageUnevictable(page)) {
		ClearPageUnevictable(page);
	}
	BUG_ON(PageLRU(page) || PageActive(page) || PageUnevictable(page));
	lru_cache_add_to(page, lru);
}
EXPORT_SYMBOL(lru_cache_add_list);

static void pages_free_batch(struct page **batch, unsigned n, int cold);

// A zone's run of the batch is on its list: its counters move once.
static void lru_add_account(struct zone *zone, int lru, int file, unsigned long n)
{
	zone_page_state_add((long)n, zone, lru_stat(lru));
	zone->reclaim_stat.recent_scanned[file] += n;
	if (lru_is_active(lru))
		zone->reclaim_stat.recent_rotated[file] += n;
}

// The whole batch goes on the list in one hold of each zone's lock, in
// batch order, and the batch's references go in the same hold. With the
// lock held and interrupts off on the one processor nothing else reads or
// writes the flags or the count meanwhile, so neither needs an atomic.
void ____pagevec_lru_add(struct pagevec *pvec, int lru)
	// holds the lru lock of the zone of the page at hand, switching as the zone changes
	NO_THREAD_SAFETY_ANALYSIS
{
	BUG_ON(lru == LRU_UNEVICTABLE);
	struct zone *zone = nullptr;
	unsigned long flags = 0;
	const int file = lru_is_file(lru);
	const u32 set = (1u << PG_lru) | (lru_is_active(lru) ? 1u << PG_active : 0);
	const u32 clear = (1u << PG_lru) | (1u << PG_active) | (1u << PG_unevictable);
	struct page *freed[PAGEVEC_SIZE], *compound[PAGEVEC_SIZE];
	unsigned nfreed = 0, ncompound = 0;
	unsigned long added = 0;
	const unsigned n = pagevec_count(pvec);
	for (unsigned i = 0; i < n; i++) {
		struct page *page = pvec->pages[i];
		struct zone *pz = page_zone(page);
		if (pz != zone) {
			if (zone) {
				lru_add_account(zone, lru, file, added);
				spin_unlock_irqrestore(&zone->lru_lock, flags);
			}
			zone = pz;
			added = 0;
			spin_lock_irqsave(&zone->lru_lock, flags);
		}
		// The flags once: the list stores below cannot change them.
		const u32 flags_now = page->flags;
		BUG_ON(flags_now & clear);
		page->flags = flags_now | set;
		list_add(&page->lru, &zone->lru[lru]);
		added++;
		if (unlikely(flags_now & ((1u << PG_head) | (1u << PG_tail)))) {
			compound[ncompound++] = page;
			continue;
		}
		int count = atomic_read(&page->_count) - 1;
		atomic_set(&page->_count, count);
		if (unlikely(!count)) {
			// Unmapped before the batch went: the batch held the last reference.
			lru_page_remove_last(zone, page);
			freed[nfreed++] = page;
		}
	}
	if (zone) {
		lru_add_account(zone, lru, file, added);
		spin_unlock_irqrestore(&zone->lru_lock, flags);
	}
	pages_free_batch(freed, nfreed, (int)pvec->cold);
	if (ncompound)
		pages_release(compound, (int)ncompound, (int)pvec->cold);
	pagevec_reinit(pvec);
}
EXPORT_SYMBOL(____pagevec_lru_add);

void page_activate(struct page *page)
{
	struct zone *zone = page_zone(page);
	unsigned long flags;
	spin_lock_irqsave(&zone->lru_lock, flags);
	if (PageLRU(page) && !PageActive(page) && !PageUnevictable(page)) {
		int file = page_is_file_cache(page);
		int lru = page_lru_base(page);
		lru_list_del(zone, page, lru);
		SetPageActive(page);
		lru_list_add(zone, page, lru + 1);
		count_vm_event(PGACTIVATE);
		zone->reclaim_stat.recent_rotated[file]++;
		zone->reclaim_stat.recent_scanned[file]++;
	}
	spin_unlock_irqrestore(&zone->lru_lock, flags);
}
EXPORT_SYMBOL(page_activate);

void mark_page_accessed(struct page *page)
{
	if (!PageActive(page) && !PageUnevictable(page) && PageReferenced(page) && PageLRU(page)) {
		page_activate(page);
		ClearPageReferenced(page);
	} else if (!PageReferenced(page)) {
		SetPageReferenced(page);
	}
}
EXPORT_SYMBOL(mark_page_accessed);

void pagevec_rotate_tail(void)
	// holds the lru lock of the zone of the page at hand, switching as the zone changes
	NO_THREAD_SAFETY_ANALYSIS
{
	struct pagevec *pvec = &lru_rotate_pvec;
	struct zone *zone = nullptr;
	unsigned long moved = 0;
	for (unsigned i = 0; i < pagevec_count(pvec); i++) {
		struct page *page = pvec->pages[i];
		struct zone *pz = page_zone(page);
		if (pz != zone) {
			if (zone)
				spin_unlock(&zone->lru_lock);
			zone = pz;
			spin_lock(&zone->lru_lock);
		}
		if (PageLRU(page) && !PageActive(page) && !PageUnevictable(page)) {
			list_move_tail(&page->lru, &zone->lru[page_lru_base(page)]);
			moved++;
		}
	}
	if (zone)
		spin_unlock(&zone->lru_lock);
	__count_vm_events(PGROTATED, (long)moved);
	pages_release(pvec->pages, (int)pvec->nr, (int)pvec->cold);
	pagevec_reinit(pvec);
}
EXPORT_SYMBOL(pagevec_rotate_tail);

void page_rotate_reclaimable(struct page *page)
{
	if (PageLocked(page) || PageDirty(page) || PageActive(page) || PageUnevictable(page) || !PageLRU(page))
		return;
	get_page(page);
	unsigned long flags;
	local_irq_save(flags);
	if (!pagevec_add(&lru_rotate_pvec, page))
		pagevec_rotate_tail();
	local_irq_restore(flags);
}
EXPORT_SYMBOL(page_rotate_reclaimable);

void compound_page_put(struct page *page)
{
	page = compound_head(page);
	if (atomic_dec_and_test(&page->_count)) {
		// The destructor sits in the second page's lru.next word.
		auto dtor = (void (*)(struct page *))page[1].lru.next;
		if (dtor)
			dtor(page);
		else
			compound_page_free(page);
	}
}
EXPORT_SYMBOL(compound_page_put);

void put_page(struct page *page)
{
	if (PageCompound(page)) {
		compound_page_put(page);
		return;
	}
	if (!atomic_dec_and_test(&page->_count))
		return;
	if (PageLRU(page)) {
		struct zone *zone = page_zone(page);
		unsigned long flags;
		spin_lock_irqsave(&zone->lru_lock, flags);
		lru_page_remove_last(zone, page);
		spin_unlock_irqrestore(&zone->lru_lock, flags);
	}
	free_page_hot(page);
}
EXPORT_SYMBOL(put_page);

void put_pages_list(struct list_head *pages)
{
	while (!list_empty(pages)) {
		struct page *page = list_entry(pages->prev, struct page, lru);
		list_del(&page->lru);
		put_page(page);
	}
}
EXPORT_SYMBOL(put_pages_list);

static void pages_free_batch(struct page **batch, unsigned n, int cold)
{
	for (unsigned i = 0; i < n; i++)
		free_page_to_pcp(batch[i], cold);
}

void pages_release(struct page **pages, int nr, int cold)
	// holds the lru lock of the zone of the page at hand, switching as the zone changes
	NO_THREAD_SAFETY_ANALYSIS
{
	struct page *batch[PAGEVEC_SIZE];
	unsigned nb = 0;
	struct zone *zone = nullptr;
	unsigned long flags = 0;
	for (int i = 0; i < nr; i++) {
		struct page *page = pages[i];
		if (PageCompound(page)) {
			if (zone) {
				spin_unlock_irqrestore(&zone->lru_lock, flags);
				zone = nullptr;
			}
			compound_page_put(page);
			continue;
		}
		if (!atomic_dec_and_test(&page->_count))
			continue;
		if (PageLRU(page)) {
			struct zone *pz = page_zone(page);
			if (pz != zone) {
				if (zone)
					spin_unlock_irqrestore(&zone->lru_lock, flags);
				zone = pz;
				spin_lock_irqsave(&zone->lru_lock, flags);
			}
			lru_page_remove_last(zone, page);
		}
		batch[nb++] = page;
		if (nb == PAGEVEC_SIZE) {
			if (zone) {
				spin_unlock_irqrestore(&zone->lru_lock, flags);
				zone = nullptr;
			}
			pages_free_batch(batch, nb, cold);
			nb = 0;
		}
	}
	if (zone)
		spin_unlock_irqrestore(&zone->lru_lock, flags);
	pages_free_batch(batch, nb, cold);
}
EXPORT_SYMBOL(pages_release);

void lru_pagevecs_drain_local(void)
{
	for (int lru = 0; lru < LRU_UNEVICTABLE; lru++)
		if (pagevec_count(&lru_add_pvecs[lru]))
			____pagevec_lru_add(&lru_add_pvecs[lru], lru);
	unsigned long flags;
	local_irq_save(flags);
	if (pagevec_count(&lru_rotate_pvec))
		pagevec_rotate_tail();
	local_irq_restore(flags);
}
EXPORT_SYMBOL(lru_pagevecs_drain_local);

void lru_pagevecs_drain_work(void *) { lru_pagevecs_drain_local(); }

// One processor: the work would run here anyway, and right away.
int lru_pagevecs_drain_everywhere(void)
{
	lru_pagevecs_drain_work(nullptr);
	return 0;
}
EXPORT_SYMBOL(lru_pagevecs_drain_everywhere);

void __pagevec_release(struct pagevec *pvec)
{
	lru_pagevecs_drain_local();
	pages_release(pvec->pages, (int)pagevec_count(pvec), (int)pvec->cold);
	pagevec_reinit(pvec);
}
EXPORT_SYMBOL(__pagevec_release);

void pagevec_strip_private(struct pagevec *pvec)
{
	for (unsigned i = 0; i < pagevec_count(pvec); i++) {
		struct page *page = pvec->pages[i];
		if ((PagePrivate(page) || PagePrivate2(page)) && trylock_page(page)) {
			if (PagePrivate(page) || PagePrivate2(page))
				try_to_release_page(page, 0);
			unlock_page(page);
		}
	}
}
EXPORT_SYMBOL(pagevec_strip_private);

unsigned pagevec_lookup(struct pagevec *pvec, struct address_space *mapping, u32 start, unsigned nr_pages)
{
	pvec->nr = page_cache_gang_lookup(mapping, start, nr_pages, pvec->pages);
	return pagevec_count(pvec);
}
EXPORT_SYMBOL(pagevec_lookup);

unsigned pagevec_lookup_tag(struct pagevec *pvec, struct address_space *mapping, u32 *index, int tag,
			    unsigned nr_pages)
{
	pvec->nr = find_get_pages_tag(mapping, index, tag, nr_pages, pvec->pages);
	return pagevec_count(pvec);
}
EXPORT_SYMBOL(pagevec_lookup_tag);

int lru_page_isolate(struct page *page)
{
	if (!PageLRU(page))
		return -EBUSY;
	int ret = -EBUSY;
	struct zone *zone = page_zone(page);
	unsigned long flags;
	spin_lock_irqsave(&zone->lru_lock, flags);
	if (PageLRU(page) && atomic_inc_not_zero(&page->_count)) {
		ClearPageLRU(page);
		lru_list_del(zone, page, page_lru(page));
		ret = 0;
	}
	spin_unlock_irqrestore(&zone->lru_lock, flags);
	return ret;
}
EXPORT_SYMBOL(lru_page_isolate);

int page_evictable_check(struct page *page, struct vm_area_struct *area)
{
	BUG_ON(PageSlab(page));
	if (mapping_unevictable(page_mapping(page)) || PageMlocked(page))
		return 0;
	if (area && (area->vm_flags & AREA_LOCKED) &&
	    !(area->vm_flags & (AREA_IO | AREA_DONTEXPAND | AREA_RESERVED | AREA_PFNMAP))) {
		if (!TestSetPageMlocked(page)) {
			zone_page_state_add(1, page_zone(page), NR_MLOCK);
			count_vm_event(UNEVICTABLE_PGS_MLOCKED);
		}
		return 0;
	}
	return 1;
}
EXPORT_SYMBOL(page_evictable_check);

void lru_add_unevictable(struct page *page)
{
	struct zone *zone = page_zone(page);
	unsigned long flags;
	spin_lock_irqsave(&zone->lru_lock, flags);
	SetPageUnevictable(page);
	SetPageLRU(page);
	lru_list_add(zone, page, LRU_UNEVICTABLE);
	spin_unlock_irqrestore(&zone->lru_lock, flags);
}
EXPORT_SYMBOL(lru_add_unevictable);

void lru_page_putback(struct page *page)
{
	bool was_active = TestClearPageActive(page);
	bool was_unevictable = PageUnevictable(page);
	int lru;
	BUG_ON(PageLRU(page));
	for (;;) {
		ClearPageUnevictable(page);
		if (page_evictable_check(page, nullptr)) {
			lru = page_lru_base(page) + (was_active ? 1 : 0);
			lru_cache_add_list(page, lru);
			break;
		}
		lru = LRU_UNEVICTABLE;
		lru_add_unevictable(page);
		// Made evictable meanwhile (a mapping's mark cleared)? Take it
		// back off and place it again.
		if (page_evictable_check(page, nullptr) && !lru_page_isolate(page)) {
			put_page(page);
			continue;
		}
		break;
	}
	if (was_unevictable && lru != LRU_UNEVICTABLE)
		count_vm_event(UNEVICTABLE_PGS_RESCUED);
	else if (!was_unevictable && lru == LRU_UNEVICTABLE)
		count_vm_event(UNEVICTABLE_PGS_CULLED);
	put_page(page);
}

// A page whose mlocked mark was just cleared stops counting as locked and
// goes back to the evictable lists (kept beside the lists: truncation and
// the fault paths call it in builds without the locking calls).
void mlock_clear_page(struct page *page)
{
	if (!page->mapping)
		return;
	zone_page_state_add(-1, page_zone(page), NR_MLOCK);
	count_vm_event(UNEVICTABLE_PGS_CLEARED);
	if (!lru_page_isolate(page))
		lru_page_putback(page);
	else if (PageUnevictable(page))
		count_vm_event(UNEVICTABLE_PGS_STRANDED);
}
EXPORT_SYMBOL(lru_page_putback);

void unevictable_page_recheck(struct page *page, struct zone *zone)
{
	BUG_ON(PageActive(page));
	for (;;) {
		ClearPageUnevictable(page);
		if (page_evictable_check(page, nullptr)) {
			int lru = page_lru_base(page);
			list_move(&page->lru, &zone->lru[lru]);
			zone_page_state_add(-1, zone, NR_UNEVICTABLE);
			zone_page_state_add(1, zone, lru_stat(lru));
			count_vm_event(UNEVICTABLE_PGS_RESCUED);
			return;
		}
		SetPageUnevictable(page);
		list_move(&page->lru, &zone->lru[LRU_UNEVICTABLE]);
		if (!page_evictable_check(page, nullptr))
			return;
	}
}
EXPORT_SYMBOL(unevictable_page_recheck);

#define UNEVICTABLE_BATCH 16

void zone_unevictable_rescan(struct zone *zone)
{
	long left = zone_page_state(zone, NR_UNEVICTABLE);
	while (left > 0) {
		long batch = left < UNEVICTABLE_BATCH ? left : UNEVICTABLE_BATCH;
		unsigned long flags;
		spin_lock_irqsave(&zone->lru_lock, flags);
		for (long i = 0; i < batch && !list_empty(&zone->lru[LRU_UNEVICTABLE]); i++) {
			struct page *page = list_entry(zone->lru[LRU_UNEVICTABLE].prev, struct page, lru);
			if (!trylock_page(page)) {
				// Keep the walk moving past a busy page.
				list_move(&page->lru, &zone->lru[LRU_UNEVICTABLE]);
				continue;
			}
			if (PageLRU(page) && PageUnevictable(page))
				unevictable_page_recheck(page, zone);
			else
				list_move(&page->lru, &zone->lru[LRU_UNEVICTABLE]);
			unlock_page(page);
		}
		spin_unlock_irqrestore(&zone->lru_lock, flags);
		left -= batch;
	}
}
EXPORT_SYMBOL(zone_unevictable_rescan);

void mapping_unevictable_rescan(struct address_space *mapping)
	// holds the lru lock of the zone of the page at hand, switching as the zone changes
	NO_THREAD_SAFETY_ANALYSIS
{
	if (!mapping->nrpages)
		return;
	loff_t size = mapping->host ? mapping->host->i_size : 0;
	u32 end = size > 0 ? (u32)((size - 1) >> PAGE_SHIFT) : 0;
	u32 next = 0;
	struct pagevec pvec;
	pagevec_init(&pvec, 0);
	while (next <= end && pagevec_lookup(&pvec, mapping, next, PAGEVEC_SIZE)) {
		struct zone *zone = nullptr;
		unsigned long flags = 0;
		unsigned scanned = 0;
		for (unsigned i = 0; i < pagevec_count(&pvec); i++) {
			struct page *page = pvec.pages[i];
			scanned++;
			if (page->index > next)
				next = page->index;
			next++;
			struct zone *pz = page_zone(page);
			if (pz != zone) {
				if (zone)
					spin_unlock_irqrestore(&zone->lru_lock, flags);
				zone = pz;
				spin_lock_irqsave(&zone->lru_lock, flags);
			}
			if (PageLRU(page) && PageUnevictable(page))
				unevictable_page_recheck(page, zone);
		}
		if (zone)
			spin_unlock_irqrestore(&zone->lru_lock, flags);
		pagevec_release(&pvec);
		__count_vm_events(UNEVICTABLE_PGS_SCANNED, (long)scanned);
		if (!next)
			break;
	}
}
EXPORT_SYMBOL(mapping_unevictable_rescan);

u32 scan_unevictable_pages;

int scan_unevictable_handler(struct sysctl_table *table, int write, io_buf buffer, size_t *lenp,
			     loff_t *ppos)
{
	int err = proc_doulongvec_minmax(table, write, buffer, lenp, ppos);
	if (err)
		return err;
	if (write && scan_unevictable_pages)
		for (auto &zone : contig_page_data.node_zones)
			zone_unevictable_rescan(&zone);
	scan_unevictable_pages = 0;
	return 0;
}

}
