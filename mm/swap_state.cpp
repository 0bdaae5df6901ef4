// The swap cache: pages on their way to or from a swap slot, indexed by
// their entry in one address space, and the read-ahead around a fault.
#include <orvane/swap.h>
#include <orvane/spinlock.h>
#include <orvane/printk.h>
#include <orvane/bug.h>
#include <orvane/errno.h>
#include <orvane/fs.h>
#include <orvane/mm.h>
#include <orvane/mm_types.h>
#include <orvane/mmzone.h>
#include <orvane/page-flags.h>
#include <orvane/pagemap.h>
#include <orvane/radix-tree.h>
#include <orvane/backing-dev.h>
#include <orvane/buffer_head.h>
#include <orvane/writeback.h>
#include <orvane/init.h>
#include <orvane/migrate.h>

extern "C" {

// Keeps swap-backed pages in the radix tree of swapper_space, keyed by entry value, while
// page_private holds the same value for the way back. A slot's SWAP_HAS_CACHE flag is claimed
// before its page is inserted and given back after removal, so one task at a time fills a slot.
// The tree owns one reference to each page in it. Faults enter through swapin_readahead, which
// reads the neighbouring slots and then the wanted one through read_swap_cache_async. tree_lock
// covers the tree, nrpages and the add and delete counters.
static const struct address_space_ops swap_aops = {
	.writepage = swap_writepage,
	.sync_page = block_sync_page,
	.set_page_dirty = __set_page_dirty_nobuffers,
	.migratepage = migrate_page,
};

struct backing_dev_info swap_backing_dev_info = {};

struct address_space swapper_space = {
	.page_tree = RADIX_TREE_INIT(GFP_ATOMIC | __GFP_NOWARN),
	.tree_lock = __SPIN_LOCK_UNLOCKED(swapper_space.tree_lock),
	.i_mmap_nonlinear = LIST_HEAD_INIT(swapper_space.i_mmap_nonlinear),
	.a_ops = &swap_aops,
	.backing_dev_info = &swap_backing_dev_info,
};

struct swap_cache_stats swap_cache_info;
// Base-2 logarithm of the read-ahead window: 3 means 8 slots, 0 turns read-ahead off.
int page_cluster;
// Sleeping allocation without I/O: what preloading tree nodes may use.
#define SWAP_PRELOAD_MASK (__GFP_WAIT | __GFP_IO | __GFP_FS | __GFP_HIGH | __GFP_NOWARN | __GFP_NORETRY | __GFP_NOMEMALLOC)

unsigned long total_swapcache_pages(void) { return swapper_space.nrpages; }

void swap_readahead_setup(void)
{
	swap_backing_dev_info.name = "swap";
	swap_backing_dev_info.capabilities = BDI_CAP_NO_ACCT_DIRTY | BDI_CAP_NO_WRITEBACK | BDI_CAP_NO_ACCT_WB |
					     BDI_CAP_SWAP_BACKED;
	swap_backing_dev_info.unplug_io_fn = swap_unplug_io_fn;
	// Eight pages a window from 16 MB up, four below.
	page_cluster = totalram_pages < (16u << 20) / PAGE_SIZE ? 2 : 3;
}

// The fields must be filled in before bdi_init is handed the structure.
static int swap_state_init(void)
{
	swap_readahead_setup();
	return bdi_init(&swap_backing_dev_info);
}
subsys_initcall(swap_state_init);

void show_swap_cache_info(void)
{
	printk("%lu pages in swap cache\n", total_swapcache_pages());
	printk("Swap cache stats: add %lu, delete %lu, find %lu/%lu\n", (unsigned long)swap_cache_info.add_total,
	       (unsigned long)swap_cache_info.del_total, (unsigned long)swap_cache_info.find_success,
	       (unsigned long)swap_cache_info.find_total);
	// The factor 4 assumes 4 KB pages: 256 free slots print as 1024kB.
	printk("Free swap  = %ldkB\n", (long)nr_swap_pages * 4);
	printk("Total swap = %lukB\n", (unsigned long)total_swap_pages * 4);
}

// The caller must already hold the slot's cache flag and the page lock. On failure the page is
// restored, but the flag stays claimed and is the caller's to release.
int __add_to_swap_cache(struct page *page, swp_entry_t entry)
{
	BUG_ON(!PageLocked(page));
	BUG_ON(PageSwapCache(page));
	BUG_ON(!PageSwapBacked(page));
	// Reference, flag and entry are set before the insertion, because a lookup can find the page
	// as soon as tree_lock is dropped.
	get_page(page);
	SetPageSwapCache(page);
	set_page_private(page, entry.val);
	spin_lock_irq(&swapper_space.tree_lock);
	int err = radix_tree_insert(&swapper_space.page_tree, entry.val, page);
	if (!err) {
		swapper_space.nrpages++;
		zone_page_state_add(1, page_zone(page), NR_FILE_PAGES);
		swap_cache_info.add_total++;
	}
	spin_unlock_irq(&swapper_space.tree_lock);
	if (err) {
		// The slot's cache flag keeps a second insertion out.
		BUG_ON(err == -EEXIST);
		set_page_private(page, 0);
		ClearPageSwapCache(page);
		put_page(page);
	}
	return err;
}

int add_to_swap_cache(struct page *page, swp_entry_t entry, gfp_t gfp)
{
	// Tree nodes are allocated ahead, since the insertion itself runs under a spinlock with
	// interrupts off.
	int err = radix_tree_preload(gfp);
	if (err)
		return err;
	err = __add_to_swap_cache(page, entry);
	return err;
}

// Needs tree_lock held. It leaves the slot's cache flag and the tree's page reference for the
// caller to release, as delete_from_swap_cache does.
void __delete_from_swap_cache(struct page *page)
{
	BUG_ON(!PageLocked(page));
	BUG_ON(!PageSwapCache(page));
	BUG_ON(PageWriteback(page));
	radix_tree_delete(&swapper_space.page_tree, (u32)page_private(page));
	set_page_private(page, 0);
	ClearPageSwapCache(page);
	swapper_space.nrpages--;
	zone_page_state_add(-1, page_zone(page), NR_FILE_PAGES);
	swap_cache_info.del_total++;
}

void delete_from_swap_cache(struct page *page)
{
	// Saved first, because the removal zeroes page_private.
	swp_entry_t entry = {(u32)page_private(page)};
	spin_lock_irq(&swapper_space.tree_lock);
	__delete_from_swap_cache(page);
	spin_unlock_irq(&swapper_space.tree_lock);
	// Comes after the removal, or a new claimant of the slot could hit -EEXIST in the tree and
	// BUG. It also has to wait for the unlock: free_swap_and_cache takes tree_lock inside
	// swap_lock, so the reverse nesting could deadlock.
	swapcache_free(entry, page);
	put_page(page);
}

// Returns 1 once the page is cached, 0 if no slot or tree node was available. get_swap_page hands
// out the slot with its cache flag set, so swapcache_free alone undoes it.
int add_to_swap(struct page *page)
{
	BUG_ON(!PageLocked(page));
	BUG_ON(!PageUptodate(page));
	swp_entry_t entry = get_swap_page();
	if (!entry.val)
		return 0;
	int err = add_to_swap_cache(page, entry, __GFP_HIGH | __GFP_NOMEMALLOC | __GFP_NOWARN);
	if (err) {
		swapcache_free(entry, nullptr);
		return 0;
	}
	// The slot has no data yet; a clean page could be dropped without being written there.
	SetPageDirty(page);
	return 1;
}

// The cached page with a reference, or null; no statistics.
static struct page *swap_cache_find(swp_entry_t entry)
{
	// Taking the reference under the lock keeps a concurrent removal from dropping the last one in
	// between.
	spin_lock_irq(&swapper_space.tree_lock);
	struct page *page = (struct page *)radix_tree_lookup(&swapper_space.page_tree, entry.val);
	if (page)
		get_page(page);
	spin_unlock_irq(&swapper_space.tree_lock);
	return page;
}

struct page *lookup_swap_cache(swp_entry_t entry)
{
	struct page *page = swap_cache_find(entry);
	swap_cache_info.find_total++;
	if (page)
		swap_cache_info.find_success++;
	return page;
}

// Returns the page with a reference for the caller, or null. The page may still be locked with its
// read under way.
struct page *read_swap_cache_async(swp_entry_t entry, gfp_t gfp, struct vm_area_struct *, unsigned long)
{
	struct page *found = nullptr, *new_page = nullptr;
	for (;;) {
		found = swap_cache_find(entry);
		if (found)
			break;
		// Kept across retries, so a lost race does not allocate again.
		if (!new_page) {
			new_page = alloc_pages(gfp, 0);
			if (!new_page)
				break;
		}
		if (radix_tree_preload(gfp & SWAP_PRELOAD_MASK))
			break;
		// -EEXIST means the flag is taken but the page may not be in the tree yet, so the loop
		// looks again. Other errors, such as -ENOENT for a slot freed meanwhile, end the attempt.
		int err = swapcache_prepare(entry);
		if (err == -EEXIST)
			continue; // another task is bringing the same slot in
		if (err)
			break;
		// Nobody else can see the page yet.
		__SetPageLocked(new_page);
		SetPageSwapBacked(new_page);
		err = __add_to_swap_cache(new_page, entry);
		if (!err) {
			lru_cache_add_to(new_page, LRU_INACTIVE_ANON);
			swap_readpage(new_page);
			return new_page;
		}
		ClearPageSwapBacked(new_page);
		__ClearPageLocked(new_page);
		swapcache_free(entry, nullptr);
		if (err == -ENOMEM)
			break;
	}
	// Left over when another task's page was found or a step failed.
	if (new_page)
		put_page(new_page);
	return found;
}

// Finds the run of used slots around the entry inside its aligned window; returns its length and
// stores its start. With page_cluster 3 and slot 13 the window is 8 to 15. If slot 10 is free and
// the others are used, the result is 5 slots from 11.
int valid_swaphandles(swp_entry_t entry, u32 *offset)
{
	if (!page_cluster)
		return 0;
	u32 window = 1u << page_cluster;
	u32 target = swp_offset(entry);
	u32 base = target & ~(window - 1);
	u32 end = base + window;
	int count = 0;
	spin_lock(&swap_lock);
	struct swap_info_struct *si = get_swap_info_struct(swp_type(entry));
	if (!si || swp_type(entry) >= nr_swapfiles || !si->swap_map) {
		spin_unlock(&swap_lock);
		return 0;
	}
	if (end > si->max)
		end = si->max;
	if (!base)
		base = 1; // slot 0 is the header
	u32 toff = target;
	while (++toff < end) {
		u16 w = si->swap_map[toff];
		if (!w || w == SWAP_MAP_BAD)
			break;
		count++;
	}
	toff = target;
	// Both exits leave toff one below the first slot of the run, hence the plus one when it is
	// stored.
	while (toff-- > base) {
		u16 w = si->swap_map[toff];
		if (!w || w == SWAP_MAP_BAD)
			break;
		count++;
	}
	spin_unlock(&swap_lock);
	*offset = toff + 1;
	// The extra one is the target itself. Without used neighbours the result is 0 and the caller
	// reads just the faulting slot.
	return count ? count + 1 : 0;
}

struct page *swapin_readahead(swp_entry_t entry, gfp_t gfp, struct vm_area_struct *vma, unsigned long addr)
{
	u32 offset = 0;
	int nr = valid_swaphandles(entry, &offset);
	for (int i = 0; i < nr; i++, offset++) {
		struct page *page = read_swap_cache_async(swp_entry(swp_type(entry), offset), gfp, vma, addr);
		// A failure here ends only the read-ahead; the wanted page is still tried below.
		if (!page)
			break;
		put_page(page);
	}
	lru_pagevecs_drain_local();
	// Usually finds the page the loop has just cached, and reads it if the loop did not get there.
	return read_swap_cache_async(entry, gfp, vma, addr);
}

// A cache page nobody maps gives its slot back when its lock is free now.
static void free_swap_cache(struct page *page)
{
	if (PageSwapCache(page) && !page_mapcount(page) && trylock_page(page)) {
		try_to_free_swap(page);
		unlock_page(page);
	}
}

void free_page_and_swap_cache(struct page *page)
{
	// Must precede put_page, while the caller's reference still keeps the page alive.
	free_swap_cache(page);
	put_page(page);
}

void free_pages_and_swap_cache(struct page **pages, int nr)
{
	lru_pagevecs_drain_local();
	while (nr > 0) {
		// Works in batches of at most eight: 20 pages go as 8, 8 and 4.
		int todo = nr < 8 ? nr : 8;
		for (int i = 0; i < todo; i++)
			free_swap_cache(pages[i]);
		pages_release(pages, todo, 0);
		pages += todo;
		nr -= todo;
	}
}
}
