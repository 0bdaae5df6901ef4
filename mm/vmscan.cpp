// Page reclaim: the zone LRU lists are scanned from their tails at a falling
// priority (each pass looks at 1/2^priority of every list). Inactive pages
// that are clean and unmapped are freed, mapped ones unmapped, dirty ones
// written out; active pages age onto the inactive lists unless they were
// used. kswapd does it in the background until every zone is above its
// high watermark, an allocating task directly when its request failed.
#include <orvane/swap.h>
#include <orvane/shrinker.h>
#include <orvane/mmzone.h>
#include <orvane/mm.h>
#include <orvane/mm_types.h>
#include <orvane/page-flags.h>
#include <orvane/pagemap.h>
#include <orvane/pagevec.h>
#include <orvane/rmap.h>
#include <orvane/writeback.h>
#include <orvane/backing-dev.h>
#include <orvane/buffer_head.h>
#include <orvane/fs.h>
#include <orvane/vmstat.h>
#include <orvane/gfp.h>
#include <orvane/sched.h>
#include <orvane/signal.h>
#include <orvane/kthread.h>
#include <orvane/wait.h>
#include <orvane/startup.h>
#include <orvane/init.h>
#include <orvane/sysctl.h>
#include <orvane/spinlock.h>
#include <orvane/irqflags.h>
#include <orvane/bitops.h>
#include <orvane/printk.h>
#include <orvane/bug.h>
#include <orvane/err.h>
#include <orvane/errno.h>
#include <orvane/kernel.h>
#include <orvane/export.h>

// Write congestion of a backing device: its asynchronous-congested bit.
#define BDI_WRITE_CONGESTED_BIT 2
// Lumpy reclaim (whole frame blocks) below this priority.
constexpr int LUMPY_PRIORITY = 10;

namespace {

// Moves pages off the LRU lists in batches and frees what it can. Direct reclaim and kswapd's
// node_balance each fill a reclaim_control and call zone_shrink per zone, which divides the scan
// between anonymous and file lists. active_list_shrink refills the inactive lists;
// inactive_list_shrink hands batches from them to page_list_shrink. An isolated page carries an
// extra reference and no LRU flag, so it can be worked on without lru_lock, while the list and
// isolated counters follow it out and back. kswapd_wake passes the wanted order to kswapd_main
// through the node's kswapd_max_order.
inline bool lru_file(int lru) { return lru == LRU_INACTIVE_FILE || lru == LRU_ACTIVE_FILE; }
inline bool lru_active(int lru) { return lru == LRU_ACTIVE_ANON || lru == LRU_ACTIVE_FILE; }
// Relies on the zone counters standing in the same order as the LRU lists, starting at
// NR_INACTIVE_ANON.
inline enum zone_stat_item lru_stat(int lru) { return (enum zone_stat_item)(NR_INACTIVE_ANON + lru); }
inline int page_file_cache(const struct page *page) { return !PageSwapBacked(page); }
inline int page_lru_of(const struct page *page)
{
	if (PageUnevictable(page))
		return LRU_UNEVICTABLE;
	// Each active list directly follows its inactive one, hence the +1. The unevictable test comes
	// first because that list has no such pair.
	return (page_file_cache(page) ? LRU_INACTIVE_FILE : LRU_INACTIVE_ANON) + (PageActive(page) ? 1 : 0);
}
inline struct page *lru_tail(struct list_head *list) { return list_entry(list->prev, struct page, lru); }
inline bool page_mapped(struct page *page) { return page_mapcount(page) > 0; }
inline bool page_has_private(const struct page *page) { return PagePrivate(page) || PagePrivate2(page); }
inline bool zone_all_unreclaimable(struct zone *zone) { return test_bit(ZONE_ALL_UNRECLAIMABLE, &zone->flags); }
inline bool task_fatal_signal(struct task_struct *t)
{
	// Signal n is bit n - 1 of the set; SIGKILL is 9, so bit 8 of the first word. The pending test
	// alone would also react to signals that do not kill.
	return task_signal_pending(t) && (t->private_pending.signal[0] & (1u << (SIGKILL - 1)));
}
// The node record's opaque wait slot is smaller than a debugging wait
// queue: the queues live here, one per node.
struct waitqueue_head kswapd_queues[MAX_NUMNODES];
inline struct waitqueue_head *kswapd_queue(struct pglist_data *pgdat) { return &kswapd_queues[pgdat->node_id]; }
inline void count_pgscan(struct zone *zone, unsigned long n)
{
	count_zone_vm_events(current_is_kswapd() ? PGSCAN_KSWAPD_DMA : PGSCAN_DIRECT_DMA, zone_idx(zone), (long)n);
}

// The page is mapped, in the swap cache, or its file is mapped somewhere:
// its referenced bits say something about its use.
bool page_mapping_inuse(struct page *page)
{
	if (page_mapped(page) || PageSwapCache(page))
		return true;
	struct address_space *mapping = page_mapping(page);
	if (!mapping)
		return false;
	// An unmapped file page still counts as in use if some process maps any part of the file,
	// linearly or not.
	return !prio_tree_empty(&mapping->i_mmap) || !list_empty(&mapping->i_mmap_nonlinear);
}

bool inactive_anon_is_low(struct zone *zone)
{
	// The ratio is how many active pages one inactive page may stand for. With a ratio of 3 and
	// 100 inactive pages, 300 active ones are still balanced and 301 are not.
	return (unsigned long)zone_page_state(zone, NR_INACTIVE_ANON) * zone->inactive_ratio <
	       (unsigned long)zone_page_state(zone, NR_ACTIVE_ANON);
}
bool inactive_file_is_low(struct zone *zone)
{
	return zone_page_state(zone, NR_INACTIVE_FILE) < zone_page_state(zone, NR_ACTIVE_FILE);
}
bool inactive_is_low(struct zone *zone, int file) { return file ? inactive_file_is_low(zone) : inactive_anon_is_low(zone); }

// More pages of the kind isolated than left inactive: other reclaimers
// have the list, and piling on would only scan the same pages again.
bool too_many_isolated(struct zone *zone, int file)
{
	long inactive = zone_page_state(zone, file ? NR_INACTIVE_FILE : NR_INACTIVE_ANON);
	long isolated = zone_page_state(zone, file ? NR_ISOLATED_FILE : NR_ISOLATED_ANON);
	return isolated > inactive;
}

// Takes pages whose reference count is already 0; they go straight to the per-CPU free lists, and
// the vector is emptied for reuse.
void pagevec_free_pages(struct pagevec *pvec)
{
	for (unsigned i = 0; i < pagevec_count(pvec); i++)
		free_page_to_pcp(pvec->pages[i], (int)pvec->cold);
	pagevec_reinit(pvec);
}

// What page_list_shrink does next: keep the page inactive, activate it, look again after a write
// that gave up the page lock, or go on freeing a page that has nothing to write. The page is still
// locked in every case but PAGE_SUCCESS.
enum pageout_result { PAGE_KEEP, PAGE_ACTIVATE, PAGE_SUCCESS, PAGE_CLEAN };

bool may_write_to_queue(struct backing_dev_info *bdi)
{
	// kswapd sets this flag on itself and may write to a congested device; other tasks without it
	// leave the page for later. A mapping with no backing device is never held back.
	if (current->process_flags & TASK_SWAP_WRITE)
		return true;
	return !bdi || !(bdi->state & (1ul << BDI_WRITE_CONGESTED_BIT));
}

// The write failed: remember it in the mapping for the next fsync.
void write_error_record(struct address_space *mapping, struct page *page, int error)
{
	// writepage gave up the page lock, so the page may have left the mapping meanwhile. The lock
	// is retaken and the owner compared before the error is recorded.
	lock_page(page);
	if (page->mapping == mapping)
		__atomic_fetch_or(&mapping->flags, error == -ENOSPC ? AS_ENOSPC : AS_EIO, __ATOMIC_SEQ_CST);
	unlock_page(page);
}

// Starts the write of one dirty, locked page. A count of 3 with private data passes the first
// test: one reference from the cache, one from isolation and one from the buffers.
enum pageout_result pageout(struct page *page, struct address_space *mapping, int sync)
{
	// Held by the cache, its buffers and us only: anyone else may be
	// about to dirty it again.
	if (page_count(page) - (page_has_private(page) ? 1 : 0) != 2)
		return PAGE_KEEP;
	// A page without a mapping has nowhere to be written. If its buffers can be dropped, the dirty
	// flag means nothing any more and the page counts as clean.
	if (!mapping) {
		if (page_has_private(page) && try_to_free_buffers(page)) {
			ClearPageDirty(page);
			printk("%s: orphaned page\n", "pageout");
			return PAGE_CLEAN;
		}
		return PAGE_KEEP;
	}
	if (!mapping->a_ops || !mapping->a_ops->writepage)
		return PAGE_ACTIVATE;
	if (!may_write_to_queue(mapping->backing_dev_info))
		return PAGE_KEEP;
	// The dirty flag goes before the write starts, so a store during the write marks the page
	// dirty again and is not lost. False means it was clean already.
	if (!clear_page_dirty_for_io(page))
		return PAGE_CLEAN;
	// Set before writepage because the write can finish before the call returns. If no writeback
	// is running afterwards, the flag is taken back below.
	SetPageReclaim(page);
	struct writeback_ctl wbc = {};
	wbc.sync_mode = WB_SYNC_NONE;
	wbc.pages_to_write = SWAP_CLUSTER_MAX;
	wbc.range_start = 0;
	wbc.range_end = LLONG_MAX;
	wbc.flags = WBC_NONBLOCKING | WBC_FOR_RECLAIM;
	int res = mapping->a_ops->writepage(page, &wbc);
	if (res < 0)
		write_error_record(mapping, page, res);
	// The filesystem declined the write and left the page locked, so the caller can activate and
	// unlock it.
	if (res == WRITEPAGE_ACTIVATE) {
		ClearPageReclaim(page);
		return PAGE_ACTIVATE;
	}
	// Only the second, synchronous lumpy pass waits here; an ordinary pass leaves the page under
	// writeback and moves on.
	if (sync && PageWriteback(page))
		wait_on_page_writeback(page);
	if (!PageWriteback(page))
		ClearPageReclaim(page);
	zone_page_state_add(1, page_zone(page), NR_VMSCAN_WRITE);
	return PAGE_SUCCESS;
}

// Puts the pages of list on lru (LRU lock held, dropped around releases).
void active_pages_to_lru(struct zone *zone, struct list_head *list, int lru) REQUIRES(zone->lru_lock)
{
	struct pagevec pvec;
	pagevec_init(&pvec, 1);
	unsigned long moved = 0;
	while (!list_empty(list)) {
		struct page *page = lru_tail(list);
		// Pages here were isolated, so their LRU flag must be clear; a set one would mean the page
		// is on two lists.
		BUG_ON(PageLRU(page));
		SetPageLRU(page);
		list_move(&page->lru, &zone->lru[lru]);
		zone_page_state_add(1, zone, lru_stat(lru));
		moved++;
		// A result of 0 means this page filled the vector. The vector collects the isolation
		// references, which are dropped only once the pages are on the list and counted.
		if (!pagevec_add(&pvec, page)) {
			spin_unlock_irq(&zone->lru_lock);
			__pagevec_release(&pvec);
			spin_lock_irq(&zone->lru_lock);
		}
	}
	if (!lru_active(lru))
		__count_vm_events(PGDEACTIVATE, (long)moved);
	if (pagevec_count(&pvec)) {
		spin_unlock_irq(&zone->lru_lock);
		__pagevec_release(&pvec);
		spin_lock_irq(&zone->lru_lock);
	}
}

// Scans about max_scan pages of one inactive list in batches and returns how many were freed.
// Pages that survive go back to the list their flags now name, which may be an active one.
unsigned long inactive_list_shrink(unsigned long max_scan, struct zone *zone, struct reclaim_control *rc, int priority,
				   int file)
{
	bool kswapd = current_is_kswapd();
	if (!kswapd) {
		// kswapd is exempt from this wait, so background reclaim goes on while direct reclaimers
		// hold back.
		while (too_many_isolated(zone, file)) {
			congestion_wait(0, 100);
			// A dying task reports a full batch as reclaimed, although it freed nothing, so that
			// its caller takes it for progress and lets it get out to exit.
			if (task_fatal_signal(current))
				return SWAP_CLUSTER_MAX;
		}
	}
	// Costly orders are lumpy at once, smaller non-zero orders only after the priority has fallen
	// below LUMPY_PRIORITY. Order 0 never is. Lumpy mode also accepts active pages, since a block
	// may hold both kinds.
	bool lumpy = rc->order > (int)PAGE_ALLOC_COSTLY_ORDER || (rc->order && priority < LUMPY_PRIORITY);
	int mode = lumpy ? ISOLATE_BOTH : ISOLATE_INACTIVE;
	unsigned long nr_scanned = 0, nr_reclaimed = 0;
	struct pagevec pvec;
	pagevec_init(&pvec, 1);
	// Pages waiting in this CPU's vectors are not on the LRU lists yet; without the drain the scan
	// would miss them.
	lru_pagevecs_drain_local();
	spin_lock_irq(&zone->lru_lock);
	do {
		LIST_HEAD(page_list);
		unsigned int count[NR_LRU_LISTS] = {};
		unsigned long scanned = 0;
		unsigned long taken = rc->isolate_pages(SWAP_CLUSTER_MAX, &page_list, &scanned, rc->order, mode, zone,
							nullptr, 0, file);
		zone->pages_scanned += (u32)scanned;
		count_pgscan(zone, scanned);
		nr_scanned += scanned;
		// Nothing could be isolated. The break leaves with the lock held, as the normal end of the
		// loop does.
		if (!taken)
			break;
		// Clears the active flags, which page_list_shrink does not accept, and counts the pages by
		// the list they came from, so that each list's counter drops by its own share.
		unsigned long nr_active = pages_clear_active(&page_list, count);
		__count_vm_events(PGDEACTIVATE, (long)nr_active);
		for (int l = 0; l < LRU_UNEVICTABLE; l++)
			if (count[l])
				zone_page_state_add(-(long)count[l], zone, lru_stat(l));
		// Fixed before the pages are worked on: the second pages_clear_active below adds to count
		// again, while the isolated counters must fall by exactly what they rise here.
		unsigned long nr_anon = count[LRU_ACTIVE_ANON] + count[LRU_INACTIVE_ANON];
		unsigned long nr_file = count[LRU_ACTIVE_FILE] + count[LRU_INACTIVE_FILE];
		zone_page_state_add((long)nr_anon, zone, NR_ISOLATED_ANON);
		zone_page_state_add((long)nr_file, zone, NR_ISOLATED_FILE);
		zone->reclaim_stat.recent_scanned[0] += (u32)nr_anon;
		zone->reclaim_stat.recent_scanned[1] += (u32)nr_file;
		spin_unlock_irq(&zone->lru_lock);

		unsigned long freed = page_list_shrink(&page_list, rc, 0);
		// Lumpy reclaim wants the whole block: wait for the writes it
		// started and try the stragglers once more, synchronously.
		if (!kswapd && lumpy && freed < taken &&
		    priority <= (rc->order > (int)PAGE_ALLOC_COSTLY_ORDER ? DEF_PRIORITY : 4)) {
			congestion_wait(0, 100);
			nr_active = pages_clear_active(&page_list, count);
			__count_vm_events(PGDEACTIVATE, (long)nr_active);
			freed += page_list_shrink(&page_list, rc, 1);
		}
		nr_reclaimed += freed;
		// The event counters are updated with interrupts off, and the plain spin_lock builds on
		// that; the matching release is an _irq one and turns them on again.
		local_irq_disable();
		if (kswapd)
			__count_vm_events(KSWAPD_STEAL, (long)freed);
		count_zone_vm_events(PGSTEAL_DMA, zone_idx(zone), (long)freed);
		spin_lock(&zone->lru_lock);
		while (!list_empty(&page_list)) {
			struct page *page = lru_tail(&page_list);
			BUG_ON(PageLRU(page));
			list_del(&page->lru);
			// The page became unevictable while isolated. lru_page_putback finds its list and is
			// called without the lock.
			if (!page_evictable_check(page, nullptr)) {
				spin_unlock_irq(&zone->lru_lock);
				lru_page_putback(page);
				spin_lock_irq(&zone->lru_lock);
				continue;
			}
			SetPageLRU(page);
			// Read afresh, because page_list_shrink may have set the active flag.
			int lru = page_lru_of(page);
			list_add(&page->lru, &zone->lru[lru]);
			zone_page_state_add(1, zone, lru_stat(lru));
			// A page that returns as active was scanned in vain. A high rotated share makes
			// zone_scan_split press less on this kind.
			if (lru_active(lru))
				zone->reclaim_stat.recent_rotated[lru_file(lru)]++;
			if (!pagevec_add(&pvec, page)) {
				spin_unlock_irq(&zone->lru_lock);
				__pagevec_release(&pvec);
				spin_lock_irq(&zone->lru_lock);
			}
		}
		zone_page_state_add(-(long)nr_anon, zone, NR_ISOLATED_ANON);
		zone_page_state_add(-(long)nr_file, zone, NR_ISOLATED_FILE);
	} while (nr_scanned < max_scan);
	spin_unlock_irq(&zone->lru_lock);
	pagevec_release(&pvec);
	return nr_reclaimed;
}

// The balancing pass of one node (kswapd): until every zone is above its
// high watermark at order, or a pass reclaimed a batch.
void node_balance(struct pglist_data *pgdat, int order)
{
	struct reclaim_control rc = {};
	rc.gfp_mask = GFP_KERNEL;
	rc.may_unmap = 1;
	rc.may_swap = 1;
	rc.swap_cluster_max = SWAP_CLUSTER_MAX;
	rc.swappiness = vm_swappiness;
	rc.isolate_pages = lru_pages_isolate;
	// The last priority at which each zone was scanned in this round; it becomes the zone's
	// prev_priority at the end.
	int temp_priority[MAX_NR_ZONES];
again:
	unsigned long total_scanned = 0;
	rc.order = order;
	rc.nr_reclaimed = 0;
	rc.may_writepage = !laptop_mode;
	count_vm_event(PAGEOUTRUN);
	for (int i = 0; i < (int)MAX_NR_ZONES; i++)
		temp_priority[i] = DEF_PRIORITY;
	bool all_ok = false;
	for (int priority = DEF_PRIORITY; priority >= 0; priority--) {
		// At the last priority, the task sheltered by the swap token loses that protection.
		if (!priority)
			put_swap_token(swap_token_mm);
		all_ok = true;
		int end_zone = -1;
		// Searches from the highest zone down for the first one under its high watermark. That
		// zone and the ones below it are scanned; if none is found, the node is balanced.
		for (int i = pgdat->nr_zones - 1; i >= 0; i--) {
			struct zone *zone = pgdat->node_zones + i;
			if (!populated_zone(zone))
				continue;
			// A zone marked unreclaimable is tried at DEF_PRIORITY only, as a cheap probe for
			// pages that have become freeable.
			if (zone_all_unreclaimable(zone) && priority != DEF_PRIORITY)
				continue;
			if (inactive_anon_is_low(zone))
				active_list_shrink(SWAP_CLUSTER_MAX, zone, &rc, priority, 0);
			if (!zone_watermark_check(zone, order, zone->watermark[WMARK_HIGH], 0, 0)) {
				end_zone = i;
				break;
			}
		}
		if (end_zone < 0)
			break;
		unsigned long lru_pages = 0;
		for (int i = 0; i <= end_zone; i++)
			lru_pages += zone_reclaimable_count(pgdat->node_zones + i);
		for (int i = 0; i <= end_zone; i++) {
			struct zone *zone = pgdat->node_zones + i;
			if (!populated_zone(zone))
				continue;
			if (zone_all_unreclaimable(zone) && priority != DEF_PRIORITY)
				continue;
			if (!zone_watermark_check(zone, order, zone->watermark[WMARK_HIGH], end_zone, 0))
				all_ok = false;
			temp_priority[i] = priority;
			rc.nr_scanned = 0;
			if (zone->prev_priority > priority)
				zone->prev_priority = priority;
			// A zone that is fine itself is still shrunk along with the others, unless it passes
			// at eight times its mark: with a high mark of 100, the check is made against 800.
			if (!zone_watermark_check(zone, order, 8ul * zone->watermark[WMARK_HIGH], end_zone, 0))
				zone_shrink(priority, zone, &rc);
			// Used without a null test: node_balance must run in a task that has set its
			// reclaim_record, as kswapd_main does.
			current->transient.reclaim_record->reclaimed_slab = 0;
			unsigned long slab = shrink_slab(rc.nr_scanned, GFP_KERNEL, lru_pages);
			rc.nr_reclaimed += current->transient.reclaim_record->reclaimed_slab;
			total_scanned += rc.nr_scanned;
			// Gives up on a zone when slab yielded nothing and six times its reclaimable pages
			// were scanned: 6000 scans for 1000 pages.
			if (!zone_all_unreclaimable(zone) && slab == 0 &&
			    zone->pages_scanned >= 6 * zone_reclaimable_count(zone))
				set_bit(ZONE_ALL_UNRECLAIMABLE, &zone->flags);
			// Laptop mode starts without writing. Much scanning for little gain turns it on:
			// beyond two batches, 400 scanned against 200 reclaimed is enough, since 400 exceeds
			// 300.
			if (total_scanned > SWAP_CLUSTER_MAX * 2 && total_scanned > rc.nr_reclaimed * 3 / 2)
				rc.may_writepage = 1;
		}
		if (all_ok)
			break;
		if (total_scanned && priority < LUMPY_PRIORITY)
			congestion_wait(0, 100);
		// A batch was reclaimed, so there is no need for a lower priority. all_ok is still false,
		// and the code below starts over at DEF_PRIORITY.
		if (rc.nr_reclaimed >= SWAP_CLUSTER_MAX)
			break;
	}
	for (int i = 0; i < pgdat->nr_zones; i++)
		pgdat->node_zones[i].prev_priority = temp_priority[i];
	if (!all_ok) {
		_cond_resched();
		// A high order that cannot be met must not keep kswapd busy.
		if (rc.nr_reclaimed < SWAP_CLUSTER_MAX)
			order = 0;
		goto again;
	}
}

// Bounds for the sysctl handler. The upper one keeps 201 - swappiness in zone_scan_split positive.
int swappiness_min = 0, swappiness_max = 100;

struct sysctl_table vmscan_vm_table[] = {
	{.name = "swappiness", .data = &vm_swappiness, .maxlen = sizeof(vm_swappiness), .mode = 0644,
	 .handler = proc_dointvec_minmax, .extra1 = &swappiness_min, .extra2 = &swappiness_max},
	{},
};
const struct sysctl_path_entry vmscan_vm_path[] = {{"vm", 2}, {nullptr, 0}};

} // namespace

extern "C" {

// Weight of anonymous against file pages, as swappiness + 1 to 201 - swappiness: 61 to 141 at 60,
// equal at 100, 1 to 201 at 0.
int vm_swappiness = 60;

// Claims one page for the caller, who holds the LRU lock, moves the page and keeps the counters.
// -EINVAL means the page is not of the wanted sort, -EBUSY that its count was already 0.
// ISOLATE_BOTH waives the file test as well as the active one.
int lru_page_isolate_one(struct page *page, int mode, int file)
{
	if (!PageLRU(page))
		return -EINVAL;
	if (mode != ISOLATE_BOTH && ((PageActive(page) ? 1 : 0) != mode || page_file_cache(page) != file))
		return -EINVAL;
	if (PageUnevictable(page))
		return -EINVAL;
	// A page whose last reference is going belongs to the freeing path.
	if (!atomic_inc_not_zero(&page->_count))
		return -EBUSY;
	// Cleared only after the reference is held; a page on its way to being freed keeps its flag
	// for the freeing path.
	ClearPageLRU(page);
	return 0;
}

// Takes pages from the tail of one list until nr were scanned or the list is empty. Returns the
// pages taken and stores the number scanned; the two differ when pages were busy. A lumpy block
// can carry both past nr.
unsigned long lru_pages_isolate(unsigned long nr, struct list_head *dst, unsigned long *scanned, int order, int mode,
				struct zone *z, void *, int active, int file) REQUIRES(z->lru_lock)
{
	struct list_head *src = &z->lru[2 * file + active];
	unsigned long taken = 0, scan;
	for (scan = 0; scan < nr && !list_empty(src); scan++) {
		struct page *page = lru_tail(src);
		BUG_ON(!PageLRU(page));
		switch (lru_page_isolate_one(page, mode, file)) {
		case 0:
			list_move(&page->lru, dst);
			taken++;
			break;
		case -EBUSY:
			// To the head, so that the next step sees another tail instead of the same busy page.
			list_move(&page->lru, src);
			continue;
		default:
			// A page on this list must match the mode and kind asked for; a mismatch means that
			// its flags and its list disagree.
			BUG();
		}
		if (!order)
			continue;
		// Lumpy: the rest of the frame block around the page, so a
		// high-order request gets a whole block back.
		unsigned long pfn = page_to_pfn(page);
		// The block is aligned to its own size: at order 2, frame 1030 gives 1028 up to, not
		// including, 1032.
		unsigned long start = pfn & ~((1ul << order) - 1), end = start + (1ul << order);
		for (unsigned long p = start; p < end; p++) {
			if (p == pfn)
				continue;
			if (!pfn_valid(p))
				break;
			// Jumps to the last frame of the unit, and the loop's p++ then enters the next one.
			// With a unit of 16, frame 35 becomes 47, then 48.
			if (memmap_unit_unwritten(p)) {
				p |= RECORD_UNIT - 1; // free or held pages whose records are not written yet
				continue;
			}
			struct page *cursor = pfn_to_page(p);
			// The lock held is this zone's; a page of another zone is on lists that it does not
			// cover.
			if (page_zonenum(cursor) != zone_idx(z))
				continue;
			// An anonymous page without a swap slot cannot be freed when no slots are left, so
			// taking it would be wasted work.
			if (nr_swap_pages <= 0 && PageAnon(cursor) && !PageSwapCache(cursor))
				continue;
			if (lru_page_isolate_one(cursor, mode, file) == 0) {
				list_move(&cursor->lru, dst);
				taken++;
				scan++;
			}
		}
	}
	*scanned = scan;
	return taken;
}

// Adds to counts without zeroing it, so the caller must start from zeros. The pages are private to
// the caller and no lock is needed.
unsigned long pages_clear_active(struct list_head *page_list, unsigned int *counts)
{
	unsigned long nr_active = 0;
	struct page *page;
	list_for_each_entry(page, page_list, lru) {
		int lru = page_file_cache(page) ? LRU_INACTIVE_FILE : LRU_INACTIVE_ANON;
		if (PageActive(page)) {
			ClearPageActive(page);
			lru++;
			nr_active++;
		}
		counts[lru]++;
	}
	return nr_active;
}

// Takes a locked page out of its cache if nobody else holds it. On 1 the count is left at 0 and
// the page is the caller's to free or revive; on 0 nothing has changed.
int page_detach_frozen(struct address_space *mapping, struct page *page)
{
	BUG_ON(!PageLocked(page));
	BUG_ON(mapping != page->mapping && !PageSwapCache(page));
	spin_lock_irq(&mapping->tree_lock);
	// Cache and caller only: freezing the count at 0 keeps a speculative
	// look-up from taking the page while it leaves.
	int expected = 2;
	if (!__atomic_compare_exchange_n(&page->_count.counter, &expected, 0, false, __ATOMIC_SEQ_CST,
					 __ATOMIC_SEQ_CST)) {
		spin_unlock_irq(&mapping->tree_lock);
		return 0;
	}
	// Tested after the freeze: another holder may have dirtied the page just before dropping its
	// reference. With the count at 0 no new holder can do so unseen.
	if (PageDirty(page)) {
		set_page_count(page, 2);
		spin_unlock_irq(&mapping->tree_lock);
		return 0;
	}
	if (PageSwapCache(page)) {
		// The entry is read before the removal, since it sits in the page itself and is needed
		// afterwards to free the slot.
		swp_entry_t entry = {(u32)page_private(page)};
		__delete_from_swap_cache(page);
		spin_unlock_irq(&mapping->tree_lock);
		swapcache_free(entry, page);
	} else {
		page_cache_delete_locked(page);
		spin_unlock_irq(&mapping->tree_lock);
	}
	return 1;
}

int page_detach_from_mapping(struct address_space *mapping, struct page *page)
{
	if (!page_detach_frozen(mapping, page))
		return 0;
	// The cache's reference is gone and the caller's own is restored. A plain store is enough
	// because nobody can take a reference from 0.
	set_page_count(page, 1);
	return 1;
}
EXPORT_SYMBOL(page_detach_from_mapping);

// Tries to free each isolated page of the list and returns the number freed. On return the list
// holds the pages that must go back to the LRU, some newly marked active. Every page is taken off
// first and leaves by one of the labels at the end.
unsigned long page_list_shrink(struct list_head *page_list, struct reclaim_control *rc, int sync)
{
	LIST_HEAD(ret_pages);
	struct pagevec freed_pvec;
	pagevec_init(&freed_pvec, 1);
	unsigned long nr_reclaimed = 0, pgactivate = 0;
	gfp_t gfp = rc->gfp_mask;
	while (!list_empty(page_list)) {
		_cond_resched();
		struct page *page = lru_tail(page_list);
		struct address_space *mapping = nullptr;
		bool may_fs, referenced;
		u32 vm_flags = 0;
		list_del(&page->lru);
		// Never waits for a page lock: a locked page is in use by someone and is simply kept.
		if (!trylock_page(page))
			goto keep;
		BUG_ON(PageActive(page));
		rc->nr_scanned++;
		if (!page_evictable_check(page, nullptr))
			goto cull_mlocked;
		if (!rc->may_unmap && page_mapped(page))
			goto keep_locked;
		// Mapped pages count double towards slab pressure.
		if (page_mapped(page) || PageSwapCache(page))
			rc->nr_scanned++;
		// Writing to swap needs no filesystem, so for a swap cache page permission for I/O is
		// enough.
		may_fs = (gfp & GFP_MAY_FS) || (PageSwapCache(page) && (gfp & GFP_MAY_IO));
		if (PageWriteback(page)) {
			if (sync && may_fs)
				wait_on_page_writeback(page);
			else
				goto keep_locked;
		}
		referenced = rmap_referenced(page, 1, nullptr, &vm_flags) != 0;
		// A recently used page is activated, unless a costly order wants its block regardless or a
		// locked area maps it, in which case the unmapping below sorts it out.
		if (rc->order <= (int)PAGE_ALLOC_COSTLY_ORDER && referenced && page_mapping_inuse(page) &&
		    !(vm_flags & AREA_LOCKED))
			goto activate_locked;
		if (PageAnon(page) && !PageSwapCache(page)) {
			if (!(gfp & GFP_MAY_IO))
				goto keep_locked;
			// An anonymous page needs a swap slot before it can be written. Without one it cannot
			// be freed now, so it goes to the active list.
			if (!add_to_swap(page))
				goto activate_locked;
			may_fs = true;
		}
		// Read after add_to_swap, which gives an anonymous page the swap cache as its mapping.
		mapping = page_mapping(page);
		if (page_mapped(page) && mapping) {
			switch (rmap_unmap(page, UNMAP_NORMAL)) {
			case UNMAP_FAIL:
				goto activate_locked;
			case UNMAP_AGAIN:
				goto keep_locked;
			case UNMAP_MLOCK:
				goto cull_mlocked;
			default:
				break;
			}
		}
		// Asked after the unmapping, so no store through one of the removed mappings can follow
		// the test.
		if (PageDirty(page)) {
			if (rc->order <= (int)PAGE_ALLOC_COSTLY_ORDER && referenced)
				goto keep_locked;
			if (!may_fs || !rc->may_writepage)
				goto keep_locked;
			switch (pageout(page, mapping, sync)) {
			case PAGE_KEEP:
				goto keep_locked;
			case PAGE_ACTIVATE:
				goto activate_locked;
			case PAGE_SUCCESS:
				// The page lock is gone here, hence keep and not keep_locked. An asynchronous
				// write is normally still running, and the page is freed on a later scan.
				if (PageWriteback(page) || PageDirty(page))
					goto keep;
				if (!trylock_page(page))
					goto keep;
				if (PageDirty(page) || PageWriteback(page))
					goto keep_locked;
				// The page was unlocked for a while and may have been truncated, so the old
				// mapping cannot be relied on.
				mapping = page_mapping(page);
				break;
			case PAGE_CLEAN:
				break;
			}
		}
		if (page_has_private(page)) {
			if (!try_to_release_page(page, gfp))
				goto activate_locked;
			// With its buffers gone and no mapping, a count of 1 is our own reference alone.
			// Dropping it normally frees the page.
			if (!mapping && page_count(page) == 1) {
				unlock_page(page);
				if (atomic_dec_and_test(&page->_count))
					goto free_it;
				// Someone else frees it; it is as good as freed.
				nr_reclaimed++;
				continue;
			}
		}
		if (!mapping || !page_detach_frozen(mapping, page))
			goto keep_locked;
		// The count is 0 and the cache has let go, so nobody can be competing for the flags and
		// the non-atomic form will do.
		__ClearPageLocked(page);
	free_it:
		nr_reclaimed++;
		if (!pagevec_add(&freed_pvec, page))
			pagevec_free_pages(&freed_pvec);
		continue;
	// An mlocked page goes to the list that suits it through lru_page_putback and does not return
	// to the caller.
	cull_mlocked:
		if (PageSwapCache(page))
			try_to_free_swap(page);
		unlock_page(page);
		lru_page_putback(page);
		continue;
	activate_locked:
		// Swap filling up: a page that stays need not keep its slot.
		if (PageSwapCache(page) && vm_swap_full())
			try_to_free_swap(page);
		SetPageActive(page);
		pgactivate++;
	keep_locked:
		unlock_page(page);
	keep:
		list_add(&page->lru, &ret_pages);
		BUG_ON(PageLRU(page) || PageUnevictable(page));
	}
	// The kept pages are handed back on the caller's own list, which the loop has emptied.
	list_splice(&ret_pages, page_list);
	if (pagevec_count(&freed_pvec))
		pagevec_free_pages(&freed_pvec);
	__count_vm_events(PGACTIVATE, (long)pgactivate);
	return nr_reclaimed;
}

// Ages up to nr_pages from the tail of an active list. Most of the work is done on private lists
// without the lock, because the rmap walk over the mappings can be long.
void active_list_shrink(unsigned long nr_pages, struct zone *zone, struct reclaim_control *rc, int priority, int file)
{
	(void)priority;
	LIST_HEAD(l_hold);
	LIST_HEAD(l_active);
	LIST_HEAD(l_inactive);
	unsigned long scanned = 0, rotated = 0;
	lru_pagevecs_drain_local();
	spin_lock_irq(&zone->lru_lock);
	unsigned long taken = rc->isolate_pages(nr_pages, &l_hold, &scanned, rc->order, ISOLATE_ACTIVE, zone, nullptr, 1,
						file);
	zone->pages_scanned += (u32)scanned;
	zone->reclaim_stat.recent_scanned[file] += (u32)taken;
	count_zone_vm_events(PGREFILL_DMA, zone_idx(zone), (long)scanned);
	// One subtraction is enough: ISOLATE_ACTIVE admits active pages of this one kind only. Pages
	// that stay active are added again when they are put back.
	zone_page_state_add(-(long)taken, zone, file ? NR_ACTIVE_FILE : NR_ACTIVE_ANON);
	zone_page_state_add((long)taken, zone, file ? NR_ISOLATED_FILE : NR_ISOLATED_ANON);
	spin_unlock_irq(&zone->lru_lock);

	while (!list_empty(&l_hold)) {
		_cond_resched();
		struct page *page = lru_tail(&l_hold);
		list_del(&page->lru);
		if (!page_evictable_check(page, nullptr)) {
			lru_page_putback(page);
			continue;
		}
		u32 vm_flags = 0;
		if (page_mapping_inuse(page) && rmap_referenced(page, 0, nullptr, &vm_flags)) {
			// Counted even if the page is then deactivated: the figure records use, not where the
			// page ends up.
			rotated++;
			// Executable file pages in use keep their place: they are
			// cheap to keep and costly to lose.
			if ((vm_flags & AREA_EXEC) && page_file_cache(page)) {
				list_add(&page->lru, &l_active);
				continue;
			}
		}
		ClearPageActive(page);
		list_add(&page->lru, &l_inactive);
	}

	spin_lock_irq(&zone->lru_lock);
	zone->reclaim_stat.recent_rotated[file] += (u32)rotated;
	active_pages_to_lru(zone, &l_active, 2 * file + 1);
	active_pages_to_lru(zone, &l_inactive, 2 * file);
	// Falls by all that was taken, including pages that went to lru_page_putback.
	zone_page_state_add(-(long)taken, zone, file ? NR_ISOLATED_FILE : NR_ISOLATED_ANON);
	spin_unlock_irq(&zone->lru_lock);
}

// Sets the share of the scan for anonymous pages in percent[0] and for file pages in percent[1];
// they sum to 100.
void zone_scan_split(struct zone *zone, struct reclaim_control *rc, unsigned long *percent)
{
	unsigned long anon = (unsigned long)(zone_page_state(zone, NR_ACTIVE_ANON) + zone_page_state(zone, NR_INACTIVE_ANON));
	unsigned long file = (unsigned long)(zone_page_state(zone, NR_ACTIVE_FILE) + zone_page_state(zone, NR_INACTIVE_FILE));
	unsigned long free = (unsigned long)zone_page_state(zone, NR_FREE_PAGES);
	// Too little page cache left to matter: take anonymous pages only.
	if (file + free <= zone->watermark[WMARK_HIGH]) {
		percent[0] = 100;
		percent[1] = 0;
		return;
	}
	struct zone_reclaim_stat *rs = &zone->reclaim_stat;
	// Recent history weighs more than old: halve once a quarter of the
	// list was scanned.
	if (rs->recent_scanned[0] > anon / 4) {
		spin_lock_irq(&zone->lru_lock);
		// Both figures are halved together so that their ratio stays: 400 scanned and 100 rotated
		// become 200 and 50.
		rs->recent_scanned[0] /= 2;
		rs->recent_rotated[0] /= 2;
		spin_unlock_irq(&zone->lru_lock);
	}
	if (rs->recent_scanned[1] > file / 4) {
		spin_lock_irq(&zone->lru_lock);
		rs->recent_scanned[1] /= 2;
		rs->recent_rotated[1] /= 2;
		spin_unlock_irq(&zone->lru_lock);
	}
	unsigned long swappiness = (unsigned long)rc->swappiness;
	// A kind whose scanned pages were seldom rotated gets more pressure. The +1 terms avoid a
	// division by zero in a fresh zone. With no history and swappiness 60, ap is 61 and fp is 141,
	// so 6100 / 203 gives 30 percent anonymous and 70 percent file.
	unsigned long ap = (swappiness + 1) * (rs->recent_scanned[0] + 1) / (rs->recent_rotated[0] + 1);
	unsigned long fp = (201 - swappiness) * (rs->recent_scanned[1] + 1) / (rs->recent_rotated[1] + 1);
	percent[0] = 100 * ap / (ap + fp + 1);
	percent[1] = 100 - percent[0];
}

// One pass over a zone at the given priority. It adds the pages reclaimed to rc->nr_reclaimed and
// may overshoot a caller's target.
void zone_shrink(int priority, struct zone *zone, struct reclaim_control *rc)
{
	unsigned long nr[NR_LRU_LISTS] = {};
	unsigned long percent[2];
	bool noswap = false;
	unsigned long batch = (unsigned long)rc->swap_cluster_max;
	if (!rc->may_swap || nr_swap_pages <= 0) {
		noswap = true;
		percent[0] = 0;
		percent[1] = 100;
	} else {
		zone_scan_split(zone, rc, percent);
	}
	for (int l = 0; l < LRU_UNEVICTABLE; l++) {
		unsigned long scan = (unsigned long)zone_page_state(zone, lru_stat(l));
		// At priority 3 a list of 10000 pages gives 1250, and a 30 percent share leaves 375. At
		// priority 0 with swap the lists are scanned whole and the split is ignored; without swap
		// it still applies, to keep the anonymous scan at 0.
		if (priority || noswap) {
			scan >>= priority;
			scan = scan * percent[lru_file(l)] / 100;
		}
		// Small scans add up until they make a batch.
		unsigned long saved = zone->reclaim_stat.nr_saved_scan[l] + scan;
		// With a batch of 32, a scan of 20 is only saved; the next 20 make 40, which are scanned
		// at once and reset the store. Small lists are thus not skipped for good.
		if (saved >= batch) {
			nr[l] = saved;
			zone->reclaim_stat.nr_saved_scan[l] = 0;
		} else {
			zone->reclaim_stat.nr_saved_scan[l] = (u32)saved;
		}
	}
	unsigned long reclaimed = rc->nr_reclaimed;
	// Active anonymous pages alone do not keep the loop going, as scanning them frees nothing by
	// itself.
	while (nr[LRU_INACTIVE_ANON] || nr[LRU_INACTIVE_FILE] || nr[LRU_ACTIVE_FILE]) {
		for (int l = 0; l < LRU_UNEVICTABLE; l++) {
			if (!nr[l])
				continue;
			// The lists take turns batch by batch, so none is scanned to its end before the others
			// are touched.
			unsigned long n = min(nr[l], batch);
			nr[l] -= n;
			int file = lru_file(l);
			if (lru_active(l)) {
				// The quota is used up even when the inactive list is long enough and the active
				// one is left alone.
				if (inactive_is_low(zone, file))
					active_list_shrink(n, zone, rc, priority, file);
			} else {
				reclaimed += inactive_list_shrink(n, zone, rc, priority, file);
			}
		}
		// Direct reclaim stops at its target; kswapd balances the zone.
		if (reclaimed > batch && priority < DEF_PRIORITY && !current_is_kswapd())
			break;
	}
	rc->nr_reclaimed = reclaimed;
	// Ages some anonymous pages even if the loop did not, so that inactive ones are ready when
	// swapping starts.
	if (inactive_anon_is_low(zone) && nr_swap_pages > 0)
		active_list_shrink(SWAP_CLUSTER_MAX, zone, rc, priority, 0);
	writeout_throttle(rc->gfp_mask);
}

// Reclaims for a failed allocation from the zones it may use, and returns the pages freed. 0 tells
// the caller that there was no progress worth a retry.
unsigned long direct_reclaim_pages(struct zonelist *zonelist, int order, gfp_t gfp_mask, void *nodemask)
{
	struct reclaim_control rc = {};
	rc.gfp_mask = gfp_mask;
	rc.may_writepage = !laptop_mode;
	rc.may_unmap = 1;
	rc.may_swap = 1;
	rc.swap_cluster_max = SWAP_CLUSTER_MAX;
	rc.swappiness = vm_swappiness;
	rc.order = order;
	rc.nodemask = nodemask;
	rc.isolate_pages = lru_pages_isolate;
	unsigned high = gfp_zone(gfp_mask);
	struct zone *zone;
	unsigned long lru_pages = 0, total_scanned = 0, ret = 0;

	count_vm_event(ALLOCSTALL);
	for_each_zone_zonelist(zone, z, zonelist, high)
		lru_pages += zone_reclaimable_count(zone);
	int priority;
	for (priority = DEF_PRIORITY; priority >= 0; priority--) {
		rc.nr_scanned = 0;
		if (!priority)
			put_swap_token(swap_token_mm);
		// Assumed until a zone is actually tried; it stays set if every zone was empty or skipped
		// as unreclaimable.
		rc.all_unreclaimable = 1;
		for_each_zone_zonelist(zone, z, zonelist, high) {
			if (!populated_zone(zone))
				continue;
			if (priority < zone->prev_priority)
				zone->prev_priority = priority;
			if (zone_all_unreclaimable(zone) && priority != DEF_PRIORITY)
				continue;
			rc.all_unreclaimable = 0;
			zone_shrink(priority, zone, &rc);
		}
		// The record belongs to the calling task and may be absent; then pages freed from slab are
		// not counted. It is cleared after being added so that they do not count twice.
		struct reclaim_progress *progress = current->transient.reclaim_record;
		if (progress)
			progress->reclaimed_slab = 0;
		shrink_slab(rc.nr_scanned, gfp_mask, lru_pages);
		if (progress) {
			rc.nr_reclaimed += progress->reclaimed_slab;
			progress->reclaimed_slab = 0;
		}
		if (rc.nr_reclaimed >= SWAP_CLUSTER_MAX) {
			ret = rc.nr_reclaimed;
			goto out;
		}
		// Dirty pages hold the scan up: wake the flushers and let this
		// task write too.
		total_scanned += rc.nr_scanned;
		// One and a half batches scanned without reaching the target: with a batch of 32, more
		// than 48 pages.
		if (total_scanned > SWAP_CLUSTER_MAX + SWAP_CLUSTER_MAX / 2) {
			flushers_wake_all(laptop_mode ? 0 : (long)total_scanned);
			rc.may_writepage = 1;
		}
		if (rc.nr_scanned && priority < LUMPY_PRIORITY)
			congestion_wait(0, 100);
	}
	// The target was missed at every priority, but if the last pass still had a zone to try, a
	// smaller gain is reported too.
	if (!rc.all_unreclaimable)
		ret = rc.nr_reclaimed;
out:
	// The loop ran out and left -1; prev_priority must stay within the valid range.
	if (priority < 0)
		priority = 0;
	for_each_zone_zonelist(zone, z, zonelist, high)
		zone->prev_priority = priority;
	return ret;
}

// Called for a zone that is running short. It does nothing while the zone is above its low
// watermark; below it, kswapd works on up to the high one, so that it is not woken for every few
// pages.
void kswapd_wake(struct zone *zone, int order)
{
	if (!populated_zone(zone))
		return;
	struct pglist_data *pgdat = zone->zone_pgdat;
	if (zone_watermark_check(zone, order, zone->watermark[WMARK_LOW], 0, 0))
		return;
	// Recorded before the wakeup, for kswapd reads it when it wakes. Only a larger order replaces
	// the one waiting.
	if (pgdat->kswapd_max_order < order)
		pgdat->kswapd_max_order = order;
	// The queue is set up with the thread.
	if (IS_ERR_OR_NULL(pgdat->kswapd))
		return;
	struct waitqueue_head *q = kswapd_queue(pgdat);
	if (!waitqueue_active(q))
		return;
	wake_up_interruptible(q);
}

int kswapd_main(void *p)
{
	struct pglist_data *pgdat = (struct pglist_data *)p;
	struct reclaim_progress progress = {};
	struct task_struct *tsk = current;
	tsk->transient.reclaim_record = &progress;
	// The task is marked as reclaiming, allowed to write to congested queues, and recognised as
	// kswapd by the scan code.
	tsk->process_flags |= TASK_IN_RECLAIM | TASK_SWAP_WRITE | TASK_KSWAPD;
	int order = 0;
	for (;;) {
		DECLARE_WAITQUEUE(wait, tsk);
		// Queued before the order is read: a wakeup that arrives between the read and schedule()
		// then makes schedule() return instead of being lost.
		prepare_to_wait(kswapd_queue(pgdat), &wait, TASK_INTERRUPTIBLE);
		int new_order = pgdat->kswapd_max_order;
		pgdat->kswapd_max_order = 0;
		if (order < new_order) {
			// A larger request came in while balancing: no sleep.
			order = new_order;
		} else {
			schedule();
			// Not cleared here. The next round finds the same value as new_order, which is not
			// larger than order, and so goes to sleep.
			order = pgdat->kswapd_max_order;
		}
		finish_wait(kswapd_queue(pgdat), &wait);
		node_balance(pgdat, order);
	}
	return 0;
}

int kswapd_start(int nid)
{
	struct pglist_data *pgdat = NODE_DATA(nid);
	// One thread per node: a second call for the same node changes nothing.
	if (pgdat->kswapd)
		return 0;
	// Must come before pgdat->kswapd is set, because kswapd_wake takes that pointer as the sign
	// that the queue can be used.
	init_waitqueue_head(kswapd_queue(pgdat));
	struct task_struct *t = kthread_create(kswapd_main, pgdat, "kswapd%d", nid);
	pgdat->kswapd = t;
	if (IS_ERR(t)) {
		// A failure during boot is fatal; later it is reported to the caller.
		BUG_ON(system_state < SYSTEM_RUNNING);
		printk("Failed to start kswapd on node %d\n", nid);
		return -1;
	}
	wake_up_process(t);
	return 0;
}

static int kswapd_boot_init(void)
{
	for (struct pglist_data *pgdat = node_data_first(); pgdat; pgdat = node_data_next(pgdat))
		kswapd_start(pgdat->node_id);
	return register_sysctl_paths(vmscan_vm_path, vmscan_vm_table) ? 0 : -ENOMEM;
}
module_init(kswapd_boot_init);
}
