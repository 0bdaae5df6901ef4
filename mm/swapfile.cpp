// Swap areas and their slots: the area table, the per-slot use counts,
// cluster allocation and the slot-to-block mapping. Areas are set up and
// torn down by swapon/swapoff; until one is, every entry is invalid here.
#include <orvane/swap.h>
#include <orvane/swapops.h>
#include <orvane/spinlock.h>
#include <orvane/mutex.h>
#include <orvane/rwsem.h>
#include <orvane/wait.h>
#include <orvane/sched.h>
#include <orvane/printk.h>
#include <orvane/bug.h>
#include <orvane/errno.h>
#include <orvane/sysinfo.h>
#include <orvane/blkdev.h>
#include <orvane/backing-dev.h>
#include <orvane/pagemap.h>
#include <orvane/mm_types.h>
#include <orvane/page-flags.h>

extern "C" {
spinlock_t swap_lock = __SPIN_LOCK_UNLOCKED(swap_lock);
DEFINE_MUTEX(swapon_mutex);
DECLARE_ANON_RWSEM(swap_unplug_sem);
struct swap_info_struct swap_info[MAX_SWAPFILES];
struct swap_list_t swap_list = {-1, -1};
u32 nr_swapfiles;
s32 nr_swap_pages;
s32 total_swap_pages;
s32 least_priority;
s32 swap_overflow;
}

namespace {

// Map words looked at without the lock between two yields.
constexpr int LATENCY_LIMIT = 256;

constexpr u32 NO_RUN = ~0u;

// The area of a valid entry in use, or null after the message.
struct swap_info_struct *swap_info_get(swp_entry_t entry) REQUIRES(swap_lock)
{
	const char *why;
	if (!entry.val || non_swap_entry(entry))
		return nullptr;
	u32 type = swp_type(entry);
	struct swap_info_struct *p = &swap_info[type];
	if (type >= nr_swapfiles)
		why = "Bad swap file entry ";
	else if (!(p->flags & SWP_USED) || !p->swap_map)
		why = "Unused swap file entry ";
	else if (swp_offset(entry) >= p->max)
		why = "Bad swap offset entry ";
	else if (!p->swap_map[swp_offset(entry)])
		why = "Unused swap offset entry ";
	else
		return p;
	printk("<3>swap_free: %s%08lx\n", why, (unsigned long)entry.val);
	return nullptr;
}

// Drops one reference (usage 1) or the cache flag; the new word.
u16 swap_entry_free(struct swap_info_struct *p, u32 offset, u16 usage) REQUIRES(swap_lock)
{
	u16 word = p->swap_map[offset];
	u16 count = word & ~SWAP_HAS_CACHE;
	bool cache = word & SWAP_HAS_CACHE;
	if (usage == SWAP_HAS_CACHE) {
		BUG_ON(!cache);
		cache = false;
	} else if (count && count < SWAP_MAP_MAX) {
		// A word held by the cache alone has no reference to drop.
		count--;
	}
	word = count | (cache ? SWAP_HAS_CACHE : 0);
	p->swap_map[offset] = word;
	if (!word) {
		if (offset < p->lowest_bit)
			p->lowest_bit = offset;
		if (offset > p->highest_bit)
			p->highest_bit = offset;
		s32 type = (s32)(p - swap_info);
		if (swap_list.next < 0 || p->prio > swap_info[swap_list.next].prio)
			swap_list.next = type;
		nr_swap_pages++;
		p->inuse_pages--;
	}
	return word;
}

// Yields every LATENCY_LIMIT words looked at unlocked.
void scan_pause(int *budget)
{
	if (--*budget < 0) {
		cond_resched();
		*budget = LATENCY_LIMIT;
	}
}

// The first slot of SWAPFILE_CLUSTER free words lying in [from, to], or
// NO_RUN. Runs without the lock: a stale word only costs a cluster.
u32 find_free_cluster(struct swap_info_struct *si, u32 from, u32 to, int *budget)
{
	u32 run = 0;
	for (u32 offset = from; offset <= to && offset < si->max; offset++) {
		run = __atomic_load_n(&si->swap_map[offset], __ATOMIC_RELAXED) ? 0 : run + 1;
		if (run == SWAPFILE_CLUSTER)
			return offset - (SWAPFILE_CLUSTER - 1);
		scan_pause(budget);
	}
	return NO_RUN;
}

bool slot_takeable(struct swap_info_struct *si, u32 offset)
{
	u16 w = __atomic_load_n(&si->swap_map[offset], __ATOMIC_RELAXED);
	return !w || (w == SWAP_HAS_CACHE && vm_swap_full());
}

// A slot held only by the swap cache while swap is full: try to take the
// page out of the cache. 1 when the slot was freed.
int reclaim_cache_slot(struct swap_info_struct *si, u32 offset)
{
	swp_entry_t entry = swp_entry((u32)(si - swap_info), offset);
	struct page *page = lookup_swap_cache(entry);
	if (!page)
		return 0;
	int freed = 0;
	if (trylock_page(page)) {
		freed = try_to_free_swap(page);
		unlock_page(page);
	}
	put_page(page);
	return freed;
}

// Discards [start, start + nr) extent by extent.
void discard_swap_slots(struct swap_info_struct *si, u32 start, u32 nr)
{
	struct swap_extent *se;
	list_for_each_entry(se, &si->extent_list, list) {
		if (!nr)
			break;
		u32 end = se->start_page + se->nr_pages;
		if (start < se->start_page || start >= end)
			continue;
		u32 n = end - start < nr ? end - start : nr;
		u64 block = se->start_block + (start - se->start_page);
		if (blkdev_issue_discard(si->bdev, block << 3, (u64)n << 3, GFP_ATOMIC, 2))
			break;
		start += n;
		nr -= n;
	}
}

int discard_wait_action(void *)
{
	schedule();
	return 0;
}

// Takes one slot of the area with the given word; 0 when none.
u32 scan_swap_map(struct swap_info_struct *si, u16 usage) REQUIRES(swap_lock)
{
	int budget = LATENCY_LIMIT;
	bool found_free_cluster = false;
	u32 cluster_end = 0;
	si->flags += SWP_SCANNING;
	u32 scan_base = si->cluster_next, offset = scan_base;

	if (si->cluster_nr) {
		si->cluster_nr--;
	} else if (si->pages - si->inuse_pages < SWAPFILE_CLUSTER) {
		si->cluster_nr = SWAPFILE_CLUSTER - 1;
	} else if (!(si->flags & SWP_DISCARDABLE) || !si->lowest_alloc) {
		if (si->flags & SWP_DISCARDABLE) {
			si->lowest_alloc = si->max;
			si->highest_alloc = 0;
		}
		spin_unlock(&swap_lock);
		// Rotating disks keep clusters packed from the start of the area.
		if (!(si->flags & SWP_SOLIDSTATE))
			scan_base = offset = si->lowest_bit;
		u32 run = find_free_cluster(si, offset, si->highest_bit, &budget);
		if (run == NO_RUN && scan_base > si->lowest_bit)
			run = find_free_cluster(si, si->lowest_bit, scan_base - 1, &budget);
		spin_lock(&swap_lock);
		si->cluster_nr = SWAPFILE_CLUSTER - 1;
		if (run != NO_RUN) {
			offset = si->cluster_next = run;
			cluster_end = run + SWAPFILE_CLUSTER - 1;
			found_free_cluster = true;
		} else {
			offset = scan_base;
			si->lowest_alloc = 0;
		}
	}

checks:
	if (!(si->flags & SWP_WRITEOK) || !si->highest_bit)
		goto no_page;
	if (offset > si->highest_bit)
		scan_base = offset = si->lowest_bit;
	if (vm_swap_full() && si->swap_map[offset] == SWAP_HAS_CACHE) {
		spin_unlock(&swap_lock);
		int freed = reclaim_cache_slot(si, offset);
		spin_lock(&swap_lock);
		if (freed)
			goto checks;
		goto scan;
	}
	if (si->swap_map[offset])
		goto scan;

	if (offset == si->lowest_bit)
		si->lowest_bit++;
	if (offset == si->highest_bit)
		si->highest_bit--;
	si->inuse_pages++;
	if (si->inuse_pages == si->pages) {
		si->lowest_bit = si->max;
		si->highest_bit = 0;
	}
	si->swap_map[offset] = usage;
	si->cluster_next = offset + 1;
	si->flags -= SWP_SCANNING;

	if (si->lowest_alloc) {
		if (found_free_cluster) {
			// The rest of our fresh cluster, short of what others took.
			u32 end = cluster_end;
			if (si->lowest_alloc > offset && si->lowest_alloc <= end)
				end = si->lowest_alloc - 1;
			si->flags |= SWP_DISCARDING;
			spin_unlock(&swap_lock);
			if (end > offset)
				discard_swap_slots(si, offset + 1, end - offset);
			spin_lock(&swap_lock);
			si->lowest_alloc = 0;
			si->flags &= ~SWP_DISCARDING;
			wake_up_bit(&si->flags, SWP_DISCARDING_BIT);
		} else if (si->flags & SWP_DISCARDING) {
			spin_unlock(&swap_lock);
			out_of_line_wait_on_bit(&si->flags, SWP_DISCARDING_BIT, discard_wait_action,
						TASK_UNINTERRUPTIBLE);
			spin_lock(&swap_lock);
		} else {
			if (offset < si->lowest_alloc)
				si->lowest_alloc = offset;
			if (offset > si->highest_alloc)
				si->highest_alloc = offset;
		}
	}
	return offset;

scan:
	spin_unlock(&swap_lock);
	while (++offset <= si->highest_bit) {
		if (slot_takeable(si, offset)) {
			spin_lock(&swap_lock);
			goto checks;
		}
		scan_pause(&budget);
	}
	// Below the scan base, lowest_bit itself included: it may be the
	// only free slot left.
	for (offset = si->lowest_bit; offset < scan_base; offset++) {
		if (slot_takeable(si, offset)) {
			spin_lock(&swap_lock);
			goto checks;
		}
		scan_pause(&budget);
	}
	spin_lock(&swap_lock);
no_page:
	si->flags -= SWP_SCANNING;
	return 0;
}

// Adds a reference (usage 1) or the cache flag.
int swap_duplicate_usage(swp_entry_t entry, u16 usage)
{
	if (!entry.val || non_swap_entry(entry))
		return -EINVAL;
	u32 type = swp_type(entry), offset = swp_offset(entry);
	int err = -EINVAL;
	spin_lock(&swap_lock);
	struct swap_info_struct *p = &swap_info[type];
	if (type >= nr_swapfiles) {
		printk("<3>swap_dup: %s%08lx\n", "Bad swap file entry ", (unsigned long)entry.val);
		goto out;
	}
	if (!(p->flags & SWP_USED) || !p->swap_map || offset >= p->max)
		goto out;
	{
		u16 word = p->swap_map[offset];
		u16 count = word & ~SWAP_HAS_CACHE;
		bool cache = word & SWAP_HAS_CACHE;
		if (count == SWAP_MAP_BAD)
			goto out;
		if (!count && !cache) {
			err = -ENOENT;
			goto out;
		}
		if (usage == SWAP_HAS_CACHE) {
			if (cache) {
				err = -EEXIST;
				goto out;
			}
			cache = true;
		} else if (count < SWAP_MAP_MAX - 1) {
			count++;
		} else {
			count = SWAP_MAP_MAX;
			if (swap_overflow++ < 5)
				printk("<4>swap_dup: swap entry overflow\n");
		}
		p->swap_map[offset] = count | (cache ? SWAP_HAS_CACHE : 0);
		err = 0;
	}
out:
	spin_unlock(&swap_lock);
	return err;
}

// References to the page's slot other than the cache's.
int page_swapcount(struct page *page)
{
	swp_entry_t entry = {(u32)page_private(page)};
	int count = 0;
	spin_lock(&swap_lock);
	if (struct swap_info_struct *p = swap_info_get(entry))
		count = p->swap_map[swp_offset(entry)] & ~SWAP_HAS_CACHE;
	spin_unlock(&swap_lock);
	return count;
}

} // namespace

extern "C" {

swp_entry_t get_swap_page(void)
{
	spin_lock(&swap_lock);
	if (nr_swap_pages <= 0)
		goto noswap;
	nr_swap_pages--;
	{
		int wrapped = 0;
		for (s32 type = swap_list.next; type >= 0 && wrapped < 2;) {
			struct swap_info_struct *si = &swap_info[type];
			s32 next = si->next;
			if (next < 0 || (!wrapped && si->prio != swap_info[next].prio)) {
				next = swap_list.head;
				wrapped++;
			}
			if (!si->highest_bit || !(si->flags & SWP_WRITEOK)) {
				type = next;
				continue;
			}
			swap_list.next = next;
			u32 offset = scan_swap_map(si, SWAP_HAS_CACHE);
			if (offset) {
				spin_unlock(&swap_lock);
				return swp_entry((u32)type, offset);
			}
			type = swap_list.next;
		}
	}
	nr_swap_pages++;
noswap:
	spin_unlock(&swap_lock);
	return swp_entry_t{0};
}

swp_entry_t get_swap_page_of_type(int type)
{
	if (type < 0 || type >= MAX_SWAPFILES)
		return swp_entry_t{0};
	spin_lock(&swap_lock);
	struct swap_info_struct *si = &swap_info[type];
	if ((si->flags & SWP_WRITEOK) && nr_swap_pages > 0) {
		nr_swap_pages--;
		u32 offset = scan_swap_map(si, 1);
		if (offset) {
			spin_unlock(&swap_lock);
			return swp_entry((u32)type, offset);
		}
		nr_swap_pages++;
	}
	spin_unlock(&swap_lock);
	return swp_entry_t{0};
}

int swap_duplicate(swp_entry_t entry) { return swap_duplicate_usage(entry, 1); }

int swapcache_prepare(swp_entry_t entry) { return swap_duplicate_usage(entry, SWAP_HAS_CACHE); }

void swap_free(swp_entry_t entry)
{
	spin_lock(&swap_lock);
	if (struct swap_info_struct *p = swap_info_get(entry))
		swap_entry_free(p, swp_offset(entry), 1);
	spin_unlock(&swap_lock);
}

void swapcache_free(swp_entry_t entry, struct page *)
{
	spin_lock(&swap_lock);
	if (struct swap_info_struct *p = swap_info_get(entry))
		swap_entry_free(p, swp_offset(entry), SWAP_HAS_CACHE);
	spin_unlock(&swap_lock);
}

int try_to_free_swap(struct page *page)
{
	BUG_ON(!PageLocked(page));
	if (!PageSwapCache(page) || PageWriteback(page) || page_swapcount(page))
		return 0;
	delete_from_swap_cache(page);
	SetPageDirty(page);
	return 1;
}

int reuse_swap_page(struct page *page)
{
	BUG_ON(!PageLocked(page));
	int count = page_mapcount(page);
	if (count <= 1 && PageSwapCache(page)) {
		count += page_swapcount(page);
		if (count == 1 && !PageWriteback(page)) {
			delete_from_swap_cache(page);
			SetPageDirty(page);
		}
	}
	return count == 1;
}

int free_swap_and_cache(swp_entry_t entry)
{
	if (non_swap_entry(entry))
		return 1;
	struct page *page = nullptr;
	spin_lock(&swap_lock);
	struct swap_info_struct *p = swap_info_get(entry);
	if (p && swap_entry_free(p, swp_offset(entry), 1) == SWAP_HAS_CACHE) {
		page = lookup_swap_cache(entry);
		if (page && !trylock_page(page)) {
			put_page(page);
			page = nullptr;
		}
	}
	spin_unlock(&swap_lock);
	if (page) {
		// Only the cache holds the slot: a page no one maps, or any
		// page once swap is full, need not keep it.
		if (PageSwapCache(page) && !PageWriteback(page) && (page_mapcount(page) <= 0 || vm_swap_full())) {
			delete_from_swap_cache(page);
			SetPageDirty(page);
		}
		unlock_page(page);
		put_page(page);
	}
	return p != nullptr;
}

u64 map_swap_page(struct swap_info_struct *si, u32 offset)
{
	struct swap_extent *start = si->curr_swap_extent;
	BUG_ON(!start);
	struct swap_extent *se = start;
	for (;;) {
		if (offset >= se->start_page && offset - se->start_page < se->nr_pages) {
			si->curr_swap_extent = se;
			return se->start_block + (offset - se->start_page);
		}
		struct list_head *lh = se->list.next;
		if (lh == &si->extent_list)
			lh = lh->next;
		se = list_entry(lh, struct swap_extent, list);
		BUG_ON(se == start); // a slot outside every extent
	}
}

struct swap_info_struct *get_swap_info_struct(unsigned type)
{
	return type < MAX_SWAPFILES ? &swap_info[type] : nullptr;
}

void swap_space_info(struct sysinfo *val)
{
	u32 leaving = 0;
	spin_lock(&swap_lock);
	for (u32 i = 0; i < nr_swapfiles; i++) {
		// Slots of an area being switched off still count until it is.
		if ((swap_info[i].flags & (SWP_USED | SWP_WRITEOK)) == SWP_USED)
			leaving += swap_info[i].inuse_pages;
	}
	val->freeswap = (u32)nr_swap_pages + leaving;
	val->totalswap = (u32)total_swap_pages + leaving;
	spin_unlock(&swap_lock);
}

void swap_unplug_io_fn(struct backing_dev_info *, struct page *page)
{
	rwsem_read_guard guard(&swap_unplug_sem);
	swp_entry_t entry = {(u32)page_private(page)};
	if (!PageSwapCache(page) || swp_type(entry) >= nr_swapfiles)
		return;
	WARN_ON(page_count(page) <= 1);
	struct bdev *bdev = swap_info[swp_type(entry)].bdev;
	struct blkdev_queue *q = bdev ? bdev_get_queue(bdev) : nullptr;
	if (q && q->backing_dev_info.unplug_io_fn)
		q->backing_dev_info.unplug_io_fn(&q->backing_dev_info, page);
}

}
