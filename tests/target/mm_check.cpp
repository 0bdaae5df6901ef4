// In-kernel checks of the page allocator on the board: blocks of every
// order (and high-memory pages when the board has them) come and go, and
// the free counts end where they started.
#include <orvane/mm.h>
#include <orvane/mmzone.h>
#include <orvane/page-flags.h>
#include <orvane/gfp.h>
#include <orvane/printk.h>
#include <orvane/ktest.h>
#include <orvane/errno.h>

namespace {

// Records the free counts, takes and returns blocks of low and high memory, then records them
// again and compares. Matching each order as well as the total shows that split blocks merged back
// to their old sizes, not just that no page was lost. The comparison holds only while nobody else
// keeps or returns pages between the two snapshots.
struct free_counts {
	unsigned long total;
	u32 nr_free[MAX_NR_ZONES][MAX_ORDER];
};

// With the per-CPU lists drained, every free page is in a buddy list.
void snapshot(free_counts *c)
{
	pcp_lists_drain_all();
	c->total = nr_free_pages();
	for (unsigned z = 0; z < MAX_NR_ZONES; z++) {
		struct zone *zone = &contig_page_data.node_zones[z];
		// Held over all orders of one zone, so no split or merge can shift blocks between counts
		// already read and counts still to come. The guard drops the lock at the end of each pass.
		spin_irqsave_guard g(&zone->lock);
		for (unsigned o = 0; o < MAX_ORDER; o++)
			c->nr_free[z][o] = zone->free_area[o].nr_free;
	}
}

bool same(const free_counts &a, const free_counts &b)
{
	if (a.total != b.total) {
		printk(KERN_ERR "mm_check: free pages %lu, were %lu\n", b.total, a.total);
		return false;
	}
	for (unsigned z = 0; z < MAX_NR_ZONES; z++)
		for (unsigned o = 0; o < MAX_ORDER; o++)
			if (a.nr_free[z][o] != b.nr_free[z][o]) {
				printk(KERN_ERR "mm_check: zone %u order %u: %u free blocks, were %u\n", z, o,
				       b.nr_free[z][o], a.nr_free[z][o]);
				return false;
			}
	return true;
}

int check_low_orders()
{
	// All blocks are held at once, so that two sharing memory can be caught.
	struct page *blocks[MAX_ORDER];
	for (unsigned o = 0; o < MAX_ORDER; o++) {
		blocks[o] = alloc_pages(GFP_KERNEL, o);
		if (!blocks[o]) {
			printk(KERN_ERR "mm_check: no block of order %u\n", o);
			return -ENOMEM;
		}
		unsigned long pfn = page_to_pfn(blocks[o]);
		// A block starts at a multiple of its own size: for order 3 the mask is 7, so the low
		// three frame bits must be zero.
		if ((pfn & ((1ul << o) - 1)) || PageHighMem(blocks[o]) || page_count(blocks[o]) != 1) {
			printk(KERN_ERR "mm_check: order %u block at pfn %lx is wrong\n", o, pfn);
			return -EINVAL;
		}
		// The whole block is ours: write its first and last word.
		u32 *first = (u32 *)page_address(blocks[o]);
		u32 *last = (u32 *)((char *)first + (PAGE_SIZE << o)) - 1;
		*first = 0x5a5a0000 | o;
		*last = 0xa5a50000 | o;
	}
	// Checked only after every block was written: an overlapping later block would have left its
	// own order number in the word.
	for (unsigned o = 0; o < MAX_ORDER; o++) {
		u32 *first = (u32 *)page_address(blocks[o]);
		u32 *last = (u32 *)((char *)first + (PAGE_SIZE << o)) - 1;
		if (*first != (0x5a5a0000 | o) || *last != (0xa5a50000 | o)) {
			printk(KERN_ERR "mm_check: order %u block overlaps another\n", o);
			return -EINVAL;
		}
		__free_pages(blocks[o], o);
	}
	unsigned long addr = get_zeroed_page(GFP_KERNEL);
	if (!addr || ((u32 *)addr)[PAGE_SIZE / 4 - 1])
		return -EINVAL;
	free_page(addr);
	return 0;
}

int check_high_pages()
{
	struct zone *high = &contig_page_data.node_zones[ZONE_HIGHMEM];
	if (!high->present_pages)
		return 0;
	constexpr int N = 64;
	struct page *pages[N];
	for (int i = 0; i < N; i++) {
		// Orders cycle 0, 1, 2, 3, so 64 blocks take 16 * (1 + 2 + 4 + 8) = 240 pages. The freeing
		// loop must derive the same order from the index.
		pages[i] = alloc_pages(GFP_HIGHUSER, (unsigned)(i % 4));
		if (!pages[i] || !PageHighMem(pages[i]) || page_zone(pages[i]) != high) {
			printk(KERN_ERR "mm_check: high-memory allocation %d failed\n", i);
			return -ENOMEM;
		}
	}
	for (int i = 0; i < N; i++)
		__free_pages(pages[i], (unsigned)(i % 4));
	return 0;
}

} // namespace

extern "C" int mm_page_orders(void)
{
	free_counts before, after;
	snapshot(&before);
	if (int err = check_low_orders())
		return err;
	if (int err = check_high_pages())
		return err;
	snapshot(&after);
	return same(before, after) ? 0 : -EINVAL;
}
KTEST(mm_page_orders);
