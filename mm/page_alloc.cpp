// The buddy page allocator: per-order free lists split by migrate type in
// each zone, per-CPU lists of single pages and of order-1 blocks in front
// of them, watermarks and lowmem reserves, the zonelist walk, and freeing
// with buddy merging.
#include <asm/current.h>
#include <orvane/mm.h>
#include <orvane/mmzone.h>
#include <orvane/pageblock-flags.h>
#include <orvane/page-flags.h>
#include <orvane/gfp.h>
#include <orvane/highmem.h>
#include <orvane/printk.h>
#include <orvane/string.h>
#include <orvane/kernel.h>
#include <orvane/bitops.h>
#include <orvane/irqflags.h>
#include <orvane/ratelimit.h>
#include <orvane/errno.h>
#include <orvane/bug.h>
#include <orvane/sched.h>
#include <orvane/bootmem.h>
#include <orvane/swap.h>
#include <orvane/oom.h>
#include <orvane/backing-dev.h>
#include <orvane/timer.h>
#include <orvane/hardirq.h>
#include <orvane/vmstat.h>
#include "internal.h"

extern "C" {
gfp_t gfp_allowed = GFP_BOOT_MASK;
int mobility_grouping_off;
unsigned long total_usable_pages;
unsigned long totalram_pages;
unsigned long totalhigh_pages;
unsigned long total_reserve_pages;
int lowmem_reserve_ratio[MAX_NR_ZONES - 1] = {256, 32, 32};
int percpu_pagelist_fraction;
}

namespace {

// Flags a page may not carry when it is freed.
constexpr u32 CHECK_AT_FREE = 1u << PG_locked | 1u << PG_lru | 1u << PG_active | 1u << PG_slab |
			      1u << PG_reserved | 1u << PG_private | 1u << PG_private_2 | 1u << PG_writeback |
			      1u << PG_swapcache | 1u << PG_buddy | 1u << PG_unevictable | 1u << PG_mlocked;

// Which migrate types to steal from when a type's own lists are empty.
constexpr int fallbacks[MIGRATE_PCPTYPES][2] = {
	{MIGRATE_RECLAIMABLE, MIGRATE_MOVABLE},
	{MIGRATE_UNMOVABLE, MIGRATE_MOVABLE},
	{MIGRATE_RECLAIMABLE, MIGRATE_UNMOVABLE},
};

// Zone class by the low four flag bits (DMA, HIGHMEM, DMA32, MOVABLE); -1
// marks combinations that name more than one zone.
constexpr signed char zone_class_table[16] = {
	ZONE_NORMAL, ZONE_DMA, ZONE_HIGHMEM, -1, ZONE_NORMAL, -1, -1, -1,
	ZONE_NORMAL, ZONE_DMA, ZONE_MOVABLE, -1, ZONE_NORMAL, -1, -1, -1,
};

const char *current_comm()
{
	struct task_struct *t = get_current();
	return t ? t->comm : "swapper";
}

void set_page_order(struct page *page, unsigned order)
{
	set_page_private(page, order);
	__SetPageBuddy(page);
}

void rmv_page_order(struct page *page)
{
	__ClearPageBuddy(page);
	set_page_private(page, 0);
}

// The allocation and free events (one processor: plain adds, interrupts
// off).
__always_inline void count_alloc_events(unsigned zone_index, unsigned order)
{
	vm_event_states[PGALLOC_DMA + zone_index] += 1ul << order;
	barrier();
}

__always_inline void count_free_events(unsigned order, bool was_mlocked)
{
	vm_event_states[PGFREE] += 1ul << order;
	if (was_mlocked)
		vm_event_states[UNEVICTABLE_PGS_MLOCKFREED]++;
}

// The buddy of a block of order n differs from it only in bit n of the page index.
unsigned long buddy_index(unsigned long idx, unsigned order) { return idx ^ (1ul << order); }

bool page_is_buddy(struct zone *zone, unsigned long buddy_pfn, unsigned order)
{
	if (!zone_spans_pfn(zone, buddy_pfn))
		return false;
	struct page *buddy = pfn_to_page(buddy_pfn);
	if (page_zone(buddy) != zone || !PageBuddy(buddy) || page_order(buddy) != order)
		return false;
	BUG_ON(atomic_read(&buddy->_count) != 0);
	return true;
}

// A free block at the head of its order's list of the type; zone lock held.
__always_inline void free_list_add(struct zone *zone, struct page *page, unsigned order, int migratetype)
	REQUIRES(zone->lock)
{
	list_add(&page->lru, &zone->free_area[order].free_list[migratetype]);
	zone->free_area[order].nr_free++;
	set_page_order(page, order);
}

// Merges a block with its free buddies; zone lock held.
__always_inline void merge_free_block(struct zone *zone, struct page *page, unsigned order, int migratetype)
	REQUIRES(zone->lock)
{
	BUG_ON(migratetype < 0 || migratetype >= MIGRATE_TYPES);
	unsigned long pfn = page_to_pfn(page);
	unsigned long idx = pfn & ((1ul << MAX_ORDER) - 1);
	BUG_ON(idx & ((1ul << order) - 1));
	BUG_ON(page_in_wrong_zone(zone, page));

	while (order < MAX_ORDER - 1) {
		unsigned long bidx = buddy_index(idx, order);
		unsigned long buddy_pfn = pfn + bidx - idx;
		if (!page_is_buddy(zone, buddy_pfn, order))
			break;
		// The buddy's record inside the merged block is left as a released
		// page's (an empty link), as the one freed is.
		struct page *buddy = pfn_to_page(buddy_pfn);
		list_del_init(&buddy->lru);
		zone->free_area[order].nr_free--;
		rmv_page_order(buddy);
		idx &= ~(1ul << order);
		pfn &= ~(1ul << order);
		order++;
	}
	free_list_add(zone, pfn_to_page(pfn), order, migratetype);
}

// Splits a block of order high down to order low, keeping the lower half.
void expand(struct zone *zone, struct page *page, unsigned low, unsigned high, int migratetype) REQUIRES(zone->lock)
{
	unsigned long size = 1ul << high;
	// The upper halves start between the block's first page and the first
	// split's: the zone spans them all when it spans that one.
	BUG_ON(high > low && !zone_spans_pfn(zone, page_to_pfn(page) + (size >> 1)));
	while (high > low) {
		high--;
		size >>= 1;
		free_list_add(zone, page + size, high, migratetype);
	}
}

__always_inline struct page *take_smallest(struct zone *zone, unsigned order, int migratetype) REQUIRES(zone->lock)
{
	for (unsigned cur = order; cur < MAX_ORDER; cur++) {
		free_area *area = &zone->free_area[cur];
		if (list_empty(&area->free_list[migratetype]))
			continue;
		struct page *page = list_first_entry(&area->free_list[migratetype], struct page, lru);
		list_del(&page->lru);
		rmv_page_order(page);
		area->nr_free--;
		if (cur >= RECORD_UNIT_ORDER)
			memmap_block_write(page, order);
		expand(zone, page, order, cur, migratetype);
		return page;
	}
	return nullptr;
}

struct page *take_fallback(struct zone *zone, unsigned order, int start_type) REQUIRES(zone->lock)
{
	for (int cur = MAX_ORDER - 1; cur >= (int)order; cur--) {
		free_area *area = &zone->free_area[cur];
		for (int mt : fallbacks[start_type]) {
			if (list_empty(&area->free_list[mt]))
				continue;
			struct page *page = list_first_entry(&area->free_list[mt], struct page, lru);
			area->nr_free--;
			// Large steals and reclaimable requests take the whole page
			// block, so long-lived types do not scatter over many blocks.
			if (cur >= (int)pageblock_order / 2 || start_type == MIGRATE_RECLAIMABLE || mobility_grouping_off) {
				int moved = pageblock_move_free_pages(zone, page, start_type);
				if (moved >= (int)(pageblock_nr_pages / 2) || mobility_grouping_off)
					set_pageblock_migratetype(page, start_type);
				mt = start_type;
			}
			list_del(&page->lru);
			rmv_page_order(page);
			if (cur == (int)pageblock_order)
				set_pageblock_migratetype(page, start_type);
			if (cur >= (int)RECORD_UNIT_ORDER)
				memmap_block_write(page, order);
			expand(zone, page, order, (unsigned)cur, mt);
			return page;
		}
	}
	return nullptr;
}

// Zero when the page is fit to be freed: unmapped, without a mapping or
// references, and none of the flags freeing forbids. One test for the loop
// over a whole block.
// Nonzero when a page with these flags and no reference may not be freed.
inline u32 free_state_bad_uncounted(struct page *page, u32 flags)
{
	// The mapping's upper half is nothing on this 32-bit target; the host
	// build has one.
	unsigned long m = (unsigned long)page->mapping;
	return ((u32)atomic_read(&page->_mapcount) + 1) | (u32)m | (u32)(m >> 16 >> 16) | (flags & CHECK_AT_FREE);
}

inline u32 free_state_bad(struct page *page)
{
	return free_state_bad_uncounted(page, page->flags) | (u32)atomic_read(&page->_count);
}

// 1 when the page may not be freed (and was reported).
int free_pages_check(struct page *page)
{
	if (free_state_bad(page)) {
		bad_page_report(page);
		return 1;
	}
	page->flags &= ~PAGE_FLAGS_MASK;
	return 0;
}

// Nonzero when a page taken off the free lists is not in the state freeing
// left it (mapped, a mapping, references or page flags): one test.
inline u32 prep_state_bad(struct page *page)
{
	unsigned long m = (unsigned long)page->mapping;
	return ((u32)atomic_read(&page->_mapcount) + 1) | (u32)m | (u32)(m >> 16 >> 16) |
	       (u32)atomic_read(&page->_count) | (page->flags & PAGE_FLAGS_MASK);
}

// The same for the count pages of a block in one test: every map count
// is -1 exactly when their and is, and the mappings, counts and flags are
// or-ed before their tests.
inline u32 prep_state_bad_run(struct page *page, unsigned long count)
{
	u32 maps = ~0u, flags = 0;
	unsigned long rest = 0;
	for (unsigned long i = 0; i < count; i++) {
		maps &= (u32)atomic_read(&page[i]._mapcount);
		rest |= (unsigned long)page[i].mapping | (u32)atomic_read(&page[i]._count);
		flags |= page[i].flags;
	}
	return ~maps | (u32)rest | (u32)(rest >> 16 >> 16) | (flags & PAGE_FLAGS_MASK);
}

// 1 when the page is not fit to be handed out (and was reported).
int prep_check(struct page *page)
{
	if (unlikely(prep_state_bad(page))) {
		bad_page_report(page);
		return 1;
	}
	return 0;
}

void clear_page_contents(struct page *page)
{
	if (!PageHighMem(page)) {
		memset(page_address(page), 0, PAGE_SIZE);
		return;
	}
	void *addr = kmap_atomic(page, KM_IO0);
	BUG_ON(!addr); // no temporary mapping for high memory yet
	memset(addr, 0, PAGE_SIZE);
	kunmap_atomic(addr, KM_IO0);
}

// The preparation after the test: the first page's private word and
// count, and the clear and the compound set-up the request asks for.
noinline void prep_block_finish(struct page *page, unsigned order, gfp_t gfp)
{
	set_page_private(page, 0);
	init_page_count(page);
	if (gfp & GFP_ZERO) {
		// A block lies in one zone: a low one's pages are one run of the
		// linear map, cleared in one call.
		if (!PageHighMem(page))
			memset(page_address(page), 0, PAGE_SIZE << order);
		else
			for (unsigned long i = 0; i < (1ul << order); i++)
				clear_page_contents(page + i);
	}
	if ((gfp & GFP_COMPOUND) && order)
		compound_page_prepare(page, order);
}

// A block only made compound (a slab): no clear, so no frame kept for
// its calls.
noinline void prep_compound(struct page *page, unsigned order) { compound_page_prepare(page, order); }

noinline int prep_new_block(struct page *page, unsigned order, gfp_t gfp)
{
	for (unsigned long i = 0; i < (1ul << order); i++)
		if (prep_check(page + i))
			return 1;
	prep_block_finish(page, order, gfp);
	return 0;
}

// A single page inline; a block, or a page to clear, out of line.
int prep_new_page(struct page *page, unsigned order, gfp_t gfp)
{
	if (unlikely(order || (gfp & GFP_ZERO)))
		return prep_new_block(page, order, gfp);
	if (prep_check(page))
		return 1;
	set_page_private(page, 0);
	init_page_count(page);
	return 0;
}

// Takes up to want pages off the per-CPU lists, coldest first, onto out[]:
// visits Reclaimable, Movable, Unmovable in turn, and each empty list seen
// lets the next non-empty one give one page more.
int pcp_take(zone_pcp *pcp, int want, struct list_head *out)
{
	int mt = 0, credit = 0, taken = 0;
	while (taken < want && pcp->count - taken > 0) {
		struct list_head *list;
		do {
			credit++;
			if (++mt == MIGRATE_PCPTYPES)
				mt = 0;
			list = &pcp->lists[mt];
		} while (list_empty(list));
		do {
			struct page *page = list_last_entry(list, struct page, lru);
			list_move(&page->lru, &out[mt]);
			taken++;
		} while (taken < want && --credit && !list_empty(list));
	}
	return taken;
}

// Takes up to want blocks of order ORDER off the buddy lists onto a
// per-CPU list (at its tail when cold, else at its head), each with the
// type it was asked for in its private word, and answers how many; zone
// lock held. The smallest free block of the type's own lists is split only
// down to the smallest part that holds what the batch still wants, which
// is carved into blocks in place, the part's end past the batch going back
// as the free halves it falls into: as many takes of one block each would
// leave the same halves on the lists and the same blocks, in the same
// order, on the list. The fallbacks give one block a take.
template <unsigned ORDER>
__always_inline int pcp_carve(struct zone *zone, struct list_head *list, int want, bool cold, int migratetype)
	REQUIRES(zone->lock)
{
	int n = 0;
	// A run of count blocks from first on, in address order at the tail
	// when cold, else each at the head (newest first), as single adds
	// would leave them: linked to each other, and the list's end once.
	// The walk goes by the links' addresses, one step a block, each link
	// written from the one before it.
	auto put_run = [&](struct page *first, unsigned count) {
		struct list_head *l = &first->lru;
		auto step = [](struct list_head *e) {
			return (struct list_head *)((char *)e + (sizeof(struct page) << ORDER));
		};
		auto mark = [&](struct list_head *e) {
			set_page_private(list_entry(e, struct page, lru), (unsigned long)migratetype);
		};
		// The link toward the list's end the run joins, and the other.
		struct list_head *list_head::*out = cold ? &list_head::prev : &list_head::next;
		struct list_head *list_head::*in = cold ? &list_head::next : &list_head::prev;
		mark(l);
		struct list_head *end = list->*out;
		end->*in = l;
		l->*out = end;
		for (unsigned i = count - 1; i; i--) {
			struct list_head *n = step(l);
			l->*in = n;
			n->*out = l;
			mark(n);
			l = n;
		}
		l->*in = list;
		list->*out = l;
	};
	// The type's lists below from were empty at the last search, and the
	// carving adds halves at keep and above only: the next search starts
	// there. A fallback take may move blocks of any order: from ORDER again.
	unsigned from = ORDER;
	while (n < want) {
		unsigned cur = from;
		// Unrolled, the search kept fourteen list addresses in the frame.
		loop_unroll(1)
		for (; cur < MAX_ORDER; cur++)
			if (!list_empty(&zone->free_area[cur].free_list[migratetype]))
				break;
		if (unlikely(cur == MAX_ORDER)) {
			struct page *p = zone_take_free_block(zone, ORDER, migratetype);
			if (!p)
				break;
			put_run(p, 1);
			n++;
			from = ORDER;
			continue;
		}
		free_area *area = &zone->free_area[cur];
		struct page *page = list_first_entry(&area->free_list[migratetype], struct page, lru);
		// Its link and private word are written again by the run's put.
		__list_del_entry(&page->lru);
		__ClearPageBuddy(page);
		area->nr_free--;
		// The smallest part that holds the left blocks: 2^(keep - ORDER) of
		// them at least. One part serves a batch carved from a larger
		// block, where halving down to the largest part the batch wants
		// whole took a search and a take for each bit of the batch.
		const unsigned left = (unsigned)(want - n);
		unsigned keep = min<unsigned>(cur, ORDER + 32 - (unsigned)__builtin_clz(left | 1) - !(left & (left - 1)));
		from = keep;
		if (cur >= RECORD_UNIT_ORDER)
			memmap_block_write(page, keep);
		expand(zone, page, keep, cur, migratetype);
		unsigned blocks = 1u << (keep - ORDER);
		if (blocks > left) {
			// The spare end, [left, blocks) in blocks, is the halves of
			// the set bits of its length, smallest first: aligned, as
			// the part's start is to a block of each.
			struct page *spare = page + ((unsigned long)left << ORDER);
			for (unsigned rest = blocks - left; rest; rest &= rest - 1) {
				unsigned order = ORDER + (unsigned)__builtin_ctz(rest);
				free_list_add(zone, spare, order, migratetype);
				spare += 1ul << order;
			}
			blocks = left;
		}
		put_run(page, blocks);
		n += (int)blocks;
	}
	return n;
}

// Fills an empty per-CPU list from the buddy lists, a batch in one hold of
// the zone lock; interrupts off. Out of line, as is a block of higher
// order: the common case, a page off a list that has some, stays small.
noinline void pcp_refill(struct zone *zone, zone_pcp *pcp, struct list_head *list, bool cold, int migratetype)
{
	spin_lock(&zone->lock);
	int n = pcp_carve<0>(zone, list, pcp->batch, cold, migratetype);
	zone_page_state_add(-n, zone, NR_FREE_PAGES);
	spin_unlock(&zone->lock);
	pcp->count += n;
}

// The same for an empty list of order-1 blocks, each at the list's tail.
__always_inline void pcp_pair_refill_inline(struct zone *zone, zone_pcp *pcp, struct list_head *list, int migratetype)
{
	spin_lock(&zone->lock);
	int n = pcp_carve<1>(zone, list, pcp_pair_batch(pcp), true, migratetype);
	zone_page_state_add(-2l * n, zone, NR_FREE_PAGES);
	spin_unlock(&zone->lock);
	pcp->pair_count += n;
}

noinline void pcp_pair_refill(struct zone *zone, zone_pcp *pcp, struct list_head *list, int migratetype)
{
	pcp_pair_refill_inline(zone, pcp, list, migratetype);
}

// The first block of the type's list of order-1 blocks, refilled when
// empty; null when the buddy lists have none either. Interrupts off.
__always_inline struct page *pair_list_take(struct zone *zone, zone_pcp *pcp, int migratetype)
{
	struct list_head *list = &pcp->pairs[migratetype];
	if (unlikely(list_empty(list)))
		pcp_pair_refill(zone, pcp, list, migratetype);
	if (unlikely(list_empty(list)))
		return nullptr;
	struct page *page = list_first_entry(list, struct page, lru);
	list_del(&page->lru);
	pcp->pair_count--;
	return page;
}

__always_inline struct page *buddy_take_inline(struct zone *zone, unsigned order, gfp_t gfp, int migratetype)
{
	WARN_ON_ONCE((gfp & GFP_NO_FAIL) && order > 1);
	spin_lock(&zone->lock);
	// The type's own lists in line; the fallbacks (which try them again
	// first, with the same answer) out of line.
	struct page *page = take_smallest(zone, order, migratetype);
	if (unlikely(!page))
		page = zone_take_free_block(zone, order, migratetype);
	if (page)
		zone_page_state_add(-(1l << order), zone, NR_FREE_PAGES);
	spin_unlock(&zone->lock);
	return page;
}

noinline struct page *buddy_take(struct zone *zone, unsigned order, gfp_t gfp, int migratetype)
{
	return buddy_take_inline(zone, order, gfp, migratetype);
}

struct page *buffered_take(struct zone *zone, unsigned order, gfp_t gfp, int migratetype)
{
	bool cold = gfp & GFP_COLD;
	struct page *page = nullptr;
	unsigned long flags;
	local_irq_save(flags);
	if (likely(order == 0)) {
		zone_pcp *pcp = &zone->pageset;
		struct list_head *list = &pcp->lists[migratetype];
		if (unlikely(list_empty(list)))
			pcp_refill(zone, pcp, list, cold, migratetype);
		if (!list_empty(list)) {
			page = cold ? list_last_entry(list, struct page, lru) : list_first_entry(list, struct page, lru);
			list_del(&page->lru);
			pcp->count--;
		}
	} else if (order == 1 && pcp_pair_high(&zone->pageset)) {
		page = pair_list_take(zone, &zone->pageset, migratetype);
	} else {
		page = buddy_take(zone, order, gfp, migratetype);
	}
	if (page)
		count_alloc_events(zone_idx(zone), order);
	local_irq_restore(flags);
	if (page)
		BUG_ON(page_in_wrong_zone(zone, page));
	return page;
}

void alloc_failure_report(gfp_t gfp, unsigned order)
{
	static DEFINE_RATELIMIT_WINDOW(fail_rs, DEFAULT_RATELIMIT_INTERVAL, DEFAULT_RATELIMIT_BURST);
	if ((gfp & GFP_NO_WARN) || !__ratelimit(&fail_rs))
		return;
	printk(KERN_WARNING "%s: page allocation failure. order:%d, mode:0x%x\n", current_comm(), order, gfp);
	dump_stack();
	report_free_areas();
}

// Under pressure: wake kswapd, dig into the reserves the request may use,
// reclaim directly, and as the last resort for small requests that may
// call filesystems, run the out-of-memory killer and start over. Out of
// line: inlined, its register saves would land on every allocation.
noinline struct page *alloc_slowpath(gfp_t gfp, unsigned order, struct zonelist *zonelist, int zone_class, void *nodemask,
			    struct zone *preferred, int migratetype)
{
	if (order >= MAX_ORDER) {
		WARN_ON_ONCE(!(gfp & GFP_NO_WARN));
		return nullptr;
	}
	struct task_struct *p = current;
	unsigned long pages_reclaimed = 0;
	struct page *page;
	struct zone *zone;
	int mode;
restart:
	for_each_zone_zonelist(zone, z, zonelist, (unsigned)zone_class)
		kswapd_wake(zone, (int)order);
	mode = ALLOCF_WMARK_MIN | ALLOCF_CPUSET | (int)(gfp & GFP_HIGH_PRIORITY);
	if (!(gfp & GFP_MAY_SLEEP)) {
		mode |= ALLOCF_HARDER;
		mode &= ~ALLOCF_CPUSET;
	} else if (rt_task(p) && !in_interrupt()) {
		mode |= ALLOCF_HARDER;
	}
	if (!(gfp & GFP_NO_EMERGENCY) && !in_interrupt() &&
	    ((p->process_flags & TASK_IN_RECLAIM) || test_tsk_thread_flag(p, TASK_OOM_VICTIM)))
		mode |= ALLOCF_NO_WATERMARKS;
	for (;;) {
		page = zonelist_take_page(gfp, nodemask, order, zonelist, zone_class, mode & ~ALLOCF_NO_WATERMARKS,
					  preferred, migratetype);
		if (page)
			return page;
		if (mode & ALLOCF_NO_WATERMARKS) {
			for (;;) {
				page = zonelist_take_page(gfp, nodemask, order, zonelist, zone_class, ALLOCF_NO_WATERMARKS,
							  preferred, migratetype);
				if (page || !(gfp & GFP_NO_FAIL))
					break;
				congestion_wait(0, 20);
			}
			if (page)
				return page;
		}
		if (!(gfp & GFP_MAY_SLEEP))
			goto fail;
		// Reclaim's own allocations never reclaim again.
		if (p->process_flags & TASK_IN_RECLAIM)
			goto fail;
		if (test_tsk_thread_flag(p, TASK_OOM_VICTIM) && !(gfp & GFP_NO_FAIL))
			goto fail;

		_cond_resched();
		struct reclaim_progress progress = {};
		p->process_flags |= TASK_IN_RECLAIM;
		p->transient.reclaim_record = &progress;
		unsigned long did_some_progress = direct_reclaim_pages(zonelist, (int)order, gfp, nodemask);
		p->transient.reclaim_record = nullptr;
		p->process_flags &= ~TASK_IN_RECLAIM;
		_cond_resched();

		if (did_some_progress) {
			page = zonelist_take_page(gfp, nodemask, order, zonelist, zone_class, mode, preferred,
						  migratetype);
			if (!page) {
				pcp_lists_drain_all();
				page = zonelist_take_page(gfp, nodemask, order, zonelist, zone_class, mode, preferred,
							  migratetype);
			}
			if (page)
				return page;
		} else if ((gfp & GFP_MAY_FS) && !(gfp & GFP_NO_RETRY)) {
			if (!oom_zonelist_trylock(zonelist, gfp)) {
				schedule_timeout_uninterruptible(1);
			} else {
				// A kill running elsewhere may have freed enough already.
				page = zonelist_take_page(gfp | GFP_HARDWALL, nodemask, order, zonelist, zone_class,
							  ALLOCF_WMARK_HIGH | ALLOCF_CPUSET, preferred, migratetype);
				if (page) {
					oom_zonelist_unlock(zonelist, gfp);
					return page;
				}
				if ((gfp & GFP_NO_FAIL) || (order <= PAGE_ALLOC_COSTLY_ORDER && !(gfp & GFP_THIS_NODE)))
					oom_handle_shortage(zonelist, gfp, (int)order, nodemask);
				oom_zonelist_unlock(zonelist, gfp);
			}
			if (order <= PAGE_ALLOC_COSTLY_ORDER || (gfp & GFP_NO_FAIL))
				goto restart;
			goto fail;
		}
		if (gfp & GFP_NO_RETRY)
			goto fail;
		pages_reclaimed += did_some_progress;
		if (order <= PAGE_ALLOC_COSTLY_ORDER || ((gfp & GFP_REPEAT) && pages_reclaimed < (1ul << order)) ||
		    (gfp & GFP_NO_FAIL)) {
			congestion_wait(0, 20);
			continue;
		}
		goto fail;
	}
fail:
	alloc_failure_report(gfp, order);
	return nullptr;
}

// Moves the free blocks of [start, end] to the lists of migratetype.
int move_freepages(struct zone *zone, unsigned long start_pfn, unsigned long end_pfn, int migratetype) REQUIRES(zone->lock)
{
	int moved = 0;
	for (unsigned long pfn = start_pfn; pfn <= end_pfn;) {
		// A unit at a time: a held unit's other records are not written,
		// and none of its pages is free.
		if (pfn % RECORD_UNIT == 0 && memmap_unit_held(pfn)) {
			pfn += RECORD_UNIT;
			continue;
		}
		unsigned long stop = min(end_pfn + 1, (pfn | (RECORD_UNIT - 1)) + 1);
		while (pfn < stop) {
			struct page *page = pfn_to_page(pfn);
			if (!PageBuddy(page)) {
				pfn++;
				continue;
			}
			unsigned order = page_order(page);
			list_move(&page->lru, &zone->free_area[order].free_list[migratetype]);
			pfn += 1ul << order;
			moved += 1 << order;
		}
	}
	return moved;
}

// Reserve blocks: up to two page blocks covering the min watermark stay
// for allocations that find nothing else. Zone lock held.
void zone_reserve_blocks_setup(struct zone *zone) REQUIRES(zone->lock)
{
	unsigned long start = zone->zone_start_pfn, end = zone_end_pfn(zone);
	unsigned long reserve = min<unsigned long>(ALIGN((unsigned long)zone->watermark[WMARK_MIN], pageblock_nr_pages) >>
							   pageblock_order,
						   2);
	for (unsigned long pfn = start; pfn < end; pfn += pageblock_nr_pages) {
		if (!pfn_valid(pfn))
			continue;
		struct page *page = pfn_to_page(pfn);
		if (PageReserved(page))
			continue;
		int type = get_pageblock_migratetype(page);
		if (reserve > 0 && type == MIGRATE_RESERVE) {
			reserve--;
			continue;
		}
		if (reserve > 0 && type == MIGRATE_MOVABLE) {
			set_pageblock_migratetype(page, MIGRATE_RESERVE);
			pageblock_move_free_pages(zone, page, MIGRATE_RESERVE);
			reserve--;
			continue;
		}
		if (type == MIGRATE_RESERVE) {
			set_pageblock_migratetype(page, MIGRATE_MOVABLE);
			pageblock_move_free_pages(zone, page, MIGRATE_MOVABLE);
		}
	}
}

unsigned long zone_free_kb(struct zone *z, enum zone_stat_item i) { return (unsigned long)zone_page_state(z, i) << 2; }

} // namespace

extern "C" {

unsigned gfp_zone(gfp_t flags)
{
	int zone = zone_class_table[flags & GFP_ZONEMASK];
	BUG_ON(zone < 0);
	return (unsigned)zone;
}

int allocflags_to_migratetype(gfp_t flags)
{
	if (mobility_grouping_off)
		return MIGRATE_UNMOVABLE;
	// Both bits would name the Reserve type; take the movable one.
	WARN_ON((flags & (GFP_MOVABLE | GFP_RECLAIMABLE)) == (GFP_MOVABLE | GFP_RECLAIMABLE));
	if (flags & GFP_MOVABLE)
		return MIGRATE_MOVABLE;
	if (flags & GFP_RECLAIMABLE)
		return MIGRATE_RECLAIMABLE;
	return MIGRATE_UNMOVABLE;
}

unsigned long pageblock_flags_get(struct page *page, unsigned first_bit, unsigned last_bit)
{
	struct zone *zone = page_zone(page);
	unsigned long pfn = page_to_pfn(page);
	const u32 *map = zone->pageblock_flags;
	unsigned long bitidx = ((pfn - zone->zone_start_pfn) >> pageblock_order) * NR_PAGEBLOCK_BITS;
	// The bits of a block share a word unless a range is wider than the
	// block's share: then one by one.
	unsigned long first = bitidx + first_bit, n = last_bit - first_bit + 1;
	if (first % 32 + n < 32)
		return (map[first / 32] >> (first % 32)) & ((1u << n) - 1);
	unsigned long value = 0;
	for (unsigned b = first_bit, v = 1; b <= last_bit; b++, v <<= 1) {
		unsigned long i = bitidx + b;
		if ((map[i / 32] >> (i % 32)) & 1)
			value |= v;
	}
	return value;
}

void pageblock_flags_set(struct page *page, unsigned long value, unsigned first_bit, unsigned last_bit)
{
	struct zone *zone = page_zone(page);
	unsigned long pfn = page_to_pfn(page);
	BUG_ON(!zone_spans_pfn(zone, pfn) || !zone->pageblock_flags);
	u32 *map = zone->pageblock_flags;
	unsigned long bitidx = ((pfn - zone->zone_start_pfn) >> pageblock_order) * NR_PAGEBLOCK_BITS;
	for (unsigned b = first_bit, v = 1; b <= last_bit; b++, v <<= 1) {
		unsigned long i = bitidx + b;
		if (value & v)
			__atomic_fetch_or(&map[i / 32], 1u << (i % 32), __ATOMIC_SEQ_CST);
		else
			__atomic_fetch_and(&map[i / 32], ~(1u << (i % 32)), __ATOMIC_SEQ_CST);
	}
}

void pageblock_set_migrate_type(struct page *page, int migratetype)
{
	// Isolation is honoured even without grouping: an isolated block written
	// as Unmovable would be handed out again.
	if (mobility_grouping_off && migratetype != MIGRATE_ISOLATE)
		migratetype = MIGRATE_UNMOVABLE;
	pageblock_flags_set(page, (unsigned long)migratetype, PB_migrate, PB_migrate_end);
}

int page_in_wrong_zone(struct zone *zone, struct page *page)
{
	return !zone_spans_pfn(zone, page_to_pfn(page)) || page_zone(page) != zone;
}

int pageblock_move_free_pages(struct zone *zone, struct page *page, int migratetype)
{
	unsigned long start = page_to_pfn(page) & ~(pageblock_nr_pages - 1);
	unsigned long end = start + pageblock_nr_pages - 1;
	start = max<unsigned long>(start, zone->zone_start_pfn);
	if (end >= zone_end_pfn(zone))
		return 0;
	return move_freepages(zone, start, end, migratetype);
}

struct page *zone_take_free_block(struct zone *zone, unsigned int order, int migratetype)
{
	for (;;) {
		struct page *page = take_smallest(zone, order, migratetype);
		if (page || migratetype == MIGRATE_RESERVE)
			return page;
		page = take_fallback(zone, order, migratetype);
		if (page)
			return page;
		migratetype = MIGRATE_RESERVE;
	}
}

void compound_page_prepare(struct page *page, unsigned long order)
{
	page[1].lru.next = (struct list_head *)(void *)compound_page_free;
	page[1].lru.prev = (struct list_head *)order;
	__SetPageHead(page);
	for (unsigned long i = 1; i < (1ul << order); i++) {
		__SetPageTail(page + i);
		page[i].first_page = page;
	}
}

// An estimate without the zone lock, as every watermark test is: the free
// counts it reads may be a step behind. In line in the quick paths.
static __always_inline int zone_watermark_inline(struct zone *z, int order, unsigned long mark, int classzone_idx,
						  int alloc_mode)
	// an estimate without the zone lock, as said above
	NO_THREAD_SAFETY_ANALYSIS
{
	long min = (long)mark;
	long free = zone_page_state(z, NR_FREE_PAGES) - (1l << order) + 1;
	if (alloc_mode & ALLOCF_HIGH)
		min -= min / 2;
	if (alloc_mode & ALLOCF_HARDER)
		min -= min / 4;
	if ((unsigned long)free <= (unsigned long)min + z->lowmem_reserve[classzone_idx])
		return 0;
	for (int o = 0; o < order; o++) {
		free -= (long)z->free_area[o].nr_free << o;
		min >>= 1;
		if (free <= min)
			return 0;
	}
	return 1;
}

int zone_watermark_check(struct zone *z, int order, unsigned long mark, int classzone_idx, int alloc_mode)
{
	return zone_watermark_inline(z, order, mark, classzone_idx, alloc_mode);
}

struct page *zonelist_take_page(gfp_t gfp_mask, void *nodemask, unsigned int order, struct zonelist *zonelist,
				int zone_class, int alloc_mode, struct zone *preferred_zone, int migratetype)
{
	struct zone *zone;
	for_each_zone_zonelist(zone, z, zonelist, (unsigned)zone_class) {
		if (!(alloc_mode & ALLOCF_NO_WATERMARKS) &&
		    !zone_watermark_check(zone, (int)order, zone->watermark[alloc_mode & ALLOCF_WMARK_MASK], zone_class,
					  alloc_mode))
			continue;
		for (;;) {
			struct page *page = buffered_take(zone, order, gfp_mask, migratetype);
			if (!page)
				break;
			if (!prep_new_page(page, order, gfp_mask))
				return page;
		}
	}
	return nullptr;
}

}

namespace {

// The zone class and migrate type of a request in one load: the table is
// indexed by the four zone bits and the reclaimable bit, and an entry holds
// the class (bits 0-1) and the type (bits 2-3), or DECODE_CHECKED for the
// combinations that gfp_zone and allocflags_to_migratetype stop or warn on
// (more than one zone named, both mobility bits).
constexpr u8 DECODE_CHECKED = 0x80;

struct request_decode_table {
	u8 entry[32];
};

constexpr request_decode_table request_decode_build()
{
	request_decode_table t{};
	for (unsigned i = 0; i < 32; i++) {
		int zone_class = zone_class_table[i & GFP_ZONEMASK];
		bool movable = i & GFP_MOVABLE, reclaimable = i & 0x10;
		if (zone_class < 0 || (movable && reclaimable)) {
			t.entry[i] = DECODE_CHECKED;
			continue;
		}
		int mt = movable ? MIGRATE_MOVABLE : reclaimable ? MIGRATE_RECLAIMABLE : MIGRATE_UNMOVABLE;
		t.entry[i] = (u8)(zone_class | mt << 2);
	}
	return t;
}

constexpr request_decode_table request_decode_grouped = request_decode_build();
static_assert(GFP_RECLAIMABLE >> 15 == 0x10);

// The table in use: the types are all Unmovable while mobility grouping is
// off, so the quick paths read the type without testing the switch.
request_decode_table request_decode = request_decode_grouped;

// Written with the switch (mobility_grouping_set).
void request_decode_types_set()
{
	for (unsigned i = 0; i < 32; i++) {
		u8 e = request_decode_grouped.entry[i];
		if (mobility_grouping_off && !(e & DECODE_CHECKED))
			e = (u8)((e & 3) | MIGRATE_UNMOVABLE << 2);
		request_decode.entry[i] = e;
	}
}

__always_inline unsigned request_decode_entry(gfp_t gfp)
{
	return request_decode.entry[(gfp & GFP_ZONEMASK) | (gfp & GFP_RECLAIMABLE) >> 15];
}

// What the paths after the quick ones know of a request: its flags as the
// allocator masks them, the zone class, the migrate type and the preferred
// zone (null: no zone of the list serves the class).
struct alloc_request {
	gfp_t gfp;
	int zone_class;
	int migratetype;
	struct zone *preferred;
	unsigned preferred_idx; // its zone index, from its zoneref
};

// A table entry without DECODE_CHECKED: the class and the type (none but
// Unmovable without mobility grouping).
__always_inline void request_decode_plain(unsigned decoded, int &zone_class, int &migratetype)
{
	zone_class = (int)(decoded & 3);
	migratetype = (int)(decoded >> 2);
}

// The decode for the paths out of line: by the table, and through the
// checks (gfp_zone stops on a combination that names more than one zone,
// allocflags_to_migratetype warns on both mobility bits) where it says so.
__always_inline alloc_request request_decode_checked(gfp_t gfp, struct zonelist *zonelist)
{
	alloc_request r;
	unsigned decoded = request_decode_entry(gfp);
	if (unlikely(decoded & DECODE_CHECKED)) {
		r.zone_class = (int)gfp_zone(gfp);
		r.migratetype = allocflags_to_migratetype(gfp);
	} else {
		request_decode_plain(decoded, r.zone_class, r.migratetype);
	}
	const struct zoneref *zref = zoneref_skip(zonelist->_zonerefs, (unsigned)r.zone_class);
	r.preferred = zref->zone;
	r.preferred_idx = zref->zone_idx;
	r.gfp = gfp & gfp_allowed;
	return r;
}

// The first pass over the zonelist and then the slow path.
__always_inline struct page *alloc_pages_rest(const alloc_request &r, unsigned int order, struct zonelist *zonelist,
					      void *nodemask)
{
	struct page *page = zonelist_take_page(r.gfp | GFP_HARDWALL, nodemask, order, zonelist, r.zone_class,
					       ALLOCF_WMARK_LOW | ALLOCF_CPUSET, r.preferred, r.migratetype);
	if (!page)
		page = alloc_slowpath(r.gfp, order, zonelist, r.zone_class, nodemask, r.preferred, r.migratetype);
	return page;
}

// page_in_wrong_zone's test in line, with the zone's index at hand (its
// zoneref's): the span in one unsigned compare.
__always_inline bool page_outside_zone(const struct zone *zone, unsigned zone_idx, const struct page *page)
{
	return (int)(page_to_pfn(page) - zone->zone_start_pfn >= zone->spanned_pages) |
	       (int)(page_zonenum(page) != zone_idx);
}

// The preparation of a block the quick paths took (null: none) from the
// zone of index zone_index.
__always_inline struct page *block_prep_quick(struct zone *zone, unsigned zone_index, struct page *page,
					      unsigned int order, gfp_t gfp)
{
	if (!page)
		return nullptr;
	BUG_ON(page_outside_zone(zone, zone_index, page));
	// A block that fails the test takes the full preparation, which
	// reports its first bad page; one to clear or to make compound is
	// finished out of line without a second test.
	if (unlikely(prep_state_bad_run(page, 1ul << order)))
		return prep_new_block(page, order, gfp | GFP_HARDWALL) ? nullptr : page;
	if (gfp & GFP_ZERO) {
		prep_block_finish(page, order, gfp | GFP_HARDWALL);
		return page;
	}
	set_page_private(page, 0);
	init_page_count(page);
	if (order && (gfp & GFP_COMPOUND))
		prep_compound(page, order);
	return page;
}

// The answer of an entry point: the page, or for __get_free_pages its
// address (a low zone's page, so the linear map's).
template <bool ADDR> __always_inline unsigned long alloc_answer(struct page *page)
{
	if (!ADDR)
		return (unsigned long)page;
	return page ? (unsigned long)lowmem_virt((phys_addr_t)page_to_pfn(page) << PAGE_SHIFT) : 0;
}

// The paths after the quick ones: they decode the request again, with its
// checks.

// Every request the quick paths do not serve: the whole way.
template <bool ADDR>
noinline unsigned long alloc_pages_general(gfp_t gfp_mask, unsigned int order, struct zonelist *zonelist,
					   void *nodemask)
{
	alloc_request r = request_decode_checked(gfp_mask, zonelist);
	if (!r.preferred)
		return 0;
	return alloc_answer<ADDR>(alloc_pages_rest(r, order, zonelist, nodemask));
}

// A block above order 1 (a slab of several pages), or of order 1 in a zone
// whose per-CPU list keeps none: the preferred zone's buddy lists after its
// low-mark test.
template <bool ADDR>
noinline unsigned long alloc_pages_buddy(gfp_t gfp_mask, unsigned int order, struct zonelist *zonelist,
					 void *nodemask)
{
	alloc_request r = request_decode_checked(gfp_mask, zonelist);
	constexpr int mode = ALLOCF_WMARK_LOW | ALLOCF_CPUSET;
	if (zone_watermark_check(r.preferred, (int)order, r.preferred->watermark[mode & ALLOCF_WMARK_MASK],
				 r.zone_class, mode)) {
		unsigned long flags;
		local_irq_save(flags);
		struct page *page = buddy_take_inline(r.preferred, order, r.gfp, r.migratetype);
		if (page)
			count_alloc_events(r.preferred_idx, order);
		local_irq_restore(flags);
		if (struct page *ready = block_prep_quick(r.preferred, r.preferred_idx, page, order, r.gfp))
			return alloc_answer<ADDR>(ready);
	}
	return alloc_answer<ADDR>(alloc_pages_rest(r, order, zonelist, nodemask));
}

// A page or block the quick path took that is to be cleared or made
// compound, or that failed the test: the full preparation, and the whole
// way when it reported a bad page. The quick path's node mask is none.
template <bool ADDR>
noinline unsigned long alloc_pages_prep(struct page *page, gfp_t gfp_mask, unsigned int order,
					struct zonelist *zonelist)
{
	if (!prep_new_block(page, order, (gfp_mask & gfp_allowed) | GFP_HARDWALL))
		return alloc_answer<ADDR>(page);
	return alloc_pages_general<ADDR>(gfp_mask, order, zonelist, nullptr);
}

// The per-CPU list of order-1 blocks found empty: refilled from the buddy
// lists and taken from, in this frame, with the quick path's preferred
// zoneref and type (the request's flags masked). An interrupt between the
// quick path's test and this one may have put a block there.
template <bool ADDR>
noinline unsigned long alloc_pages_pair_refill(gfp_t gfp_mask, struct zonelist *zonelist, const struct zoneref *zref,
					       int migratetype)
{
	struct zone *zone = zref->zone;
	zone_pcp *pcp = &zone->pageset;
	struct list_head *list = &pcp->pairs[migratetype];
	struct page *page = nullptr;
	unsigned long flags;
	local_irq_save(flags);
	if (list_empty(list))
		pcp_pair_refill_inline(zone, pcp, list, migratetype);
	if (likely(!list_empty(list))) {
		page = list_first_entry(list, struct page, lru);
		list_del(&page->lru);
		pcp->pair_count--;
		count_alloc_events(zref->zone_idx, 1);
	}
	local_irq_restore(flags);
	if (unlikely(!page))
		return alloc_pages_general<ADDR>(gfp_mask, 1, zonelist, nullptr);
	BUG_ON(page_outside_zone(zone, zref->zone_idx, page));
	if (unlikely((gfp_mask & (GFP_ZERO | GFP_COMPOUND)) | prep_state_bad_run(page, 2)))
		return alloc_pages_prep<ADDR>(page, gfp_mask, 1, zonelist);
	set_page_private(page, 0);
	init_page_count(page);
	return alloc_answer<ADDR>(page);
}

// The quick path's ends: a call to the path out of line.
#define ALLOC_TAIL4(LEAF, fn, a, b, c, d) return (decltype(ret))fn(a, b, c, d)

// The common cases of the first pass: a single page or an order-1 block
// (a kernel stack) off the preferred zone's per-CPU lists when they have
// one and the zone is above its low mark, without the pass's set-up; the
// rest goes out of line. A refusal sends the request the whole way, which
// tries this zone again first and so gets the same answer for it. LEAF:
// the entry point's only body, so its ends are branches and it keeps no
// frame (the node mask is then none); ADDR: the answer is the address.
template <bool LEAF, bool ADDR>
__always_inline unsigned long alloc_pages_quick(gfp_t gfp_mask, unsigned int order, struct zonelist *zonelist,
						void *nodemask)
{
	unsigned long ret = 0;
	unsigned decoded = request_decode_entry(gfp_mask);
	if (unlikely(decoded & DECODE_CHECKED))
		ALLOC_TAIL4(LEAF, alloc_pages_general<ADDR>, gfp_mask, order, zonelist, nodemask);
	int zone_class, migratetype;
	request_decode_plain(decoded, zone_class, migratetype);
	const struct zoneref *zref = zoneref_skip(zonelist->_zonerefs, (unsigned)zone_class);
	struct zone *preferred = zref->zone;
	if (!preferred)
		return 0;
	gfp_mask &= gfp_allowed;
	constexpr int mode = ALLOCF_WMARK_LOW | ALLOCF_CPUSET;
	const unsigned long mark = preferred->watermark[mode & ALLOCF_WMARK_MASK];
	zone_pcp *pcp = &preferred->pageset;
	struct page *page;
	unsigned long flags;
	if (likely(order == 0)) {
		if (!zone_watermark_inline(preferred, 0, mark, zone_class, mode))
			ALLOC_TAIL4(LEAF, alloc_pages_general<ADDR>, gfp_mask, order, zonelist, nodemask);
		local_irq_save(flags);
		struct list_head *list = &pcp->lists[migratetype];
		if (unlikely(list_empty(list))) {
			local_irq_restore(flags);
			ALLOC_TAIL4(LEAF, alloc_pages_general<ADDR>, gfp_mask, order, zonelist, nodemask);
		}
		// Before the take, so that the list's stores do not keep its
		// operands live (the path has no frame to spill them to).
		count_alloc_events(zref->zone_idx, 0);
		page = (gfp_mask & GFP_COLD) ? list_last_entry(list, struct page, lru)
					     : list_first_entry(list, struct page, lru);
		list_del(&page->lru);
		pcp->count--;
		local_irq_restore(flags);
		BUG_ON(page_outside_zone(preferred, zref->zone_idx, page));
		if (unlikely((gfp_mask & GFP_ZERO) | prep_state_bad(page)))
			ALLOC_TAIL4(LEAF, alloc_pages_prep<ADDR>, page, gfp_mask, order, zonelist);
	} else if (order == 1 && pcp_pair_high(pcp)) {
		if (!zone_watermark_inline(preferred, 1, mark, zone_class, mode))
			ALLOC_TAIL4(LEAF, alloc_pages_general<ADDR>, gfp_mask, order, zonelist, nodemask);
		local_irq_save(flags);
		struct list_head *list = &pcp->pairs[migratetype];
		if (unlikely(list_empty(list))) {
			local_irq_restore(flags);
			ALLOC_TAIL4(LEAF, alloc_pages_pair_refill<ADDR>, gfp_mask, zonelist, zref, migratetype);
		}
		// Read once: the list's stores may alias the zoneref for all the
		// compiler knows.
		const unsigned zone_index = zref->zone_idx;
		count_alloc_events(zone_index, 1);
		page = list_first_entry(list, struct page, lru);
		list_del(&page->lru);
		pcp->pair_count--;
		local_irq_restore(flags);
		BUG_ON(page_outside_zone(preferred, zone_index, page));
		if (unlikely((gfp_mask & (GFP_ZERO | GFP_COMPOUND)) | prep_state_bad(page) | prep_state_bad(page + 1)))
			ALLOC_TAIL4(LEAF, alloc_pages_prep<ADDR>, page, gfp_mask, order, zonelist);
	} else {
		ALLOC_TAIL4(LEAF, alloc_pages_buddy<ADDR>, gfp_mask, order, zonelist, nodemask);
	}
	set_page_private(page, 0);
	init_page_count(page);
	return alloc_answer<ADDR>(page);
}

} // namespace

extern "C" {

struct page *__alloc_pages_nodemask(gfp_t gfp_mask, unsigned int order, struct zonelist *zonelist, void *nodemask)
{
	// A node mask reaches the paths out of line only through the whole way.
	if (nodemask)
		return (struct page *)alloc_pages_general<false>(gfp_mask, order, zonelist, nodemask);
	return (struct page *)alloc_pages_quick<false, false>(gfp_mask, order, zonelist, nullptr);
}

struct page *alloc_pages(gfp_t gfp_mask, unsigned int order)
{
	return (struct page *)alloc_pages_quick<true, false>(gfp_mask, order, contig_page_data.node_zonelists, nullptr);
}

struct page *alloc_page_user_movable(void)
{
	return (struct page *)alloc_pages_quick<true, false>(GFP_HIGHUSER_MOVABLE, 0, contig_page_data.node_zonelists,
							      nullptr);
}

unsigned long __get_free_pages(gfp_t gfp_mask, unsigned int order)
{
	BUG_ON(gfp_mask & GFP_ZONE_HIGHMEM);
	// Without the high-memory bit the zone is a low one (zone_class_table).
	return alloc_pages_quick<true, true>(gfp_mask, order, contig_page_data.node_zonelists, nullptr);
}

unsigned long get_zeroed_page(gfp_t gfp_mask) { return __get_free_pages(gfp_mask | GFP_ZERO, 0); }

// Pages [from, to) of a block that is not compound, each without a
// reference and no tail, given one each.
static void block_pages_own(struct page *page, unsigned long from, unsigned long to)
{
	for (unsigned long i = from; i < to; i++) {
		BUG_ON(atomic_read(&page[i]._count) != 0 || PageTail(page + i));
		set_page_count(page + i, 1);
	}
}

void page_split_block(struct page *page, unsigned int order)
{
	BUG_ON(PageCompound(page));
	BUG_ON(!atomic_read(&page->_count));
	block_pages_own(page, 1, 1ul << order);
}

void *alloc_pages_exact(size_t size, gfp_t gfp_mask)
{
	// No pages asked for: none taken (the tail loop needs one kept).
	if (!size)
		return nullptr;
	unsigned order = 0;
	while (order < MAX_ORDER && (PAGE_SIZE << order) < size)
		order++;
	// Only the pages kept are cleared, in one run over the linear map: the
	// tail goes straight back, and a large table's tail is up to half
	// its block.
	unsigned long addr = __get_free_pages(gfp_mask & ~__GFP_ZERO, order);
	if (!addr)
		return nullptr;
	struct page *page = virt_to_page((void *)addr);
	unsigned long kept = pages_up(size), whole = 1ul << order;
	BUG_ON(PageCompound(page));
	block_pages_own(page, 1, kept);
	if (gfp_mask & __GFP_ZERO)
		memset((void *)addr, 0, kept << PAGE_SHIFT);
	// The tail goes back as the aligned blocks it is made of, not a page
	// at a time: from the first page not kept, each block is as large as
	// its start's alignment allows, which also ends it at or before the
	// block's end, and is one free of its order with its head's reference
	// alone.
	for (unsigned long at = kept; at < whole;) {
		unsigned int o = (unsigned int)__builtin_ctzl(at);
		block_pages_own(page, at, at + 1);
		__free_pages(page + at, o);
		at += 1ul << o;
	}
	return (void *)addr;
}

void free_pages_exact(void *virt, size_t size)
{
	unsigned long addr = (unsigned long)virt, end = addr + (pages_up(size) << PAGE_SHIFT);
	for (; addr < end; addr += PAGE_SIZE)
		free_page(addr);
}

// A full per-CPU list gives a batch back to the buddy lists; entered with
// interrupts off (flags: as they were), leaves them restored. Out of line:
// the common free stays small.
static noinline void pcp_spill(struct zone *zone, zone_pcp *pcp, unsigned long flags)
{
	struct list_head spill[MIGRATE_PCPTYPES];
	for (auto &l : spill)
		INIT_LIST_HEAD(&l);
	int n = pcp_take(pcp, pcp->batch, spill);
	pcp->count -= n;
	local_irq_restore(flags);
	zone_free_page_lists(zone, n, spill);
}

// A page the free test found unfit: reported and kept out of the lists.
static noinline void free_page_unfit(struct page *page) { bad_page_report(page); }

// A page of an isolated page block goes straight to the buddy lists;
// entered with interrupts off (flags: as they were), leaves them restored.
static noinline void free_page_isolated(struct zone *zone, struct page *page, unsigned long flags)
{
	zone_free_block(zone, page, 0, MIGRATE_ISOLATE);
	local_irq_restore(flags);
}

// The free's ends out of line: a call, then back to the caller.
#define FREE_TAIL(LEAF, branch, call) \
	do {                          \
		call;                 \
		return;               \
	} while (0)

extern "C++" {
template <bool LEAF> static __always_inline void free_page_to_pcp_inline(struct page *page, int cold)
{
	struct zone *zone = page_zone(page);
	bool was_mlocked = PageMlocked(page);
	__ClearPageMlocked(page);
	if (PageAnon(page))
		page->mapping = nullptr;
	if (unlikely(free_state_bad(page)))
		FREE_TAIL(LEAF, return free_page_unfit(page), free_page_unfit(page));
	page->flags &= ~PAGE_FLAGS_MASK;
	int migratetype = get_pageblock_migratetype(page);
	set_page_private(page, (unsigned long)migratetype);

	unsigned long flags;
	local_irq_save(flags);
	if (was_mlocked)
		zone_page_state_add(-1, zone, NR_MLOCK);
	count_free_events(0, was_mlocked);
	if (unlikely(migratetype == MIGRATE_ISOLATE))
		FREE_TAIL(LEAF, return free_page_isolated(zone, page, flags),
			  free_page_isolated(zone, page, flags));
	if (migratetype >= MIGRATE_PCPTYPES)
		migratetype = MIGRATE_MOVABLE;
	zone_pcp *pcp = &zone->pageset;
	if (cold)
		list_add_tail(&page->lru, &pcp->lists[migratetype]);
	else
		list_add(&page->lru, &pcp->lists[migratetype]);
	pcp->count++;
	if (likely(pcp->count < pcp->high)) {
		local_irq_restore(flags);
		return;
	}
	FREE_TAIL(LEAF, return pcp_spill(zone, pcp, flags), pcp_spill(zone, pcp, flags));
}
}

void free_page_to_pcp(struct page *page, int cold) { free_page_to_pcp_inline<false>(page, cold); }

void __free_pages(struct page *page, unsigned int order)
{
	BUG_ON(atomic_read(&page->_count) == 0);
	if (!atomic_dec_and_test(&page->_count))
		return;
	if (order)
		return free_pages_order(page, order);
	free_page_to_pcp_inline<true>(page, 0);
}

// The page record from the linear map in line.
void free_pages(unsigned long addr, unsigned int order)
{
	if (!addr)
		return;
	unsigned long pfn = pfn_of(lowmem_phys((const void *)addr));
	BUG_ON(!pfn_valid(pfn));
	return __free_pages(pfn_to_page(pfn), order);
}

void free_page_hot(struct page *page) { free_page_to_pcp(page, 0); }
void free_page_cold(struct page *page) { free_page_to_pcp(page, 1); }


// Boot memory's block is released in the same walk that checks its pages:
// each is first given the state a released page has (not reserved, no
// reference). The block is tested as a whole first, by folding the fields
// of all its records together (a boot page's reference count is not
// tested: it is set to nothing): the flags both ways, so that equal flags
// on every record show, the map counts by AND (all -1 only if the AND is),
// the mappings by OR. A block that passes with equal flags, the usual case,
// gets one flags word and a zero count stored on every record; only a block
// that fails the test takes the walk page by page, which reports each page
// at fault.
static __always_inline int boot_block_check(struct page *page, struct page *end, unsigned long &cleared)
{
	u32 flags_or = 0, flags_and = ~0u, mapcount_and = ~0u;
	unsigned long mapping_or = 0;
	const unsigned long n = (unsigned long)(end - page);
	const struct page *p = page;
	loop_unroll(4)
	for (unsigned long i = 0; i < n; i++) {
		flags_or |= p[i].flags;
		flags_and &= p[i].flags;
		mapcount_and &= (u32)atomic_read(&p[i]._mapcount);
		mapping_or |= (unsigned long)p[i].mapping;
	}
	if (likely(!(flags_or & ~(1u << PG_reserved) & CHECK_AT_FREE) && mapcount_and == ~0u && !mapping_or)) {
		if (likely(flags_or == flags_and)) {
			const u32 flags = flags_or & ~PAGE_FLAGS_MASK;
			cleared += n * (flags_or >> PG_reserved & 1);
			loop_unroll(4)
			for (unsigned long i = 0; i < n; i++) {
				set_page_count(&page[i], 0);
				page[i].flags = flags;
			}
			return 0;
		}
		for (struct page *q = page; q < end; q++) {
			set_page_count(q, 0);
			cleared += q->flags >> PG_reserved & 1;
			q->flags &= ~PAGE_FLAGS_MASK;
		}
		return 0;
	}
	int bad = 0;
	for (struct page *q = page; q < end; q++) {
		cleared += q->flags >> PG_reserved & 1;
		u32 flags = q->flags & ~(1u << PG_reserved);
		set_page_count(q, 0);
		if (likely(!free_state_bad_uncounted(q, flags))) {
			q->flags = flags & ~PAGE_FLAGS_MASK;
			continue;
		}
		q->flags = flags;
		bad += free_pages_check(q);
	}
	return bad;
}

// A zone given pages back is worth scanning again. The bit is set only
// when reclaim gives up, so the atomic clear runs only then.
static __always_inline void zone_reclaimable_again(struct zone *zone)
{
	if (unlikely(test_bit(ZONE_ALL_UNRECLAIMABLE, &zone->flags)))
		clear_bit(ZONE_ALL_UNRECLAIMABLE, &zone->flags);
}

// In line in the free paths: their frame serves both.
static __always_inline void zone_free_block_inline(struct zone *zone, struct page *page, unsigned int order, int migratetype)
{
	unsigned long flags;
	spin_lock_irqsave(&zone->lock, flags);
	if (PageCompound(page)) {
		bool bad = !PageHead(page) || (order && (unsigned long)page[1].lru.prev != order);
		for (unsigned long i = 1; !bad && i < (1ul << order); i++)
			bad = !PageTail(page + i) || page[i].first_page != page;
		if (bad) {
			spin_unlock_irqrestore(&zone->lock, flags);
			bad_page_report(page);
			return;
		}
		__ClearPageHead(page);
		for (unsigned long i = 1; i < (1ul << order); i++)
			__ClearPageTail(page + i);
	}
	zone_reclaimable_again(zone);
	zone->pages_scanned = 0;
	zone_page_state_add(1l << order, zone, NR_FREE_PAGES);
	merge_free_block(zone, page, order, migratetype);
	spin_unlock_irqrestore(&zone->lock, flags);
}

// The records of a boot block: those of its units with a bit in fresh were
// never written since the zones' set-up; the others are tested. A block
// that passes leaves its fresh units to the allocator, their first records
// released; one that fails is kept out of the free lists with every record
// released. Every reserved flag cleared comes off the banner's count.
static __always_inline int boot_block_release(struct page *page, unsigned int order, u64 fresh)
{
	unsigned long cleared = 0;
	int bad = 0;
	if (likely(!fresh)) {
		bad = boot_block_check(page, page + (1ul << order), cleared);
	} else {
		BUG_ON(order < RECORD_UNIT_ORDER);
		const unsigned long units = 1ul << (order - RECORD_UNIT_ORDER);
		const u64 all = units == 64 ? ~0ull : (1ull << units) - 1;
		// Only the written units are tested; the fresh ones are counted.
		cleared += (unsigned long)__builtin_popcountll(fresh) * RECORD_UNIT;
		for (u64 w = ~fresh & all; w; w &= w - 1) {
			struct page *unit = page + ((unsigned long)__builtin_ctzll(w) << RECORD_UNIT_ORDER);
			bad += boot_block_check(unit, unit + RECORD_UNIT, cleared);
		}
		if (likely(!bad)) {
			memmap_units_defer(page, order, fresh);
		} else {
			unsigned long pfn = page_to_pfn(page);
			for (unsigned long i = 0; i < units; i++)
				if (fresh >> i & 1)
					memmap_records_released(pfn + (i << RECORD_UNIT_ORDER), RECORD_UNIT);
		}
	}
	memmap_reserved_pages -= cleared;
	return bad;
}

// Gives count blocks of the given order on the per-CPU lists back to the
// buddy lists, each with the type in its private word. A compound record
// among them is reported and leaked (an order-1 block never is one: its
// free refuses them).
static void zone_free_lists(struct zone *zone, int count, struct list_head *lists, unsigned int order)
{
	unsigned long flags;
	spin_lock_irqsave(&zone->lock, flags);
	zone_reclaimable_again(zone);
	zone->pages_scanned = 0;
	int freed = 0;
	for (int t = 0; t < MIGRATE_PCPTYPES; t++) {
		while (!list_empty(&lists[t])) {
			struct page *page = list_first_entry(&lists[t], struct page, lru);
			list_del_init(&page->lru);
			count--;
			if ((PageHead(page) && (unsigned long)page[1].lru.prev) || PageTail(page)) {
				__ClearPageHead(page);
				bad_page_report(page);
				continue;
			}
			__ClearPageHead(page);
			merge_free_block(zone, page, order, (int)page_private(page));
			freed++;
		}
	}
	zone_page_state_add((long)freed << order, zone, NR_FREE_PAGES);
	BUG_ON(count != 0);
	spin_unlock_irqrestore(&zone->lock, flags);
}

// Moves up to want blocks, oldest first, off the per-CPU lists of order-1
// blocks onto out[]; interrupts off.
static int pcp_pairs_take(zone_pcp *pcp, int want, struct list_head *out)
{
	int taken = 0;
	for (int t = 0; t < MIGRATE_PCPTYPES && taken < want; t++)
		while (taken < want && !list_empty(&pcp->pairs[t])) {
			list_move(pcp->pairs[t].prev, &out[t]);
			taken++;
		}
	pcp->pair_count -= taken;
	return taken;
}

static noinline void pcp_pairs_give_back(struct zone *zone, int want)
{
	struct list_head out[MIGRATE_PCPTYPES];
	for (auto &l : out)
		INIT_LIST_HEAD(&l);
	unsigned long flags;
	local_irq_save(flags);
	int n = pcp_pairs_take(&zone->pageset, want, out);
	local_irq_restore(flags);
	if (n)
		zone_free_lists(zone, n, out, 1);
}

// What pcp_pair_free did with the block.
enum pair_free_result { PAIR_GENERAL, PAIR_KEPT, PAIR_FULL };

// An order-1 block onto the per-CPU list when both its pages pass the
// free test in one (an mlocked page fails it) and it is neither compound
// nor in an isolated page block. PAIR_FULL: the list reached its mark, and
// the caller gives the oldest batch back. PAIR_GENERAL: the caller takes
// the general path, which checks and reports. It makes no call, so that
// free_pages_order keeps no frame.
static __always_inline pair_free_result pcp_pair_free(struct page *page)
{
	struct zone *zone = page_zone(page);
	zone_pcp *pcp = &zone->pageset;
	if (unlikely((free_state_bad(page) | free_state_bad(page + 1) | (page->flags & (1u << PG_head | 1u << PG_tail))) ||
		     !pcp_pair_high(pcp)))
		return PAIR_GENERAL;
	int migratetype = get_pageblock_migratetype(page);
	if (unlikely(migratetype == MIGRATE_ISOLATE))
		return PAIR_GENERAL;
	if (migratetype >= MIGRATE_PCPTYPES)
		migratetype = MIGRATE_MOVABLE;
	page->flags &= ~PAGE_FLAGS_MASK;
	page[1].flags &= ~PAGE_FLAGS_MASK;
	set_page_private(page, (unsigned long)migratetype);
	unsigned long flags;
	local_irq_save(flags);
	count_free_events(1, false);
	list_add(&page->lru, &pcp->pairs[migratetype]);
	bool full = ++pcp->pair_count >= pcp_pair_high(pcp);
	local_irq_restore(flags);
	return unlikely(full) ? PAIR_FULL : PAIR_KEPT;
}

// A full list's batch back, for free_pages_order's branch.
static noinline void pcp_pairs_spill(struct zone *zone) { pcp_pairs_give_back(zone, pcp_pair_batch(&zone->pageset)); }

static __always_inline void free_block_checked(struct page *page, unsigned int order, bool from_boot, u64 fresh = 0)
{
	struct zone *zone = page_zone(page);
	bool was_mlocked = PageMlocked(page);
	__ClearPageMlocked(page);
	int bad = 0;
	struct page *end = page + (1ul << order);
	if (from_boot) {
		bad = boot_block_release(page, order, fresh);
	} else {
		for (struct page *p = page; p < end; p++) {
			if (unlikely(free_state_bad(p)))
				bad += free_pages_check(p);
			else
				p->flags &= ~PAGE_FLAGS_MASK;
		}
	}
	if (bad)
		return;
	unsigned long flags;
	local_irq_save(flags);
	if (was_mlocked)
		zone_page_state_add(-1, zone, NR_MLOCK);
	count_free_events(order, was_mlocked);
	local_irq_restore(flags);
	zone_free_block_inline(zone, page, order, get_pageblock_migratetype(page));
}

static noinline void free_block_general(struct page *page, unsigned int order) { free_block_checked(page, order, false); }

// An order-1 block kept on the per-CPU list returns here; a full list's
// spill and every other block go on to the general paths.
void free_pages_order(struct page *page, unsigned int order)
{
	if (order == 1) {
		pair_free_result kept = pcp_pair_free(page);
		if (likely(kept == PAIR_KEPT))
			return;
		if (kept == PAIR_FULL)
			return pcp_pairs_spill(page_zone(page));
	}
	return free_block_general(page, order);
}

void free_boot_block(struct page *page, unsigned int order) { free_boot_block_units(page, order, 0); }

// A unit left unwritten still has its first record, so the head's tests
// and zone read a set-up record.
void free_boot_block_units(struct page *page, unsigned int order, u64 fresh)
{
	BUG_ON(PageTail(page));
	free_block_checked(page, order, true, fresh);
}

void compound_page_free(struct page *page)
{
	unsigned long order = PageHead(page) ? (unsigned long)page[1].lru.prev : 0;
	free_pages_order(page, (unsigned)order);
}

void zone_free_block(struct zone *zone, struct page *page, unsigned int order, int migratetype)
{
	zone_free_block_inline(zone, page, order, migratetype);
}

void zone_free_page_lists(struct zone *zone, int count, struct list_head *lists)
{
	zone_free_lists(zone, count, lists, 0);
}

void pcp_lists_drain(void)
{
	for_each_populated_zone(zone) {
		struct list_head out[MIGRATE_PCPTYPES];
		for (auto &l : out)
			INIT_LIST_HEAD(&l);
		unsigned long flags;
		local_irq_save(flags);
		int n = pcp_take(&zone->pageset, zone->pageset.count, out);
		zone->pageset.count = 0;
		local_irq_restore(flags);
		zone_free_page_lists(zone, n, out);
		pcp_pairs_give_back(zone, zone->pageset.pair_count);
	}
}

void pcp_lists_drain_local(void *) { pcp_lists_drain(); }

void pcp_lists_drain_all(void)
{
	unsigned long flags;
	local_irq_save(flags);
	pcp_lists_drain();
	local_irq_restore(flags);
}

void bad_page_report(struct page *page)
{
	static unsigned long resume, nr_shown, nr_unshown;
	unsigned long now = mm_jiffies();
	if (nr_shown == 60) {
		if ((long)(now - resume) < 0) {
			nr_unshown++;
			goto out;
		}
		if (nr_unshown) {
			printk(KERN_ALERT "BUG: Bad page state: %lu messages suppressed\n", nr_unshown);
			nr_unshown = 0;
		}
		nr_shown = 0;
	}
	if (nr_shown++ == 0)
		resume = now + 60000;
	printk(KERN_ALERT "BUG: Bad page state in process %s  pfn:%05lx\n", current_comm(), page_to_pfn(page));
	printk(KERN_ALERT "page:%p flags:%p count:%d mapcount:%d mapping:%p index:%lx\n", (void *)page,
	       (void *)(unsigned long)page->flags, page_count(page), page_mapcount(page), (void *)page->mapping,
	       (unsigned long)page->index);
	dump_stack();
out:
	__ClearPageBuddy(page);
	add_taint(TAINT_BAD_PAGE);
}

int zonelist_add_zones(struct pglist_data *pgdat, struct zonelist *zonelist, int nr_zones, int highest_zone)
{
	for (int zt = highest_zone; zt >= 0; zt--) {
		struct zone *zone = pgdat->node_zones + zt;
		if (populated_zone(zone))
			zonelist->_zonerefs[nr_zones++] = {zone, (u32)zt};
	}
	return nr_zones;
}

void zonelists_build(struct pglist_data *pgdat)
{
	struct zonelist *zl = &pgdat->node_zonelists[0];
	int n = zonelist_add_zones(pgdat, zl, 0, MAX_NR_ZONES - 1);
	zl->_zonerefs[n] = {nullptr, 0};
	zl->zlcache_ptr = nullptr;
}

void mobility_grouping_set(int off)
{
	mobility_grouping_off = off ? 1 : 0;
	request_decode_types_set();
}

void zonelists_rebuild_all(void)
{
	unsigned long flags;
	local_irq_save(flags);
	zonelists_build(&contig_page_data);
	local_irq_restore(flags);
	total_usable_pages = pagecache_capacity_pages();
	mobility_grouping_set(total_usable_pages < pageblock_nr_pages * MIGRATE_TYPES);
	printk("Built %i zonelists in %s order, mobility grouping %s.  Total pages: %ld\n", 1, "Zone",
	       mobility_grouping_off ? "off" : "on", (long)total_usable_pages);
}

int zone_pcp_batch_size(struct zone *zone)
{
	unsigned long present = zone->present_pages;
	if ((present / 1024) * PAGE_SIZE > 512 * 1024)
		return 31;
	if (present < 4096)
		return 0;
	unsigned long b = present / 4096 + present / 8192;
	return (int)((1ul << __fls(b)) - 1);
}

void zone_pcp_init(struct zone_pcp *pcp, int batch)
{
	pcp->count = 0;
	pcp->high = 6 * batch;
	pcp->batch = max(1, batch);
	for (auto &l : pcp->lists)
		INIT_LIST_HEAD(&l);
	pcp->pair_count = 0;
	for (auto &l : pcp->pairs)
		INIT_LIST_HEAD(&l);
}

void zone_pcp_reset(struct zone *zone)
{
	unsigned long flags;
	local_irq_save(flags);
	zone_pcp *pcp = &zone->pageset;
	if (pcp->count)
		zone_free_page_lists(zone, pcp->count, pcp->lists);
	if (pcp->pair_count)
		zone_free_lists(zone, pcp->pair_count, pcp->pairs, 1);
	zone_pcp_init(pcp, zone_pcp_batch_size(zone));
	local_irq_restore(flags);
}

void zone_pcp_reset_irqoff(struct zone *zone)
{
	local_irq_disable();
	zone_pcp_reset(zone);
	local_irq_enable();
}

void zone_watermarks_setup(void)
{
	unsigned long pages_min = (unsigned long)min_free_kbytes >> (PAGE_SHIFT - 10);
	unsigned long lowmem = 0;
	for_each_zone(zone)
		if (!is_highmem(zone))
			lowmem += zone->present_pages;
	for_each_zone(zone) {
		unsigned long flags;
		spin_lock_irqsave(&zone->lock, flags);
		unsigned long tmp = lowmem ? (unsigned long)((u64)pages_min * zone->present_pages / lowmem) : 0;
		unsigned long min = is_highmem(zone) ? clamp<unsigned long>(zone->present_pages / 1024, 32, 128) : tmp;
		zone->watermark[WMARK_MIN] = (u32)min;
		zone->watermark[WMARK_LOW] = (u32)(min + tmp / 4);
		zone->watermark[WMARK_HIGH] = (u32)(min + tmp / 2);
		if (zone->spanned_pages && zone->pageblock_flags)
			zone_reserve_blocks_setup(zone);
		spin_unlock_irqrestore(&zone->lock, flags);
	}
	total_reserve_compute();
}

void total_reserve_compute(void)
{
	unsigned long total = 0;
	for_each_zone(zone) {
		unsigned long m = 0;
		for (unsigned j = zone_idx(zone); j < MAX_NR_ZONES; j++)
			m = max<unsigned long>(m, zone->lowmem_reserve[j]);
		m += zone->watermark[WMARK_HIGH];
		total += min<unsigned long>(m, zone->present_pages);
	}
	total_reserve_pages = total;
}

void lowmem_reserve_setup(void)
{
	pglist_data *pgdat = &contig_page_data;
	for (int j = 0; j < (int)MAX_NR_ZONES; j++) {
		struct zone *zone = pgdat->node_zones + j;
		unsigned long present = zone->present_pages;
		zone->lowmem_reserve[j] = 0;
		for (int idx = j - 1; idx >= 0; idx--) {
			if (lowmem_reserve_ratio[idx] < 1)
				lowmem_reserve_ratio[idx] = 1;
			struct zone *lower = pgdat->node_zones + idx;
			lower->lowmem_reserve[j] = (u32)(present / (unsigned long)lowmem_reserve_ratio[idx]);
			present += lower->present_pages;
		}
	}
	total_reserve_compute();
}

void zone_inactive_ratio_compute(struct zone *zone)
{
	unsigned long gb = zone->present_pages / 262144;
	zone->inactive_ratio = gb ? (u32)int_sqrt(10 * gb) : 1;
}

int pageblock_isolate(struct page *page)
{
	struct zone *zone = page_zone(page);
	int ret = -EBUSY;
	unsigned long flags;
	spin_lock_irqsave(&zone->lock, flags);
	if (get_pageblock_migratetype(page) == MIGRATE_MOVABLE || zone_idx(zone) == ZONE_MOVABLE) {
		set_pageblock_migratetype(page, MIGRATE_ISOLATE);
		pageblock_move_free_pages(zone, page, MIGRATE_ISOLATE);
		ret = 0;
	}
	spin_unlock_irqrestore(&zone->lock, flags);
	if (!ret)
		pcp_lists_drain_all();
	return ret;
}

void pageblock_unisolate(struct page *page)
{
	struct zone *zone = page_zone(page);
	unsigned long flags;
	spin_lock_irqsave(&zone->lock, flags);
	if (get_pageblock_migratetype(page) == MIGRATE_ISOLATE) {
		set_pageblock_migratetype(page, MIGRATE_MOVABLE);
		pageblock_move_free_pages(zone, page, MIGRATE_MOVABLE);
	}
	spin_unlock_irqrestore(&zone->lock, flags);
}

unsigned long nr_free_pages(void) { return (unsigned long)global_page_state(NR_FREE_PAGES); }

unsigned long zones_free_above_high(unsigned zone_class)
{
	unsigned long sum = 0;
	struct zone *zone;
	for_each_zone_zonelist(zone, z, contig_page_data.node_zonelists, zone_class) {
		unsigned long high = zone->watermark[WMARK_HIGH];
		if (zone->present_pages > high)
			sum += zone->present_pages - high;
	}
	return sum;
}

unsigned long nr_free_buffer_pages(void) { return zones_free_above_high(ZONE_NORMAL); }
unsigned long pagecache_capacity_pages(void) { return zones_free_above_high(ZONE_MOVABLE); }

void report_free_areas(void)
{
	for_each_populated_zone(zone) {
		printk("%s per-cpu:\n", zone->name);
		printk("CPU %4d: hi:%5d, btch:%4d usd:%4d\n", 0, zone->pageset.high, zone->pageset.batch,
		       zone->pageset.count + 2 * zone->pageset.pair_count);
	}
	auto g = [](zone_stat_item i) { return (unsigned long)global_page_state(i); };
	printk("active_anon:%lu inactive_anon:%lu isolated_anon:%lu\n"
	       " active_file:%lu inactive_file:%lu isolated_file:%lu\n"
	       " unevictable:%lu dirty:%lu writeback:%lu unstable:%lu\n"
	       " free:%lu slab_reclaimable:%lu slab_unreclaimable:%lu\n"
	       " mapped:%lu shmem:%lu pagetables:%lu bounce:%lu\n",
	       g(NR_ACTIVE_ANON), g(NR_INACTIVE_ANON), g(NR_ISOLATED_ANON), g(NR_ACTIVE_FILE), g(NR_INACTIVE_FILE),
	       g(NR_ISOLATED_FILE), g(NR_UNEVICTABLE), g(NR_FILE_DIRTY), g(NR_WRITEBACK), g(NR_UNSTABLE_NFS),
	       g(NR_FREE_PAGES), g(NR_SLAB_RECLAIMABLE), g(NR_SLAB_UNRECLAIMABLE), g(NR_FILE_MAPPED), g(NR_SHMEM),
	       g(NR_PAGETABLE), g(NR_BOUNCE));
	for_each_populated_zone(zone) {
		auto k = [zone](zone_stat_item i) { return zone_free_kb(zone, i); };
		printk("%s free:%lukB min:%lukB low:%lukB high:%lukB active_anon:%lukB inactive_anon:%lukB "
		       "active_file:%lukB inactive_file:%lukB unevictable:%lukB isolated(anon):%lukB "
		       "isolated(file):%lukB present:%lukB mlocked:%lukB dirty:%lukB writeback:%lukB mapped:%lukB "
		       "shmem:%lukB slab_reclaimable:%lukB slab_unreclaimable:%lukB kernel_stack:%lukB "
		       "pagetables:%lukB unstable:%lukB bounce:%lukB writeback_tmp:%lukB pages_scanned:%lu "
		       "all_unreclaimable? %s\n",
		       zone->name, k(NR_FREE_PAGES), (unsigned long)zone->watermark[WMARK_MIN] << 2,
		       (unsigned long)zone->watermark[WMARK_LOW] << 2, (unsigned long)zone->watermark[WMARK_HIGH] << 2,
		       k(NR_ACTIVE_ANON), k(NR_INACTIVE_ANON), k(NR_ACTIVE_FILE), k(NR_INACTIVE_FILE), k(NR_UNEVICTABLE),
		       k(NR_ISOLATED_ANON), k(NR_ISOLATED_FILE), (unsigned long)zone->present_pages << 2, k(NR_MLOCK),
		       k(NR_FILE_DIRTY), k(NR_WRITEBACK), k(NR_FILE_MAPPED), k(NR_SHMEM), k(NR_SLAB_RECLAIMABLE),
		       k(NR_SLAB_UNRECLAIMABLE), (unsigned long)zone_page_state(zone, NR_KERNEL_STACK) * 8,
		       k(NR_PAGETABLE), k(NR_UNSTABLE_NFS), k(NR_BOUNCE), k(NR_WRITEBACK_TEMP),
		       (unsigned long)zone->pages_scanned,
		       test_bit(ZONE_ALL_UNRECLAIMABLE, &zone->flags) ? "yes" : "no");
		printk("lowmem_reserve[]:");
		for (u32 r : zone->lowmem_reserve)
			printk(KERN_CONT " %lu", (unsigned long)r);
		printk(KERN_CONT "\n");
	}
	for_each_populated_zone(zone) {
		unsigned long nr[MAX_ORDER], total = 0, flags;
		printk("%s: ", zone->name);
		spin_lock_irqsave(&zone->lock, flags);
		for (unsigned o = 0; o < MAX_ORDER; o++) {
			nr[o] = zone->free_area[o].nr_free;
			total += nr[o] << o;
		}
		spin_unlock_irqrestore(&zone->lock, flags);
		for (unsigned o = 0; o < MAX_ORDER; o++)
			printk(KERN_CONT "%lu*%lukB ", nr[o], 4ul << o);
		printk(KERN_CONT "= %lukB\n", total << 2);
	}
	printk("%ld total pagecache pages\n", global_page_state(NR_FILE_PAGES));
}

}
